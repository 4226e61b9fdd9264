#pragma once
// Every processor request of the card library, one row each: its host-command
// vector and command word, the words sent through the request function, the
// words the caller sends or reads itself afterwards ("then"), how the reply
// words are read and which way the request travels. The simulated processor's
// tests and the card library's end-to-end tests both run every row, so a
// request cannot be checked one way on one side and another way on the other.
//
// Besides the request a row says how to bring the card to where the request
// shows its effect, which reply words the card's state calls for, and what the
// processor must have made of the words.
//
// Header only: the simulated card's test program links neither the card
// library nor the tests' support library. The numbers are the table's own, not
// the card library's or the simulated kernel's names.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "simcard/acquisition.h"
#include "simcard/analog_world.h"
#include "simcard/card_front_end.h"
#include "simcard/card_info_writer.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"
#include "simcard/processor.h"
#include "simcard/sim_card.h"
#include "support/boot_program.h"
#include "support/ident_text.h"

namespace testsupport::request_table {

// Host-command vectors.
inline constexpr uint8_t HC_BOOT = 5;
inline constexpr uint8_t HC_READ_REGISTER = 66;
inline constexpr uint8_t HC_WRITE_REGISTER = 67;
inline constexpr uint8_t HC_READ_FLASH = 68;
inline constexpr uint8_t HC_LOAD_BLOCK = 87;
inline constexpr uint8_t HC_AD_SINGLE = 104;
inline constexpr uint8_t HC_WRITE_DA = 105;
inline constexpr uint8_t HC_READ_COUNTER = 106;
inline constexpr uint8_t HC_READ_TTL = 107;
inline constexpr uint8_t HC_WRITE_TTL = 108;
inline constexpr uint8_t HC_TTL_DIRECTION = 109;
inline constexpr uint8_t HC_SYSTEM = 115;
inline constexpr uint8_t HC_AD = 116;
inline constexpr uint8_t HC_COUNTER = 118;

// Command words of HC_SYSTEM.
inline constexpr uint32_t SYS_MEMORY_MAP = 1;
inline constexpr uint32_t SYS_IDENT_TEXT = 3;
inline constexpr uint32_t SYS_CONFIG_MEASURE = 4;
inline constexpr uint32_t SYS_CONFIG_CLOCK = 5;
inline constexpr uint32_t SYS_LOOKUP_TABLE = 13;
inline constexpr uint32_t SYS_QUERY_VALUE = 14;
inline constexpr uint32_t SYS_WRITE_FLASH_BYTE = 15;

// Command words of HC_AD.
inline constexpr uint32_t AD_ADD_CHANNEL = 1;
inline constexpr uint32_t AD_CLEAR_LIST = 2;
inline constexpr uint32_t AD_START = 4;
inline constexpr uint32_t AD_STOP = 5;
inline constexpr uint32_t AD_ADD_CHANNEL_B = 10;
inline constexpr uint32_t AD_SWAD_INIT = 16;
inline constexpr uint32_t AD_SWAD_BLOCK_SIZE = 17;
inline constexpr uint32_t AD_PACKET_SIZE = 20;
inline constexpr uint32_t AD_RATE_DIVIDER = 24;
inline constexpr uint32_t AD_POTI = 28;

// Command words of HC_COUNTER.
inline constexpr uint32_t CT_CLEAR_LIST = 2;
inline constexpr uint32_t CT_RESET = 7;

// Memory-space code words of HC_LOAD_BLOCK.
inline constexpr uint32_t MEM_SPACE_P = 1;
inline constexpr uint32_t MEM_SPACE_X = 3;
inline constexpr uint32_t MEM_SPACE_Y = 5;
inline constexpr uint32_t MEM_SPACE_E = 7;

// FPGA registers.
inline constexpr uint32_t FPGA_REG_CARD_TYPE = 0;
inline constexpr uint32_t FPGA_REG_VERSION = 11;
inline constexpr uint32_t FPGA_REG_EOC_DELAY = 242;
// FPGA version from which a two-word value travels as two 16-bit halves.
inline constexpr uint32_t FPGA_VERSION_HALF_WORDS = 0x080521;

// The card information block in the processor's address space, one byte a
// word, and the fields the rows read and write.
inline constexpr uint32_t CARD_INFO_ADDRESS = 0xD01000;
inline constexpr uint32_t MODEL_NAME_OFFSET = 132;
inline constexpr uint32_t MODEL_NAME_LENGTH = 32;
inline constexpr uint32_t DA_TRIM_OFFSET = 3585;  // DAC A's offset trim

// The identification text of the kernel that a card is loaded with before a row runs.
inline constexpr const char* KERNEL_IDENT = "RQ4 Kernel V1.02";

// The A/D input of the single conversions: a ramp between -5 V and -3 V, so
// that the code depends on the time and its bit 23 is set.
inline constexpr uint32_t RAMP_INPUT = 1;
inline const simcard::InputWave NEGATIVE_RAMP{simcard::WaveKind::Ramp, -4.0, 1.0, 1'000'000'000, 0};

// How a request travels.
enum class Path : uint8_t {
  C,  // DSP_Command, between LockCard and UnlockCard
  W,  // DSP_CommandWithWord, between LockCard and UnlockCard
  L,  // TUSBAdapter::LockedProcessCommand (command word -1 when there is none)
  S,  // TriggerIRQ (TriggerBootIRQ for HC_BOOT), the command word with Long_To_DSP, the rest by hand
};

// How the request function reads its reply words.
enum class Reading : uint8_t {
  None,
  Fixed,      // `count` words
  Announced,  // the count first, then that many words (reply count -1)
  ByMode,     // one word, two on a card in extended mode
};

enum class StepKind : uint8_t {
  LongTo,    // Long_To_DSP of the one word
  ArrayTo,   // Array_To_DSP of the words
  ToLong,    // DSP_To_Long: one reply word
  ToArray,   // DSP_To_Array: `count` reply words
  Pause,     // `count` milliseconds
  DaPacket,  // the 8 bytes [channel, code] on pipe 2
  Unlock,    // the device lock goes before the rest of the request
};

// What the caller does itself before or after the request function.
struct Step {
  StepKind kind;
  std::vector<uint32_t> words = {};
  uint32_t count = 0;
};

inline Step LongTo(uint32_t word) { return {StepKind::LongTo, {word}}; }
inline Step ArrayTo(std::vector<uint32_t> words) { return {StepKind::ArrayTo, std::move(words)}; }
inline Step ToLong() { return {StepKind::ToLong}; }
inline Step ToArray(uint32_t count) { return {StepKind::ToArray, {}, count}; }
inline Step Pause(uint32_t ms) { return {StepKind::Pause, {}, ms}; }
inline Step DaPacket(uint32_t channel, int32_t code) {
  return {StepKind::DaPacket, {channel, static_cast<uint32_t>(code)}};
}
inline Step Unlock() { return {StepKind::Unlock}; }

// Reply words in the order they are read, as the processor writes them (24
// bits); nullopt: any word the processor produced (its value is the kernel's).
using Replies = std::vector<std::optional<uint32_t>>;
inline constexpr std::nullopt_t ANY_WORD = std::nullopt;

// The card a request went to and the time the request started.
struct RequestContext {
  simcard::SimCard& card;
  int64_t startNs;
};

using ExpectedReplies = std::function<Replies(const RequestContext&)>;

struct Request {
  Path path;
  uint8_t vector;
  std::optional<uint32_t> command;
  std::vector<uint32_t> words;  // sent through the request function
  Reading reading = Reading::None;
  uint32_t count = 0;                 // reply words of a fixed reading
  std::vector<Step> then = {};        // sent and read by the caller after the request function, in order
  std::vector<Step> before = {};      // sent by the caller before the request starts
  bool withoutLock = false;           // C, W and S: sent without the device lock
  ExpectedReplies replies = nullptr;  // none when empty

  Request Reads(uint32_t replyWords) const {
    Request r = *this;
    r.reading = Reading::Fixed;
    r.count = replyWords;
    return r;
  }
  Request ReadsAnnounced() const {
    Request r = *this;
    r.reading = Reading::Announced;
    return r;
  }
  Request ReadsByMode() const {
    Request r = *this;
    r.reading = Reading::ByMode;
    return r;
  }
  Request Then(std::vector<Step> steps) const {
    Request r = *this;
    r.then = std::move(steps);
    return r;
  }
  Request Before(std::vector<Step> steps) const {
    Request r = *this;
    r.before = std::move(steps);
    return r;
  }
  Request WithoutLock() const {
    Request r = *this;
    r.withoutLock = true;
    return r;
  }
  Request Gives(Replies fixed) const {
    Request r = *this;
    r.replies = [fixed](const RequestContext&) { return fixed; };
    return r;
  }
  Request GivesFrom(ExpectedReplies expected) const {
    Request r = *this;
    r.replies = std::move(expected);
    return r;
  }
};

inline Request C(uint8_t vector, std::vector<uint32_t> words = {}) {
  return {Path::C, vector, std::nullopt, std::move(words)};
}
inline Request W(uint8_t vector, uint32_t command, std::vector<uint32_t> words = {}) {
  return {Path::W, vector, command, std::move(words)};
}
inline Request L(uint8_t vector, std::optional<uint32_t> command = std::nullopt, std::vector<uint32_t> words = {}) {
  return {Path::L, vector, command, std::move(words)};
}
inline Request S(uint8_t vector, std::optional<uint32_t> command = std::nullopt) {
  return {Path::S, vector, command, {}};
}

// Reply words the request function reads on this card (Fixed and ByMode).
inline uint32_t FixedReplyWords(const Request& request, const simcard::SimCard& card) {
  switch (request.reading) {
    case Reading::Fixed:
      return request.count;
    case Reading::ByMode:
      return card.FlashUnit().ExtendedMode() ? 2 : 1;
    case Reading::None:
    case Reading::Announced:
      break;
  }
  return 0;
}

struct Row {
  const char* name;
  Request request;                  // the request of the table
  std::vector<Request> setup = {};  // before it: brings the card to where the request shows its effect
  std::vector<Request> after = {};  // after it: read-backs and further cases of the same request
  std::function<void(simcard::SimCard&)> prepare = nullptr;  // the card's side before the first request
  std::function<void(simcard::SimCard&)> effect = nullptr;   // what the processor made of the words
  simcard::ProcessorState stateAfter = simcard::ProcessorState::Running;

  std::vector<const Request*> Sequence() const {
    std::vector<const Request*> all;
    for (const Request& r : setup) all.push_back(&r);
    all.push_back(&request);
    for (const Request& r : after) all.push_back(&r);
    return all;
  }
};

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The words the rows send.

inline constexpr uint32_t LOAD_BLOCK_ADDRESS = 0x40;
inline const std::vector<uint32_t> LOADED_WORDS = {0x111111, 0x222222, 0x333333};

inline constexpr uint32_t STEPWISE_REGISTER = 20;
inline constexpr uint32_t STEPWISE_VALUE = 0xA5C3E1;  // all three bytes of a Long_To_DSP word
inline constexpr uint32_t EOC_DELAY_CODE = 0x800003;

inline constexpr uint32_t COUNTER = 2;
// Counter 2 of a bit-per-counter layout counting the 1 MHz time base from this
// preset: wider than one processor word 16 us after its reset.
inline constexpr uint32_t COUNTER_PRESET = 0xFFFFF0;
inline constexpr uint32_t COUNTER_PRESET_REGISTER = 81 + 2 * COUNTER;
inline constexpr uint32_t COUNTER_MODE_B_REGISTER = 65;
inline constexpr uint32_t RESET_MASK = 0b101;
inline constexpr uint32_t RESET_PRESETS[3] = {100, 200, 300};

inline constexpr uint32_t TTL_OUTPUT_BIT = 3;
inline constexpr uint32_t TTL_OUTPUT_WORD = 0x5A;     // bit 3 set
inline constexpr uint32_t TTL_INPUT_LEVELS = 0xA5A5;  // bit 3 clear; held still

// The D/A code a row writes: a multiple of every D/A converter's step.
inline constexpr int32_t DA_CODE = -5120;

inline const std::vector<uint32_t> MEMORY_MAP = {0x020000, 0x810000, 0x003000, 0x87E000, 0x00F000, 0x870000};

inline std::vector<uint32_t> LookupTable() {
  std::vector<uint32_t> table(1024);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint32_t>((i * 0x1F3D + 0x77) & 0xFFFFFF);
  return table;
}

// Unit A, input 2, gain index 1 (mode bits 5-6), bipolar, oversampling 3.
inline const std::array<uint32_t, 5> DESCRIPTOR_A = {2, 0x200000, 1024, 7, 0x800000};
inline constexpr uint32_t MODE_A = 0x20;
inline constexpr uint32_t OVERSAMPLING_A = 3;
// Unit B, channel 3, unipolar (mode bit 9), oversampling 1.
inline const std::array<uint32_t, 5> DESCRIPTOR_B = {3, 0x200000, 1024, 7, 0x800000};
inline constexpr uint32_t MODE_B = 0x200;
inline constexpr uint32_t OVERSAMPLING_B = 1;

// 4 Hz needs the prescaler: 75 MHz / ((9374999 + 1) x 2).
inline constexpr uint32_t RATE_DIVIDER = 9'374'999;
inline constexpr uint32_t RATE_PRESCALER = 1;

inline bool HasUnitBChannel(const simcard::SimCard& c) {
  return c.FrontEnd().AdInputs() > simcard::Acquisition::UNIT_B_FIRST_INPUT + DESCRIPTOR_B[0];
}

// Requests that other rows build on.

inline Request Boot() { return S(HC_BOOT).Then({Pause(500), ArrayTo(BootProgramWords())}).WithoutLock(); }

inline Request AddChannel() {
  std::vector<uint32_t> words{MODE_A};
  words.insert(words.end(), DESCRIPTOR_A.begin(), DESCRIPTOR_A.end());
  words.push_back(OVERSAMPLING_A);
  return L(HC_AD, AD_ADD_CHANNEL, words).Reads(1).Gives({0});
}

inline Request StartAd() { return L(HC_AD, AD_START).Reads(1).Gives({0}); }

inline Request ReadFlash(uint32_t offset, uint32_t count) {
  return C(HC_READ_FLASH, {CARD_INFO_ADDRESS + offset, count}).Then({ToArray(count)}).WithoutLock();
}

inline Request ReadRegister(uint32_t reg) { return C(HC_READ_REGISTER, {reg}).Reads(1); }

inline Request TtlDirection() { return C(HC_TTL_DIRECTION, {TTL_OUTPUT_BIT}).Then({LongTo(1), ToLong()}).Gives({0}); }

inline Request WriteTtl() { return C(HC_WRITE_TTL, {0, TTL_OUTPUT_WORD}); }

// Expected replies from the card's state.

inline Replies CardType(const RequestContext& c) { return {c.card.Config().fpga.cardType}; }

// Register 11 holds the version 0xYYMMDD with bytes 0 and 2 exchanged.
inline Replies StoredFpgaVersion(const RequestContext& c) {
  const uint32_t v = c.card.Config().fpga.version;
  return {((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF)};
}

// The conversion as the card made it when it took the request's last word.
inline Replies Conversion(const RequestContext& c) {
  const int64_t at = c.card.CardProcessor()->LastWordNs();
  EXPECT_GE(at, c.startNs);
  return {c.card.FrontEnd().Convert(RAMP_INPUT, 0, 2, at)};
}

// In extended mode the 32-bit value comes as two words: from FPGA version
// 0x080521 on the upper half first, marked by bit 23, then the lower half;
// before it the lower 24 bits, then the upper 8.
inline Replies CounterWords(const RequestContext& c) {
  const int64_t at = c.card.CardProcessor()->LastWordNs();
  const uint32_t value =
      c.card.FrontEnd().CounterUnitPart().Value(COUNTER, at, c.card.CardProcessor()->Settings().ttlDirections);
  if (!c.card.FlashUnit().ExtendedMode()) return {value & 0xFFFFFF};
  EXPECT_GT(value, 0xFFFFFFu) << "a value wider than one processor word";
  if (c.card.Config().fpga.version < FPGA_VERSION_HALF_WORDS) return {value & 0xFFFFFF, value >> 24};
  return {0x800000 | (value >> 16), value & 0xFFFF};
}

// Counter 2 of a bit-per-counter layout to the time base, from a preset.
inline void CountTimeFromPreset(simcard::SimCard& c) {
  if (!c.FrontEnd().CounterUnitPart().BitPerCounter()) return;
  c.FpgaUnit().Write(COUNTER_MODE_B_REGISTER, 1u << COUNTER);
  c.FpgaUnit().Write(COUNTER_PRESET_REGISTER, COUNTER_PRESET);
  c.FrontEnd().CounterUnitPart().ResetMask(1u << COUNTER, platform::MonotonicNanoseconds());
  platform::Sleep(1);
}

// Counters 0..2 still (no input signal) with presets in their preset registers.
inline void StillCountersWithPresets(simcard::SimCard& c) {
  const bool bank = c.FrontEnd().CounterUnitPart().BitPerCounter();
  for (uint32_t i = 0; i < 3; ++i) {
    c.World().SetCounterInputHz(i, 0);
    if (bank || i < 2) c.FpgaUnit().Write(81 + 2 * i, RESET_PRESETS[i]);
  }
  c.World().SetTtlInputs({TTL_INPUT_LEVELS, 0});
}

// Counters 0 and 2 of the mask start again from their presets; counter 1 keeps counting from power-on.
inline void ResetFromPresets(simcard::SimCard& c) {
  const bool bank = c.FrontEnd().CounterUnitPart().BitPerCounter();
  const int64_t now = platform::MonotonicNanoseconds();
  const uint32_t directions = c.CardProcessor()->Settings().ttlDirections;
  const simcard::CounterUnit& counters = c.FrontEnd().CounterUnitPart();
  EXPECT_EQ(counters.Value(0, now, directions), RESET_PRESETS[0]);
  EXPECT_EQ(counters.Value(1, now, directions), 0u);
  EXPECT_EQ(counters.Value(2, now, directions), bank ? RESET_PRESETS[2] : 0u) << "the fixed layout has no preset for it";
}

inline Replies ModelNameBytes(const RequestContext& c) {
  const std::string& name = c.card.Config().info.modelName;
  Replies bytes;
  for (uint32_t i = 0; i < MODEL_NAME_LENGTH; ++i) {
    bytes.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0u);
  }
  return bytes;
}

inline Replies IdentText(const RequestContext&) {
  const std::vector<uint32_t> words = IdentTextWords(KERNEL_IDENT);
  Replies replies{static_cast<uint32_t>(words.size())};
  replies.insert(replies.end(), words.begin(), words.end());
  return replies;
}

// The kernel's functions by the channel groups in the card's information block, then 0 = done.
inline Replies MeasureStatus(const RequestContext& c) {
  namespace info = simcard::card_info;
  const simcard::Flash& flash = c.card.FlashUnit();
  uint32_t status = 0;
  if (flash.GroupCount(info::AD_GROUP) > 0) status |= simcard::MEASURE_AD | simcard::MEASURE_VALUE_BUFFER;
  if (flash.GroupCount(info::DA_GROUP) > 0) status |= simcard::MEASURE_DA;
  if (flash.GroupCount(info::COUNTER_GROUP_A) > 0 || flash.GroupCount(info::COUNTER_GROUP_B) > 0) {
    status |= simcard::MEASURE_CT;
  }
  if (flash.GroupCount(info::TTL_GROUP) > 0) status |= simcard::MEASURE_TTL;
  return {status, 0};
}

// A code that announces a value (none of those the library reads as "no
// value"), then the value: the size of the loaded program in P memory.
inline Replies QueriedValue(const RequestContext& c) {
  return {0, static_cast<uint32_t>(c.card.CardProcessor()->Memory(simcard::MemorySpace::P).size())};
}

inline const std::vector<Row>& Rows() {
  using simcard::ProcessorState;
  using simcard::SimCard;
  static const std::vector<Row> rows = {
      {.name = "Boot",
       .request = Boot(),
       .effect = [](SimCard& c) { EXPECT_FALSE(c.CardProcessor()->KernelLoaded()); },
       .stateAfter = ProcessorState::Loader},
      {.name = "LoadBlock",
       .request = C(HC_LOAD_BLOCK, {static_cast<uint32_t>(LOADED_WORDS.size())})
                      .Then({ToLong(), LongTo(MEM_SPACE_Y), LongTo(LOAD_BLOCK_ADDRESS), ArrayTo(LOADED_WORDS)})
                      .WithoutLock()
                      .Gives({ANY_WORD}),
       .setup = {Boot()},
       .effect =
           [](SimCard& c) {
             for (uint32_t i = 0; i < LOADED_WORDS.size(); ++i) {
               EXPECT_EQ(c.CardProcessor()->ReadMemory(simcard::MemorySpace::Y, LOAD_BLOCK_ADDRESS + i),
                         LOADED_WORDS[i])
                   << i;
             }
           },
       .stateAfter = ProcessorState::Loader},
      {.name = "ReadRegister",
       .request = ReadRegister(FPGA_REG_CARD_TYPE).GivesFrom(CardType),
       .after = {ReadRegister(FPGA_REG_VERSION).GivesFrom(StoredFpgaVersion)}},
      {.name = "WriteRegister",
       .request = C(HC_WRITE_REGISTER, {STEPWISE_REGISTER}).Then({LongTo(STEPWISE_VALUE), ToLong()}).Gives({0}),
       .after = {ReadRegister(STEPWISE_REGISTER).Gives({STEPWISE_VALUE})},
       .effect = [](SimCard& c) { EXPECT_EQ(c.FpgaUnit().Read(STEPWISE_REGISTER), STEPWISE_VALUE); }},
      // A register the FPGA does not let the host write is refused with a non-zero word and keeps its value.
      {.name = "WriteRegisterLocked",
       .request = L(HC_WRITE_REGISTER, std::nullopt, {FPGA_REG_EOC_DELAY, EOC_DELAY_CODE}).Reads(1).Gives({0}),
       .after =
           {ReadRegister(FPGA_REG_EOC_DELAY).Gives({EOC_DELAY_CODE}),
            L(HC_WRITE_REGISTER, std::nullopt, {FPGA_REG_CARD_TYPE, 5}).Reads(1).Gives({simcard::FPGA_WRITE_READ_ONLY}),
            ReadRegister(FPGA_REG_CARD_TYPE).GivesFrom(CardType)},
       .effect = [](SimCard& c) { EXPECT_EQ(c.FpgaUnit().Read(FPGA_REG_EOC_DELAY), EOC_DELAY_CODE); }},
      {.name = "ReadFlash", .request = ReadFlash(MODEL_NAME_OFFSET, MODEL_NAME_LENGTH).GivesFrom(ModelNameBytes)},
      // DSP_To_Long extends bit 23 of the code; the locked path delivers the word as it came.
      {.name = "AdSingle",
       .request = C(HC_AD_SINGLE, {RAMP_INPUT, 0, 2}).Then({ToLong()}).GivesFrom(Conversion),
       .prepare = [](SimCard& c) { c.World().SetInput(RAMP_INPUT, NEGATIVE_RAMP); }},
      {.name = "AdSingleLocked",
       .request = L(HC_AD_SINGLE, std::nullopt, {RAMP_INPUT, 0, 2}).Reads(1).GivesFrom(Conversion),
       .prepare = [](SimCard& c) { c.World().SetInput(RAMP_INPUT, NEGATIVE_RAMP); }},
      // A second command without a new packet leaves the output alone.
      {.name = "WriteDa",
       .request = L(HC_WRITE_DA).Before({DaPacket(1, DA_CODE)}),
       .after = {L(HC_WRITE_DA)},
       .effect =
           [](SimCard& c) {
             EXPECT_EQ(c.CardProcessor()->Settings().daCodes[1], DA_CODE);
             const double volts = c.World().DaOutputVolts(1, platform::MonotonicNanoseconds());
             EXPECT_DOUBLE_EQ(volts, c.FrontEnd().DaVolts(1, DA_CODE));
             EXPECT_NEAR(volts, c.FrontEnd().DaBipolar(1) ? -0.09765625 : 4.951171875, 1e-12);
             EXPECT_FALSE(c.PendingDaPacket().has_value());
           }},
      {.name = "ReadCounter",
       .request = C(HC_READ_COUNTER, {COUNTER}).ReadsByMode().GivesFrom(CounterWords),
       .prepare = CountTimeFromPreset},
      // The pins of port group 0: the output latch on the output bit, the outside levels on the others.
      {.name = "ReadTtl",
       .request =
           C(HC_READ_TTL, {0})
               .Reads(1)
               .Gives({(TTL_OUTPUT_WORD & (1u << TTL_OUTPUT_BIT)) | (TTL_INPUT_LEVELS & ~(1u << TTL_OUTPUT_BIT))}),
       .setup = {TtlDirection(), WriteTtl()},
       .prepare = [](SimCard& c) { c.World().SetTtlInputs({TTL_INPUT_LEVELS, 0}); }},
      {.name = "WriteTtl",
       .request = WriteTtl(),
       .effect = [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().ttlOutputs, TTL_OUTPUT_WORD); }},
      {.name = "TtlDirection",
       .request = TtlDirection(),
       .effect = [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().ttlDirections, 1u << TTL_OUTPUT_BIT); }},
      {.name = "MemoryMap",
       .request = S(HC_SYSTEM, SYS_MEMORY_MAP).Then({ArrayTo(MEMORY_MAP), ToLong()}).Gives({0}),
       .effect =
           [](SimCard& c) {
             const auto& map = c.CardProcessor()->Settings().memoryMap;
             ASSERT_TRUE(map.has_value());
             EXPECT_EQ(std::vector<uint32_t>(map->begin(), map->end()), MEMORY_MAP);
           }},
      {.name = "IdentText", .request = W(HC_SYSTEM, SYS_IDENT_TEXT).ReadsAnnounced().GivesFrom(IdentText)},
      {.name = "ConfigMeasure", .request = L(HC_SYSTEM, SYS_CONFIG_MEASURE).Reads(2).GivesFrom(MeasureStatus)},
      {.name = "ConfigClock",
       .request = L(HC_SYSTEM, SYS_CONFIG_CLOCK, {0x800001}).Reads(1).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_EQ(c.FrontEnd().ClockWord(), 0x800001u); }},
      // The lock goes before the final status read, as the library's table download does.
      {.name = "LookupTable",
       .request = S(HC_SYSTEM, SYS_LOOKUP_TABLE).Then({ArrayTo(LookupTable()), Unlock(), ToLong()}).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().lookupTable, LookupTable()); }},
      {.name = "QueryValue",
       .request = W(HC_SYSTEM, SYS_QUERY_VALUE).Reads(1).Then({ToLong()}).GivesFrom(QueriedValue)},
      {.name = "WriteFlashByte",
       .request = W(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {DA_TRIM_OFFSET & 0xFFFF, 0x5C}),
       .after = {ReadFlash(DA_TRIM_OFFSET, 1).Gives({0x5C})},
       .prepare = [](SimCard& c) { ASSERT_NE(c.FlashUnit().ReadByte(DA_TRIM_OFFSET), 0x5C); },
       .effect = [](SimCard& c) { EXPECT_EQ(c.FlashUnit().ReadByte(DA_TRIM_OFFSET), 0x5C); }},
      {.name = "AddChannel",
       .request = AddChannel(),
       .effect =
           [](SimCard& c) {
             const auto& list = c.AcquisitionUnit().List();
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].modeWord, MODE_A);
             EXPECT_EQ(list[0].descriptor, DESCRIPTOR_A);
             EXPECT_EQ(list[0].input, DESCRIPTOR_A[0]);
             EXPECT_EQ(list[0].gainWord, 1u);
             EXPECT_EQ(list[0].oversampling, OVERSAMPLING_A);
           }},
      {.name = "ClearList",
       .request = L(HC_AD, AD_CLEAR_LIST).Reads(1).Gives({0}),
       .setup = {AddChannel()},
       .effect =
           [](SimCard& c) {
             EXPECT_TRUE(c.AcquisitionUnit().List().empty());
             EXPECT_EQ(c.AcquisitionUnit().WordsPerScan(), 0u);
           }},
      {.name = "Start",
       .request = StartAd(),
       .setup = {AddChannel()},
       .effect = [](SimCard& c) { EXPECT_TRUE(c.AcquisitionUnit().Running()); }},
      {.name = "Stop",
       .request = L(HC_AD, AD_STOP).Reads(1).Gives({0}),
       .setup = {AddChannel(), StartAd()},
       .effect = [](SimCard& c) { EXPECT_FALSE(c.AcquisitionUnit().Running()); }},
      // The channel of unit B goes behind the one of unit A, on a card with a
      // second converter unit (inputs 16 and up); another card refuses it.
      {.name = "AddChannelUnitB",
       .request = W(HC_AD, AD_ADD_CHANNEL_B, {MODE_B})
                      .Then({ArrayTo({DESCRIPTOR_B.begin(), DESCRIPTOR_B.end()}), LongTo(OVERSAMPLING_B), ToLong()})
                      .GivesFrom([](const RequestContext& c) { return Replies{HasUnitBChannel(c.card) ? 0u : 1u}; }),
       .setup = {AddChannel()},
       .effect =
           [](SimCard& c) {
             const auto& list = c.AcquisitionUnit().List();
             ASSERT_EQ(list.size(), HasUnitBChannel(c) ? 2u : 1u);
             EXPECT_EQ(list[0].input, DESCRIPTOR_A[0]);
             if (list.size() < 2) return;
             EXPECT_EQ(list[1].modeWord, MODE_B);
             EXPECT_EQ(list[1].descriptor, DESCRIPTOR_B);
             EXPECT_EQ(list[1].input, simcard::Acquisition::UNIT_B_FIRST_INPUT + DESCRIPTOR_B[0]);
             EXPECT_EQ(list[1].gainWord, 4u);
             EXPECT_EQ(list[1].oversampling, OVERSAMPLING_B);
           }},
      {.name = "SwadInit",
       .request = W(HC_AD, AD_SWAD_INIT).Reads(1).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_TRUE(c.CardProcessor()->Settings().swadInitialised); }},
      {.name = "SwadBlockSize",
       .request = W(HC_AD, AD_SWAD_BLOCK_SIZE, {8}).Reads(1).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().swadBlockSize, 8u); }},
      {.name = "PacketSize",
       .request = W(HC_AD, AD_PACKET_SIZE, {171}).WithoutLock(),
       .effect = [](SimCard& c) { EXPECT_EQ(c.AcquisitionUnit().PacketSize(), 171u); }},
      {.name = "RateDivider",
       .request = L(HC_AD, AD_RATE_DIVIDER, {RATE_DIVIDER, RATE_PRESCALER}).Reads(1).Gives({0}),
       .effect =
           [](SimCard& c) {
             EXPECT_EQ(c.AcquisitionUnit().Divider(), RATE_DIVIDER);
             EXPECT_EQ(c.AcquisitionUnit().Prescaler(), RATE_PRESCALER);
             EXPECT_DOUBLE_EQ(c.AcquisitionUnit().ScanRate(), 4.0);
           }},
      {.name = "Poti",
       .request = W(HC_AD, AD_POTI, {1, 200}).Reads(1).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_EQ(c.FrontEnd().Potentiometer(1), 200u); }},
      {.name = "CounterClearList",
       .request = W(HC_COUNTER, CT_CLEAR_LIST).Reads(1).Gives({0}),
       .effect = [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().counterListClears, 1u); }},
      // The kernel answers with the mask it took, then 0 = done.
      {.name = "CounterReset",
       .request = W(HC_COUNTER, CT_RESET, {RESET_MASK}).Reads(2).Gives({RESET_MASK, 0}),
       .prepare = StillCountersWithPresets,
       .effect = ResetFromPresets},
  };
  return rows;
}

}  // namespace testsupport::request_table
