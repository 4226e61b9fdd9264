// The kernel's requests: each reads its words in the order the host sends
// them and answers with its reply words, in order, as soon as it has them.

#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "simcard/byte_order.h"
#include "simcard/host_interface.h"
#include "simcard/processor.h"
#include "simcard/processor_word.h"

namespace simcard {

namespace {

constexpr uint32_t DONE = 0;
constexpr uint32_t REFUSED = 1;
// Bits a direction may be set for; only the card's own reach a pin.
constexpr uint32_t TTL_BITS = 32;

}  // namespace

void Processor::ServeKernel() {
  switch (request_.vector) {
    case HC_READ_REGISTER:
      ServeReadRegister();
      return;
    case HC_WRITE_REGISTER:
      ServeWriteRegister();
      return;
    case HC_READ_FLASH:
      ServeReadFlash();
      return;
    case HC_AD_SINGLE:
      ServeAdSingle();
      return;
    case HC_WRITE_DA:
      ServeWriteDa();
      return;
    case HC_READ_COUNTER:
      ServeReadCounter();
      return;
    case HC_READ_TTL:
      ServeReadTtl();
      return;
    case HC_WRITE_TTL:
      ServeWriteTtl();
      return;
    case HC_TTL_DIRECTION:
      ServeTtlDirection();
      return;
    case HC_SYSTEM:
      ServeSystem();
      return;
    case HC_AD:
      ServeAd();
      return;
    case HC_COUNTER:
      ServeCounter();
      return;
    default:
      Finish();  // not a request of this kernel: no answer
      return;
  }
}

// [channel, gain word, oversampling] -> the A/D code. The conversion takes
// its samples' time; an input the card does not have gives no answer.
void Processor::ServeAdSingle() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() < 3) return;
  const std::optional<uint32_t> code = frontEnd_.Convert(w[0], w[1], w[2], platform::MonotonicNanoseconds());
  if (code) {
    const int64_t samples = int64_t{1} << std::min(w[2], CardFrontEnd::OVERSAMPLING_MAX_INDEX);
    latency_.Charge(samples * frontEnd_.SampleSpacingNs());
    Reply(*code);
  }
  Finish();
}

// No words: the channel and the code wait on pipe 2 as 8 bytes.
void Processor::ServeWriteDa() {
  const std::optional<std::vector<uint8_t>> packet = controller_.TakeDaPacket();
  if (packet && packet->size() >= 8) {
    const uint32_t channel = LoadLe32(packet->data());
    const auto code = static_cast<int32_t>(LoadLe32(packet->data() + 4));
    // An output the card does not have takes nothing.
    if (frontEnd_.SetDaCode(channel, code, platform::MonotonicNanoseconds())) {
      SetOutput(settings_.daCodes[channel], code);
    }
  }
  Finish();
}

// [counter] -> the value: one word, or two on a card in extended mode. A
// counter the card does not have gives no answer.
void Processor::ServeReadCounter() {
  if (request_.words.empty()) return;
  const uint32_t counter = request_.words[0];
  if (counter >= frontEnd_.Counters()) {
    Finish();
    return;
  }
  const uint32_t value =
      frontEnd_.CounterUnitPart().Value(counter, platform::MonotonicNanoseconds(), settings_.ttlDirections);
  if (flash_.ExtendedMode()) {
    for (uint32_t word : Acquisition::SplitTwoWord(value, fpga_.Version())) Reply(word);
  } else {
    Reply(value);
  }
  Finish();
}

// [group] -> the input word of the group.
void Processor::ServeReadTtl() {
  if (request_.words.empty()) return;
  const uint32_t group = request_.words[0];
  const uint32_t pins =
      frontEnd_.TtlPins(settings_.ttlOutputs, settings_.ttlDirections, platform::MonotonicNanoseconds());
  uint32_t word = 0;
  if (frontEnd_.TtlGroups() >= 2) {
    if (group == 0) word = pins & 0xFFFF;
    if (group == 1) word = pins >> 16;
  } else if (group == 0) {
    word = pins & PROCESSOR_WORD_MASK;
  }
  Reply(word);
  Finish();
}

// [group, value] -> nothing.
void Processor::ServeWriteTtl() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() < 2) return;
  uint32_t out = settings_.ttlOutputs;
  if (frontEnd_.TtlGroups() >= 2) {
    if (w[0] == 0) out = (out & 0xFFFF0000u) | (w[1] & 0xFFFF);
    if (w[0] == 1) out = (out & 0x0000FFFFu) | ((w[1] & 0xFFFF) << 16);
  } else if (w[0] == 0) {
    out = (out & ~PROCESSOR_WORD_MASK) | (w[1] & PROCESSOR_WORD_MASK);
  }
  // Bits the card does not have keep nothing.
  SetOutput(settings_.ttlOutputs, out & frontEnd_.TtlMask());
  Finish();
}

// [bit], [value: 1 output, 0 input] -> status.
void Processor::ServeTtlDirection() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() < 2) return;
  if (w[0] >= TTL_BITS) {
    Reply(REFUSED);
  } else {
    const uint32_t bit = 1u << w[0];
    const uint32_t directions = (w[1] & 1) != 0 ? settings_.ttlDirections | bit : settings_.ttlDirections & ~bit;
    SetOutput(settings_.ttlDirections, directions);
    Reply(DONE);
  }
  Finish();
}

// Command word first, then the words of the command.
void Processor::ServeSystem() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.empty()) return;
  switch (w[0]) {
    case SYS_MEMORY_MAP: {
      if (w.size() < 1 + MEMORY_MAP_WORDS) return;
      std::array<uint32_t, MEMORY_MAP_WORDS> map{};
      std::copy(w.begin() + 1, w.begin() + 1 + MEMORY_MAP_WORDS, map.begin());
      SetLasting(settings_.memoryMap, std::optional(map));
      Reply(DONE);
      break;
    }
    case SYS_IDENT_TEXT:
      ReplyIdentText();
      break;
    case SYS_CONFIG_MEASURE:
      Reply(MeasureStatus());
      Reply(DONE);
      break;
    case SYS_CONFIG_CLOCK:
      if (w.size() < 2) return;
      frontEnd_.SetClockWord(w[1]);
      Reply(DONE);
      break;
    case SYS_LOOKUP_TABLE:
      if (w.size() < 1 + LOOKUP_TABLE_WORDS) return;
      SetLasting(settings_.lookupTable, std::vector<uint32_t>(w.begin() + 1, w.end()));
      Reply(DONE);
      break;
    case SYS_QUERY_VALUE:
      // 0: a value follows (not one of the codes the library reads as "none");
      // the value is the size of the loaded program.
      Reply(0);
      Reply(ProgramWords());
      break;
    case SYS_WRITE_FLASH_BYTE:
      if (w.size() < 3) return;
      // Beyond the block: ignored. A failing write leaves the old byte.
      if (!flashWriteFault_.Take()) flash_.WriteByte(w[1] & 0xFFFF, static_cast<uint8_t>(w[2]));
      break;
    default:
      break;  // unknown command: no answer
  }
  Finish();
}

void Processor::ReplyIdentText() {
  const uint32_t count = std::min(ReadMemory(MemorySpace::X, IDENT_TEXT_ADDRESS), IDENT_TEXT_MAX_WORDS);
  Reply(count);
  for (uint32_t i = 1; i <= count; ++i) Reply(ReadMemory(MemorySpace::X, IDENT_TEXT_ADDRESS + i));
}

uint32_t Processor::MeasureStatus() const {
  uint32_t status = 0;
  if (flash_.GroupCount(card_info::AD_GROUP) > 0) status |= MEASURE_AD | MEASURE_VALUE_BUFFER;
  if (flash_.GroupCount(card_info::DA_GROUP) > 0) status |= MEASURE_DA;
  if (flash_.GroupCount(card_info::COUNTER_GROUP_A) > 0 || flash_.GroupCount(card_info::COUNTER_GROUP_B) > 0) {
    status |= MEASURE_CT;
  }
  if (flash_.GroupCount(card_info::TTL_GROUP) > 0) status |= MEASURE_TTL;
  return status;
}

uint32_t Processor::ProgramWords() const {
  const size_t words = memory_[static_cast<size_t>(MemorySpace::P)].size();
  return static_cast<uint32_t>(std::min<size_t>(words, PROCESSOR_WORD_MASK));
}

// Command word first, then the words of the command.
void Processor::ServeAd() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.empty()) return;
  switch (w[0]) {
    case AD_ADD_CHANNEL:
    case AD_ADD_CHANNEL_B: {
      // [mode, 5 descriptor words, oversampling]
      if (w.size() < 8) return;
      const std::array<uint32_t, 5> descriptor{w[2], w[3], w[4], w[5], w[6]};
      Reply(acquisition_.AddChannel(w[1], descriptor, w[7], w[0] == AD_ADD_CHANNEL_B));
      break;
    }
    case AD_CLEAR_LIST:
      Reply(acquisition_.ClearList());
      break;
    case AD_START:
      Reply(acquisition_.Start(platform::MonotonicNanoseconds()));
      break;
    case AD_STOP:
      Reply(acquisition_.Stop(platform::MonotonicNanoseconds()));
      break;
    case AD_SWAD_INIT:
      settings_.swadInitialised = true;
      Reply(DONE);
      break;
    case AD_SWAD_BLOCK_SIZE:
      if (w.size() < 2) return;
      settings_.swadBlockSize = w[1];
      Reply(DONE);
      break;
    case AD_PACKET_SIZE:
      if (w.size() < 2) return;
      acquisition_.SetPacketSize(w[1]);
      break;
    case AD_RATE_DIVIDER:
      if (w.size() < 3) return;
      Reply(acquisition_.SetRateDivider(w[1], w[2]));
      break;
    case AD_POTI:
      if (w.size() < 3) return;
      frontEnd_.SetPotentiometer(w[1] & 3, w[2]);
      Reply(DONE);
      break;
    default:
      break;
  }
  Finish();
}

// Command word first, then the words of the command.
void Processor::ServeCounter() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.empty()) return;
  switch (w[0]) {
    case CT_CLEAR_LIST:
      ++settings_.counterListClears;
      Reply(DONE);
      break;
    case CT_RESET: {
      // [mask] -> the mask taken, then the status
      if (w.size() < 2) return;
      frontEnd_.CounterUnitPart().ResetMask(w[1], platform::MonotonicNanoseconds());
      Reply(w[1]);
      Reply(DONE);
      break;
    }
    default:
      break;
  }
  Finish();
}

}  // namespace simcard
