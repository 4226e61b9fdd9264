// Continuous acquisition through the card library against the simulated
// cards, in virtual time, the way the test program runs it: the channel list,
// the rate, the configuration and the start, a status and a block every 50 ms,
// the stop. A run of N seconds at rate R yields exactly R x N scans in list
// order, each value the card's conversion of its input at its time, also when
// the FIFO holds parts of scans between the reads; an overflow shows as a
// stop; the external clock sets the pace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/ad_single.h"
#include "cardlib/counters.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "simcard/acquisition.h"
#include "support/running_cards_fixture.h"

namespace {

using namespace cardlib;

constexpr int32_t CARD = 0;
constexpr int64_t MS = 1'000'000;
constexpr int32_t MAX_SCANS_PER_READ = 2048;
constexpr int32_t SET_UP_WORD_1 = 0x200000;
constexpr int32_t SET_UP_WORD_2 = 1024;
constexpr int32_t UPPER_HALF_FIRST = 0x800000;  // descriptor word 4

struct ListChannel {
  int32_t channel;  // within its unit
  bool unitB;
  bool twoWord;
  bool upperFirst;  // of a two-word value in halves
  int32_t gain;
  int32_t range;  // 0 unipolar, 1 bipolar
  int32_t oversampling;
};

struct RunCase {
  const char* label;
  const char* preset;
  uint32_t fpgaVersion;  // 0: the preset's
  std::vector<ListChannel> list;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

// Inputs of their own each (ramps, sines, constants, squares), so a shifted channel shows.
const std::vector<ListChannel> MIXED_EXTENDED = {
    {1, false, false, false, 0, 1, 0},  // a ramp
    {4, false, true, true, 0, 1, 0},    // a sine, two words, upper half first
    {6, false, false, false, 1, 1, 2},  // a constant, gain 2, oversampled
    {0, false, true, false, 0, 1, 0},   // a sine, two words, lower half first
    {2, true, false, false, 0, 0, 0},   // unit B: input 18, unipolar
    {9, false, false, false, 2, 1, 0},  // a ramp, gain 4
};
const std::vector<ListChannel> MIXED_PLAIN = {
    {1, false, false, false, 0, 1, 0}, {4, false, false, false, 0, 1, 1}, {6, false, false, false, 1, 1, 0},
    {0, false, false, false, 3, 0, 0}, {5, false, false, false, 0, 1, 0},
};

// Two plain channels on inputs of their own.
const std::vector<ListChannel> TWO_CHANNELS = {{2, false, false, false, 0, 1, 0}, {5, false, false, false, 0, 1, 0}};

const std::vector<RunCase>& RunCases() {
  static const std::vector<RunCase> cases = {
      {"VentrixHalves", "VENTRIX/USB", 0, MIXED_EXTENDED},
      {"VentrixLowWordFirst", "VENTRIX/USB", 0x080520, MIXED_EXTENDED},
      {"NimboHighSpeed", "nimbo/USB", 0, MIXED_PLAIN},
      {"KvTrFullSpeed", "KV_TR-8/16B/HS", 0, MIXED_PLAIN},
  };
  return cases;
}

uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

class AcquisitionRun : public testsupport::RunningCardsTest {
 protected:
  static TChannelDescriptor DescriptorOf(const ListChannel& c, int32_t perChannel) {
    return {c.channel | (c.twoWord ? DESCRIPTOR_TWO_WORD : 0), SET_UP_WORD_1, SET_UP_WORD_2, perChannel,
            c.upperFirst || !c.twoWord ? UPPER_HALF_FIRST : 0};
  }

  // The answer of the next processor request that reads one is lost after the
  // request took effect.
  void LoseTheNextAnswer() {
    simcard::RequestFault lost;
    lost.code = IOCTL_RQ4_BULK_READ;
    lost.match = simcard::OnPipe(PIPE_REPLY);
    lost.kind = simcard::FaultKind::ReplyLost;
    lost.error = platform::ERROR_BUSY;
    sim_->InjectFault(lost);
  }

  // Nothing of a run is left on the card: processor, controller and driver FIFO.
  void ExpectNothingRunning() const {
    EXPECT_FALSE(sim_->AcquisitionUnit().Running());
    EXPECT_FALSE(sim_->Stream().started);
    EXPECT_FALSE(sim_->Ep6Settings().started);
    EXPECT_FALSE(sim_->Ep6Settings().allocated);
  }

  simcard::SimCard& Start(const std::string& preset, uint32_t fpgaVersion = 0) {
    simcard::SimCardConfig config = ConfigOf(preset);
    if (fpgaVersion != 0) config.fpga.version = fpgaVersion;
    sim_ = &StartCard(config);
    return *sim_;
  }

  // The test program's Start, up to the rate.
  void BuildList(const std::vector<ListChannel>& list, double rate) {
    StopAD(CARD);
    ASSERT_TRUE(ClearADChannelList(CARD));
    ASSERT_TRUE(ClearCounterList(CARD));
    int32_t perChannel = 0x10;
    for (const ListChannel& c : list) {
      const TChannelDescriptor d = DescriptorOf(c, perChannel++);
      if (c.unitB) {
        ASSERT_TRUE(AddADChannelUnitB(CARD, &d, c.oversampling, c.gain, c.range));
      } else {
        ASSERT_TRUE(AddADChannel(CARD, &d, c.oversampling, c.gain, c.range));
      }
    }
    ASSERT_TRUE(SetADRate(CARD, rate, 1));
  }

  void StartRun() {
    ASSERT_EQ(ConfigMeasure(CARD), 0);
    ASSERT_TRUE(StartAD(CARD));
    start_ = sim_->AcquisitionUnit().StartNs();
  }

  // Virtual time to `sinceStart` after the card began the run.
  void At(int64_t sinceStart) {
    const int64_t now = platform::MonotonicNanoseconds() - start_;
    ASSERT_GE(sinceStart, now);
    clock_.Advance(sinceStart - now);
  }

  TADStatus Status() {
    TADStatus status;
    GetADStatus(status, CARD);
    return status;
  }

  // One tick of the test program's continuous-mode timer: the status, and a
  // block of the scans waiting (at most 2048) when there are two or more -
  // or, as another caller might, one scan more than waits.
  void Poll(bool oneMore = false) {
    const TADStatus status = Status();
    ASSERT_EQ(status.Valid, 1);
    ASSERT_EQ(status.Stopped, 0);
    if (status.ScansAvailable < 2) return;
    Read(std::min(status.ScansAvailable + (oneMore ? 1 : 0), MAX_SCANS_PER_READ));
  }
  void Read(int32_t wanted) {
    const int32_t n = GetADChannelCount(CARD);
    std::vector<int32_t> buffer(static_cast<size_t>(wanted * n), 0x5A5A5A5A);
    uint32_t scans = static_cast<uint32_t>(wanted);
    ASSERT_EQ(ReadADBlock(CARD, buffer.data(), scans), n);
    ASSERT_LE(scans, static_cast<uint32_t>(wanted));
    values_.insert(values_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(scans * n));
  }

  // Every value read so far: scan by scan in list order, each the card's
  // conversion of its input when its conversion was sampled, the code
  // sign-extended, of a one-word value as of a two-word one.
  void ExpectValues(const std::vector<ListChannel>& list) const {
    const simcard::Acquisition& acquisition = sim_->AcquisitionUnit();
    const size_t n = list.size();
    ASSERT_EQ(values_.size() % n, 0u);
    for (size_t v = 0; v < values_.size(); ++v) {
      const uint64_t scan = v / n;
      const auto i = static_cast<uint32_t>(v % n);
      const ListChannel& c = list[i];
      const uint32_t input = static_cast<uint32_t>(c.channel) + (c.unitB ? simcard::Acquisition::UNIT_B_FIRST_INPUT : 0);
      const uint32_t gainWord = static_cast<uint32_t>(c.gain) | (c.range == 0 ? 4u : 0u);
      const uint32_t code = *sim_->FrontEnd().Convert(input, gainWord, static_cast<uint32_t>(c.oversampling),
                                                      acquisition.SampleTimeNs(scan, i));
      const uint32_t want = SignExtend24(code);
      if (static_cast<uint32_t>(values_[v]) != want) {
        FAIL() << "scan " << scan << ", position " << i << ": got 0x" << std::hex << values_[v] << ", want 0x" << want;
      }
    }
  }

  simcard::SimCard* sim_ = nullptr;
  int64_t start_ = 0;
  std::vector<int32_t> values_;
};

class ExactRun : public AcquisitionRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ExactRun, NSecondsAtRateRGiveExactlyRTimesNScansInListOrder) {
  constexpr double RATE = 500;
  constexpr int64_t SECONDS = 3;
  const RunCase& c = GetParam();
  Start(c.preset, c.fpgaVersion);
  ASSERT_NO_FATAL_FAILURE(BuildList(c.list, RATE));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  const simcard::Acquisition& acquisition = sim_->AcquisitionUnit();
  ASSERT_EQ(acquisition.WordsPerScan(), WordsPerScan(Library().CardStates[CARD]));
  ASSERT_DOUBLE_EQ(acquisition.RunScanRate(), RATE);

  // The polls fall inside scans (0.7 ms into the 2 ms of a scan): the FIFO
  // then holds parts of scans. A read of more than waits takes such a part,
  // which the library keeps for the next read.
  const uint32_t w = acquisition.WordsPerScan();
  int partialLevels = 0;
  int keptParts = 0;
  bool oneMore = false;
  for (int64_t t = 50 * MS + 700'000; t < SECONDS * 1000 * MS; t += 50 * MS) {
    ASSERT_NO_FATAL_FAILURE(At(t));
    sim_->Driver().PullStream();
    if (sim_->Driver().Ep6Fifo().Waiting() % w != 0) ++partialLevels;
    ASSERT_NO_FATAL_FAILURE(Poll(oneMore));
    if (!Library().PartialScans[CARD].empty()) ++keptParts;
    oneMore = !oneMore;
  }
  EXPECT_GT(partialLevels, 0) << "the FIFO never held a part of a scan";
  EXPECT_GT(keptParts, 0) << "no read took a part of a scan";

  // At N seconds every scan begun before is done and committed.
  ASSERT_NO_FATAL_FAILURE(At(SECONDS * 1000 * MS));
  const TADStatus last = Status();
  ASSERT_EQ(last.Valid, 1);
  const size_t n = c.list.size();
  EXPECT_EQ(values_.size() / n + static_cast<size_t>(last.ScansAvailable), static_cast<size_t>(RATE * SECONDS));
  ASSERT_NO_FATAL_FAILURE(Read(last.ScansAvailable));
  EXPECT_EQ(values_.size(), static_cast<size_t>(RATE * SECONDS) * n);
  EXPECT_TRUE(Library().PartialScans[CARD].empty());
  ExpectValues(c.list);

  EXPECT_TRUE(StopAD(CARD));
  EXPECT_FALSE(acquisition.Running());
  EXPECT_EQ(Status().Running, 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, ExactRun, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.label); });

TEST_F(AcquisitionRun, AnOverflowShowsAsAStopOnceTheRunHadValues) {
  registry_.SetValue("Software\\Wendrasil\\RQ4USB", "SecondsToBufferInKernel0", 0);
  Start("nimbo/USB");
  std::vector<ListChannel> sixteen;
  for (int32_t channel = 0; channel < 16; ++channel) sixteen.push_back({channel, false, false, false, 0, 1, 0});
  ASSERT_NO_FATAL_FAILURE(BuildList(sixteen, 10000));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  EXPECT_EQ(sim_->Ep6Settings().capacity, static_cast<uint32_t>(MIN_FIFO_VALUES)) << "the driver's minimum";

  ASSERT_NO_FATAL_FAILURE(At(100 * MS));
  ASSERT_NO_FATAL_FAILURE(Poll());
  EXPECT_EQ(values_.size(), 1000u * 16);
  // 160000 values a second: the FIFO is full after 0.64 s more.
  ASSERT_NO_FATAL_FAILURE(At(2000 * MS));
  const TADStatus status = Status();
  EXPECT_EQ(status.Valid, 1);
  EXPECT_EQ(status.Running, 0);
  EXPECT_EQ(status.Stopped, 1) << "reported as an overflow";
  EXPECT_EQ(status.ScansAvailable, MIN_FIFO_VALUES / 16);
  ExpectValues(sixteen);
  EXPECT_TRUE(StopAD(CARD));
  // The next start begins a new run: nothing read yet, nothing stopped.
  ASSERT_NO_FATAL_FAILURE(StartRun());
  EXPECT_EQ(Status().Stopped, 0);
}

// The first of two adds loses its answer after the processor took the
// channel: the library holds one channel, the card two. A run on that would
// hand out both channels' values alternately as one, so none starts until a
// clear the processor acknowledged; the run after it has every channel in its place.
TEST_F(AcquisitionRun, ALostAnswerOfAnAddRefusesTheStartUntilTheListIsClearedAgain) {
  Start("nimbo/USB");
  StopAD(CARD);
  ASSERT_TRUE(ClearADChannelList(CARD));
  LoseTheNextAnswer();
  const TChannelDescriptor first = DescriptorOf(TWO_CHANNELS[0], 0x10);
  const TChannelDescriptor second = DescriptorOf(TWO_CHANNELS[1], 0x11);
  EXPECT_FALSE(AddADChannel(CARD, &first, 0, 0, 1));
  EXPECT_TRUE(AddADChannel(CARD, &second, 0, 0, 1));
  EXPECT_EQ(GetADChannelCount(CARD), 1);
  ASSERT_TRUE(SetADRate(CARD, 500, 1));
  ASSERT_EQ(ConfigMeasure(CARD), 0);
  EXPECT_FALSE(StartAD(CARD));
  EXPECT_FALSE(sim_->AcquisitionUnit().Running());
  EXPECT_FALSE(sim_->Stream().started);

  // The test program's Start once more: a clear that goes through, the list, the run.
  ASSERT_NO_FATAL_FAILURE(BuildList(TWO_CHANNELS, 500));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_NO_FATAL_FAILURE(At(1000 * MS));
  ASSERT_NO_FATAL_FAILURE(Read(Status().ScansAvailable));
  EXPECT_EQ(values_.size(), 500u * 2);
  ExpectValues(TWO_CHANNELS);
}

// The start's answer is lost after the processor started: StartAD says false,
// and the stream it began is taken down again; the next start runs.
TEST_F(AcquisitionRun, AStartWhoseAnswerIsLostLeavesNothingRunning) {
  Start("KV_TR-8/16B/HS");
  ASSERT_NO_FATAL_FAILURE(BuildList(TWO_CHANNELS, 500));
  ASSERT_EQ(ConfigMeasure(CARD), 0);
  LoseTheNextAnswer();
  EXPECT_FALSE(StartAD(CARD));
  ExpectNothingRunning();
  EXPECT_EQ(sim_->LockOwner(), simcard::LOCK_FREE);

  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_NO_FATAL_FAILURE(At(1000 * MS));
  ASSERT_NO_FATAL_FAILURE(Read(Status().ScansAvailable));
  EXPECT_EQ(values_.size(), 500u * 2);
  ExpectValues(TWO_CHANNELS);
  EXPECT_TRUE(StopAD(CARD));
  ExpectNothingRunning();
}

TEST_F(AcquisitionRun, TheExternalClockSetsThePaceOfTheScans) {
  Start("nimbo/USB");
  sim_->World().SetExternalClockHz(1250);
  ASSERT_NO_FATAL_FAILURE(BuildList(TWO_CHANNELS, 10));
  ASSERT_EQ(ConfigMeasure(CARD), 0);
  // The test program's "externer Takt": C and F0.
  ASSERT_TRUE(ConfigClock(CARD, false, true, true, false, false));
  EXPECT_DOUBLE_EQ(Library().CardStates[CARD].ADRate, 250000.0) << "500000 values a second over W";
  ASSERT_TRUE(StartAD(CARD));
  start_ = sim_->AcquisitionUnit().StartNs();
  EXPECT_DOUBLE_EQ(sim_->AcquisitionUnit().RunScanRate(), 1250.0);
  ASSERT_NO_FATAL_FAILURE(At(2000 * MS));
  const TADStatus status = Status();
  EXPECT_EQ(status.ScansAvailable, 2500);
  ASSERT_NO_FATAL_FAILURE(Read(status.ScansAvailable));
  ExpectValues(TWO_CHANNELS);
}

// A negative input gives the same volts in a block as in a single conversion,
// on a card of one-word values and on one in extended mode.
class NegativeInput : public AcquisitionRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(NegativeInput, ReadsTheSameVoltsInABlockAsInASingleConversion) {
  Start(GetParam());
  sim_->World().SetInput(2, {simcard::WaveKind::Constant, -6.0});
  const int32_t single = ReadADSingle(CARD, 2, 0, 0, 1);
  ASSERT_NEAR(CodeToVolts(single), -6.0f, 1e-3f);

  ASSERT_NO_FATAL_FAILURE(BuildList({{2, false, false, false, 0, 1, 0}}, 1000));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_NO_FATAL_FAILURE(At(100 * MS));
  ASSERT_NO_FATAL_FAILURE(Poll());
  ASSERT_FALSE(values_.empty());
  for (int32_t value : values_) ASSERT_EQ(value, single) << CodeToVolts(value) << " V";
  EXPECT_TRUE(StopAD(CARD));
}

INSTANTIATE_TEST_SUITE_P(Cards, NegativeInput, ::testing::Values("nimbo/USB", "VENTRIX/USB"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, std::string(p.param).find('/'));
                         });

}  // namespace
