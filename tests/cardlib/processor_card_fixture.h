#pragma once
// A card opened on the scripted driver for the byte-level tests of the
// acquisition, output, TTL and counter functions. After the open the driver
// answers like a card whose processor accepts everything: the device lock is
// granted (or held by another program), every reply word the host asks for is
// 0 unless a test queued its own, the EP6 FIFO reports `fifoLevel` values and
// hands out the values queued for it. Every request is kept, and Requests()
// writes them the way the protocol reads:
//
//   lock / unlock / held?      the device lock taken, released, asked about
//   vector 74                  a host command started by the driver's request
//   out 06 05 00 01 ...        a packet on pipe 0 (words, commands)
//   da 03 00 00 00 ...         the D/A packet on pipe 2
//   in 4                       reply bytes read on pipe 1
//   exchange 02 01 ... > 4     a combined packet and the reply bytes it reads
//   ep6 init 240240 ...        the driver's FIFO requests with their value
//   abort 4 / reset 4          a pipe aborted or reset

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "fakes/scripted_device_backend.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace cardtest {

enum class Firmware { Combined, Stepwise };

class ProcessorCardTest : public testsupport::ScriptedCardTest {
 protected:
  // Opens card `card` (firmware 5.6.7 takes combined packets, 5.6.6 does not)
  // at high or full speed, with the card state the tests set up.
  void OpenProcessorCard(int32_t card = 0, Firmware firmware = Firmware::Combined, bool highSpeed = true) {
    testsupport::ScriptedCardConfig config;
    config.deviceNumber = card;
    if (firmware == Firmware::Stepwise) config.firmware[2] = 6;
    config.speedByte = highSpeed ? 0x80 : 0x00;
    ASSERT_EQ(OpenScriptedCard(card, config), 0u);
    cardlib::Library().HighSpeedCache[static_cast<size_t>(card)] = highSpeed ? 1 : 0;
    backend_.SetResponder([this](const platform::DeviceRequest& r) { return Answer(r); });
  }

  cardlib::TCardState& State(int32_t card = 0) { return cardlib::Library().CardStates[static_cast<size_t>(card)]; }

  // Reply words for the next exchanges and pipe-1 reads, in the order they are asked for.
  void QueueReplies(std::vector<uint32_t> words) { replies.insert(replies.end(), words.begin(), words.end()); }

  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    for (const platform::DeviceRequest& r : backend_.Requests()) lines.push_back(Line(r));
    return lines;
  }
  void ClearRequests() { backend_.ClearRequests(); }
  // Only the lines that begin with `prefix`.
  std::vector<std::string> Requests(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : Requests()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  bool lockHeldElsewhere = false;
  uint32_t fifoLevel = 0;                         // values the EP6 status reports (bits 0-30)
  bool fifoRunning = true;                        // bit 31 of the status
  std::deque<std::vector<uint32_t>> fifoReads;    // what each FIFO read hands out
  std::deque<uint32_t> replies;                   // reply words the host reads
  std::function<bool(const platform::DeviceRequest&)> failWhen;

  static std::string Hex(const std::vector<uint8_t>& bytes) { return testsupport::HexBytes(bytes); }

 private:
  std::vector<uint8_t> ReplyBytes(uint32_t size) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) {
      uint32_t word = 0;
      if (!replies.empty()) {
        word = replies.front();
        replies.pop_front();
      }
      for (int i = 0; i < 4 && bytes.size() < size; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    return bytes;
  }

  std::optional<platform::DeviceReply> Answer(const platform::DeviceRequest& r) {
    using namespace cardlib;
    using testsupport::Success;
    if (failWhen && failWhen(r)) return testsupport::Failure(platform::ERROR_BUSY);
    const uint32_t word = r.in.size() >= 4 ? platform::LittleEndianWordAt(r.in, 0) : 0;
    switch (r.code) {
      case IOCTL_RQ4_DEVICE_LOCK:
        if (word == LOCK_ACQUIRE) return Success(platform::LittleEndianWords({lockHeldElsewhere ? 1u : 0u}));
        if (word == LOCK_QUERY) return Success(platform::LittleEndianWords({lockHeldElsewhere ? 0u : 1u}));
        return Success(platform::LittleEndianWords({0}));
      case IOCTL_RQ4_EXCHANGE:
      case IOCTL_RQ4_BULK_READ:
        if (r.code == IOCTL_RQ4_BULK_READ && word != static_cast<uint32_t>(PIPE_REPLY)) return std::nullopt;
        return Success(ReplyBytes(r.outSize));
      case IOCTL_RQ4_EP6_FIFO_STATUS:
        return Success(platform::LittleEndianWords({fifoLevel | (fifoRunning ? 0x80000000u : 0u)}));
      case IOCTL_RQ4_EP6_FIFO_READ: {
        std::vector<uint32_t> values;
        if (!fifoReads.empty()) {
          values = fifoReads.front();
          fifoReads.pop_front();
        }
        return Success(testsupport::WordBytes(values));
      }
      default:
        return std::nullopt;
    }
  }

  static std::string Line(const platform::DeviceRequest& r) {
    using namespace cardlib;
    const uint32_t word = r.in.size() >= 4 ? platform::LittleEndianWordAt(r.in, 0) : 0;
    const std::string value = " " + std::to_string(word);
    switch (r.code) {
      case IOCTL_RQ4_DEVICE_LOCK:
        return word == LOCK_ACQUIRE ? "lock" : word == LOCK_RELEASE ? "unlock" : "held?";
      case IOCTL_RQ4_WRITE_HOST_REG: {
        char text[24];
        std::snprintf(text, sizeof text, "reg %u = %02X", word,
                      r.in.size() >= 8 ? platform::LittleEndianWordAt(r.in, 4) : 0u);
        return text;
      }
      case IOCTL_RQ4_SET_INTERRUPT_VECTOR: {
        char text[16];
        std::snprintf(text, sizeof text, "vector %02X", word & 0x7F);
        return text;
      }
      case IOCTL_RQ4_EXCHANGE:
        return "exchange " + Hex(r.in) + " > " + std::to_string(r.outSize);
      case IOCTL_RQ4_BULK_WRITE:
        return (word == static_cast<uint32_t>(PIPE_DA) ? "da " : word == 0 ? "out " : "pipe" + value + " ") +
               Hex(r.outOnEntry);
      case IOCTL_RQ4_BULK_READ:
        return "in " + std::to_string(r.outSize);
      case IOCTL_RQ4_EP6_FIFO_INIT:
        return "ep6 init" + value;
      case IOCTL_RQ4_EP6_FIFO_DEINIT:
        return "ep6 deinit";
      case IOCTL_RQ4_EP6_FIFO_RESET:
        return "ep6 reset";
      case IOCTL_RQ4_EP6_FIFO_READ:
        return "ep6 read" + value;
      case IOCTL_RQ4_EP6_FIFO_STATUS:
        return "ep6 status";
      case IOCTL_RQ4_EP6_OPTION:
        return "ep6 option" + value;
      case IOCTL_RQ4_EP6_START:
        return "ep6 start";
      case IOCTL_RQ4_EP6_STOP:
        return "ep6 stop";
      case IOCTL_RQ4_EP6_SET_BLOCK_SIZE:
        return "ep6 block" + value;
      case IOCTL_RQ4_EP6_SET_FRAME_SIZE:
        return "ep6 frame" + value;
      case IOCTL_RQ4_ABORT_PIPE:
        return "abort" + value;
      case IOCTL_RQ4_RESET_PIPE:
        return "reset" + value;
      default:
        return "ioctl " + std::to_string(r.code) + " " + Hex(r.in);
    }
  }
};

}  // namespace cardtest
