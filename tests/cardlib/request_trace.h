#pragma once
// What a card function did on the scripted driver, one line per driver request,
// written the way the protocol reads:
//
//   lock / unlock          the device lock taken / released
//   start 57               a host command started (vector register, start bit set)
//   vector 73              a host command started by the driver's own request
//   reg 0 = 10             another host register written
//   reg 2 ?                a host register read
//   word 000100            one word out in its three-byte form (Long_To_DSP)
//   words 0AF080 000200    whole words out in one packet (Array_To_DSP)
//   ask 1                  one reply word asked for on pipe 0
//   in 4                   four reply bytes read on pipe 1
//   abort 1                what waits on pipe 1 dropped
//
// Anything else shows as its control code and bytes, so an unexpected request
// never goes unseen.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "fakes/scripted_device_backend.h"

namespace cardtest {

inline std::string HexText(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

inline std::string BytesText(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    text += ' ';
    text += HexText(b, 2);
  }
  return text;
}

inline std::string WordPacketText(const std::vector<uint8_t>& p) {
  using namespace cardlib;
  if (p.size() >= 4 && p[0] == FX2_CMD_READ_WORDS && p[1] == HOST_REG_DATA && p.size() == 4) {
    return "ask " + std::to_string(p[2] << 8 | p[3]);
  }
  if (p.size() >= 4 && p[0] == FX2_CMD_WRITE_WORDS && p[1] == HOST_REG_DATA) {
    const size_t n = static_cast<size_t>(p[2] << 8 | p[3]);
    if (n == 1 && p.size() == 7) {
      return "word " + HexText(static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16), 6);
    }
    if (p.size() == 4 + 4 * n) {
      std::string text = "words";
      for (size_t i = 0; i < n; ++i) {
        text += " " + HexText(platform::LittleEndianWordAt(p, 4 + 4 * i), 6);
      }
      return text;
    }
  }
  return "packet" + BytesText(p);
}

inline std::string RequestText(const platform::DeviceRequest& r) {
  using namespace cardlib;
  const auto word = [&](size_t offset) {
    return offset + 4 <= r.in.size() ? platform::LittleEndianWordAt(r.in, offset) : 0u;
  };
  switch (r.code) {
    case IOCTL_RQ4_DEVICE_LOCK:
      if (word(0) == LOCK_ACQUIRE) return "lock";
      if (word(0) == LOCK_RELEASE) return "unlock";
      break;
    case IOCTL_RQ4_WRITE_HOST_REG:
      if (word(0) == HOST_REG_VECTOR && (word(4) & HOST_COMMAND_START) != 0) {
        return "start " + HexText(word(4) & 0x7F, 2);
      }
      return "reg " + std::to_string(word(0)) + " = " + HexText(word(4), 2);
    case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
      return "vector " + HexText(word(0) & 0x7F, 2);
    case IOCTL_RQ4_READ_HOST_REG:
      return "reg " + std::to_string(word(0)) + " ?";
    case IOCTL_RQ4_BULK_WRITE:
      if (word(0) == static_cast<uint32_t>(PIPE_COMMAND)) return WordPacketText(r.outOnEntry);
      break;
    case IOCTL_RQ4_ABORT_PIPE:
      return "abort " + std::to_string(word(0));
    case IOCTL_RQ4_BULK_READ:
      if (word(0) == static_cast<uint32_t>(PIPE_REPLY)) return "in " + std::to_string(r.outSize);
      break;
    default:
      break;
  }
  return "ioctl " + HexText(r.code, 6) + BytesText(r.in) + " /" + BytesText(r.outOnEntry);
}

inline std::vector<std::string> Trace(const platform::ScriptedDeviceBackend& backend) {
  std::vector<std::string> lines;
  for (const platform::DeviceRequest& r : backend.Requests()) lines.push_back(RequestText(r));
  return lines;
}

}  // namespace cardtest
