// The acquisition stream through the driver's EP6 FIFO, in virtual time: what
// the FIFO holds after a while, the order of its values, how packets, blocks
// and the controller's timer hand them over, overflow, reset and release, and
// when the stream flows at all.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "simcard/acquisition.h"
#include "simcard/analog_world.h"
#include "simcard/byte_order.h"
#include "simcard/driver_protocol.h"
#include "simcard/host_interface.h"
#include "simcard/sim_driver.h"
#include "simcard/usb_controller.h"
#include "front_end_rig.h"

namespace {

using namespace simcard;

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1'000 * MS;
constexpr uint32_t RUNNING = 0x80000000u;
constexpr uint64_t HANDLE = 1;

// Inputs 1 and 5 ramp by 8 V per second, so a scan converted at the wrong time
// shows; input 2 is a constant 0.5 V.
constexpr std::array<uint32_t, 3> INPUTS = {1, 2, 5};
// Words per scan: 3 at each scan time, so 1000 scans per second bring 3000 values per second.
constexpr uint32_t W = static_cast<uint32_t>(INPUTS.size());

class FifoStream : public ::testing::Test {
 protected:
  FifoStream() {
    for (uint32_t input : INPUTS) {
      acquisition_.AddChannel(0, {input, 0x200000, 1024, 0, 0x800000}, 0, false);
    }
    // The 75 MHz base clock is divided by the divider plus one: 75,000,000 / 75,000 = 1000.
    acquisition_.SetRateDivider(74999, 0);  // 1000 scans per second
    driver_.ConnectStream(&acquisition_);
    // Runs then start neither at zero nor on a whole millisecond, so a sample time counted from
    // the clock's zero instead of the run's start would not match.
    clock_.Advance(3 * MS + 700);
  }

  // Packs the words little-endian into the request's input and returns the driver's error code, 0
  // for success. Without words the driver gets a null pointer and size 0. No output buffer is
  // offered, so requests that answer with data go through Status or Read.
  uint32_t Send(uint32_t code, std::initializer_list<uint32_t> words = {}) {
    std::vector<uint8_t> in;
    for (uint32_t w : words) {
      in.resize(in.size() + 4);
      StoreLe32(in.data() + in.size() - 4, w);
    }
    uint32_t bytes = 0;
    return driver_.Request(HANDLE, code, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                           nullptr, 0, bytes);
  }
  // A bulk write carries the pipe number as the request's input and the packet in the output
  // buffer, although the data goes to the device. The ASSERT leaves just this helper, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Usb(std::vector<uint8_t> packet) {
    const uint8_t pipe[4] = {PIPE_COMMAND, 0, 0, 0};
    uint32_t bytes = 0;
    ASSERT_EQ(driver_.Request(HANDLE, IOCTL_RQ4_BULK_WRITE, pipe, 4, packet.data(),
                              static_cast<uint32_t>(packet.size()), bytes),
              0u);
  }
  void Usb(uint8_t command) { Usb(std::vector<uint8_t>{command}); }
  // Bit 31 tells that the reader runs, the bits below it how many values wait. Tests therefore
  // compare with RUNNING | count, or with the bare count once the reader has stopped.
  uint32_t Status() {
    uint8_t out[4] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(driver_.Request(HANDLE, IOCTL_RQ4_EP6_FIFO_STATUS, nullptr, 0, out, 4, bytes), 0u);
    return LoadLe32(out);
  }
  // Returns as many values as the driver reports in `bytes`, which may be fewer than wanted or
  // none. An empty FIFO is no error: the request must still return 0.
  std::vector<uint32_t> Read(uint32_t wanted) {
    uint8_t in[4];
    StoreLe32(in, wanted);
    std::vector<uint8_t> out(4 * static_cast<size_t>(wanted));
    uint32_t bytes = 0;
    EXPECT_EQ(driver_.Request(HANDLE, IOCTL_RQ4_EP6_FIFO_READ, in, 4, out.data(), 4 * wanted, bytes), 0u);
    std::vector<uint32_t> values(bytes / 4);
    for (size_t i = 0; i < values.size(); ++i) values[i] = LoadLe32(out.data() + 4 * i);
    return values;
  }
  // Ends at the first empty read. The clock stands still meanwhile, so no new values can arrive
  // between the parts and keep the loop going.
  std::vector<uint32_t> ReadAll() {
    std::vector<uint32_t> all;
    for (std::vector<uint32_t> part = Read(16384); !part.empty(); part = Read(16384)) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // The FIFO of `capacity` values, the USB controller streaming, the reader started.
  void OpenStream(uint32_t capacity) {
    ASSERT_EQ(Send(IOCTL_RQ4_EP6_FIFO_INIT, {capacity}), 0u);
    ASSERT_NO_FATAL_FAILURE(Usb(FX2_CMD_START_AD));
    ASSERT_EQ(Send(IOCTL_RQ4_EP6_START), 0u);
  }
  int64_t Now() const { return platform::MonotonicNanoseconds(); }
  void StartAcquisition() {
    // Kept for Expected, which checks the run's schedule against it; calling acquisition_.Start
    // directly would leave it at the previous run.
    start_ = Now();
    ASSERT_EQ(acquisition_.Start(start_), 0u);
  }

  // The words of scans first .. first + count - 1 of the current run: conversion
  // i of scan k of input i, at a third of a millisecond from the other.
  std::vector<uint32_t> Expected(uint64_t first, uint64_t count) const {
    std::vector<uint32_t> words;
    for (uint64_t k = first; k < first + count; ++k) {
      for (uint32_t i = 0; i < W; ++i) {
        // The code, sign-extended to 32 bits.
        words.push_back(static_cast<uint32_t>(rig_.Code(INPUTS[i], 0, 0, acquisition_.SampleTimeNs(k, i))));
      }
    }
    EXPECT_EQ(acquisition_.SampleTimeNs(first, 1), start_ + static_cast<int64_t>(first) * MS + 333'333);
    return words;
  }
  std::vector<uint32_t> ExpectedWords(uint64_t first, uint64_t count) const {
    std::vector<uint32_t> words;
    acquisition_.AppendWords(first, count, words);
    return words;
  }

  // Members are built in this order and destroyed in reverse: the clock is installed before the
  // models exist, and the controller, the driver and the acquisition find the objects they refer
  // to already built. Reordering them would hand out references to members not yet constructed.
  platform::VirtualClock clock_;
  platform::ScopedClock installed_{clock_};
  HostInterface host_;
  UsbController controller_{host_, true, {1, 2, 3}};
  SimDriver driver_{DriverConfig{}, controller_, host_};
  simtest::FrontEndRig rig_;
  Acquisition acquisition_{rig_.frontEnd};
  int64_t start_ = 0;
};

TEST_F(FifoStream, HoldsRateTimesSecondsTimesWordsValues) {
  OpenStream(102400);
  StartAcquisition();
  EXPECT_EQ(Status(), RUNNING) << "nothing produced yet";

  clock_.Advance(2 * S + 500 * MS);
  EXPECT_EQ(Status(), RUNNING | (2500 * W));
  // A value counts once its conversion has ended, a third of a millisecond after its sample time.
  // At 999,900 ns into the scan, conversions 0 and 1 are done (333 and 667 us); the third ends at
  // 1 ms, 100 ns later.
  clock_.Advance(1 * MS - 100);
  EXPECT_EQ(Status(), RUNNING | (2500 * W + 2)) << "two conversions of the next scan are done";
  clock_.Advance(100);
  EXPECT_EQ(Status(), RUNNING | (2501 * W));
}

TEST_F(FifoStream, ReadsComeOldestFirstInScanOrder) {
  OpenStream(102400);
  StartAcquisition();
  clock_.Advance(10 * MS);

  std::vector<uint32_t> delivered = Read(4);
  EXPECT_EQ(delivered.size(), 4u) << "a read may end inside a scan";
  // 10 scans make 30 values; 30 - 4 leaves 26, the first of them from the middle of scan 1.
  EXPECT_EQ(Status(), RUNNING | 26u);
  clock_.Advance(5 * MS);
  const std::vector<uint32_t> rest = Read(16384);
  EXPECT_EQ(rest.size(), 26u + 5 * W) << "a read of more than waits gives what waits";
  delivered.insert(delivered.end(), rest.begin(), rest.end());
  EXPECT_EQ(delivered, Expected(0, 15));
  EXPECT_TRUE(Read(100).empty());
  EXPECT_EQ(Status(), RUNNING);
}

TEST_F(FifoStream, AtCapacityStopsTheReaderAndKeepsAPrefixOfTheStream) {
  OpenStream(10);  // room for three scans and a part of one
  StartAcquisition();
  clock_.Advance(2 * MS);
  std::vector<uint32_t> delivered = Read(16384);
  ASSERT_EQ(delivered.size(), 2 * W);

  // 20 scans would bring 60 values and 10 fit. With the 6 already read, that makes 16 words: scans
  // 0 to 4 whole and the first word of scan 5.
  clock_.Advance(20 * MS);
  EXPECT_EQ(Status(), 10u) << "filled up, then the reader stopped: bit 31 clear";
  EXPECT_TRUE(driver_.Ep6Fifo().Overflowed());
  const std::vector<uint32_t> kept = ReadAll();
  delivered.insert(delivered.end(), kept.begin(), kept.end());
  EXPECT_EQ(delivered, ExpectedWords(0, 2 * W + 10));
  // The 15 words of the whole scans are also checked against the independent times; the sixteenth
  // belongs to a scan cut short.
  EXPECT_EQ(std::vector<uint32_t>(delivered.begin(), delivered.begin() + 15), Expected(0, 5));

  clock_.Advance(1 * S);
  EXPECT_EQ(Status(), 0u) << "nothing more is taken, though there is room again";
  EXPECT_TRUE(Read(10).empty());
}

// At the fastest rate an hour brings 2.7e11 scans: only those that fit are
// converted, the rest are skipped.
TEST_F(FifoStream, AfterALongPauseAtTheFastestRateTheFifoIsFullOfTheStreamsStart) {
  ASSERT_EQ(acquisition_.SetRateDivider(0, 0), 0u);  // 75 MHz
  OpenStream(1000);
  StartAcquisition();
  clock_.Advance(3600 * S);

  EXPECT_EQ(Status(), 1000u) << "as many words as fit, the reader stopped";
  EXPECT_TRUE(driver_.Ep6Fifo().Overflowed());
  EXPECT_EQ(ReadAll(), ExpectedWords(0, 1000));
  clock_.Advance(3600 * S);
  EXPECT_EQ(Status(), 0u) << "nothing more comes";
}

TEST_F(FifoStream, AScanThatFillsTheFifoExactlyFits) {
  OpenStream(3 * W);
  StartAcquisition();
  clock_.Advance(3 * MS);
  // Full is not yet overflow: 9 values in a FIFO of 9 leave the reader running. It stops when a
  // further value finds no room, which the next scan brings.
  EXPECT_EQ(Status(), RUNNING | (3 * W));
  clock_.Advance(1 * MS);
  EXPECT_EQ(Status(), 3 * W);
}

// Each part of the chain missing for the first second, then switched on.
struct Gate {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // False marks the part left out for the first second; each instance leaves out one.
  bool fifo, usb, reader, acquisition;
};

class FifoStreamGates : public FifoStream, public ::testing::WithParamInterface<Gate> {
 protected:
  // Switches on the parts passed as true and leaves the others as they are, so a second call with
  // the flags negated adds just the missing part.
  void Open(bool fifo, bool usb, bool reader, bool acquisition) {
    if (fifo) {
      ASSERT_EQ(Send(IOCTL_RQ4_EP6_FIFO_INIT, {102400}), 0u);
    }
    if (usb) {
      ASSERT_NO_FATAL_FAILURE(Usb(FX2_CMD_START_AD));
    }
    if (reader) {
      ASSERT_EQ(Send(IOCTL_RQ4_EP6_START), 0u);
    }
    if (acquisition) {
      ASSERT_NO_FATAL_FAILURE(StartAcquisition());
    }
  }
};

TEST_P(FifoStreamGates, StreamFlowsOnlyWithTheWholeChainAndNotBackwards) {
  const Gate& g = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(g.fifo, g.usb, g.reader, g.acquisition));
  clock_.Advance(1 * S);
  // Bit 31 is masked out, since the reader may be running in some of the cases while no value has
  // arrived.
  EXPECT_EQ(Status() & ~RUNNING, 0u);
  EXPECT_TRUE(Read(100).empty());

  ASSERT_NO_FATAL_FAILURE(Open(!g.fifo, !g.usb, !g.reader, !g.acquisition));
  clock_.Advance(5 * MS);
  // Scans produced while the chain was open are not delivered afterwards.
  const uint64_t first = g.acquisition ? 1000 : 0;
  // Where the acquisition ran from the beginning, 1 s at 1000 scans per second passed with the
  // chain open, so delivery begins with scan 1000. Where it was itself the missing part, its run
  // starts only now, with scan 0.
  EXPECT_EQ(ReadAll(), Expected(first, 5));
}

INSTANTIATE_TEST_SUITE_P(Missing, FifoStreamGates,
                         ::testing::Values(Gate{"Fifo", false, true, true, true},
                                           Gate{"UsbStream", true, false, true, true},
                                           Gate{"Reader", true, true, false, true},
                                           Gate{"Acquisition", true, true, true, false}),
                         [](const ::testing::TestParamInfo<Gate>& param) { return std::string(param.param.name); });

TEST_F(FifoStream, AStopKeepsWhatCameBeforeItAndAStartGoesOnFromThen) {
  OpenStream(102400);
  StartAcquisition();
  clock_.Advance(1 * S);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_STOP), 0u);
  EXPECT_EQ(Status(), 1000 * W) << "the scans up to the stop, bit 31 clear";
  clock_.Advance(1 * S);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_START), 0u);
  clock_.Advance(5 * MS);
  ASSERT_NO_FATAL_FAILURE(Usb(FX2_CMD_STOP_AD));
  clock_.Advance(1 * S);
  ASSERT_NO_FATAL_FAILURE(Usb(FX2_CMD_START_AD));
  clock_.Advance(2 * MS);

  std::vector<uint32_t> expected = Expected(0, 1000);
  // Scans keep their numbers while nobody takes them. The reader is off from 1 s to 2 s, so 1000
  // to 1999 are lost; the controller pauses from 2.005 s to 3.005 s, so 2005 to 3004 are lost.
  for (const std::vector<uint32_t>& part : {Expected(2000, 5), Expected(3005, 2)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(FifoStream, AStoppedAcquisitionAddsNothingAndARestartCountsFromItsStart) {
  OpenStream(102400);
  StartAcquisition();
  // The extra 400 ns put the stop just inside scan 10, which began at 10 ms and is still
  // completed: 11 scans, not 10.
  clock_.Advance(10 * MS + 400);
  ASSERT_EQ(acquisition_.Stop(Now()), 0u);
  clock_.Advance(1 * S);
  EXPECT_EQ(Status(), RUNNING | (11 * W)) << "scans 0 to 10, the last begun before the stop; the reader stays on";

  // Must be computed before the restart: StartAcquisition overwrites start_, and the sample times
  // then follow the new run.
  std::vector<uint32_t> expected = Expected(0, 11);
  StartAcquisition();
  clock_.Advance(3 * MS);
  const std::vector<uint32_t> again = Expected(0, 3);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(FifoStream, ResetEmptiesAndDeinitReleases) {
  OpenStream(102400);
  StartAcquisition();
  clock_.Advance(1 * S);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_FIFO_RESET), 0u);
  EXPECT_EQ(Status(), RUNNING) << "emptied, the reader goes on";
  clock_.Advance(2 * MS);
  EXPECT_EQ(ReadAll(), Expected(1000, 2));

  clock_.Advance(2 * MS);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_FIFO_DEINIT), 0u);
  EXPECT_FALSE(driver_.Ep6Fifo().Settings().allocated);
  EXPECT_EQ(Status(), 0u);
  clock_.Advance(1 * S);
  EXPECT_TRUE(Read(100).empty());

  ASSERT_EQ(Send(IOCTL_RQ4_EP6_FIFO_INIT, {102400}), 0u);
  EXPECT_EQ(Status(), 0u) << "a new FIFO starts empty, its reader stopped";
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_START), 0u);
  clock_.Advance(1 * MS);
  // The run went on throughout: 1 s, twice 2 ms and 1 s more make 2.004 s, so the new FIFO's first
  // scan is 2004.
  EXPECT_EQ(ReadAll(), Expected(2004, 1));
}

TEST_F(FifoStream, ScansWithoutWordsFillNothing) {
  ASSERT_EQ(acquisition_.ClearList(), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(0, 0), 0u);  // 75 MHz
  OpenStream(102400);
  StartAcquisition();
  // 750 million scans pass, but with an empty channel list each has 0 words, so the FIFO neither
  // fills nor overflows and the reader stays on.
  clock_.Advance(10 * S);
  EXPECT_EQ(Status(), RUNNING);
}

// The processor's packets of 16 values, the driver's blocks of 32: without the
// controller's timer the FIFO grows a block at a time.
TEST_F(FifoStream, PacketsAndBlocksHandTheValuesOverInSteps) {
  acquisition_.SetPacketSize(16);
  OpenStream(102400);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_SET_BLOCK_SIZE, {32}), 0u);
  StartAcquisition();
  clock_.Advance(10 * MS);
  EXPECT_EQ(Status(), RUNNING | 0u) << "30 values: not one block";
  // 33 values give two full packets, 32 values, and so one block; the odd value waits in a third
  // packet.
  clock_.Advance(1 * MS);
  EXPECT_EQ(Status(), RUNNING | 32u);
  // 31 scans make 93 values: five full packets hold 80, which fill two blocks of 32. The remaining
  // 16 wait for the next block, 13 more for their packet.
  clock_.Advance(20 * MS);
  EXPECT_EQ(Status(), RUNNING | 64u) << "93 values";
  EXPECT_EQ(ReadAll(), ExpectedWords(0, 64));
}

// The controller's timer (5000 Hz: every 200 us) commits what it holds, so at
// each tick every value converted so far arrives, whole scans or not.
TEST_F(FifoStream, TheTimerCommitsWhatIsConvertedAtEachTick) {
  acquisition_.SetPacketSize(16);
  OpenStream(102400);
  ASSERT_EQ(Send(IOCTL_RQ4_EP6_SET_BLOCK_SIZE, {16}), 0u);
  // The reload value goes high byte first: 0xFE6F is 65135. The clock does not move between this
  // command and the start, so the ticks fall at multiples of 200 us after the start of the run.
  ASSERT_NO_FATAL_FAILURE(Usb({FX2_CMD_SET_TIMER, 0xFE, 0x6F}));  // reload 65135
  StartAcquisition();
  clock_.Advance(10 * MS + 100'000);
  EXPECT_EQ(Status(), RUNNING | 30u) << "the tick at 10 ms";
  clock_.Advance(300'000);
  EXPECT_EQ(Status(), RUNNING | 31u) << "the tick at 10.4 ms: one conversion of scan 10";
  clock_.Advance(200'000);
  EXPECT_EQ(Status(), RUNNING | 31u) << "the tick at 10.6 ms: the next conversion is done at 10.67 ms";
  clock_.Advance(200'000);
  EXPECT_EQ(Status(), RUNNING | 32u) << "the tick at 10.8 ms";
  EXPECT_EQ(ReadAll(), ExpectedWords(0, 32));

  // At the end of the run the kernel commits its last values.
  ASSERT_EQ(acquisition_.Stop(Now()), 0u);
  // The stop falls at 10.8 ms, inside scan 10, whose third conversion ends at 11 ms. One value is
  // no full packet, so it arrives only through a commit.
  clock_.Advance(1 * MS);
  EXPECT_EQ(Status(), RUNNING | 1u) << "scan 10 complete";
}

TEST_F(FifoStream, WithoutAStreamTheFifoOnlyAnswers) {
  driver_.ConnectStream(nullptr);
  OpenStream(102400);
  StartAcquisition();
  clock_.Advance(1 * S);
  EXPECT_EQ(Status(), RUNNING);
}

}  // namespace
