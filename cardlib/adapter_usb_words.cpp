// Host-interface words, the host-command start and the packet exchange of TUSBAdapter.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

constexpr size_t WORD_PACKET_HEADER = 4;
constexpr size_t HIGH_SPEED_PACKET = 512;  // header and 127 words
constexpr size_t FULL_SPEED_PACKET = 32;   // header and 7 words
constexpr int32_t READ_CHUNK_WORDS = 15;   // 60 bytes of reply
constexpr int32_t EXCHANGE_TRIES = 6;
constexpr int32_t MAX_COMMAND_BYTES = 256;

void PutCount(uint8_t* header, uint32_t count) {
  header[2] = static_cast<uint8_t>(count >> 8);
  header[3] = static_cast<uint8_t>(count);
}

void PutWord(uint8_t* at, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

std::string FailedExchangeLine(uint32_t error, const uint8_t* command, int32_t length) {
  char number[16];
  std::snprintf(number, sizeof number, "%08X", error);
  std::string line = std::string("[USB] i/o control failed. try again...") + "ERROR" + number + " ";
  for (int32_t i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", command[i]);
    line += byte;
  }
  return line;
}

}  // namespace

uint32_t TUSBAdapter::WriteWord(uint32_t W) { return WriteWords(&W, 1); }

uint32_t TUSBAdapter::WriteWords(const uint32_t* Words, uint32_t Count) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  if (Count == 0) return 0;
  if (Words == nullptr) return platform::ERROR_INVALID_PARAMETER;

  const size_t limit = FHighSpeed ? HIGH_SPEED_PACKET : FULL_SPEED_PACKET;
  std::array<uint8_t, HIGH_SPEED_PACKET> packet{FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 0};
  size_t length = WORD_PACKET_HEADER;
  uint32_t inPacket = 0;

  auto send = [&]() -> bool {
    PutCount(packet.data(), inPacket);
    if (PipeWrite(PIPE_COMMAND, packet.data(), static_cast<int32_t>(length)) != 0) {
      FErrorFlag = true;
      return false;
    }
    length = WORD_PACKET_HEADER;
    inPacket = 0;
    return true;
  };

  for (uint32_t i = 0; i < Count; ++i) {
    PutWord(packet.data() + length, Words[i]);
    length += 4;
    ++inPacket;
    if (length + 4 > limit && !send()) return platform::ERROR_TIMEOUT;
  }
  if (inPacket > 0 && !send()) return platform::ERROR_TIMEOUT;
  return 0;
}

uint32_t TUSBAdapter::ReadWord(uint32_t& W) { return ReadWords(&W, 1); }

uint32_t TUSBAdapter::ReadWords(uint32_t* Buf, int32_t Count) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  if (Count == 0) return 0;
  if (Buf == nullptr || Count < 0) return platform::ERROR_INVALID_PARAMETER;

  // Every chunk is asked for, even after one failed; the first failure is the
  // result, so a later good chunk cannot hide a word that was lost.
  uint32_t result = 0;
  for (int32_t done = 0; done < Count;) {
    const int32_t n = std::min(Count - done, READ_CHUNK_WORDS);
    uint8_t command[4] = {FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, 0};
    PutCount(command, static_cast<uint32_t>(n));
    uint32_t chunk = PipeWrite(PIPE_COMMAND, command, sizeof command);
    if (chunk == 0) {
      chunk = PipeRead(PIPE_REPLY, reinterpret_cast<uint8_t*>(Buf + done), 4 * n);
    } else {
      DiscardReplies();  // the command may have gone out although its write failed
    }
    if (result == 0) result = chunk;
    done += n;
  }
  return result;
}

uint32_t TUSBAdapter::SetInterruptVector(int32_t Vector) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  FInterruptVector = Vector;
  if (FInterfaceVersion >= INTERFACE_VERSION_REGISTERS) {
    // The driver sets the start bit itself.
    const uint32_t vector = static_cast<uint32_t>(Vector);
    uint32_t returned = 0;
    if (!IoControl(IOCTL_RQ4_SET_INTERRUPT_VECTOR, &vector, sizeof vector, nullptr, 0, returned)) {
      return platform::GetLastError();
    }
    return 0;
  }
  const uint8_t packet[3] = {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR,
                             static_cast<uint8_t>((Vector & 0x7F) | HOST_COMMAND_START)};
  return PipeWrite(PIPE_COMMAND, packet, sizeof packet);
}

uint32_t TUSBAdapter::SetInterruptVectorAndCommand(int32_t Vector, int32_t Command) {
  const uint32_t result = SetInterruptVector(Vector);
  if (result != 0) return result;
  return WriteWord(static_cast<uint32_t>(Command));
}

int32_t TUSBAdapter::Exchange(std::span<uint8_t> Buf, int32_t CmdLen, int32_t ReplyLen) {
  if (!IsOpen()) return -1;
  if (Buf.empty() || CmdLen < 1 || CmdLen > MAX_COMMAND_BYTES || ReplyLen < 0 ||
      static_cast<size_t>(CmdLen) > Buf.size() || static_cast<size_t>(ReplyLen) > Buf.size()) {
    return ERR_INVALID_ARGUMENT;
  }
  const std::span<uint8_t> reply = Buf.first(static_cast<size_t>(ReplyLen));

  if (FDriverVersion < DRIVER_VERSION_EXCHANGE) {
    if (PipeWrite(PIPE_COMMAND, Buf.data(), CmdLen) != 0) {
      DiscardReplies();  // the packet may have gone out although its write failed
      return ERR_TRANSFER_FAILED;
    }
    std::memset(Buf.data(), 0, static_cast<size_t>(CmdLen));
    if (ReplyLen > 0 && PipeRead(PIPE_REPLY, reply.data(), ReplyLen) != 0) return ERR_TRANSFER_FAILED;
    return 0;
  }

  // The reply lands where the command stood, so the command goes from a copy;
  // as on the bulk path, none of its bytes stays behind to pass for a reply.
  // Only the command's own bytes are copied (and sent).
  std::array<uint8_t, MAX_COMMAND_BYTES> command;
  std::memcpy(command.data(), Buf.data(), static_cast<size_t>(CmdLen));
  std::memset(Buf.data(), 0, static_cast<size_t>(CmdLen));
  for (int32_t attempt = 0; attempt < EXCHANGE_TRIES; ++attempt) {
    std::fill(reply.begin(), reply.end(), uint8_t{0});
    uint32_t returned = 0;
    if (IoControl(IOCTL_RQ4_EXCHANGE, command.data(), static_cast<uint32_t>(CmdLen),
                  ReplyLen > 0 ? reply.data() : nullptr, static_cast<uint32_t>(ReplyLen), returned)) {
      if (returned >= static_cast<uint32_t>(ReplyLen)) return 0;
      platform::SetLastError(platform::ERROR_BAD_LENGTH);  // a short reply is a failed try
    }
    platform::OutputDebugStringA(FailedExchangeLine(platform::GetLastError(), command.data(), CmdLen));
  }
  std::fill(reply.begin(), reply.end(), uint8_t{0});
  return ERR_TRANSFER_FAILED;
}

}  // namespace cardlib
