// Byte-level tests of the D/A output and the TTL ports, and of the counter
// reads and the counter list requests, against the scripted driver.

#include "cardlib/da_ttl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/counters.h"
#include "cardlib/library_state.h"
#include "processor_card_fixture.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

// Checks the D/A output, the TTL ports and the counter calls by the text lines of the requests
// they cause. The fixture opens the card before each test; QueueReplies then supplies the words
// the card answers with. Setting failWhen makes chosen requests fail and lockHeldElsewhere refuses
// the lock. Both stay in force until they are changed, so the order of the steps within a test
// matters. In the lines, the number after ">" is the size of the reply in bytes.
constexpr int32_t CARD = 0;

class DaTtlTest : public cardtest::ProcessorCardTest {
 protected:
  void SetUp() override { OpenProcessorCard(CARD); }
};

TEST_F(DaTtlTest, TheDaPacketAndTheRequestThatAppliesItGoUnderOneLock) {
  EXPECT_TRUE(WriteDA(CARD, 3, -524288));
  // The channel and the value go as 32-bit words, low byte first: -524288 is 0xFFF80000 and is
  // sent as 00 00 F8 FF. The vector request has to come after the packet it applies.
  EXPECT_EQ(Requests(), (Lines{"lock", "da 03 00 00 00 00 00 F8 FF", "held?", "vector 69", "unlock"}));
}

TEST_F(DaTtlTest, APacketThatFailedIsNotApplied) {
  failWhen = [](const platform::DeviceRequest& r) {
    return r.code == IOCTL_RQ4_BULK_WRITE && platform::LittleEndianWordAt(r.in, 0) == PIPE_DA;
  };
  EXPECT_FALSE(WriteDA(CARD, 0, 100));
  // No vector follows the failed packet, yet the lock is still released.
  EXPECT_EQ(Requests(), (Lines{"lock", "da 00 00 00 00 64 00 00 00", "unlock"}));

  // Not open, or another program holds the lock: nothing on pipe 2.
  failWhen = nullptr;
  ClearRequests();
  EXPECT_FALSE(WriteDA(1, 0, 100));
  lockHeldElsewhere = true;
  EXPECT_FALSE(WriteDA(CARD, 0, 100));
  // The single line belongs to the second call; the closed card 1 does not even ask for the lock.
  EXPECT_EQ(Requests(), Lines{"lock"});
}

TEST_F(DaTtlTest, TtlDirectionReadAndWriteWords) {
  // The bit with the request, the value with Long_To_DSP, then the status.
  EXPECT_TRUE(SetTTLBitDirection(CARD, 22, TTL_INPUT));
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 ED 00 06 05 00 01 16 00 00 00 > 0", "out 06 05 00 01 00 00 00",
                               "out 07 05 00 01", "in 4", "unlock"}));
  ClearRequests();
  QueueReplies({0x00A55A});
  EXPECT_EQ(ReadTTL(CARD, 1), 0xA55A);
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 EB 00 06 05 00 01 01 00 00 00 07 05 00 01 > 4", "unlock"}));
  ClearRequests();
  EXPECT_TRUE(WriteTTL(CARD, 0, 0x1234));
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 EC 00 06 05 00 02 00 00 00 00 34 12 00 00 > 0", "unlock"}))
      << "nothing is read back";
}

TEST_F(DaTtlTest, TtlResultsThatDidNotArriveAreFailures) {
  // The request itself goes through here, so the false result rests on the status word alone.
  QueueReplies({1});
  EXPECT_FALSE(SetTTLBitDirection(CARD, 40, TTL_OUTPUT)) << "status 1: refused";
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_READ; };
  EXPECT_FALSE(SetTTLBitDirection(CARD, 3, TTL_OUTPUT)) << "no status came";
  // ReadTTL gets its word inside the exchange and not by a bulk read, so this request has to fail
  // instead to lose the reply.
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EXCHANGE; };
  EXPECT_EQ(ReadTTL(CARD, 0), CARD_ERROR);
  EXPECT_FALSE(WriteTTL(CARD, 0, 1)) << "the words did not go out";
  failWhen = nullptr;
  lockHeldElsewhere = true;
  ClearRequests();
  EXPECT_FALSE(SetTTLBitDirection(CARD, 3, TTL_OUTPUT));
  EXPECT_EQ(ReadTTL(CARD, 0), CARD_ERROR);
  EXPECT_FALSE(WriteTTL(CARD, 0, 1));
  EXPECT_EQ(Requests(), (Lines{"lock", "lock", "lock"}));
  EXPECT_EQ(ReadTTL(1, 0), CARD_ERROR);
}

TEST_F(DaTtlTest, TheStepwisePathSendsTheSameWords) {
  backend_.ClearRequests();
  OpenProcessorCard(1, cardtest::Firmware::Stepwise);
  ClearRequests();
  QueueReplies({0x0000F0});
  EXPECT_EQ(ReadTTL(1, 0), 0xF0);
  EXPECT_EQ(Requests(), (Lines{"lock", "reg 1 = EB", "out 06 05 00 01 00 00 00 00",
                               "out 07 05 00 01", "in 4", "unlock"}));
}

// Counter reads: the whole index counts, one word or two by the card's mode.
TEST_F(DaTtlTest, ACounterReadSendsTheWholeIndexOfACounter) {
  QueueReplies({0x123456});
  EXPECT_EQ(ReadCounter(CARD, 31), 0x123456);
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 EA 00 06 05 00 01 1F 00 00 00 07 05 00 01 > 4", "unlock"}));
  ClearRequests();
  // 32 and 256 have zeros in their low five bits, so an index cut down to 31 at most would quietly
  // read counter 0. The three read functions have to refuse them as they stand.
  for (int32_t index : {32, 256, -1}) {
    EXPECT_EQ(ReadCounter(CARD, index), CARD_ERROR) << index;
    EXPECT_EQ(ReadCounterPlain(CARD, index), CARD_ERROR);
    EXPECT_EQ(ReadCounterWide(CARD, index), CARD_ERROR);
  }
  EXPECT_TRUE(Requests().empty()) << "nothing sent for an index that is no counter's";
  EXPECT_EQ(ReadCounter(16, 0), CARD_ERROR);
  EXPECT_EQ(ReadCounter(1, 0), CARD_ERROR);
}

TEST_F(DaTtlTest, AnExtendedCardReadsTwoWordsCombinedByItsFpga) {
  State().ExtendedMode = true;
  struct Case {
    uint32_t fpgaVersion;
    uint32_t w1, w2;
    int32_t value;
  };
  // Up to 0x080520 the first word gives the low 24 bits and the low byte of the second the top 8:
  // 0x123456 with 0x1234AB gives 0xAB123456. From 0x080521 on each word gives 16 bits, and bit 23
  // of the first tells which half it is: 0x801234 is the upper half, 0x1234 the lower.
  const Case cases[] = {{0x080520, 0x345678, 0x12, 0x12345678},
                        {0x080520, 0x123456, 0x1234AB, static_cast<int32_t>(0xAB123456)},
                        {0x080521, 0x801234, 0x5678, 0x12345678},
                        {0x080521, 0x1234, 0x5678, 0x56781234}};
  for (const Case& c : cases) {
    State().FPGAVersion = c.fpgaVersion;
    ClearRequests();
    QueueReplies({c.w1, c.w2});
    EXPECT_EQ(ReadCounter(CARD, 2), c.value);
    EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 EA 00 06 05 00 01 02 00 00 00 07 05 00 02 > 8", "unlock"}));
  }
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EXCHANGE; };
  EXPECT_EQ(ReadCounter(CARD, 2), CARD_ERROR) << "no reply is no value";
}

TEST_F(DaTtlTest, CounterListAndReset) {
  // Values other than the defaults make the reset visible. The rate returns to 10 and the count to
  // 0 although the card's reply of 1 makes the call return false.
  State().CounterRate = 3;
  State().CounterChannelCount = 9;
  QueueReplies({1});
  EXPECT_FALSE(ClearCounterList(CARD));
  EXPECT_DOUBLE_EQ(State().CounterRate, 10.0);
  EXPECT_EQ(State().CounterChannelCount, 0u);
  EXPECT_EQ(Requests(), (Lines{"lock", "exchange 02 01 F6 00 06 05 00 01 02 00 00 00 07 05 00 01 > 4", "unlock"}));
  EXPECT_TRUE(ClearCounterList(CARD));

  ClearRequests();
  QueueReplies({0x30, 0x77});
  EXPECT_EQ(ResetCounters(CARD, 0x30), 0x77) << "the second reply word";
  EXPECT_EQ(Requests(), (Lines{"lock",
                               "exchange 02 01 F6 00 06 05 00 01 07 00 00 00 06 05 00 01 30 00 00 00 07 05 00 02 > 8",
                               "unlock"}));
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EXCHANGE; };
  EXPECT_EQ(ResetCounters(CARD, 1), CARD_ERROR);
  failWhen = nullptr;
  lockHeldElsewhere = true;
  // A refused lock gives -1 here, while a failed exchange or a closed card gives CARD_ERROR.
  EXPECT_EQ(ResetCounters(CARD, 1), -1);
  EXPECT_FALSE(ClearCounterList(CARD));
  EXPECT_EQ(ResetCounters(1, 1), CARD_ERROR);
}

}  // namespace
