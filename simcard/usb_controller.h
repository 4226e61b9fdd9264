#pragma once
// The card's USB controller: it takes command packets on pipe 0 (single
// commands or several in one combined packet), relays the processor's host
// interface, answers on pipe 1, keeps the acquisition stream's settings and
// takes the D/A packet on pipe 2.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "simcard/host_interface.h"

namespace simcard {

inline constexpr uint8_t FX2_CMD_WRITE_HOST_REG = 0x02;
inline constexpr uint8_t FX2_CMD_READ_HOST_REG = 0x03;
inline constexpr uint8_t FX2_CMD_WRITE_WORDS = 0x06;
inline constexpr uint8_t FX2_CMD_READ_WORDS = 0x07;
inline constexpr uint8_t FX2_CMD_GET_VERSION = 0x10;
inline constexpr uint8_t FX2_CMD_SET_PACKET_SIZE = 0x70;
inline constexpr uint8_t FX2_CMD_START_AD = 0x71;
inline constexpr uint8_t FX2_CMD_SET_TIMER = 0x72;
inline constexpr uint8_t FX2_CMD_STOP_AD = 0x74;
inline constexpr uint8_t FX2_CMD_GET_SPEED = 0xFF;

inline constexpr uint8_t SPEED_HIGH = 0x80;  // bit 7 of the speed reply

struct StreamState {
  bool packetSizeSet = false;
  uint16_t packetSize = 0;        // bytes, first copy of the packet
  uint16_t packetSizeRepeat = 0;  // second copy
  uint8_t packetFlag = 0;
  bool timerSet = false;
  uint16_t timerReload = 0;
  bool started = false;
};

class UsbController {
 public:
  UsbController(HostInterface& host, bool highSpeed, std::array<uint8_t, 3> firmware);

  // One command packet. 0 with the reply bytes of its read commands appended to
  // `reply`, or ERROR_INVALID_PARAMETER for a packet that does not parse (an
  // unknown command byte, a truncated command) or whose read commands ask for
  // more than REPLY_LIMIT bytes: such a packet has no effect.
  uint32_t Execute(const uint8_t* packet, size_t size, std::vector<uint8_t>& reply);

  // Pipe 0 by bulk write: the reply waits on pipe 1.
  uint32_t WriteCommandPipe(const uint8_t* packet, size_t size);
  // Pipe 1: takes up to `max` waiting reply bytes and hands them out (nowhere
  // when `out` is nullptr); returns how many.
  size_t ReadReplyPipe(uint8_t* out, size_t max);
  void DropReplies() { replies_.clear(); }
  size_t RepliesWaiting() const { return replies_.size(); }

  // Pipe 2: the D/A packet, kept until the processor takes it.
  void WriteDaPipe(const uint8_t* data, size_t size);
  std::optional<std::vector<uint8_t>> TakeDaPacket();
  const std::optional<std::vector<uint8_t>>& PendingDaPacket() const { return daPacket_; }

  bool HighSpeed() const { return highSpeed_; }
  const StreamState& Stream() const { return stream_; }

  // The vector of the first host command the packet starts: a register write
  // of register 1 with the start bit set. None for a packet that does not parse.
  static std::optional<uint8_t> StartedHostCommand(const uint8_t* packet, size_t size);

  // The most recent accepted pipe-0 packets (bulk writes and exchanges), oldest first.
  std::vector<std::vector<uint8_t>> CommandPackets() const { return {log_.begin(), log_.end()}; }
  void ClearCommandPackets();

  void PowerCycle();

  // The packet log keeps at most this many packets and this many bytes.
  static constexpr size_t PACKET_LOG_LIMIT = 4096;
  static constexpr size_t PACKET_LOG_BYTES = 1 << 20;
  // Reply bytes kept on pipe 1 when nobody reads them; the oldest go first. One
  // packet's read commands may ask for at most this many.
  static constexpr size_t REPLY_LIMIT = 1 << 16;

 private:
  struct Step {
    uint8_t command = 0;
    size_t offset = 0;  // of the command byte in the packet
    uint8_t reg = 0;
    uint8_t value = 0;
    uint16_t count = 0;
    size_t bytesPerWord = 4;
  };

  struct Parsed {
    std::vector<Step> steps;
    size_t replyBytes = 0;  // what the read commands hand back
  };

  // Parses into `parsed` (its storage reused); false for a packet that does not parse.
  static bool Parse(const uint8_t* packet, size_t size, Parsed& parsed);
  void Log(const uint8_t* packet, size_t size);
  void Run(const Step& step, const uint8_t* packet, std::vector<uint8_t>& reply);

  HostInterface& host_;
  bool highSpeed_;
  std::array<uint8_t, 3> firmware_;
  StreamState stream_;
  std::deque<uint8_t> replies_;
  std::optional<std::vector<uint8_t>> daPacket_;
  std::deque<std::vector<uint8_t>> log_;
  size_t logBytes_ = 0;
  Parsed parsed_;                   // the packet being executed
  std::vector<uint8_t> reply_;      // the reply of a bulk-written packet
};

}  // namespace simcard
