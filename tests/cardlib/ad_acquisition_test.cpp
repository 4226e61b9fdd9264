// Byte-level tests of continuous acquisition: the configuration and the FIFO
// size, the start with its packet and block sizes, timer and delay, the stop,
// the clock word and the software A/D part, against the scripted driver.

#include "cardlib/ad_acquisition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/library_state.h"
#include "processor_card_fixture.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

// Most tests use this card. Card 1 is never opened here and serves as the card that is not open.
constexpr int32_t CARD = 0;
// The registry key under which the tests put forced sizes and the buffer seconds of a card.
const char* const USB_KEY = "Software\\Wendrasil\\RQ4USB";

// Base of the acquisition tests: Open brings a card up on the scripted driver, List writes a
// channel list straight into its state. A test then calls the library and compares the recorded
// requests and debug lines.
class AcquisitionTest : public cardtest::ProcessorCardTest {
 protected:
  void Open(bool highSpeed = true) { OpenProcessorCard(CARD, cardtest::Firmware::Combined, highSpeed); }
  // A list of `plain` one-word channels at `rate`, on an FPGA that takes the delay in units of 100 ns.
  void List(uint32_t plain, double rate, uint32_t wide = 0) {
    // The list is kept in two places: the plain and wide counts and the rate in the card's state,
    // and the total in the library's own array. Both are set here so that they agree.
    TCardState& s = State();
    s.PlainChannelCount = plain;
    s.WideChannelCount = wide;
    s.ADRate = rate;
    s.FPGAVersion = 0x150204;
    Library().ADChannelCounts[CARD] = static_cast<int32_t>(plain + wide);
  }
  // The whole line must match, including a trailing blank such as the one that ends the delay
  // lines.
  bool HasLine(const std::string& line) const {
    const Lines lines = DebugLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(AcquisitionTest, StartSendsPacketSizeStreamBlockTimerStartAndDelayUnderOneLock) {
  Open();
  List(4, 1000);
  EXPECT_TRUE(StartAD(CARD));
  EXPECT_EQ(Requests(), (Lines{"lock",
                               "out 70 00 40 00 40 01",  // 16 values of 4 bytes, twice, and the flag
                               "exchange 02 01 F4 00 06 05 00 01 14 00 00 00 06 05 00 01 10 00 00 00 > 0",
                               "out 71",
                               "ep6 block 16",
                               "ep6 start",
                               "out 72 FE 6F",  // 5000 Hz
                               "held?", "vector 74", "out 06 05 00 01 04 00 00 00", "out 07 05 00 01", "in 4",
                               // 248000 ns: 2480 units of 100 ns, bit 23 set, to register 242.
                               "held?", "vector 43", "out 06 05 00 02 F2 00 00 00 B0 09 80 00", "out 07 05 00 01",
                               "in 4", "unlock"}));
  EXPECT_TRUE(HasLine("[ADAPTER0] ep6 blocksize: 16"));
  EXPECT_TRUE(HasLine("[ADAPTER0] AD-EOC-Delay 248000 ns (real: 248000 $000009B0) "));
  EXPECT_EQ(Library().ValueCounters[CARD], 0u);

  lockHeldElsewhere = true;
  ClearRequests();
  EXPECT_FALSE(StartAD(CARD));
  EXPECT_EQ(Requests(), Lines{"lock"}) << "nothing without the lock";
  EXPECT_FALSE(StartAD(1));
}

// A start the processor refused, or whose answer was lost (it may have
// started): the delay and the counter as for any start, then the stream taken
// down as StopAD takes it down, processor stop included, under the same lock.
TEST_F(AcquisitionTest, AStartNotAcknowledgedLeavesNoHalfStartedStream) {
  struct Case {
    const char* label;
    bool replyLost;
  };
  for (const Case& c : {Case{"refused", false}, Case{"answer lost", true}}) {
    SCOPED_TRACE(c.label);
    ResetProcessState();
    backend_.ClearRequests();
    Open();
    List(4, 1000);
    Library().ValueBuffers[CARD].Size = 64;
    Library().ValueCounters[CARD] = 9;
    if (c.replyLost) {
      // The start's reply read is the first pipe-1 read of the start.
      failWhen = [n = 0](const platform::DeviceRequest& r) mutable {
        return r.code == IOCTL_RQ4_BULK_READ && ++n == 1;
      };
    } else {
      QueueReplies({1});
    }
    EXPECT_FALSE(StartAD(CARD));
    failWhen = nullptr;
    Lines requests = Requests();
    const auto start = std::find(requests.begin(), requests.end(), "out 06 05 00 01 04 00 00 00");
    ASSERT_NE(start, requests.end());
    const auto delay = std::find(start, requests.end(), "out 06 05 00 02 F2 00 00 00 B0 09 80 00");
    ASSERT_NE(delay, requests.end()) << "the delay is written as for any start";
    // After it (how the stop request's host command goes out aside):
    Lines after;
    std::copy_if(delay + 3, requests.end(), std::back_inserter(after), [](const std::string& line) {
      return line.rfind("ep6", 0) == 0 || line.rfind("out 06", 0) == 0 || line.rfind("out 74", 0) == 0 ||
             line.rfind("abort", 0) == 0 || line.rfind("reset", 0) == 0 || line == "unlock";
    });
    EXPECT_EQ(after, (Lines{"ep6 stop", "out 06 05 00 01 05 00 00 00", "out 74", "ep6 deinit", "abort 4", "reset 4",
                            "unlock"}));
    EXPECT_EQ(Library().ValueBuffers[CARD].Size, 0);
    EXPECT_EQ(Library().ValueCounters[CARD], 0u);
  }
}

// Nothing is sent for a list that holds no value word (a card without A/D
// inputs, or a start whose adds all failed) or one the processor may hold
// otherwise; the forced packet size does not change that.
TEST_F(AcquisitionTest, NoStartOnAnEmptyListOrOneNotKnownToBeTheProcessors) {
  Open();
  List(0, 1000);
  EXPECT_FALSE(StartAD(CARD));
  registry_.SetValue(USB_KEY, "ForcePacketSize", 16);
  EXPECT_FALSE(StartAD(CARD));
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(HasLine("[ADAPTER0] StartAD: empty channel list"));

  List(2, 1000);
  Library().ADChannelListUnknown[CARD] = true;
  EXPECT_FALSE(StartAD(CARD));
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(HasLine("[ADAPTER0] StartAD: channel list unknown, clear it first"));
  Library().ADChannelListUnknown[CARD] = false;
  EXPECT_TRUE(StartAD(CARD));
}

// One row of the size table: a data rate and bus speed, and the sizes that StartAD must send for
// them.
struct SizeCase {
  int32_t valuesPerSecond;
  bool highSpeed;
  uint32_t packet;  // values
  uint32_t block;   // as sent, after the driver's cap
};

// Joins the card fixture with a SizeCase parameter, so each row runs as a test with a card of its
// own.
class StartSizes : public AcquisitionTest, public ::testing::WithParamInterface<SizeCase> {};

// One channel: N values a second is the rate.
TEST_P(StartSizes, FollowTheDataRateAndTheBusSpeed) {
  const SizeCase& c = GetParam();
  Open(c.highSpeed);
  List(1, c.valuesPerSecond);
  StartAD(CARD);
  // The packet size goes out in bytes, high byte first and twice: 128 values are 512 bytes, sent
  // as 02 00 02 00. The block size in the other request stays in values.
  const uint32_t bytes = 4 * c.packet;
  char packet[32];
  std::snprintf(packet, sizeof packet, "out 70 %02X %02X %02X %02X 01", bytes >> 8, bytes & 0xFF, bytes >> 8,
                bytes & 0xFF);
  EXPECT_EQ(Requests("out 70"), Lines{packet});
  EXPECT_EQ(Requests("ep6 block"), Lines{"ep6 block " + std::to_string(c.block)});
}

// The rows come in pairs on both sides of a limit, and the limit itself belongs to the lower step:
// 1000 still gives 1, 1001 gives 16. Packets stop at 128 values at high speed and at 16 at full
// speed, that is 512 and 64 bytes, the largest USB bulk packets at those speeds. The block keeps
// growing beyond the packet until the driver's cap.
INSTANTIATE_TEST_SUITE_P(
    Table, StartSizes,
    ::testing::Values(SizeCase{100, true, 1, 1}, SizeCase{1000, true, 1, 1}, SizeCase{1001, true, 16, 16},
                      SizeCase{5000, true, 16, 16}, SizeCase{5001, true, 32, 32}, SizeCase{7500, true, 32, 32},
                      SizeCase{7501, true, 64, 64}, SizeCase{10000, true, 64, 64}, SizeCase{10001, true, 128, 128},
                      SizeCase{20000, true, 128, 128}, SizeCase{20001, true, 128, 256}, SizeCase{40000, true, 128, 256},
                      SizeCase{40001, true, 128, 1024}, SizeCase{80000, true, 128, 1024},
                      SizeCase{80001, true, 128, 2048}, SizeCase{120000, true, 128, 2048},
                      SizeCase{120001, true, 128, 4096}, SizeCase{1000, false, 1, 1}, SizeCase{1001, false, 16, 16},
                      SizeCase{5001, false, 16, 32}, SizeCase{7501, false, 16, 64},
                      SizeCase{40001, false, 16, 64} /* 512, capped at full speed */,
                      SizeCase{500000, false, 16, 64}));

// One channel at 100000 Hz would give packets of 128 and a block of 2048 at high speed, so a
// differing size shows what the registry forced. A forced thread size is cut to a multiple of the
// packet and then raised to a power of two: 300 becomes 256 with packets of 128, while 200 becomes
// 192 and then 256 with packets of 16.
TEST_F(AcquisitionTest, TheRegistryForcesPacketAndThreadSizeWithinWhatTheDriverTakes) {
  struct Case {
    bool highSpeed;
    int32_t packet;  // 0: not forced
    int32_t thread;
    Lines expected;  // the FX2 packet size and the block size sent
    // nullptr where the forced value is in range and no clamp line is looked for.
    const char* clampLine;
  };
  const Case cases[] = {
      {false, 64, 0, {"out 70 01 00 01 00 01", "ep6 block 64"}, nullptr},  // not capped, T raised to 64
      {true, 0, 200, {"out 70 02 00 02 00 01", "ep6 block 128"}, nullptr},
      {true, 0, 300, {"out 70 02 00 02 00 01", "ep6 block 256"}, nullptr},
      {false, 0, 200, {"out 70 00 40 00 40 01", "ep6 block 64"}, nullptr},  // 192, then 256, capped
      {true, -3, 0, {"out 70 00 04 00 04 01", "ep6 block 2048"}, "[ADAPTER0] packet size -3 out of range, using 1"},
      {true, 0, INT_MAX, {"out 70 02 00 02 00 01", "ep6 block 4096"},
       "[ADAPTER0] thread size 2147483647 out of range, using 1073741824"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packet) + " / " + std::to_string(c.thread));
    // State, requests and debug lines of the previous row go first; its sizes or lines could
    // otherwise satisfy this one.
    ResetProcessState();
    backend_.ClearRequests();
    debug_.Clear();
    platform::MemoryRegistry registry;
    // Declared after the registry it installs, so it is destroyed before that registry at the end
    // of the pass.
    platform::ScopedRegistry installed(registry);
    // A 0 in the table writes no value, so "not forced" is tested as a missing entry and not as a
    // stored zero.
    if (c.packet != 0) registry.SetValue(USB_KEY, "ForcePacketSize", c.packet);
    if (c.thread != 0) registry.SetValue(USB_KEY, "ForceThreadSize", c.thread);
    Open(c.highSpeed);
    List(1, 100000);
    StartAD(CARD);
    Lines sizes = Requests("out 70");
    const Lines block = Requests("ep6 block");
    sizes.insert(sizes.end(), block.begin(), block.end());
    EXPECT_EQ(sizes, c.expected);
    if (c.packet != 0) {
      // The line carries the value as the registry has it, before any clamping: -3, not 1.
      EXPECT_TRUE(HasLine("Forcing packetsize from registry: " + std::to_string(c.packet)));
    }
    if (c.thread != 0) {
      EXPECT_TRUE(HasLine("Forcing thread size from registry: " + std::to_string(c.thread)));
    }
    if (c.clampLine != nullptr) {
      EXPECT_TRUE(HasLine(c.clampLine));
    }
  }
}

TEST_F(AcquisitionTest, TheTimerFrequencyCanBeOverridden) {
  registry_.SetValue("SOFTWARE\\WENDRASIL\\RQ4USB", "OverrideFX2Frequency", 1000);
  Open();
  List(1, 100);
  StartAD(CARD);
  // F82F is 63535, which is 65535 - 2000000 / 1000. The same sum gives FE6F for the 5000 Hz of the
  // start without an override.
  EXPECT_EQ(Requests("out 72"), Lines{"out 72 F8 2F"});
}

// The expected delay is the scan period divided by the plain channels, less 2000 ns, and at least
// 300 ns. At 100000 Hz with 8 channels that is 10000 / 8 - 2000 = -750, hence 300; at 10000 Hz
// with one channel it is 98000.
TEST_F(AcquisitionTest, TheStartsDelayFillsTheScanWithThePlainChannels) {
  struct Case {
    double rate;
    uint32_t plain;
    const char* line;
  };
  const Case cases[] = {
      {1000, 4, "[ADAPTER0] AD-EOC-Delay 248000 ns (real: 248000 $000009B0) "},
      {100000, 8, "[ADAPTER0] AD-EOC-Delay 300 ns (real: 300 $00000003) "},  // -750 raised to 300
      {10000, 1, "[ADAPTER0] AD-EOC-Delay 98000 ns (real: 98000 $000003D4) "},
      {1000, 0, "[ADAPTER0] AD-EOC-Delay 300 ns (real: 300 $00000003) "},  // no plain channels
  };
  for (const Case& c : cases) {
    Open();
    // The row without plain channels gets one wide channel, so the list is not empty and the
    // division by the plain count is what is tested.
    List(c.plain, c.rate, c.plain == 0 ? 1 : 0);
    debug_.Clear();
    StartAD(CARD);
    EXPECT_TRUE(HasLine(c.line)) << c.line;
  }
}

TEST_F(AcquisitionTest, ConfigMeasureReportsTheStatusAndSizesTheFifo) {
  Open();
  List(4, 1000);
  // Both words come back in the single 8-byte read. The first has bits 7, 11, 15 and 23 set,
  // matching the four report lines that end in 1; the second is the result, and 0 accepts.
  QueueReplies({0x808880, 0});  // A/D, D/A, CT and TTL; accepted
  EXPECT_EQ(ConfigMeasure(CARD), 0);
  // The FIFO size is (1000 + 1) x 4 channels x 60 seconds = 240240, and the frame is the channel
  // count. The "ep6" requests follow the processor's acceptance, all before the "unlock".
  EXPECT_EQ(Requests(), (Lines{"lock", "held?", "vector 73", "out 06 05 00 01 04 00 00 00", "out 07 05 00 02", "in 8",
                               "exchange 02 01 F4 00 06 05 00 01 14 00 00 00 06 05 00 01 AB 00 00 00 > 0",
                               "ep6 reset", "ep6 init 240240", "ep6 frame 4", "ep6 block 4096", "ep6 option 0",
                               "unlock"}));
  const Lines lines = DebugLines();
  // ASSERT and not EXPECT: with fewer than 12 lines the test must stop here, as the range below
  // would run past the end.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 12),
            (Lines{"[ADAPTER0] Config Measure Result -> 00000000", "[ADAPTER0]        A/D            : 1",
                   "[ADAPTER0]        Value Buffer   : 0", "[ADAPTER0]        Trigger        : 0",
                   "[ADAPTER0]        Filter         : 0", "[ADAPTER0]        PID            : 0",
                   "[ADAPTER0]        D/A            : 1", "[ADAPTER0]        D/A Error      : 0",
                   "[ADAPTER0]        CT             : 1", "[ADAPTER0]        CT Error       : 0",
                   "[ADAPTER0]        TTL            : 1", "[ADAPTER0]        TTL Error      : 0"}));
  EXPECT_TRUE(HasLine("[ADAPTER0] ep6 fifo init with 240240"));
}

TEST_F(AcquisitionTest, ConfigMeasureRefusedOrEmptyOrTooLarge) {
  Open();
  List(4, 1000);
  // The status word is 0 and the result 1: a refusal, after which not even the FIFO reset is sent.
  QueueReplies({0, 1});
  EXPECT_EQ(ConfigMeasure(CARD), CARD_ERROR);
  EXPECT_TRUE(Requests("ep6").empty()) << "nothing configured";

  // An empty list sizes no FIFO.
  ClearRequests();
  List(0, 1000);
  EXPECT_EQ(ConfigMeasure(CARD), 0);
  EXPECT_EQ(Requests("ep6"), Lines{"ep6 reset"});

  // A product beyond what the driver allocates is clamped, with a line.
  ClearRequests();
  debug_.Clear();
  // (1000000 + 1) x 1024 x 60 is 61440061440, more than 32 bits hold; the debug line shows the
  // product unwrapped. The limit is 2 to the 24th.
  List(1024, 1e6);
  EXPECT_EQ(ConfigMeasure(CARD), 0);
  EXPECT_EQ(Requests("ep6 init"), Lines{"ep6 init 16777216"});
  EXPECT_TRUE(HasLine("[ADAPTER0] ep6 fifo size 61440061440 out of range, using 16777216"));

  // Two separate failures give the same result: card 0 without the lock, then card 1, which is not
  // open.
  lockHeldElsewhere = true;
  EXPECT_EQ(ConfigMeasure(CARD), CARD_ERROR);
  EXPECT_EQ(ConfigMeasure(1), CARD_ERROR);
}

TEST_F(AcquisitionTest, ConfigMeasureGivesAnUnsetRateItsDefaultAndReadsTheSecondsOfItsCard) {
  // The value's name ends in the card index, so card 2 reads 20 while card 0 stays at the default
  // of 60.
  registry_.SetValue(USB_KEY, "SecondsToBufferInKernel2", 20);
  OpenProcessorCard(2);
  TCardState& s = State(2);
  s.PlainChannelCount = 2;
  // A rate of 0 counts as unset; ConfigMeasure writes the default back into the state, which is
  // why the reference is read again after the call.
  s.ADRate = 0;
  Library().ADChannelCounts[2] = 2;
  EXPECT_EQ(GetSecondsToBufferInKernel(2), 20);
  EXPECT_EQ(GetSecondsToBufferInKernel(0), 60);
  EXPECT_EQ(ConfigMeasure(2), 0);
  EXPECT_DOUBLE_EQ(s.ADRate, 250000.0) << "500000 values a second over W at high speed";
  EXPECT_EQ(Requests("ep6 init"), Lines{"ep6 init 10000040"}) << "(250000 + 1) x 2 x 20";
}

TEST_F(AcquisitionTest, StopTakesEverythingDownWhateverTheProcessorSays) {
  Open();
  // A partial scan and a buffer size are planted as leftovers, so that the checks after the stop
  // prove they were cleared.
  Library().PartialScans[CARD] = {1, 2};
  Library().ValueBuffers[CARD].Size = 64;
  const Lines all = {"lock",      "ep6 stop", "held?",   "vector 74", "out 06 05 00 01 05 00 00 00",
                     "out 07 05 00 01", "in 4", "out 74", "ep6 deinit", "abort 4",
                     "reset 4",   "unlock"};
  EXPECT_TRUE(StopAD(CARD));
  EXPECT_EQ(Requests(), all);
  EXPECT_TRUE(Library().PartialScans[CARD].empty());
  EXPECT_EQ(Library().ValueBuffers[CARD].Size, 0);

  ClearRequests();
  // The processor's refusal changes the return value alone: the same requests are expected as in
  // the good case.
  QueueReplies({1});
  EXPECT_FALSE(StopAD(CARD));
  EXPECT_EQ(Requests(), all);

  // Another program holds the lock: the driver's side still comes down.
  ClearRequests();
  lockHeldElsewhere = true;
  EXPECT_FALSE(StopAD(CARD));
  // The processor's stop command and the "unlock" are absent, since both need the lock; the
  // driver's own requests remain.
  EXPECT_EQ(Requests(), (Lines{"lock", "ep6 stop", "out 74", "ep6 deinit", "abort 4", "reset 4"}));
}

// The words are sent low byte first: "00 00 C0 00" is 0x00C00000. F0, F1 and F2 appear as bits 0,
// 1 and 2 and B as bit 23. C shows as bit 22 in the row with B, but in the row with F0 it sets no
// bit and changes the rate to 500000 / 2 channels = 250000 instead.
TEST_F(AcquisitionTest, TheClockWordCarriesItsFlagsAndSetsTheRateForAnExternalClock) {
  struct Case {
    bool b, c, f0, f1, f2;
    const char* word;
    double rate;  // with two plain channels at 1000 Hz before
  };
  const Case cases[] = {
      {false, true, true, false, false, "01 00 00 00", 250000},  // the external clock: C and F0
      {true, true, false, false, false, "00 00 C0 00", 1000},    // B and C: bits 22 and 23, the rate alone
      {true, false, false, true, true, "06 00 80 00", 1000},
      {false, false, false, false, false, "00 00 00 00", 1000},
  };
  for (const Case& c : cases) {
    Open();
    List(2, 1000);
    // Opening the card sends requests too; without this they would be counted with those of
    // ConfigClock.
    ClearRequests();
    EXPECT_TRUE(ConfigClock(CARD, c.b, c.c, c.f0, c.f1, c.f2));
    // The filter keeps the command word 05 and the clock word after it, so their order is checked
    // as well.
    EXPECT_EQ(Requests("out 06 05 00 01 "),
              (Lines{"out 06 05 00 01 05 00 00 00", std::string("out 06 05 00 01 ") + c.word}));
    EXPECT_DOUBLE_EQ(State().ADRate, c.rate);
    EXPECT_TRUE(Requests("out 06 05 00 02 F2").size() == 1) << "the delay written afresh";
  }
}

// For one channel at 10000 Hz the result is 97900 ns, 979 units or 0x3D3, which is 100 ns less
// than the start computes for the same list. Four channels at 125000 Hz have 2000 ns each, which
// leaves nothing above the minimum of 300.
TEST_F(AcquisitionTest, TheClocksDelayTakesItsOwnFormula) {
  Open();
  List(1, 10000);
  ConfigClock(CARD, true, false, false, false, false);
  EXPECT_TRUE(HasLine("[ADAPTER0] AD-EOC-Delay 97900 ns (real: 97900 $000003D3) "));
  debug_.Clear();
  List(4, 125000);
  ConfigClock(CARD, true, false, false, false, false);
  EXPECT_TRUE(HasLine("[ADAPTER0] AD-EOC-Delay 300 ns (real: 300 $00000003) "));
}

TEST_F(AcquisitionTest, TheSoftwareAdPart) {
  Open();
  EXPECT_EQ(EnableSWADPart(CARD), 1);
  EXPECT_TRUE(State().SWADPart);
  EXPECT_EQ(SetSWADParam(CARD, 7), 1);
  EXPECT_EQ(State().SWADParam, 7);
  EXPECT_EQ(EnableSWADPart(1), -1);
  EXPECT_EQ(SetSWADParam(1, 7), -1);

  ClearRequests();
  EXPECT_EQ(InitSWADPart(CARD), 1);
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 F4 00 06 05 00 01 10 00 00 00 07 05 00 01 > 4", "unlock"}));
  QueueReplies({3});
  EXPECT_EQ(InitSWADPart(CARD), -1);

  struct Case {
    uint32_t cardType;
    int32_t channels;
    int32_t value;
    const char* block;
  };
  const Case cases[] = {
      {44, 4, 1, "08"}, {42, 100, 1, "00 01"}, {106, 100, 1, "00 01"} /* 42 in bits 0-5 */, {44, 100, 1, "02"},
      {44, 200, 1, "02"}, {44, 0, 3, "08"},     {42, 1, 200, "00 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cardType) + ": " + std::to_string(c.channels) + " x " + std::to_string(c.value));
    Library().ADChannelCounts[CARD] = c.channels;
    ClearRequests();
    QueueReplies({c.cardType, 0});
    EXPECT_EQ(SetSWADBlockSize(CARD, c.value), 1);
    const std::string block = std::string(c.block) + (std::string(c.block).size() == 2 ? " 00 00 00" : " 00 00");
    EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 C2 00 06 05 00 01 00 00 00 00 07 05 00 01 > 4",
                                 "exchange 02 01 F4 00 06 05 00 01 11 00 00 00 06 05 00 01 " + block +
                                     " 07 05 00 01 > 4",
                                 "unlock"}));
  }
  // The card type's reply lost: no limit to go by, and no block size sent
  // on a guessed one, though the card would take it.
  ClearRequests();
  failWhen = [](const platform::DeviceRequest& r) {
    return r.code == IOCTL_RQ4_EXCHANGE && Hex(r.in).rfind("02 01 C2", 0) == 0;  // the register read
  };
  EXPECT_EQ(SetSWADBlockSize(CARD, 1), -1);
  failWhen = nullptr;
  for (const std::string& line : Requests()) {
    EXPECT_EQ(line.find("06 05 00 01 11 00 00 00"), std::string::npos) << "a block size sent: " << line;
  }
}

// 2 to the 30th is the largest power of two that int32_t holds, so anything above it, INT_MAX
// included, stays there instead of overflowing. Zero and negative numbers give 1, and a power of
// two gives itself.
TEST(NextPowerOfTwo, IsTheSmallestNotBelowAndStopsAtTwoToTheThirty) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 1}, {0, 1},       {1, 1},       {2, 2},
                                               {100, 128}, {128, 128}, {129, 256}, {1 << 30, 1 << 30},
                                               {(1 << 30) + 1, 1 << 30}, {INT_MAX, 1 << 30}};
  for (const auto& [n, power] : cases) EXPECT_EQ(NextPowerOfTwo(n), power) << n;
}

}  // namespace
