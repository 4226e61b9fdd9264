// Byte-level tests of the A/D channel list, the rate divider, the
// end-of-conversion delay and the potentiometers against the scripted driver.

#include "cardlib/ad_channel_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/library_state.h"
#include "processor_card_fixture.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

constexpr int32_t CARD = 0;
// The five fields all differ, so fields sent in another order would show up in the expected bytes.
// Words travel low byte first: 0x200000 is 00 00 20 00 and 1024 is 00 04 00 00.
const TChannelDescriptor DESCRIPTOR{5, 0x200000, 1024, 0x33, 0x800000};
// The flag sits in the first word beside the 5, which then travels as 05 00 40 00. The other four
// words are the same as in DESCRIPTOR, so only the flag can cause a difference.
const TChannelDescriptor TWO_WORD_DESCRIPTOR{5 | DESCRIPTOR_TWO_WORD, 0x200000, 1024, 0x33, 0x800000};

// A request through the adapter's locked path, as it travels: the lock, the
// vector, the command word, the words, the reply read.
Lines LockedRequest(const std::string& commandWord, const std::string& words) {
  // The fourth byte of an out header counts the 32-bit words that follow: 01 for the lone command
  // word, 07 for the seven words of a channel. "held?" is the inner lock pair finding the lock
  // already taken, so only the outer pair shows as lock and unlock.
  Lines lines = {"lock", "held?", "vector 74", "out 06 05 00 01 " + commandWord};
  // A command without arguments, such as the clear, sends no second packet at all, not one with a
  // count of zero.
  if (!words.empty()) lines.push_back("out " + words);
  lines.insert(lines.end(), {"out 07 05 00 01", "in 4", "unlock"});
  return lines;
}

class ChannelListTest : public cardtest::ProcessorCardTest {
 protected:
  // Just card 0 is opened, which lets the tests use card 1 as the card that is not open.
  void SetUp() override { OpenProcessorCard(CARD); }
  int32_t Plain() { return static_cast<int32_t>(State().PlainChannelCount); }
  int32_t Wide() { return static_cast<int32_t>(State().WideChannelCount); }
  const TChannelEntry& Entry(int32_t i) { return Library().ChannelTable[CARD][static_cast<size_t>(i)]; }
};

struct ModeCase {
  int32_t gain;
  int32_t range;
  const char* modeA;  // the mode word's bytes, unit A
  const char* modeB;  // unit B
};

// The fixture has to be mixed with WithParamInterface instead of TestWithParam, because
// ChannelListTest already brings in the testing::Test base.
class ChannelModeWord : public ChannelListTest, public ::testing::WithParamInterface<ModeCase> {};

// Bits 5-6 the gain (and 3); unipolar (bit 0 of the range clear) is bit 7 on
// unit A and bit 9 on unit B.
TEST_P(ChannelModeWord, CarriesGainAndUnipolarBitOfItsUnit) {
  const ModeCase& c = GetParam();
  EXPECT_TRUE(AddADChannel(CARD, &DESCRIPTOR, 3, c.gain, c.range));
  // Seven words follow the header: the mode word, the five descriptor words and last the channel
  // number 3.
  EXPECT_EQ(Requests(), LockedRequest("01 00 00 00", std::string("06 05 00 07 ") + c.modeA +
                                                        " 05 00 00 00 00 00 20 00 00 04 00 00 33 00 00 00 00 00 80 00 "
                                                        "03 00 00 00"));
  ClearRequests();
  EXPECT_TRUE(AddADChannelUnitB(CARD, &DESCRIPTOR, 1, c.gain, c.range));
  // Unit B goes another way than unit A: the command word 0A and the mode word share one exchange
  // that expects no bytes back (> 0), and the descriptor follows in a packet of its own. The
  // status is still read at the end with "in 4", so a refusal can be noticed here too.
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 F4 00 06 05 00 01 0A 00 00 00 06 05 00 01 " +
                                           std::string(c.modeB) + " > 0",
                               "out 06 05 00 05 05 00 00 00 00 00 20 00 00 04 00 00 33 00 00 00 00 00 80 00",
                               "out 06 05 00 01 01 00 00", "out 07 05 00 01", "in 4", "unlock"}));
  // Both recorded as given, one word each.
  EXPECT_EQ(Entry(0), (TChannelEntry{c.gain, c.range, 0, 0}));
  // The table stores the caller's gain and range, not the masked ones. For gain 5 the mode word
  // carries 5 and 3 = 1, while the entry still says 5.
  EXPECT_EQ(Entry(1), (TChannelEntry{c.gain, c.range, 0, 0}));
  EXPECT_EQ(GetADChannelCount(CARD), 2);
  EXPECT_EQ(Plain(), 2);
}

// The last row traced: gain 5 and 3 is 1, shifted to bit 5 gives 0x20. Range 2 has bit 0 clear, so
// it is unipolar: unit A adds 0x80 and gets A0, unit B adds 0x200 and gets 20 02. Ranges 1 and 0
// cover the set and the clear bit with no higher bits around.
INSTANTIATE_TEST_SUITE_P(GainsAndRanges, ChannelModeWord,
                         ::testing::Values(ModeCase{0, 1, "00 00 00 00", "00 00 00 00"},
                                           ModeCase{1, 1, "20 00 00 00", "20 00 00 00"},
                                           ModeCase{3, 0, "E0 00 00 00", "60 02 00 00"},
                                           ModeCase{5, 2, "A0 00 00 00", "20 02 00 00"}));

TEST_F(ChannelListTest, ATwoWordChannelIsAnnouncedTwiceOnlyInExtendedMode) {
  // Not extended: bit 22 is sent, one request, one word.
  EXPECT_TRUE(AddADChannel(CARD, &TWO_WORD_DESCRIPTOR, 0, 0, 1));
  // The filter matches the packets that carry command word 01, so its count is the number of
  // announcements.
  EXPECT_EQ(Requests("out 06 05 00 01 01").size(), 1u);
  EXPECT_EQ(Entry(0).Wide, 0);

  // The mode is switched on with a one-word channel already in the list. That entry keeps its Wide
  // of 0, which is why the counts below are one plain and one wide.
  State().ExtendedMode = true;
  ClearRequests();
  EXPECT_TRUE(AddADChannel(CARD, &TWO_WORD_DESCRIPTOR, 0, 2, 1));
  const Lines once = LockedRequest("01 00 00 00",
                                   "06 05 00 07 40 00 00 00 05 00 40 00 00 00 20 00 00 04 00 00 33 00 00 00 00 00 80 00 "
                                   "00 00 00 00");
  // Both announcements under one lock: the inner lock pairs send nothing.
  Lines twice = {"lock"};
  // Takes the single request without its first and last line, the lock and the unlock, and puts it
  // in twice: 6 + 6 lines between one outer pair, 14 in all.
  for (int i = 0; i < 2; ++i) twice.insert(twice.end(), once.begin() + 1, once.end() - 1);
  twice.push_back("unlock");
  EXPECT_EQ(Requests(), twice);
  EXPECT_EQ(Entry(1), (TChannelEntry{2, 1, 0, 1}));
  EXPECT_EQ(Plain(), 1);
  EXPECT_EQ(Wide(), 1);
  EXPECT_EQ(GetADChannelCount(CARD), 2);

  // Unit B always delivers one word.
  EXPECT_TRUE(AddADChannelUnitB(CARD, &TWO_WORD_DESCRIPTOR, 0, 0, 1));
  EXPECT_EQ(Entry(2).Wide, 0);
  EXPECT_EQ(Plain(), 2);
}

TEST_F(ChannelListTest, AChannelTheProcessorRefusedIsNotRecorded) {
  // The processor answers an add with a status word in which 0 means taken. Both 1 and 5 have to
  // count as a refusal, so the check is for zero and not for one certain code.
  QueueReplies({1});
  EXPECT_FALSE(AddADChannel(CARD, &DESCRIPTOR, 0, 0, 1));
  QueueReplies({5});
  EXPECT_FALSE(AddADChannelUnitB(CARD, &DESCRIPTOR, 0, 0, 1));
  // The second announcement of a two-word channel refused: nothing recorded.
  State().ExtendedMode = true;
  // The first announcement is taken and the second refused. The entry may be written only after
  // both, or the library would count a channel whose pair is incomplete.
  QueueReplies({0, 1});
  EXPECT_FALSE(AddADChannel(CARD, &TWO_WORD_DESCRIPTOR, 0, 0, 1));
  // A status that never came.
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_READ; };
  EXPECT_FALSE(AddADChannelUnitB(CARD, &DESCRIPTOR, 0, 0, 1));
  failWhen = nullptr;
  EXPECT_EQ(GetADChannelCount(CARD), 0);
  EXPECT_EQ(Plain() + Wide(), 0);
  // The index and the two counters have to move together: the index says where the next entry
  // goes, the counters say how many words a scan has.
  EXPECT_EQ(Library().ChannelTableIndex[CARD], 0);

  EXPECT_FALSE(AddADChannel(CARD, nullptr, 0, 0, 1));
  EXPECT_FALSE(AddADChannel(1, &DESCRIPTOR, 0, 0, 1)) << "not open";
  lockHeldElsewhere = true;
  ClearRequests();
  EXPECT_FALSE(AddADChannelUnitB(CARD, &DESCRIPTOR, 0, 0, 1));
  // When the lock is not obtained, the attempt is the only thing that reaches the driver: no
  // packet is sent, and there is no unlock for a lock that was never held.
  EXPECT_EQ(Requests(), Lines{"lock"});
}

// An add whose answer did not arrive may have been taken: the processor's list
// is then unknown. A refusal, or an add that never left, is not in doubt.
TEST_F(ChannelListTest, AFailedAddLeavesTheListUnknownOnlyWhenTheProcessorMayHoldIt) {
  const auto replyRead = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_READ; };
  // The counter goes up only for bulk reads, because the code comparison comes first and
  // short-circuits. It lives inside the lambda, and assigning c.fail to failWhen copies it with n
  // still at 0, so the first reply arrives and the second is lost.
  const auto secondReplyRead = [n = 0](const platform::DeviceRequest& r) mutable {
    return r.code == IOCTL_RQ4_BULK_READ && ++n == 2;
  };
  struct Case {
    const char* label;
    bool unitB;
    bool twoWord;  // on a card in extended mode
    std::vector<uint32_t> replies;
    std::function<bool(const platform::DeviceRequest&)> fail;
    bool lockHeld;
    bool unknown;
  };
  // The two-word rows show the rule best. With the first announcement refused the processor has
  // taken nothing, so the list stays known. With 0 and then 1 it has taken one half that the
  // library does not record, so the list is unknown although the final answer was a plain refusal.
  const Case cases[] = {
      {"refused", false, false, {1}, nullptr, false, false},
      {"answer lost", false, false, {}, replyRead, false, true},
      {"lock held elsewhere", false, false, {}, nullptr, true, false},
      {"two-word, first refused", false, true, {1}, nullptr, false, false},
      {"two-word, second refused", false, true, {0, 1}, nullptr, false, true},
      {"two-word, second answer lost", false, true, {}, secondReplyRead, false, true},
      {"unit B refused", true, false, {5}, nullptr, false, false},
      {"unit B status lost", true, false, {}, replyRead, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Has to come before the failures are set up: it ends the unknown state left by the previous
    // row, and its own reply read must not be counted by secondReplyRead.
    ASSERT_TRUE(ClearADChannelList(CARD));
    State().ExtendedMode = c.twoWord;
    QueueReplies(c.replies);
    failWhen = c.fail;
    lockHeldElsewhere = c.lockHeld;
    const TChannelDescriptor* d = c.twoWord ? &TWO_WORD_DESCRIPTOR : &DESCRIPTOR;
    EXPECT_FALSE(c.unitB ? AddADChannelUnitB(CARD, d, 0, 0, 1) : AddADChannel(CARD, d, 0, 0, 1));
    failWhen = nullptr;
    lockHeldElsewhere = false;
    // Drops scripted answers the failed add did not use up; otherwise the successful add below
    // could receive one of them.
    replies.clear();
    EXPECT_EQ(GetADChannelCount(CARD), 0);
    EXPECT_EQ(Library().ADChannelListUnknown[CARD], c.unknown);
    // Further adds keep it so; only an acknowledged clear ends it.
    ASSERT_TRUE(AddADChannel(CARD, &DESCRIPTOR, 0, 0, 1));
    // A later success tells nothing about what the doubtful add left behind, so it must not reset
    // the flag.
    EXPECT_EQ(Library().ADChannelListUnknown[CARD], c.unknown);
  }
  EXPECT_FALSE(AddADChannel(1, &DESCRIPTOR, 0, 0, 1)) << "not open";
  EXPECT_FALSE(Library().ADChannelListUnknown[1]);
}

TEST_F(ChannelListTest, OnlyAnAcknowledgedClearMakesTheListKnown) {
  ASSERT_TRUE(AddADChannel(CARD, &DESCRIPTOR, 0, 0, 1));
  // The library's list is emptied even now, so a refused clear leaves the two sides different.
  // That is why a refusal makes the list unknown here, while a refused one-word add does not.
  QueueReplies({1});  // refused: the processor keeps its list
  EXPECT_FALSE(ClearADChannelList(CARD));
  EXPECT_TRUE(Library().ADChannelListUnknown[CARD]);
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_READ; };
  EXPECT_FALSE(ClearADChannelList(CARD)) << "its answer lost";
  failWhen = nullptr;
  EXPECT_TRUE(Library().ADChannelListUnknown[CARD]);
  EXPECT_TRUE(ClearADChannelList(CARD));
  EXPECT_FALSE(Library().ADChannelListUnknown[CARD]);
}

TEST_F(ChannelListTest, ClearingEmptiesTheLibrarysSideWhateverTheProcessorSays) {
  ASSERT_TRUE(AddADChannel(CARD, &DESCRIPTOR, 0, 0, 1));
  // These three are set away from their defaults so that the reset to false, 256 and 10.0 can be
  // seen.
  State().SWADPart = true;
  State().SWADParam = 1;
  State().ADRate = 250.0;
  QueueReplies({1});  // not acknowledged
  EXPECT_FALSE(ClearADChannelList(CARD));
  EXPECT_EQ(GetADChannelCount(CARD), 0);
  EXPECT_EQ(Plain(), 0);
  EXPECT_FALSE(State().SWADPart);
  EXPECT_EQ(State().SWADParam, 256);
  EXPECT_DOUBLE_EQ(State().ADRate, 10.0);
  EXPECT_EQ(Entry(0), (TChannelEntry{0, 1, 0, 0})) << "entries stay; only the index goes back";
  ClearRequests();
  EXPECT_TRUE(ClearADChannelList(CARD));
  EXPECT_EQ(Requests(), LockedRequest("02 00 00 00", ""));
}

struct RateCase {
  double rate;
  int32_t divider;
  const char* words;  // divider, prescaler
  const char* line;   // the debug line's end
  double stored;
};

class RateDivider : public ChannelListTest, public ::testing::WithParamInterface<RateCase> {};

// The divider is one less than 75,000,000 / rate: 1000 Hz gives 75,000 and so 74,999. Slow rates
// are halved first, and each halving adds a one bit to the prescaler: 4 Hz gives 18,750,000,
// halved once 9,375,000, divider 9,374,999, prescaler 1. For 1 Hz four halvings give 4,687,500 and
// prescaler 0x0F.
TEST_P(RateDivider, IsAHalvedDividerOf75MHzWithItsPrescaler) {
  const RateCase& c = GetParam();
  EXPECT_EQ(SetADRateDivider(CARD, c.rate), c.divider);
  EXPECT_EQ(Requests(), LockedRequest("18 00 00 00", std::string("06 05 00 02 ") + c.words));
  EXPECT_EQ(DebugLines(), Lines{std::string("[ADAPTER0] AD-Freq: Basisfrequenz: 75000000   Wert: ") + c.line});
  EXPECT_DOUBLE_EQ(State().ADRate, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateDivider,
    ::testing::Values(RateCase{1000, 74999, "F7 24 01 00 00 00 00 00", "74999 (0x000124F7 Prescaler: 000000", 1000},
                      RateCase{4, 9374999, "17 0D 8F 00 01 00 00 00", "9374999 (0x008F0D17 Prescaler: 000001", 4},
                      RateCase{1, 4687499, "8B 86 47 00 0F 00 00 00", "4687499 (0x0047868B Prescaler: 00000F", 1},
                      // 0.0005 Hz: fourteen halvings more, the prescaler 0x7FFF, the rate stored as 0.001 Hz.
                      RateCase{0.0005, 4577636, "64 D9 45 00 FF 7F 00 00", "4577636 (0x0045D964 Prescaler: 007FFF",
                               0.001}));

TEST_F(ChannelListTest, RateFailures) {
  EXPECT_EQ(SetADRateDivider(1, 1000), CARD_ERROR) << "not open";
  // Zero is caught before the division and before any request. The result is 0, as for a failed
  // transfer, while a card that is not open gives CARD_ERROR.
  EXPECT_EQ(SetADRateDivider(CARD, 0), 0) << "no divider for 0 Hz";
  EXPECT_TRUE(Requests().empty());
  State().ADRate = 5.0;
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_READ; };
  EXPECT_EQ(SetADRateDivider(CARD, 1000), 0) << "no reply: not transferred";
  // The stored rate changes only after an acknowledged transfer, so it keeps describing the
  // divider last accepted.
  EXPECT_DOUBLE_EQ(State().ADRate, 5.0);
  EXPECT_TRUE(SetADRate(CARD, 1000, 1)) << "the rate hides it";
  failWhen = nullptr;
  // A marker that no rate here would produce, to see that a refusal leaves this field alone as
  // well.
  State().ADRateTenth = 7;
  QueueReplies({1});
  EXPECT_EQ(SetADRateDivider(CARD, 1000), 0) << "refused";
  EXPECT_DOUBLE_EQ(State().ADRate, 5.0);
  EXPECT_EQ(State().ADRateTenth, 7);
  // 75,000,000 / 25 is 3,000,000, less one, with no halving. A tenth of the rate is 2.5, a tie,
  // which goes to the even 2.
  EXPECT_EQ(SetADRateDivider(CARD, 25.0), 2999999);
  EXPECT_EQ(State().ADRateTenth, 2) << "Round(2.5), halves to even";
}

struct DelayCase {
  uint32_t fpgaVersion;
  int32_t ns;
  const char* register242;  // the value's bytes
  const char* line;
};

class EocDelay : public ChannelListTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(EocDelay, IsWrittenToRegister242ByTheFpgaVersion) {
  const DelayCase& c = GetParam();
  State().FPGAVersion = c.fpgaVersion;
  EXPECT_EQ(SetADEOCDelay(CARD, c.ns), 0);
  // The register write of the locked path: [242, code], one reply word.
  EXPECT_EQ(Requests(), (Lines{"lock", "held?", "vector 43",
                               std::string("out 06 05 00 02 F2 00 00 00 ") + c.register242, "out 07 05 00 01",
                               "in 4", "unlock"}));
  EXPECT_EQ(DebugLines(), Lines{c.line});
}

// For 0x080521 the delay is the nearest table value, held within its ends: 750 becomes 700 rather
// than 1000, 50 becomes 100, 60000 becomes 47700. The newer versions count in units of 100 ns and
// set bit 23: 250 rounds to 3 units, sent as 03 00 80 00. The debug line shows the code without
// that bit. The unit count is capped at 0x7FF (204700 ns) for 0x140102 and at 0x3FFE (1638200 ns)
// for 0x150204.
INSTANTIATE_TEST_SUITE_P(
    ListAndUnits, EocDelay,
    ::testing::Values(
        DelayCase{0x080521, 5000, "58 00 00 00", "[ADAPTER0] AD-EOC-Delay 5000 ns (real: 5000 $00000058) "},
        DelayCase{0x080521, 50, "01 00 00 00", "[ADAPTER0] AD-EOC-Delay 50 ns (real: 100 $00000001) "},
        DelayCase{0x080521, 750, "07 00 00 00", "[ADAPTER0] AD-EOC-Delay 750 ns (real: 700 $00000007) "},
        DelayCase{0x080521, 25550, "DD 01 00 00", "[ADAPTER0] AD-EOC-Delay 25550 ns (real: 25500 $000001DD) "},
        DelayCase{0x080521, 60000, "FF 02 00 00", "[ADAPTER0] AD-EOC-Delay 60000 ns (real: 47700 $000002FF) "},
        DelayCase{0x140102, 250, "03 00 80 00", "[ADAPTER0] AD-EOC-Delay 250 ns (real: 300 $00000003) "},
        DelayCase{0x140102, 300000, "FF 07 80 00", "[ADAPTER0] AD-EOC-Delay 300000 ns (real: 204700 $000007FF) "},
        DelayCase{0x150204, 300000, "B8 0B 80 00", "[ADAPTER0] AD-EOC-Delay 300000 ns (real: 300000 $00000BB8) "},
        DelayCase{0x150204, 2000000, "FE 3F 80 00",
                  "[ADAPTER0] AD-EOC-Delay 2000000 ns (real: 1638200 $00003FFE) "}));

TEST_F(ChannelListTest, EocDelayEdges) {
  // A delay of 0 counts as success but writes nothing, so the register keeps its earlier value.
  EXPECT_EQ(SetADEOCDelay(CARD, 0), 0);
  EXPECT_EQ(SetADEOCDelay(CARD, -5), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(SetADEOCDelay(1, 5000), -1);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(DebugLines().empty());
  QueueReplies({1});  // refused
  EXPECT_NE(SetADEOCDelay(CARD, 5000), 0);
  // The line is written after the reply is known, since its end depends on the result; the values
  // in it are those that were tried.
  EXPECT_EQ(DebugLines(), Lines{"[ADAPTER0] AD-EOC-Delay 5000 ns (real: 5000 $00000058) failed!!!"});
  EXPECT_EQ(EOCDelayTable.front(), 100);
  EXPECT_EQ(EOCDelayTable[7], 1000);
  EXPECT_EQ(EOCDelayTable.back(), 47700);
  EXPECT_TRUE(std::is_sorted(EOCDelayTable.begin(), EOCDelayTable.end()));
}

TEST_F(ChannelListTest, PotentiometerRequestCarriesIndexAndValue) {
  // Index 6 travels as 2, and that reduced index is also the return value; 200 is sent as C8. The
  // command, both words and the request for the reply share one exchange, which expects 4 bytes
  // back.
  EXPECT_EQ(SetADPoti(CARD, 6, 200), 2);
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 F4 00 06 05 00 01 1C 00 00 00 06 05 00 02 02 00 00 00 C8 00 "
                                       "00 00 07 05 00 01 > 4",
                               "unlock"}));
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EXCHANGE; };
  EXPECT_EQ(SetADPoti(CARD, 1, 5), CARD_ERROR) << "no reply";
  failWhen = nullptr;
  lockHeldElsewhere = true;
  EXPECT_EQ(SetADPoti(CARD, 1, 5), CARD_ERROR);
}

TEST_F(ChannelListTest, CardSixteenHasNoTablesAndCountsAsNotOpen) {
  // The card number is checked at both ends before it is used as an index. The count answers 0
  // instead of an error, so a caller cannot tell an invalid card from an empty list by it.
  EXPECT_EQ(GetADChannelCount(16), 0);
  EXPECT_EQ(GetADChannelCount(-1), 0);
  EXPECT_FALSE(AddADChannel(16, &DESCRIPTOR, 0, 0, 1));
  EXPECT_FALSE(ClearADChannelList(16));
  EXPECT_EQ(SetADRateDivider(16, 1000), CARD_ERROR);
}

}  // namespace
