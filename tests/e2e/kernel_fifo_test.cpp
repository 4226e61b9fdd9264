// A continuous run through the kernel driver's EP6 FIFO, set up with the
// library's FIFO, stream-control and processor requests in the order of the
// library's acquisition, in virtual time: what the FIFO holds after a while
// (words as the controller's timer commits them, whole scans or not), the
// order and values of what it hands out, reads larger than one driver request,
// an overflow and the end of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "simcard/acquisition.h"
#include "simcard/analog_world.h"
#include "simcard/card_presets.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using namespace cardlib;
using simcard::InputWave;
using simcard::WaveKind;

constexpr int32_t CARD = 0;
constexpr int64_t MS = 1'000'000;
constexpr uint32_t RATE_HZ = 1000;  // divider 74999, no prescaler
constexpr int64_t SCAN_NS = 1'000'000'000 / RATE_HZ;
// At 1000 scans of three or four words a second the library's start takes
// blocks of 16 values and packets of 16 values; the controller's timer runs at
// 5000 Hz and commits what it holds every 200 us.
constexpr int32_t PACKET_VALUES = 16;
constexpr uint32_t BLOCK_VALUES = 16;
constexpr int64_t TICK_NS = 200'000;
// Bit 22 of descriptor word 0: the channel's value comes as two FIFO words.
constexpr uint32_t TWO_WORD = 0x400000;
// 2.5 V at gain index 1 (x 2) is 5 V: 5 x 52428.8.
constexpr uint32_t CONSTANT_CODE = 262144;

struct Channel {
  uint32_t input;
  InputWave wave;
  uint32_t gain;  // gain index, bipolar range
  bool twoWord;
};

const InputWave RAMP_WAVE{WaveKind::Ramp, 0.0, 8.0, 2'000'000'000, 0};
const InputWave CONSTANT_WAVE{WaveKind::Constant, 2.5, 0.0, 1'000'000'000, 0};
const InputWave SINE_WAVE{WaveKind::Sine, -1.0, 7.5, 700'000'000, 0};

struct FifoCase {
  const char* label;
  const char* preset;
  std::vector<Channel> channels;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.label; }

const std::vector<FifoCase>& FifoCases() {
  static const std::vector<FifoCase> cases = {
      {"NimboHighSpeed",
       "nimbo/USB",
       {{1, RAMP_WAVE, 0, false}, {2, CONSTANT_WAVE, 1, false}, {4, SINE_WAVE, 0, false}}},
      {"KvTrFullSpeedOldDriver",
       "KV_TR-8/16B/HS",
       {{1, RAMP_WAVE, 0, false}, {2, CONSTANT_WAVE, 1, false}, {4, SINE_WAVE, 0, false}}},
      // Extended mode: the middle channel travels as two words, W = 4 for three channels.
      {"VentrixTwoWordChannel",
       "VENTRIX/USB",
       {{1, RAMP_WAVE, 0, false}, {6, SINE_WAVE, 0, true}, {2, CONSTANT_WAVE, 1, false}}},
  };
  return cases;
}

// The two FIFO words of a 32-bit value put back together, by the card's FPGA version.
uint32_t CombineTwoWords(uint32_t w1, uint32_t w2, uint32_t fpgaVersion) {
  if (fpgaVersion < 0x080521) return (w1 & 0xFFFFFF) | ((w2 & 0xFF) << 24);
  if ((w1 & 0x800000) != 0) return ((w1 & 0xFFFF) << 16) | (w2 & 0xFFFF);
  return ((w2 & 0xFFFF) << 16) | (w1 & 0xFFFF);
}

uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

class KernelFifoTest : public testsupport::SimulatedCardsTest, public ::testing::WithParamInterface<FifoCase> {
 protected:
  void SetUp() override {
    const simcard::CardPreset* preset = simcard::FindCardPreset(GetParam().preset);
    ASSERT_NE(preset, nullptr);
    fpgaVersion_ = preset->config.fpga.version;
    highSpeed_ = preset->config.highSpeed;
    card_ = &Plug(preset->config);
    for (const Channel& c : GetParam().channels) card_->World().SetInput(c.input, c.wave);
    ASSERT_EQ(OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel V1.02");
    words_ = 0;
    for (const Channel& c : GetParam().channels) {
      firstWordOf_.push_back(words_);
      words_ += c.twoWord ? 2 : 1;
    }
  }

  // One HC_AD request through the locked path; the processor's reply word.
  uint32_t AdRequest(int32_t command, const std::vector<uint32_t>& words = {}) {
    uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
    TUSBAdapter& adapter = *Library().AdapterTable[CARD];
    EXPECT_EQ(adapter.LockedProcessCommand(HC_AD, command, words.empty() ? nullptr : words.data(),
                                           static_cast<uint32_t>(words.size()), &reply, 1),
              0u);
    return reply;
  }

  // The channel list, the rate, the FIFO and the stream, as the library's
  // configure and start do it; start_ is when the card began the run.
  void StartRun(int32_t fifoValues) {
    ASSERT_EQ(AdRequest(AD_CLEAR_LIST), 0u);
    uint32_t perChannel = 0x10;
    for (const Channel& c : GetParam().channels) {
      const std::vector<uint32_t> words = {c.gain << 5, c.input | (c.twoWord ? TWO_WORD : 0), 0x200000, 1024,
                                           perChannel++, 0x800000, 0};
      ASSERT_EQ(AdRequest(AD_ADD_CHANNEL, words), 0u);
      if (c.twoWord) {
        ASSERT_EQ(AdRequest(AD_ADD_CHANNEL, words), 0u);  // announced twice
      }
    }
    AdRequest(AD_RATE_DIVIDER, {74999, 0});

    const int32_t w = static_cast<int32_t>(words_);
    EXPECT_EQ(SetDSPPacketSize(CARD, highSpeed_ ? 171 : 15), 1);
    EXPECT_EQ(EP6FifoReset(CARD), 0);
    EXPECT_EQ(EP6FifoInit(CARD, fifoValues), 0);
    EXPECT_EQ(EP6SetFrameSize(CARD, w), 0);
    EXPECT_EQ(EP6SetBlockSize(CARD, 4096), 0);
    EXPECT_EQ(card_->Ep6Settings().blockSize, highSpeed_ ? 4096u : 64u);  // capped by the bus speed
    EXPECT_EQ(EP6FifoOption(CARD, 0), 0);

    EXPECT_EQ(FX2_SetPacketSize(CARD, 4 * PACKET_VALUES, 1), 0);
    EXPECT_EQ(SetDSPPacketSize(CARD, PACKET_VALUES), 1);
    EXPECT_EQ(FX2_StartAD(CARD), 0);
    EXPECT_EQ(EP6SetBlockSize(CARD, BLOCK_VALUES), 0);
    EXPECT_EQ(EP6FifoStart(CARD), 0);
    EXPECT_EQ(FX2_SetFrequency(CARD, 5000), 0);
    const int64_t before = platform::MonotonicNanoseconds();
    ASSERT_EQ(AdRequest(AD_START), 0u);
    start_ = card_->AcquisitionUnit().StartNs();
    ASSERT_GE(start_, before);
    ASSERT_LE(start_, before + 1 * MS) << "within a USB round trip";
  }

  void StopRun() {
    EXPECT_EQ(AdRequest(AD_STOP), 0u);
    EXPECT_EQ(FX2_StopAD(CARD), 0);
    EXPECT_EQ(EP6FifoStop(CARD), 0);
    EXPECT_EQ(EP6FifoDeinit(CARD), 0);
  }

  int64_t Since() const { return platform::MonotonicNanoseconds() - start_; }
  // Virtual time to `sinceStart` after the card began the run.
  void At(int64_t sinceStart) {
    ASSERT_GE(sinceStart, Since());
    clock_.Advance(sinceStart - Since());
  }

  // Conversions of the three channels follow each other a third of a scan
  // apart and are done at the next third; at each tick of the controller's
  // timer every word done so far goes to the FIFO.
  uint64_t WordsCommittedBy(int64_t sinceStart) const {
    const int64_t tick = sinceStart / TICK_NS * TICK_NS;
    const uint64_t n = GetParam().channels.size();
    const uint64_t done = static_cast<uint64_t>(((tick + 1) * static_cast<int64_t>(n) - 1) / SCAN_NS);
    return done / n * words_ + (done % n > 0 ? firstWordOf_[done % n] : 0);
  }

  int32_t Waiting(int32_t& flag) { return EP6FifoStatus(CARD, flag, nullptr, nullptr); }

  std::vector<uint32_t> Read(int32_t values) {
    std::vector<uint32_t> buffer(static_cast<size_t>(values), 0xDEADBEEF);
    const int32_t bytes = EP6FifoRead(CARD, buffer.data(), values);
    EXPECT_GE(bytes, 0);
    EXPECT_EQ(bytes % 4, 0);
    buffer.resize(static_cast<size_t>(std::max(bytes, 0) / 4));
    return buffer;
  }

  // Everything the FIFO holds, in reads of one driver request each.
  std::vector<uint32_t> ReadAll() {
    std::vector<uint32_t> all;
    for (std::vector<uint32_t> part = Read(MAX_FIFO_READ_VALUES); !part.empty(); part = Read(MAX_FIFO_READ_VALUES)) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // `words` must be the run's words from scan `firstScan` on, in list order
  // (the last scan may be cut short), each value the conversion of its input
  // at the time its conversion was sampled.
  void ExpectScans(const std::vector<uint32_t>& words, uint64_t firstScan) const {
    const simcard::Acquisition& acquisition = card_->AcquisitionUnit();
    size_t at = 0;
    for (uint64_t k = firstScan; at < words.size(); ++k) {
      for (uint32_t i = 0; i < GetParam().channels.size() && at < words.size(); ++i) {
        const Channel& c = GetParam().channels[i];
        const int64_t time = acquisition.SampleTimeNs(k, i);
        ASSERT_EQ(time, start_ + static_cast<int64_t>(k) * SCAN_NS + (SCAN_NS * i) / 3);
        const uint32_t code = *card_->FrontEnd().Convert(c.input, c.gain, 0, time);
        uint32_t got = words[at++];
        // A value is the code sign-extended, of one word as of two.
        const uint32_t want = SignExtend24(code);
        if (c.twoWord) {
          if (at == words.size()) return;  // the pair's second word has not come yet
          got = CombineTwoWords(got, words[at++], fpgaVersion_);
        }
        if (c.wave.kind == WaveKind::Constant) {
          ASSERT_EQ(code, CONSTANT_CODE);
        }
        if (got != want) {
          FAIL() << "scan " << k << ", input " << c.input << ": got 0x" << std::hex << got << ", want 0x" << want;
        }
      }
    }
  }

  simcard::SimCard* card_ = nullptr;
  uint32_t fpgaVersion_ = 0;
  bool highSpeed_ = true;
  uint32_t words_ = 0;  // W, FIFO words per scan
  std::vector<uint32_t> firstWordOf_;
  int64_t start_ = 0;
};

TEST_P(KernelFifoTest, TheFifoHoldsRateTimesSecondsTimesWordsAndHandsThemOutOldestFirst) {
  const int32_t w = static_cast<int32_t>(words_);
  ASSERT_NO_FATAL_FAILURE(StartRun(1001 * w * 60));

  // What reached the card.
  const simcard::FifoSettings fifo = card_->Ep6Settings();
  EXPECT_TRUE(fifo.allocated);
  EXPECT_EQ(fifo.capacity, static_cast<uint32_t>(1001 * w * 60));
  EXPECT_EQ(fifo.frameSize, words_);
  EXPECT_EQ(fifo.blockSize, BLOCK_VALUES);
  EXPECT_EQ(fifo.option, 0u);
  EXPECT_TRUE(fifo.started);
  const simcard::StreamState stream = card_->Stream();
  EXPECT_EQ(stream.packetSize, 4 * PACKET_VALUES);
  EXPECT_EQ(stream.packetSizeRepeat, 4 * PACKET_VALUES);
  EXPECT_EQ(stream.packetFlag, 1);
  EXPECT_EQ(stream.timerReload, 65135);
  EXPECT_TRUE(stream.started);
  const simcard::Acquisition& acquisition = card_->AcquisitionUnit();
  EXPECT_EQ(acquisition.PacketSize(), static_cast<uint32_t>(PACKET_VALUES));
  EXPECT_DOUBLE_EQ(acquisition.ScanRate(), RATE_HZ);
  EXPECT_EQ(acquisition.WordsPerScan(), words_);

  int32_t flag = -1;
  EXPECT_EQ(static_cast<uint64_t>(Waiting(flag)), WordsCommittedBy(Since())) << "the time the start's reply took";
  EXPECT_EQ(flag, 1);

  At(2500 * MS);
  EXPECT_EQ(Waiting(flag), 2500 * w);
  EXPECT_EQ(flag, 1);
  At(2500 * MS + SCAN_NS / 2);  // the tick at 2500.4 ms: a third of the next scan
  EXPECT_EQ(Waiting(flag), 2500 * w + 1) << "not a whole number of scans";

  const std::vector<uint32_t> first = Read(2500 * w);
  ASSERT_EQ(first.size(), 2500u * words_);
  ExpectScans(first, 0);
  EXPECT_EQ(Waiting(flag), 1);
  EXPECT_EQ(flag, 1);

  // The next second, in reads that cut scans apart.
  At(3500 * MS);
  ASSERT_EQ(Waiting(flag), 1000 * w);
  std::vector<uint32_t> next;
  for (const int32_t n : {1, 5, 994 * w}) {
    const std::vector<uint32_t> part = Read(n);
    EXPECT_EQ(part.size(), static_cast<size_t>(n));
    next.insert(next.end(), part.begin(), part.end());
  }
  const std::vector<uint32_t> rest = Read(1000 * w);
  next.insert(next.end(), rest.begin(), rest.end());
  ASSERT_EQ(next.size(), 1000u * words_);
  ExpectScans(next, 2500);
}

TEST_P(KernelFifoTest, AReadOfMoreThanOneDriverRequestTakesIsSplitAndLosesNothing) {
  const int32_t w = static_cast<int32_t>(words_);
  ASSERT_NO_FATAL_FAILURE(StartRun(1001 * w * 60));
  At(12000 * MS);
  int32_t flag = 0;
  ASSERT_EQ(Waiting(flag), 12000 * w);
  ASSERT_GT(12000 * w, 2 * MAX_FIFO_READ_VALUES);

  // More than waits: the driver hands out what it has.
  const std::vector<uint32_t> all = Read(12000 * w + 1000);
  ASSERT_EQ(all.size(), 12000u * words_);
  ExpectScans(all, 0);
  EXPECT_EQ(Waiting(flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST_P(KernelFifoTest, AnOverflowStopsTheReaderAndWhatCameIsAPrefixOfTheStream) {
  ASSERT_NO_FATAL_FAILURE(StartRun(1000));  // raised to the driver's minimum
  EXPECT_EQ(card_->Ep6Settings().capacity, static_cast<uint32_t>(MIN_FIFO_VALUES));
  const std::vector<std::string> lines = DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ADAPTER0] ep6 fifo init with 102400"), lines.end());

  At(10000 * MS);
  std::vector<uint32_t> delivered = ReadAll();
  ASSERT_EQ(delivered.size(), 10000u * words_);

  // The run goes on far longer than the FIFO holds: it fills up, and the reader stops.
  At(60000 * MS);
  int32_t flag = -1;
  EXPECT_EQ(Waiting(flag), MIN_FIFO_VALUES);
  EXPECT_EQ(flag, 0);  // the library sees the run as stopped
  EXPECT_TRUE(card_->AcquisitionUnit().Running());

  At(70000 * MS);
  EXPECT_EQ(Waiting(flag), MIN_FIFO_VALUES) << "nothing comes behind the gap";
  const std::vector<uint32_t> rest = ReadAll();
  delivered.insert(delivered.end(), rest.begin(), rest.end());
  ASSERT_EQ(delivered.size(), 10000u * words_ + MIN_FIFO_VALUES);
  ExpectScans(delivered, 0);
  EXPECT_EQ(Waiting(flag), 0);
  EXPECT_EQ(flag, 0);
}

TEST_P(KernelFifoTest, StoppingEndsTheRunAndANewRunStartsAfresh) {
  const int32_t w = static_cast<int32_t>(words_);
  ASSERT_NO_FATAL_FAILURE(StartRun(1001 * w * 60));
  At(1000 * MS - 1 * MS);

  EXPECT_EQ(AdRequest(AD_STOP), 0u);
  EXPECT_FALSE(card_->AcquisitionUnit().Running());
  // The run takes every scan begun before the stop, which came within one round trip.
  const int64_t stop = card_->AcquisitionUnit().StopNs() - start_;
  ASSERT_GE(stop, 999 * MS);
  ASSERT_LE(stop, 1000 * MS);
  const int32_t scans = static_cast<int32_t>((stop + SCAN_NS - 1) / SCAN_NS);
  clock_.AdvanceMilliseconds(1000);
  int32_t flag = 0;
  EXPECT_EQ(Waiting(flag), scans * w) << "the scans of the run, the last one committed at its end";
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(FX2_StopAD(CARD), 0);
  EXPECT_FALSE(card_->Stream().started);
  EXPECT_EQ(EP6FifoStop(CARD), 0);
  EXPECT_EQ(Waiting(flag), scans * w);
  EXPECT_EQ(flag, 0);
  const std::vector<uint32_t> values = ReadAll();
  ASSERT_EQ(values.size(), static_cast<size_t>(scans) * words_);
  ExpectScans(values, 0);
  EXPECT_EQ(EP6FifoDeinit(CARD), 0);
  EXPECT_FALSE(card_->Ep6Settings().allocated);
  EXPECT_EQ(Waiting(flag), 0);
  EXPECT_EQ(flag, 0);
  clock_.AdvanceMilliseconds(1000);
  EXPECT_TRUE(Read(100).empty());

  // The next run counts its scans from its own start.
  clock_.Advance(333 * MS + 17);
  ASSERT_NO_FATAL_FAILURE(StartRun(1001 * w * 60));
  At(1500 * MS);
  ASSERT_EQ(Waiting(flag), 1500 * w);
  ExpectScans(ReadAll(), 0);
  StopRun();
  EXPECT_FALSE(card_->AcquisitionUnit().Running());
  EXPECT_FALSE(card_->Stream().started);
  EXPECT_FALSE(card_->Ep6Settings().allocated);
}

TEST_P(KernelFifoTest, AFailedReadTakesNothingOutOfTheFifo) {
  const int32_t w = static_cast<int32_t>(words_);
  ASSERT_NO_FATAL_FAILURE(StartRun(1001 * w * 60));
  At(2000 * MS);

  std::vector<uint32_t> buffer(100);
  card_->FailRequest(IOCTL_RQ4_EP6_FIFO_READ, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 100), CARD_ERROR);
  ASSERT_TRUE(IsCardOpen(CARD));
  int32_t flag = 0;
  EXPECT_EQ(Waiting(flag), 2000 * w);
  ExpectScans(ReadAll(), 0);

  // An error that means the device is gone.
  card_->FailRequest(IOCTL_RQ4_EP6_FIFO_READ, platform::ERROR_BAD_UNIT);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 100), -1);
}

INSTANTIATE_TEST_SUITE_P(Cards, KernelFifoTest, ::testing::ValuesIn(FifoCases()),
                         [](const ::testing::TestParamInfo<FifoCase>& p) { return std::string(p.param.label); });

}  // namespace
