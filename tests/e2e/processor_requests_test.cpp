// Every processor request of the library against a booted and loaded simulated
// card, on each way a request can travel: one combined packet (newer USB
// controller firmware), step by step with the driver's register requests, and
// step by step over bulk packets only (an old driver). After each request the
// processor must have produced exactly the reply words the library read.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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
#include "simcard/processor.h"
#include "support/kernel_loader.h"
#include "support/processor_request_table.h"
#include "support/simulated_cards_fixture.h"

namespace {

using namespace cardlib;
using simcard::SimCard;
namespace rt = testsupport::request_table;

// Each test plugs one card through BringUp, so one index serves every library call here.
constexpr int32_t CARD = 0;

// The library's names for the numbers of the request table.
constexpr bool SameNumber(int64_t a, int64_t b) { return a == b; }
// The table keeps its own copy of these numbers, so the tests do not simply repeat whatever the
// library says. A number changed on one side only stops the build here. Both sides widen to 64
// bits first, so -1 and 0xFFFFFFFF count as different.
static_assert(SameNumber(HC_BOOT, rt::HC_BOOT));
static_assert(SameNumber(HC_READ_REGISTER, rt::HC_READ_REGISTER));
static_assert(SameNumber(HC_WRITE_REGISTER, rt::HC_WRITE_REGISTER));
static_assert(SameNumber(HC_READ_FLASH, rt::HC_READ_FLASH));
static_assert(SameNumber(HC_LOAD_BLOCK, rt::HC_LOAD_BLOCK));
static_assert(SameNumber(HC_AD_SINGLE, rt::HC_AD_SINGLE));
static_assert(SameNumber(HC_WRITE_DA, rt::HC_WRITE_DA));
static_assert(SameNumber(HC_READ_COUNTER, rt::HC_READ_COUNTER));
static_assert(SameNumber(HC_READ_TTL, rt::HC_READ_TTL));
static_assert(SameNumber(HC_WRITE_TTL, rt::HC_WRITE_TTL));
static_assert(SameNumber(HC_TTL_DIRECTION, rt::HC_TTL_DIRECTION));
static_assert(SameNumber(HC_SYSTEM, rt::HC_SYSTEM));
static_assert(SameNumber(HC_AD, rt::HC_AD));
static_assert(SameNumber(HC_COUNTER, rt::HC_COUNTER));
static_assert(SameNumber(SYS_MEMORY_MAP, rt::SYS_MEMORY_MAP));
static_assert(SameNumber(SYS_IDENT_TEXT, rt::SYS_IDENT_TEXT));
static_assert(SameNumber(SYS_CONFIG_MEASURE, rt::SYS_CONFIG_MEASURE));
static_assert(SameNumber(SYS_CONFIG_CLOCK, rt::SYS_CONFIG_CLOCK));
static_assert(SameNumber(SYS_LOOKUP_TABLE, rt::SYS_LOOKUP_TABLE));
static_assert(SameNumber(SYS_QUERY_VALUE, rt::SYS_QUERY_VALUE));
static_assert(SameNumber(SYS_WRITE_FLASH_BYTE, rt::SYS_WRITE_FLASH_BYTE));
static_assert(SameNumber(AD_ADD_CHANNEL, rt::AD_ADD_CHANNEL));
static_assert(SameNumber(AD_CLEAR_LIST, rt::AD_CLEAR_LIST));
static_assert(SameNumber(AD_START, rt::AD_START));
static_assert(SameNumber(AD_STOP, rt::AD_STOP));
static_assert(SameNumber(AD_ADD_CHANNEL_B, rt::AD_ADD_CHANNEL_B));
static_assert(SameNumber(AD_SWAD_INIT, rt::AD_SWAD_INIT));
static_assert(SameNumber(AD_SWAD_BLOCK_SIZE, rt::AD_SWAD_BLOCK_SIZE));
static_assert(SameNumber(AD_PACKET_SIZE, rt::AD_PACKET_SIZE));
static_assert(SameNumber(AD_RATE_DIVIDER, rt::AD_RATE_DIVIDER));
static_assert(SameNumber(AD_POTI, rt::AD_POTI));
static_assert(SameNumber(CT_CLEAR_LIST, rt::CT_CLEAR_LIST));
static_assert(SameNumber(CT_RESET, rt::CT_RESET));
static_assert(SameNumber(MEM_SPACE_P, rt::MEM_SPACE_P));
static_assert(SameNumber(MEM_SPACE_X, rt::MEM_SPACE_X));
static_assert(SameNumber(MEM_SPACE_Y, rt::MEM_SPACE_Y));
static_assert(SameNumber(MEM_SPACE_E, rt::MEM_SPACE_E));

// 0x7FFFFF stays as it is, 0x800000 becomes 0xFF800000. Bits above 23 are not masked off, so the
// argument must already be a 24-bit word.
uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

// One way a request travels, chosen by the card's firmware and driver.
struct PathCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  const char* preset;
  std::optional<std::array<uint8_t, 3>> firmware;  // the preset's own when absent
  // Pipe-0 packets of a read of FPGA register 0 with DSP_Command.
  std::vector<std::vector<uint8_t>> registerReadPackets;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const PathCase& path, std::ostream* os) { *os << path.label; }

// Firmware 5.6.7 and 5.6.6 are neighbours on either side of the switch to combined packets. The
// 16-byte combined packet is the three old-driver packets in a row: the vector with a zero after
// it (4 bytes), the write carrying register number 0 (8) and the read (4). The stepwise rows list
// no vector packet, because there the vector goes as a register request of the driver and not over
// pipe 0.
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

// A reply word as the library handed it over.
struct DeliveredWord {
  uint32_t word;
  bool signExtended;  // read with DSP_To_Long, which extends bit 23
};

// BringUp must come first in each test, since the other helpers work on the card it opened. Send
// carries out a whole request and hands its single steps to Take; both append to one reply list,
// so the order of reading is the order compared.
class ProcessorRequestsTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs the path's card, opens it, boots it and loads the kernel.
  void BringUp(const PathCase& path) {
    preset_ = simcard::FindCardPreset(path.preset);
    // An ASSERT leaves only this function, not the test, which is why callers wrap BringUp in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(preset_, nullptr) << path.preset;
    // A copy, so that the firmware override does not reach the preset itself.
    simcard::SimCardConfig config = preset_->config;
    if (path.firmware) config.firmware = *path.firmware;
    card_ = &Plug(config);
    ASSERT_EQ(OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, rt::KERNEL_IDENT);
    ASSERT_EQ(card_->CardProcessor()->State(), simcard::ProcessorState::Running);
    // Booting and loading have left packets and debug lines of their own. The tests compare the
    // packet list exactly and search all debug lines, so both start empty here.
    card_->ClearPipe0Packets();
    debug_.Clear();
  }

  TUSBAdapter& Adapter() { return *Library().AdapterTable[CARD]; }

  // Nothing failed on the way: no level-1 failure text, no failed exchange, no
  // command that found the device unlocked.
  void ExpectNoFailureLines() {
    for (const std::string& line : DebugLines()) {
      EXPECT_EQ(line.find("Fehler"), std::string::npos) << line;
      EXPECT_EQ(line.find("failed"), std::string::npos) << line;
      EXPECT_EQ(line.find("!!!!"), std::string::npos) << line;
    }
  }

  // Sends one request with the library's functions as the row writes it;
  // appends the words read, in order. The request ends with its last step.
  void Send(const rt::Request& r, std::vector<DeliveredWord>& replies) {
    for (const rt::Step& s : r.before) ASSERT_NO_FATAL_FAILURE(Take(s, replies));
    // Tells whether Send still owes an unlock: an Unlock step may release the lock early, and it
    // must not be released twice.
    bool locked = false;
    // Path L and rows marked withoutLock are issued with no lock held by Send; the owner check at
    // the end then shows that the call left none behind.
    if (r.path != rt::Path::L && !r.withoutLock) {
      ASSERT_EQ(LockCard(CARD), 0);
      locked = true;
    }
    // The fill value marks words nobody wrote; the table test rejects any reply that still equals
    // it.
    std::vector<uint32_t> buffer(64, static_cast<uint32_t>(CARD_ERROR));
    const uint32_t* in = r.words.empty() ? nullptr : r.words.data();
    const auto inCount = static_cast<int32_t>(r.words.size());
    const auto capacity = static_cast<int32_t>(buffer.size());
    const bool announced = r.reading == rt::Reading::Announced;
    // For an announced reply this goes in as a marker, and after the call it is taken as the
    // number of words the card announced.
    int32_t count = announced ? REPLY_COUNT_ANNOUNCED : static_cast<int32_t>(rt::FixedReplyWords(r, *card_));
    // Only path L passes the -1 of a row without a command on to the library; W insists on a
    // command, S skips it and C has no argument for it.
    const int32_t command = r.command ? static_cast<int32_t>(*r.command) : -1;
    switch (r.path) {
      case rt::Path::C:
        EXPECT_EQ(DSP_Command(CARD, r.vector, in, inCount, buffer.data(), capacity, count), 0);
        break;
      case rt::Path::W:
        ASSERT_TRUE(r.command.has_value());
        // Success is true here, but 0 on paths C and L.
        EXPECT_TRUE(DSP_CommandWithWord(CARD, r.vector, command, in, inCount, buffer.data(), capacity, count));
        break;
      case rt::Path::L:
        // The count goes in as a converted temporary and cannot come back changed, so a row on
        // this path needs a fixed reply count.
        EXPECT_EQ(Adapter().LockedProcessCommand(r.vector, command, in, static_cast<uint32_t>(inCount), buffer.data(),
                                                 static_cast<uint32_t>(count)),
                  0u);
        break;
      case rt::Path::S:
        if (r.vector == rt::HC_BOOT) {
          TriggerBootIRQ(CARD);  // with its 100 ms
        } else {
          TriggerIRQ(CARD, r.vector);
        }
        if (r.command) Long_To_DSP(CARD, command);
        // This path only triggers and writes; its replies are read by the steps that follow. With
        // a count left over, the loop below would append fill words as replies.
        count = 0;
        break;
    }
    // The announced count is itself an expected reply word and stands ahead of the words it
    // counts.
    if (announced) replies.push_back({static_cast<uint32_t>(count), false});
    // An announced count comes from the card, so the capacity check keeps a count above 64 from
    // reading past the buffer.
    for (int32_t i = 0; i < count && i < capacity; ++i) replies.push_back({buffer[static_cast<size_t>(i)], false});
    for (const rt::Step& s : r.then) {
      // The release happens at this place in the sequence, so later steps run without the lock.
      // Without a lock held, the step does nothing.
      if (s.kind == rt::StepKind::Unlock && locked) {
        UnlockCard(CARD);
        locked = false;
      }
      ASSERT_NO_FATAL_FAILURE(Take(s, replies));
    }
    if (locked) UnlockCard(CARD);
    // A word left here would be read as the first reply of the next request.
    EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u) << "unread reply words";
    EXPECT_EQ(card_->LockOwner(), simcard::LOCK_FREE) << "lock still held";
  }

  void Take(const rt::Step& s, std::vector<DeliveredWord>& replies) {
    switch (s.kind) {
      case rt::StepKind::LongTo:
        Long_To_DSP(CARD, static_cast<int32_t>(s.words[0]));
        break;
      case rt::StepKind::ArrayTo:
        Array_To_DSP(CARD, s.words.data(), static_cast<int32_t>(s.words.size()));
        break;
      case rt::StepKind::ToLong:
        // The flag makes the comparison extend the expected word in the same way; array reads
        // deliver the plain 24 bits.
        replies.push_back({static_cast<uint32_t>(DSP_To_Long(CARD)), true});
        break;
      case rt::StepKind::ToArray: {
        std::vector<uint32_t> words(s.count, static_cast<uint32_t>(CARD_ERROR));
        EXPECT_EQ(DSP_To_Array(CARD, words.data(), static_cast<int32_t>(s.count)), static_cast<int32_t>(s.count));
        for (uint32_t w : words) replies.push_back({w, false});
        break;
      }
      case rt::StepKind::Pause:
        // Here the count is the length of the pause, not a number of words.
        platform::Sleep(s.count);
        break;
      case rt::StepKind::DaPacket: {
        uint8_t packet[8];
        // Splits two words into bytes, lowest first: 0x04030201 gives 01 02 03 04, and byte 5 is
        // bits 8-15 of the second word. The step must therefore hold at least two words.
        for (size_t i = 0; i < 8; ++i) packet[i] = static_cast<uint8_t>(s.words[i / 4] >> (8 * (i % 4)));
        EXPECT_EQ(BulkWrite(CARD, PIPE_DA, packet, sizeof packet), 0);
        break;
      }
      case rt::StepKind::Unlock:
        break;  // released by Send
    }
  }

  const simcard::CardPreset* preset_ = nullptr;
  SimCard* card_ = nullptr;
};

// Runs each row of the table on each path, with a newly brought-up card for every pair.
class RequestTableTest : public ProcessorRequestsTest,
                         public ::testing::WithParamInterface<std::tuple<PathCase, rt::Row>> {};

TEST_P(RequestTableTest, TheProcessorAnswersWithTheRepliesOfTheTable) {
  const auto& [path, row] = GetParam();
  ASSERT_NO_FATAL_FAILURE(BringUp(path));
  if (row.prepare) {
    ASSERT_NO_FATAL_FAILURE(row.prepare(*card_));
  }
  int index = 0;
  // The requests of a row share one card, so what an earlier one sets up is there for the later
  // ones.
  for (const rt::Request* request : row.Sequence()) {
    SCOPED_TRACE("request " + std::to_string(index++));
    const int64_t start = platform::MonotonicNanoseconds();
    std::vector<DeliveredWord> replies;
    ASSERT_NO_FATAL_FAILURE(Send(*request, replies));
    // Expected replies are worked out after the request, from the card as it then stands and the
    // time taken before sending. A request without a reply function must deliver no words at all.
    const rt::Replies expected = request->replies ? request->replies({*card_, start}) : rt::Replies{};
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(replies.size(), expected.size());
    for (size_t i = 0; i < replies.size(); ++i) {
      SCOPED_TRACE("reply word " + std::to_string(i));
      EXPECT_NE(replies[i].word, static_cast<uint32_t>(CARD_ERROR)) << "the processor produced no word";
      // An empty entry accepts any word except the fill value.
      if (expected[i]) {
        // An expected 0xFA0000 must arrive as 0xFFFA0000 from DSP_To_Long, but as 0xFA0000 from an
        // array read.
        EXPECT_EQ(replies[i].word, replies[i].signExtended ? SignExtend24(*expected[i]) : *expected[i]);
      }
    }
  }
  if (row.effect) row.effect(*card_);
  EXPECT_EQ(card_->CardProcessor()->State(), row.stateAfter);
  ExpectNoFailureLines();
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<PathCase, rt::Row>>& info) {
  return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllRequests, RequestTableTest,
                         ::testing::Combine(::testing::ValuesIn(Paths()), ::testing::ValuesIn(rt::Rows())), RowName);

class RequestPathTest : public ProcessorRequestsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RequestPathTest, TheFirmwareAndTheDriverChooseHowARequestTravels) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  ASSERT_EQ(LockCard(CARD), 0);
  const uint32_t reg = 0;
  uint32_t value = static_cast<uint32_t>(CARD_ERROR);
  int32_t count = 1;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_REGISTER, &reg, 1, &value, 1, count), 0);
  UnlockCard(CARD);
  // Register 0 holds the card type, so the right value shows that the reply was read correctly as
  // well as sent the right way.
  EXPECT_EQ(value, preset_->config.fpga.cardType);
  // Packet boundaries count too: the same bytes split differently would mean another path.
  EXPECT_EQ(card_->Pipe0Packets(), GetParam().registerReadPackets);
}

TEST_P(RequestPathTest, TheIdentTextIsTheLoadedImages) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  std::string text;
  ASSERT_EQ(LockCard(CARD), 0);
  ReadDSPIdentText(text, CARD);
  UnlockCard(CARD);
  // Three characters travel in each word, so a text is filled up with zeros to a multiple of
  // three: 16 characters take 6 words and come back as 18.
  EXPECT_EQ(text, std::string(rt::KERNEL_IDENT) + std::string(2, '\0'));
  EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);

  // A text of 16 words fills a whole combined packet's reply.
  const std::string longIdent = "VENTRIX Kernel 7 / Build 2020-02-21 / USB 2.0 HS";
  // 48 characters fill 16 words exactly, so the comparison below expects no zeros at the end.
  ASSERT_EQ(longIdent.size(), 48u);
  testsupport::BootAndLoadKernel(CARD, longIdent);
  ASSERT_EQ(LockCard(CARD), 0);
  ReadDSPIdentText(text, CARD);
  UnlockCard(CARD);
  EXPECT_EQ(text, longIdent);
  EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);
  ExpectNoFailureLines();
}

TEST_P(RequestPathTest, ASingleConversionIsTheFrontEndsAtThatTime) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  simcard::AnalogWorld& world = card_->World();
  world.SetInput(2, {simcard::WaveKind::Constant, 1.25, 0.0, 1'000'000'000, 0});
  // The ramp changes with time, so a code converted at another moment shows up, which the constant
  // input could not reveal.
  world.SetInput(rt::RAMP_INPUT, rt::NEGATIVE_RAMP);

  struct Case {
    int32_t channel, oversampling, gain, range;
    std::optional<uint32_t> code;  // where the input makes it plain
  };
  // 65536 for 1.25 V makes 52428.8 codes per volt. -7.5 V is then -393216, which is 0xFA0000 in 24
  // bits.
  const Case cases[] = {
      {2, 0, 0, 1, 65536},       // 1.25 V
      {2, 0, 2, 1, 262144},      // x 4
      {2, 0, 0, 0, 0xFA0000},    // unipolar: -7.5 V on the code scale, not sign-extended
      {static_cast<int32_t>(rt::RAMP_INPUT), 3, 0, 1, std::nullopt},
      {static_cast<int32_t>(rt::RAMP_INPUT), 0, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel) + " gain " + std::to_string(c.gain) + " range " +
                 std::to_string(c.range));
    clock_.Advance(123'456'789);
    const int64_t before = platform::MonotonicNanoseconds();
    // The gain sits in the low bits and bit 2 marks range 0: gain 1 with range 0 gives 5. A gain
    // of 4 would run into that bit, and the call at the end expects it to be refused.
    const uint32_t gainWord = static_cast<uint32_t>(c.gain) | (c.range == 0 ? 4u : 0u);
    int32_t value = -1;
    ASSERT_EQ(ADSingleConversion(CARD, c.channel, c.oversampling, c.gain, c.range, value), 0);
    // The conversion the card made when its last word arrived.
    const int64_t at = card_->CardProcessor()->LastWordNs();
    // Shows that the time belongs to this request and not to an earlier one.
    EXPECT_GE(at, before);
    const std::optional<uint32_t> converted = card_->FrontEnd().Convert(
        static_cast<uint32_t>(c.channel), gainWord, static_cast<uint32_t>(c.oversampling), at);
    ASSERT_TRUE(converted.has_value());
    if (c.code) {
      // Checks the simulated front end against a code worked out by hand, so the next comparison
      // does not rest on the simulation alone.
      ASSERT_EQ(*converted, *c.code);
    }
    EXPECT_EQ(static_cast<uint32_t>(value), *converted);
    EXPECT_EQ(card_->Host().WordsWaitingForHost(), 0u);
    EXPECT_EQ(card_->LockOwner(), simcard::LOCK_FREE);
  }

  // The list must be empty beforehand, so that a packet sent for the refused gain would show. The
  // 77 likewise shows that a refused call leaves the output alone.
  card_->ClearPipe0Packets();
  int32_t untouched = 77;
  EXPECT_EQ(ADSingleConversion(CARD, 2, 0, 4, 1, untouched), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(untouched, 77);
  EXPECT_TRUE(card_->Pipe0Packets().empty());
  ExpectNoFailureLines();
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RequestPathTest, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.label); });

}  // namespace
