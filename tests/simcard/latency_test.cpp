// The time a simulated card takes: every USB round trip costs the bus's
// latency on the platform clock, whole milliseconds slept and the rest carried
// on; what the driver answers itself costs nothing.

#include "simcard/latency_account.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "sim_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/usb_controller.h"

namespace {

using namespace simcard;

constexpr int64_t US = 1'000;
constexpr int64_t MS = 1'000'000;

TEST(LatencyAccount, SleepsWholeMillisecondsAndCarriesTheRest) {
  platform::VirtualClock clock;
  platform::ScopedClock installed(clock);
  LatencyAccount account;
  for (int i = 0; i < 7; ++i) account.Charge(HIGH_SPEED_ROUND_TRIP_NS);
  EXPECT_EQ(clock.NowNanoseconds(), 0) << "875 us owed";
  account.Charge(HIGH_SPEED_ROUND_TRIP_NS);
  EXPECT_EQ(clock.NowNanoseconds(), 1 * MS);
  EXPECT_EQ(account.OwedNs(), 0);
  account.Charge(2500 * US);
  EXPECT_EQ(clock.NowNanoseconds(), 3 * MS);
  EXPECT_EQ(account.OwedNs(), 500 * US);
  account.Charge(0);
  account.Charge(-5);
  EXPECT_EQ(account.ChargedNs(), 8 * HIGH_SPEED_ROUND_TRIP_NS + 2500 * US);
}

class CardLatency : public simtest::SimBusTest {};

TEST_F(CardLatency, EachRoundTripOnTheBusCostsItsSpeedsLatency) {
  for (const bool highSpeed : {true, false}) {
    SimCardConfig config;
    config.highSpeed = highSpeed;
    SimCard& card = Plug(config);
    const platform::DeviceHandle handle = Open(card);
    const int64_t trip = highSpeed ? HIGH_SPEED_ROUND_TRIP_NS : FULL_SPEED_ROUND_TRIP_NS;
    EXPECT_EQ(card.RoundTripNs(), trip);

    const int64_t before = card.Latency().ChargedNs();
    ASSERT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_GET_SPEED}).error, 0u);
    ASSERT_EQ(BulkRead(handle, PIPE_REPLY, 1).error, 0u);
    ASSERT_EQ(Exchange(handle, {FX2_CMD_GET_VERSION}, 3).error, 0u);
    EXPECT_EQ(card.Latency().ChargedNs() - before, 3 * trip);

    // The lock, the FIFO and the versions are the driver's own: no bus.
    LockRequest(handle, LOCK_ACQUIRE);
    IoWords(handle, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4);
    Io(handle, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6);
    LockRequest(handle, LOCK_RELEASE);
    EXPECT_EQ(card.Latency().ChargedNs() - before, 3 * trip);
    // A request that failed never reached the bus.
    EXPECT_NE(BulkWrite(handle, 9, {1}).error, 0u);
    EXPECT_EQ(card.Latency().ChargedNs() - before, 3 * trip);
  }
}

}  // namespace
