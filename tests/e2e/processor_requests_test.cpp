// Every processor request of the library against a booted and loaded simulated
// card, on each way a request can travel: one combined packet (newer USB
// controller firmware), step by step with the driver's register requests, and
// step by step over bulk packets only (an old driver). After each request the
// processor must have produced exactly the reply words the library read.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/clock.h"
#include "simcard/card_presets.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"
#include "simcard/processor.h"
#include "support/boot_program.h"
#include "support/ident_text.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using namespace cardlib;
using simcard::SimCard;

constexpr int32_t kCard = 0;
const std::string kIdent = "RQ4 Kernel V1.02";

// The A/D input the single conversions read: a ramp between -5 V and -3 V, so
// that the code depends on the time and its bit 23 is set.
constexpr uint32_t kRampInput = 1;
const simcard::InputWave kNegativeRamp{simcard::WaveKind::Ramp, -4.0, 1.0, 1'000'000'000, 0};

// Block offsets in the card information block.
constexpr uint32_t kModelNameOffset = 132;
constexpr uint32_t kModelNameLength = 32;
constexpr uint32_t kTrimOffset = 3585;

uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

// One way a request travels, chosen by the card's firmware and driver.
struct PathCase {
  const char* label;
  const char* preset;
  std::optional<std::array<uint8_t, 3>> firmware;  // the preset's own when absent
  // Pipe-0 packets of a read of FPGA register 0 with DSP_Command.
  std::vector<std::vector<uint8_t>> registerReadPackets;
};

void PrintTo(const PathCase& path, std::ostream* os) { *os << path.label; }

const std::vector<PathCase>& Paths() {
  static const std::vector<PathCase> paths = {
      {"NimboCombined", "nimbo/USB", std::array<uint8_t, 3>{5, 6, 7},
       {{2, 1, 0xC2, 0, 6, 5, 0, 1, 0, 0, 0, 0, 7, 5, 0, 1}}},
      {"NimboStepwise", "nimbo/USB", std::array<uint8_t, 3>{5, 6, 6}, {{6, 5, 0, 1, 0, 0, 0, 0}, {7, 5, 0, 1}}},
      {"VentrixCombined", "VENTRIX/USB", std::array<uint8_t, 3>{5, 6, 7},
       {{2, 1, 0xC2, 0, 6, 5, 0, 1, 0, 0, 0, 0, 7, 5, 0, 1}}},
      {"VentrixStepwise", "VENTRIX/USB", std::array<uint8_t, 3>{5, 6, 6},
       {{6, 5, 0, 1, 0, 0, 0, 0}, {7, 5, 0, 1}}},
      // Driver 6.2.17 with interface version 0x40003: even the vector goes as a bulk packet.
      {"KvTrOldDriver", "KV_TR-8/16B/HS", std::nullopt, {{2, 1, 0xC2}, {6, 5, 0, 1, 0, 0, 0, 0}, {7, 5, 0, 1}}},
      // Newer firmware behind the old driver: the combined packet goes as a bulk write.
      {"KvTrCombinedOverBulk", "KV_TR-8/16B/HS", std::array<uint8_t, 3>{5, 6, 7},
       {{2, 1, 0xC2, 0, 6, 5, 0, 1, 0, 0, 0, 0, 7, 5, 0, 1}}},
  };
  return paths;
}

// What the card looks like to a row's expectations.
struct Ctx {
  SimCard& card;
  const simcard::CardPreset& preset;
  int64_t startNs = 0;  // when the row's requests ran (no request waits)

  simcard::Processor& Dsp() const { return *card.CardProcessor(); }
  bool ExtendedMode() const { return card.FlashUnit().ExtendedMode(); }
};

// One step of a request as the table writes it.
enum class OpKind {
  Command,          // C: DSP_Command
  CommandWithWord,  // W: DSP_CommandWithWord
  Locked,           // L: TUSBAdapter::LockedProcessCommand
  Trigger,          // S: TriggerIRQ, the rest by hand
  Boot,             // TriggerBootIRQ, 500 ms, the boot program with Array_To_DSP
  DaPacket,         // the 8 bytes [channel, code] on pipe 2
  LongTo,
  ArrayTo,
  ToLong,
  ToArray,
  Unlock,  // the lock goes before the rest of the request
};

// Reply count of a counter read: two words on a card in extended mode, one on others.
constexpr int32_t kCounterReplyWords = -100;

struct Op {
  OpKind kind;
  uint8_t vector = 0;
  int32_t command = -1;
  std::vector<uint32_t> words = {};
  int32_t replies = 0;

  bool StartsRequest() const {
    return kind == OpKind::Command || kind == OpKind::CommandWithWord || kind == OpKind::Locked ||
           kind == OpKind::Trigger || kind == OpKind::Boot;
  }
  bool TakesCardLock() const {
    return kind == OpKind::Command || kind == OpKind::CommandWithWord || kind == OpKind::Trigger;
  }
};

Op C(uint8_t vector, std::vector<uint32_t> words, int32_t replies = 0) {
  return {OpKind::Command, vector, -1, std::move(words), replies};
}
Op W(uint8_t vector, int32_t command, std::vector<uint32_t> words = {}, int32_t replies = 0) {
  return {OpKind::CommandWithWord, vector, command, std::move(words), replies};
}
Op L(uint8_t vector, int32_t command, std::vector<uint32_t> words = {}, int32_t replies = 0) {
  return {OpKind::Locked, vector, command, std::move(words), replies};
}
Op S(uint8_t vector) { return {OpKind::Trigger, vector}; }
Op Boot() { return {OpKind::Boot}; }
Op Da(uint32_t channel, int32_t code) {
  return {OpKind::DaPacket, 0, -1, {channel, static_cast<uint32_t>(code)}};
}
Op Long(uint32_t value) { return {OpKind::LongTo, 0, -1, {value}}; }
Op Array(std::vector<uint32_t> words) { return {OpKind::ArrayTo, 0, -1, std::move(words)}; }
Op ToLong() { return {OpKind::ToLong}; }
Op ToArray(int32_t count) { return {OpKind::ToArray, 0, -1, {}, count}; }
Op Unlock() { return {OpKind::Unlock}; }

// Reply words in the order the library read them; nullopt: any word the
// processor produced (the table leaves its value to the kernel).
using Replies = std::vector<std::optional<uint32_t>>;

struct RequestRow {
  const char* name;
  std::vector<Op> ops;
  std::function<Replies(const Ctx&)> replies;
  std::function<void(Ctx&)> prepare = nullptr;       // the card's side before the request
  std::function<void(const Ctx&)> effect = nullptr;  // what the processor made of the words
  bool lockCard = true;                    // C, W and S between LockCard and UnlockCard
};

void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

std::function<Replies(const Ctx&)> Fixed(Replies replies) {
  return [replies](const Ctx&) { return replies; };
}

const std::array<uint32_t, 6> kMemoryMap = {0x020000, 0x810000, 0x003000, 0x87E000, 0x00F000, 0x870000};
const std::vector<uint32_t> kLoadedWords = {0x111111, 0x222222, 0x333333};
const std::vector<uint32_t> kAddChannel = {0x20, 2, 0x200000, 1024, 7, 0x800000, 3};  // gain 1, bipolar, input 2

std::vector<uint32_t> LookupTable() {
  std::vector<uint32_t> table(1024);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint32_t>((i * 0x1F3D + 0x77) & 0xFFFFFF);
  return table;
}

const std::vector<RequestRow>& Rows() {
  static const std::vector<RequestRow> rows = {
      {"Boot", {Boot()}, Fixed({}), nullptr,
       [](const Ctx& c) {
         EXPECT_EQ(c.Dsp().State(), simcard::ProcessorState::Loader);
         EXPECT_FALSE(c.Dsp().KernelLoaded());
       },
       false},
      {"LoadBlock",
       {Boot(), C(HC_LOAD_BLOCK, {3}), ToLong(), Long(MEM_SPACE_Y), Long(0x40), Array(kLoadedWords)},
       Fixed({std::nullopt}), nullptr,
       [](const Ctx& c) {
         EXPECT_EQ(c.Dsp().State(), simcard::ProcessorState::Loader);
         for (uint32_t i = 0; i < kLoadedWords.size(); ++i) {
           EXPECT_EQ(c.Dsp().ReadMemory(simcard::MemorySpace::Y, 0x40 + i), kLoadedWords[i]) << i;
         }
       },
       false},
      {"ReadRegister", {C(HC_READ_REGISTER, {0}, 1)},
       [](const Ctx& c) { return Replies{c.preset.config.fpga.cardType}; }},
      {"WriteRegisterStepwise", {C(HC_WRITE_REGISTER, {20}), Long(0xA5C3), ToLong(), C(HC_READ_REGISTER, {20}, 1)},
       Fixed({0, 0xA5C3}), nullptr, [](const Ctx& c) { EXPECT_EQ(c.card.FpgaUnit().Read(20), 0xA5C3u); }},
      {"WriteRegisterLocked", {L(HC_WRITE_REGISTER, -1, {21, 0x123456}, 1), C(HC_READ_REGISTER, {21}, 1)},
       Fixed({0, 0x123456})},
      {"WriteRegisterLockedRefused", {L(HC_WRITE_REGISTER, -1, {0, 5}, 1), C(HC_READ_REGISTER, {0}, 1)},
       [](const Ctx& c) { return Replies{simcard::FPGA_WRITE_READ_ONLY, c.preset.config.fpga.cardType}; }},
      {"ReadFlash", {C(HC_READ_FLASH, {simcard::CARD_INFO_ADDRESS + kModelNameOffset, kModelNameLength}),
                     ToArray(kModelNameLength)},
       [](const Ctx& c) {
         const std::string& name = c.preset.config.info.modelName;
         Replies bytes;
         for (uint32_t i = 0; i < kModelNameLength; ++i) {
           bytes.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0u);
         }
         return bytes;
       }},
      // DSP_To_Long extends bit 23; the locked path delivers the word as it came.
      {"AdSingleStepwise", {C(HC_AD_SINGLE, {kRampInput, 0, 2}), ToLong()},
       [](const Ctx& c) { return Replies{SignExtend24(c.card.World().Convert(kRampInput, 0, 2, c.startNs))}; },
       [](Ctx& c) { c.card.World().SetInput(kRampInput, kNegativeRamp); }},
      {"AdSingleLocked", {L(HC_AD_SINGLE, -1, {kRampInput, 0, 2}, 1)},
       [](const Ctx& c) { return Replies{c.card.World().Convert(kRampInput, 0, 2, c.startNs)}; },
       [](Ctx& c) { c.card.World().SetInput(kRampInput, kNegativeRamp); }},
      {"WriteDa", {Da(1, -5000), L(HC_WRITE_DA, -1)}, Fixed({}), nullptr,
       [](const Ctx& c) {
         EXPECT_EQ(c.Dsp().Settings().daCodes[1], -5000);
         EXPECT_DOUBLE_EQ(c.card.World().DaOutputVolts(1, c.startNs), -5000 / simcard::CODES_PER_VOLT);
         EXPECT_FALSE(c.card.PendingDaPacket().has_value());
       }},
      // In extended mode the 32-bit value comes upper half first, marked by bit 23.
      {"ReadCounter", {C(HC_READ_COUNTER, {2}, kCounterReplyWords)},
       [](const Ctx& c) { return c.ExtendedMode() ? Replies{0x801234, 0x5678} : Replies{0x345678}; },
       [](Ctx& c) { c.Dsp().SetCounterValue(2, 0x12345678); }},
      {"ReadTtl", {C(HC_READ_TTL, {0}, 1)}, Fixed({0xA5A5}), [](Ctx& c) { c.Dsp().SetTtlInputs(0xA5A5); }},
      {"WriteTtl", {C(HC_WRITE_TTL, {0, 0xC3})}, Fixed({}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().ttlOutputs & 0xFFFF, 0xC3u); }},
      {"TtlDirection", {C(HC_TTL_DIRECTION, {5}), Long(1), ToLong()}, Fixed({0}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().ttlDirections, 1u << 5); }},
      {"MemoryMap",
       {S(HC_SYSTEM), Long(SYS_MEMORY_MAP), Array({kMemoryMap.begin(), kMemoryMap.end()}), ToLong()},
       Fixed({0}), nullptr, [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().memoryMap, kMemoryMap); }},
      {"IdentText", {W(HC_SYSTEM, SYS_IDENT_TEXT, {}, REPLY_COUNT_ANNOUNCED)},
       [](const Ctx&) {
         const std::vector<uint32_t> words = testsupport::IdentTextWords(kIdent);
         Replies replies{static_cast<uint32_t>(words.size())};
         replies.insert(replies.end(), words.begin(), words.end());
         return replies;
       }},
      {"ConfigMeasure", {L(HC_SYSTEM, SYS_CONFIG_MEASURE, {}, 2)}, Fixed({std::nullopt, 0})},
      {"ConfigClock", {L(HC_SYSTEM, SYS_CONFIG_CLOCK, {0x800001}, 1)}, Fixed({0}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().clockWord, 0x800001u); }},
      // The lock goes before the final status read, as the library's table download does.
      {"LookupTable", {S(HC_SYSTEM), Long(SYS_LOOKUP_TABLE), Array(LookupTable()), Unlock(), ToLong()},
       Fixed({0}), nullptr, [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().lookupTable, LookupTable()); }},
      {"QueryValue", {W(HC_SYSTEM, SYS_QUERY_VALUE, {}, 1), ToLong()}, Fixed({std::nullopt, std::nullopt})},
      {"WriteFlashByte",
       {W(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {kTrimOffset & 0xFFFF, 0x5C}),
        C(HC_READ_FLASH, {simcard::CARD_INFO_ADDRESS + kTrimOffset, 1}), ToArray(1)},
       Fixed({0x5C}), nullptr, [](const Ctx& c) { EXPECT_EQ(c.card.FlashUnit().ReadByte(kTrimOffset), 0x5C); }},
      {"AddChannel", {L(HC_AD, AD_ADD_CHANNEL, kAddChannel, 1)}, Fixed({0}), nullptr,
       [](const Ctx& c) {
         const auto& list = c.card.AcquisitionUnit().List();
         ASSERT_EQ(list.size(), 1u);
         EXPECT_EQ(list[0].input, 2u);
         EXPECT_EQ(list[0].gainWord, 1u);
         EXPECT_EQ(list[0].oversampling, 3u);
       }},
      {"ClearList", {L(HC_AD, AD_ADD_CHANNEL, kAddChannel, 1), L(HC_AD, AD_CLEAR_LIST, {}, 1)}, Fixed({0, 0}),
       nullptr, [](const Ctx& c) { EXPECT_TRUE(c.card.AcquisitionUnit().List().empty()); }},
      {"Start", {L(HC_AD, AD_ADD_CHANNEL, kAddChannel, 1), L(HC_AD, AD_START, {}, 1)}, Fixed({0, 0}), nullptr,
       [](const Ctx& c) { EXPECT_TRUE(c.card.AcquisitionUnit().Running()); }},
      {"Stop",
       {L(HC_AD, AD_ADD_CHANNEL, kAddChannel, 1), L(HC_AD, AD_START, {}, 1), L(HC_AD, AD_STOP, {}, 1)},
       Fixed({0, 0, 0}), nullptr, [](const Ctx& c) { EXPECT_FALSE(c.card.AcquisitionUnit().Running()); }},
      // Unit B, unipolar (mode bit 9), channel 3.
      {"AddChannelUnitB",
       {W(HC_AD, AD_ADD_CHANNEL_B, {0x200}), Array({3, 0x200000, 1024, 7, 0x800000}), Long(1), ToLong()},
       Fixed({0}), nullptr,
       [](const Ctx& c) {
         const auto& list = c.card.AcquisitionUnit().List();
         ASSERT_EQ(list.size(), 1u);
         EXPECT_EQ(list[0].input, simcard::Acquisition::UNIT_B_FIRST_INPUT + 3);
         EXPECT_EQ(list[0].gainWord, 4u);
         EXPECT_EQ(list[0].oversampling, 1u);
       }},
      {"SwadInit", {W(HC_AD, AD_SWAD_INIT, {}, 1)}, Fixed({0}), nullptr,
       [](const Ctx& c) { EXPECT_TRUE(c.Dsp().Settings().swadInitialised); }},
      {"SwadBlockSize", {W(HC_AD, AD_SWAD_BLOCK_SIZE, {8}, 1)}, Fixed({0}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().swadBlockSize, 8u); }},
      {"PacketSize", {W(HC_AD, AD_PACKET_SIZE, {171})}, Fixed({}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.card.AcquisitionUnit().PacketSize(), 171u); }},
      // 4 Hz needs the prescaler: 75 MHz / ((9374999 + 1) x 2).
      {"RateDivider", {L(HC_AD, AD_RATE_DIVIDER, {9374999, 1}, 1)}, Fixed({std::nullopt}), nullptr,
       [](const Ctx& c) {
         EXPECT_EQ(c.card.AcquisitionUnit().Divider(), 9374999u);
         EXPECT_EQ(c.card.AcquisitionUnit().Prescaler(), 1u);
         EXPECT_DOUBLE_EQ(c.card.AcquisitionUnit().ScanRate(), 4.0);
       }},
      {"Poti", {W(HC_AD, AD_POTI, {1, 200}, 1)}, Fixed({std::nullopt}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().adPotis[1], 200u); }},
      {"CounterClearList", {W(HC_COUNTER, CT_CLEAR_LIST, {}, 1)}, Fixed({0}), nullptr,
       [](const Ctx& c) { EXPECT_EQ(c.Dsp().Settings().counterListClears, 1u); }},
      {"CounterReset", {W(HC_COUNTER, CT_RESET, {0b101}, 2)}, Fixed({std::nullopt, std::nullopt}),
       [](Ctx& c) {
         for (uint32_t i = 0; i < 3; ++i) c.Dsp().SetCounterValue(i, 100 * (i + 1));
       },
       [](const Ctx& c) {
         EXPECT_EQ(c.Dsp().Settings().counters[0], 0u);
         EXPECT_EQ(c.Dsp().Settings().counters[1], 200u);
         EXPECT_EQ(c.Dsp().Settings().counters[2], 0u);
       }},
  };
  return rows;
}

class ProcessorRequestsTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs the path's card, opens it, boots it and loads the kernel.
  void BringUp(const PathCase& path) {
    preset_ = simcard::FindCardPreset(path.preset);
    ASSERT_NE(preset_, nullptr) << path.preset;
    simcard::SimCardConfig config = preset_->config;
    if (path.firmware) config.firmware = *path.firmware;
    card_ = &Plug(config);
    ASSERT_EQ(OpenCard(kCard), 1);
    testsupport::BootAndLoadKernel(kCard, kIdent);
    ASSERT_EQ(card_->CardProcessor()->State(), simcard::ProcessorState::Running);
    card_->ClearPipe0Packets();
    debug_.Clear();
  }

  TUSBAdapter& Adapter() { return *Library().AdapterTable[kCard]; }

  // Nothing failed on the way: no level-1 failure text, no failed exchange, no
  // command that found the device unlocked.
  void ExpectNoFailureLines() {
    for (const std::string& line : DebugLines()) {
      EXPECT_EQ(line.find("Fehler"), std::string::npos) << line;
      EXPECT_EQ(line.find("failed"), std::string::npos) << line;
      EXPECT_EQ(line.find("!!!!"), std::string::npos) << line;
    }
  }

  void Execute(const Op& op, const Ctx& ctx, std::vector<uint32_t>& replies) {
    std::vector<uint32_t> buffer(64, static_cast<uint32_t>(CARD_ERROR));
    const uint32_t* in = op.words.empty() ? nullptr : op.words.data();
    const auto inCount = static_cast<int32_t>(op.words.size());
    const auto capacity = static_cast<int32_t>(buffer.size());
    int32_t count = op.replies == kCounterReplyWords ? (ctx.ExtendedMode() ? 2 : 1) : op.replies;
    const int32_t asked = count;
    auto collect = [&] {
      if (asked == REPLY_COUNT_ANNOUNCED) replies.push_back(static_cast<uint32_t>(count));
      for (int32_t i = 0; i < count && i < capacity; ++i) replies.push_back(buffer[static_cast<size_t>(i)]);
    };
    switch (op.kind) {
      case OpKind::Command:
        EXPECT_EQ(DSP_Command(kCard, op.vector, in, inCount, buffer.data(), capacity, count), 0);
        collect();
        break;
      case OpKind::CommandWithWord:
        EXPECT_TRUE(DSP_CommandWithWord(kCard, op.vector, op.command, in, inCount, buffer.data(), capacity, count));
        collect();
        break;
      case OpKind::Locked:
        EXPECT_EQ(Adapter().LockedProcessCommand(op.vector, op.command, in, op.words.size(), buffer.data(),
                                                 static_cast<uint32_t>(count)),
                  0u);
        collect();
        break;
      case OpKind::Trigger:
        TriggerIRQ(kCard, op.vector);
        break;
      case OpKind::Boot: {
        const std::vector<uint32_t>& boot = testsupport::BootProgramWords();
        TriggerBootIRQ(kCard);
        platform::Sleep(500);
        Array_To_DSP(kCard, boot.data(), static_cast<int32_t>(boot.size()));
        break;
      }
      case OpKind::DaPacket: {
        uint8_t packet[8];
        for (size_t i = 0; i < 8; ++i) packet[i] = static_cast<uint8_t>(op.words[i / 4] >> (8 * (i % 4)));
        EXPECT_EQ(BulkWrite(kCard, PIPE_DA, packet, sizeof packet), 0);
        break;
      }
      case OpKind::LongTo:
        Long_To_DSP(kCard, static_cast<int32_t>(op.words[0]));
        break;
      case OpKind::ArrayTo:
        Array_To_DSP(kCard, in, inCount);
        break;
      case OpKind::ToLong:
        replies.push_back(static_cast<uint32_t>(DSP_To_Long(kCard)));
        break;
      case OpKind::ToArray:
        DSP_To_Array(kCard, buffer.data(), count);
        collect();
        break;
      case OpKind::Unlock:
        break;  // the caller releases the lock
    }
  }

  // Runs the row's requests; a request lasts from the op that starts it to the
  // op before the next one.
  void Run(const RequestRow& row, const Ctx& ctx, std::vector<uint32_t>& replies) {
    bool locked = false;
    bool inRequest = false;
    int request = 0;
    auto endRequest = [&] {
      if (locked) UnlockCard(kCard);
      locked = false;
      EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u) << "unread reply words after request " << request;
      EXPECT_EQ(card_->LockOwner(), simcard::LOCK_FREE) << "lock still held after request " << request;
    };
    for (const Op& op : row.ops) {
      if (op.StartsRequest()) {
        if (inRequest) endRequest();
        inRequest = true;
        ++request;
        if (row.lockCard && op.TakesCardLock()) {
          ASSERT_EQ(LockCard(kCard), 0);
          locked = true;
        }
      }
      if (op.kind == OpKind::Unlock && locked) {
        UnlockCard(kCard);
        locked = false;
      }
      Execute(op, ctx, replies);
    }
    if (inRequest) endRequest();
  }

  const simcard::CardPreset* preset_ = nullptr;
  SimCard* card_ = nullptr;
};

class RequestTableTest : public ProcessorRequestsTest,
                         public ::testing::WithParamInterface<std::tuple<PathCase, RequestRow>> {};

TEST_P(RequestTableTest, TheProcessorAnswersWithTheRepliesOfTheTable) {
  const auto& [path, row] = GetParam();
  ASSERT_NO_FATAL_FAILURE(BringUp(path));
  Ctx ctx{*card_, *preset_};
  if (row.prepare) row.prepare(ctx);
  ctx.startNs = platform::MonotonicNanoseconds();

  std::vector<uint32_t> replies;
  ASSERT_NO_FATAL_FAILURE(Run(row, ctx, replies));

  const Replies expected = row.replies(ctx);
  ASSERT_EQ(replies.size(), expected.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE("reply word " + std::to_string(i));
    EXPECT_NE(replies[i], static_cast<uint32_t>(CARD_ERROR)) << "the processor produced no word";
    if (expected[i]) {
      EXPECT_EQ(replies[i], *expected[i]);
    }
  }
  if (row.effect) row.effect(ctx);
  ExpectNoFailureLines();
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<PathCase, RequestRow>>& info) {
  return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllRequests, RequestTableTest,
                         ::testing::Combine(::testing::ValuesIn(Paths()), ::testing::ValuesIn(Rows())), RowName);

class RequestPathTest : public ProcessorRequestsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RequestPathTest, TheFirmwareAndTheDriverChooseHowARequestTravels) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  ASSERT_EQ(LockCard(kCard), 0);
  const uint32_t reg = 0;
  uint32_t value = static_cast<uint32_t>(CARD_ERROR);
  int32_t count = 1;
  EXPECT_EQ(DSP_Command(kCard, HC_READ_REGISTER, &reg, 1, &value, 1, count), 0);
  UnlockCard(kCard);
  EXPECT_EQ(value, preset_->config.fpga.cardType);
  EXPECT_EQ(card_->Pipe0Packets(), GetParam().registerReadPackets);
}

TEST_P(RequestPathTest, TheIdentTextIsTheLoadedImages) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  std::string text;
  ASSERT_EQ(LockCard(kCard), 0);
  ReadDSPIdentText(text, kCard);
  UnlockCard(kCard);
  EXPECT_EQ(text, kIdent + std::string(2, '\0'));
  EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);

  // A text of 16 words fills a whole combined packet's reply.
  const std::string longIdent = "VENTRIX Kernel 7 / Build 2020-02-21 / USB 2.0 HS";
  ASSERT_EQ(longIdent.size(), 48u);
  testsupport::BootAndLoadKernel(kCard, longIdent);
  ASSERT_EQ(LockCard(kCard), 0);
  ReadDSPIdentText(text, kCard);
  UnlockCard(kCard);
  EXPECT_EQ(text, longIdent);
  EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);
  ExpectNoFailureLines();
}

TEST_P(RequestPathTest, ASingleConversionIsTheAnalogueWorldsAtThatTime) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  simcard::AnalogWorld& world = card_->World();
  world.SetInput(2, {simcard::WaveKind::Constant, 1.25, 0.0, 1'000'000'000, 0});
  world.SetInput(kRampInput, kNegativeRamp);

  struct Case {
    int32_t channel, oversampling, gain, range;
    std::optional<uint32_t> code;  // where the input makes it plain
  };
  const Case cases[] = {
      {2, 0, 0, 1, 65536},       // 1.25 V
      {2, 0, 2, 1, 262144},      // x 4
      {2, 0, 0, 0, 0xFA0000},    // unipolar: -7.5 V on the code scale, not sign-extended
      {static_cast<int32_t>(kRampInput), 3, 0, 1, std::nullopt},
      {static_cast<int32_t>(kRampInput), 0, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel) + " gain " + std::to_string(c.gain) + " range " +
                 std::to_string(c.range));
    clock_.Advance(123'456'789);
    const int64_t now = platform::MonotonicNanoseconds();
    const uint32_t gainWord = static_cast<uint32_t>(c.gain) | (c.range == 0 ? 4u : 0u);
    const uint32_t converted =
        world.Convert(static_cast<uint32_t>(c.channel), gainWord, static_cast<uint32_t>(c.oversampling), now);
    if (c.code) {
      ASSERT_EQ(converted, *c.code);
    }
    int32_t value = -1;
    ASSERT_EQ(ADSingleConversion(kCard, c.channel, c.oversampling, c.gain, c.range, value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), converted);
    EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);
    EXPECT_EQ(card_->LockOwner(), simcard::LOCK_FREE);
  }

  card_->ClearPipe0Packets();
  int32_t untouched = 77;
  EXPECT_EQ(ADSingleConversion(kCard, 2, 0, 4, 1, untouched), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(untouched, 77);
  EXPECT_TRUE(card_->Pipe0Packets().empty());
  ExpectNoFailureLines();
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RequestPathTest, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.label); });

}  // namespace
