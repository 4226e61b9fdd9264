#pragma once
// A card's processor, FPGA registers and flash behind the scripted fake driver,
// for the tests of the card-information, card, register and single-value
// functions. It takes the USB controller's pipe-0 packets (bulk writes and
// combined exchanges), the host-register and vector requests and the device
// lock, keeps the words of each host command, and answers the requests those
// functions send. A word the processor does not deliver reads as CARD_ERROR,
// as the USB controller hands on a word it could not fetch.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "fakes/scripted_device_backend.h"
#include "support/platform_fixture.h"

namespace cardtest {

// Host-command vectors and command words as the processor kernel knows them.
inline constexpr uint8_t VEC_READ_REGISTER = 66;
inline constexpr uint8_t VEC_WRITE_REGISTER = 67;
inline constexpr uint8_t VEC_READ_FLASH = 68;
inline constexpr uint8_t VEC_AD_SINGLE = 104;
inline constexpr uint8_t VEC_SYSTEM = 115;
inline constexpr uint32_t SYSCMD_IDENT_TEXT = 3;
inline constexpr uint32_t SYSCMD_QUERY_VALUE = 14;
inline constexpr uint32_t SYSCMD_WRITE_FLASH_BYTE = 15;

class FakeCardProcessor {
 public:
  struct Request {
    uint8_t vector = 0;
    std::vector<uint32_t> words;  // every word written since the start, command word first
    bool underLock = false;       // this handle held the device lock when it started
  };

  // Makes this model the backend's responder (in place of the fixture's, so
  // attach it once the card is open).
  void Attach(platform::ScriptedDeviceBackend& backend) {
    backend.SetResponder([this](const platform::DeviceRequest& r) { return Answer(r); });
  }

  // The card.
  std::map<uint32_t, uint32_t> registers;
  bool answerRegisterReads = true;          // false: a register read delivers no word
  std::array<uint8_t, cardlib::CARD_INFO_SIZE> flash{};
  uint32_t flashHighBits = 0x00A500;        // noise above the byte of each flash word
  std::optional<size_t> missingFlashWord;   // that word of a flash read is not delivered
  std::vector<uint32_t> identWords;         // identification text, three characters a word
  std::optional<uint32_t> identCount;       // count word; default identWords.size()
  uint32_t adCode = 0;
  uint32_t writeStatus = 0;                 // status word after a register write
  uint32_t queryReply = 0;
  uint32_t queryValue = 0;
  uint8_t control = 0;                      // host registers 0 and 2
  uint8_t status = 0;
  uint32_t lockReply = 0;                   // 1: another handle holds the lock

  // What happened.
  std::vector<Request> requests;
  int locks = 0;
  int unlocks = 0;
  bool locked = false;
  int flashReads = 0;

  std::vector<Request> RequestsWithVector(uint8_t vector) const {
    std::vector<Request> found;
    for (const Request& r : requests) {
      if (r.vector == vector) found.push_back(r);
    }
    return found;
  }
  bool AllUnderLock() const {
    return std::all_of(requests.begin(), requests.end(), [](const Request& r) { return r.underLock; });
  }

 private:
  static uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return offset + 4 <= bytes.size() ? platform::LittleEndianWordAt(bytes, offset) : 0;
  }

  std::optional<platform::DeviceReply> Answer(const platform::DeviceRequest& r) {
    using namespace cardlib;
    switch (r.code) {
      case IOCTL_RQ4_DEVICE_LOCK: {
        const uint32_t word = WordAt(r.in, 0);
        uint32_t reply = 0;
        if (word == LOCK_ACQUIRE) {
          ++locks;
          reply = lockReply;
          if (reply == 0) locked = true;
        } else if (word == LOCK_RELEASE) {
          ++unlocks;
          locked = false;
        } else if (word == LOCK_QUERY) {
          reply = locked ? 1 : 0;
        }
        return Reply(platform::LittleEndianWords({reply}));
      }
      case IOCTL_RQ4_EXCHANGE: {
        std::vector<uint8_t> reply = TakePacket(r.in);
        reply.resize(std::min<size_t>(reply.size(), r.outSize));
        return Reply(reply);
      }
      case IOCTL_RQ4_BULK_WRITE:
        if (WordAt(r.in, 0) == PIPE_COMMAND) {
          const std::vector<uint8_t> reply = TakePacket(r.outOnEntry);
          pending_.insert(pending_.end(), reply.begin(), reply.end());
        }
        return std::nullopt;
      case IOCTL_RQ4_BULK_READ: {
        if (WordAt(r.in, 0) != PIPE_REPLY) return std::nullopt;
        const size_t n = std::min<size_t>(pending_.size(), r.outSize);
        std::vector<uint8_t> reply(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return Reply(reply);
      }
      case IOCTL_RQ4_READ_HOST_REG:
        return Reply(platform::LittleEndianWords({ReadHostReg(static_cast<uint8_t>(WordAt(r.in, 0)))}));
      case IOCTL_RQ4_WRITE_HOST_REG:
        WriteHostReg(static_cast<uint8_t>(WordAt(r.in, 0)), static_cast<uint8_t>(WordAt(r.in, 4)));
        return Reply({});
      case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
        Start(static_cast<uint8_t>(WordAt(r.in, 0) & 0x7F));
        return Reply({});
      default:
        return std::nullopt;
    }
  }

  static platform::DeviceReply Reply(std::vector<uint8_t> out) {
    return platform::DeviceReply{0, std::move(out), std::nullopt};
  }

  // One pipe-0 packet, possibly several commands in a row; returns the reply bytes.
  std::vector<uint8_t> TakePacket(const std::vector<uint8_t>& p) {
    using namespace cardlib;
    std::vector<uint8_t> reply;
    size_t i = 0;
    while (i < p.size()) {
      const uint8_t command = p[i];
      if (command == FX2_CMD_WRITE_HOST_REG && i + 2 < p.size()) {
        WriteHostReg(p[i + 1], p[i + 2]);
        i += std::min<size_t>(4, p.size() - i);  // four bytes inside a combined packet
      } else if (command == FX2_CMD_READ_HOST_REG && i + 1 < p.size()) {
        reply.push_back(ReadHostReg(p[i + 1]));
        i += 2;
      } else if (command == FX2_CMD_WRITE_WORDS && i + 3 < p.size()) {
        const size_t n = static_cast<size_t>(p[i + 2] << 8 | p[i + 3]);
        i += 4;
        const size_t width = (n == 1 && p.size() - i == 3) ? 3 : 4;  // Long_To_DSP sends three bytes
        for (size_t k = 0; k < n && i + width <= p.size(); ++k, i += width) {
          uint32_t word = 0;
          for (size_t b = 0; b < width; ++b) word |= static_cast<uint32_t>(p[i + b]) << (8 * b);
          TakeWord(word);
        }
      } else if (command == FX2_CMD_READ_WORDS && i + 3 < p.size()) {
        const size_t n = static_cast<size_t>(p[i + 2] << 8 | p[i + 3]);
        i += 4;
        for (size_t k = 0; k < n; ++k) {
          const uint32_t word = NextWord();
          for (int b = 0; b < 4; ++b) reply.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
      } else {
        break;  // not a processor packet
      }
    }
    return reply;
  }

  uint8_t ReadHostReg(uint8_t reg) const {
    if (reg == cardlib::HOST_REG_CONTROL) return control;
    if (reg == cardlib::HOST_REG_STATUS) return status;
    return 0;
  }

  void WriteHostReg(uint8_t reg, uint8_t value) {
    if (reg == cardlib::HOST_REG_CONTROL) control = value;
    if (reg == cardlib::HOST_REG_VECTOR && (value & cardlib::HOST_COMMAND_START) != 0) {
      Start(static_cast<uint8_t>(value & 0x7F));
    }
  }

  void Start(uint8_t vector) {
    requests.push_back(Request{vector, {}, locked});
    out_.clear();
  }

  uint32_t NextWord() {
    if (out_.empty()) return static_cast<uint32_t>(cardlib::CARD_ERROR);
    const uint32_t word = out_.front();
    out_.pop_front();
    return word;
  }

  void TakeWord(uint32_t word) {
    if (requests.empty()) return;
    Request& request = requests.back();
    request.words.push_back(word);
    Serve(request);
  }

  // Answers a request once its words are complete.
  void Serve(const Request& r) {
    const std::vector<uint32_t>& w = r.words;
    switch (r.vector) {
      case VEC_READ_REGISTER:
        if (w.size() == 1 && answerRegisterReads) out_.push_back(registers[w[0]]);
        break;
      case VEC_WRITE_REGISTER:
        if (w.size() == 2) {
          registers[w[0]] = w[1] & 0xFFFFFF;
          out_.push_back(writeStatus);
        }
        break;
      case VEC_READ_FLASH:
        if (w.size() == 2) {
          ++flashReads;
          for (uint32_t i = 0; i < w[1]; ++i) {
            const uint32_t offset = w[0] - static_cast<uint32_t>(cardlib::CARD_INFO_ADDRESS) + i;
            const uint32_t byte = offset < flash.size() ? flash[offset] : 0xFF;
            const bool missing = missingFlashWord && *missingFlashWord == i;
            out_.push_back(missing ? static_cast<uint32_t>(cardlib::CARD_ERROR) : (flashHighBits | byte));
          }
        }
        break;
      case VEC_AD_SINGLE:
        if (w.size() == 3) out_.push_back(adCode & 0xFFFFFF);
        break;
      case VEC_SYSTEM:
        if (w.size() == 1 && w[0] == SYSCMD_IDENT_TEXT) {
          out_.push_back(identCount.value_or(static_cast<uint32_t>(identWords.size())));
          out_.insert(out_.end(), identWords.begin(), identWords.end());
        } else if (w.size() == 1 && w[0] == SYSCMD_QUERY_VALUE) {
          out_.push_back(queryReply);
          out_.push_back(queryValue);
        } else if (w.size() == 3 && w[0] == SYSCMD_WRITE_FLASH_BYTE && w[1] < flash.size()) {
          flash[w[1]] = static_cast<uint8_t>(w[2]);
        }
        break;
      default:
        break;
    }
  }

  std::deque<uint32_t> out_;     // words the processor has ready for the host
  std::vector<uint8_t> pending_;  // reply bytes waiting on pipe 1
};

// A card opened on the scripted driver with this processor behind it.
class FakeProcessorCardTest : public testsupport::ScriptedCardTest {
 protected:
  void OpenCardWithProcessor(int32_t card, testsupport::ScriptedCardConfig config = {}) {
    config.deviceNumber = card;
    ASSERT_EQ(OpenScriptedCard(card, config), 0u);
    processor_.Attach(backend_);
  }

  FakeCardProcessor processor_;
};

}  // namespace cardtest
