// A request that fails on the wire against the simulated cards: its result says
// so, nothing it did not receive is taken as data or cached, and the next
// request finds no stale reply in the pipe. The nested device lock.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cardlib/ad_single.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "platform/device_backend.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "simcard/driver_protocol.h"
#include "simcard/request_faults.h"
#include "simcard/sim_bus.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using cardlib::CARD_ERROR;

constexpr int32_t CARD = 0;
// A constant of 102 steps of a 12-bit converter, so that every card reads it alike.
constexpr int32_t CONSTANT_INPUT = 2;
constexpr int32_t HALF_VOLT_CODE = 102 * 256;
constexpr uint16_t TRIM_OFFSET = 3584;       // DAC 0, trim 0
constexpr int32_t SCRATCH_REGISTER = 40;

class TransferIntegrityTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs the preset as card 0, opens it and starts its kernel.
  simcard::SimCard& Start(const std::string& presetName) {
    const simcard::CardPreset* preset = simcard::FindCardPreset(presetName);
    EXPECT_NE(preset, nullptr) << presetName;
    simcard::SimCard& card = Plug(preset->config);
    card.World().SetInput(CONSTANT_INPUT, {simcard::WaveKind::Constant, HALF_VOLT_CODE / simcard::CODES_PER_VOLT});
    EXPECT_EQ(cardlib::OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel");
    return card;
  }
  static cardlib::TCardInfo Info() {
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, CARD);
    return info;
  }
  static int32_t HalfVolt() { return cardlib::ReadADSingle(CARD, CONSTANT_INPUT, 0, 0, 1); }
};

// Both ways a request travels: one combined exchange (nimbo) and step by step
// over bulk packets on an older driver (KV_TR).
class BothPathsTest : public TransferIntegrityTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BothPathsTest, AFailedReplyReadCachesNoRecordAndLeavesNoStaleReply) {
  simcard::SimCard& card = Start(GetParam());
  card.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_TRUE(Info() == cardlib::DefaultCardInfo()) << "a block with a word missing is no record";
  EXPECT_FALSE(cardlib::Library().CardInfoCached[CARD]);

  EXPECT_EQ(Info().ModelName, GetParam()) << "the next call reads the block again";
  EXPECT_EQ(HalfVolt(), HALF_VOLT_CODE) << "no flash byte is left for the next reply";
}

TEST_P(BothPathsTest, AReadingOrStatusThatDidNotArriveIsAFailureNotAValue) {
  simcard::SimCard& card = Start(GetParam());
  card.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(HalfVolt(), CARD_ERROR);
  EXPECT_EQ(HalfVolt(), HALF_VOLT_CODE);

  card.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(cardlib::WriteRegister(CARD, SCRATCH_REGISTER, 0x123456), CARD_ERROR) << "no status came back";
  EXPECT_EQ(cardlib::WriteRegister(CARD, SCRATCH_REGISTER, 0x123456), 1);
  EXPECT_EQ(cardlib::ReadRegister(CARD, SCRATCH_REGISTER), 0x123456);
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
}

TEST_P(BothPathsTest, AModeSetterWhoseRegisterReadFailsWritesNothing) {
  simcard::SimCard& card = Start(GetParam());
  ASSERT_EQ(cardlib::WriteRegister(CARD, cardlib::FPGA_REG_MODE, 0x3F00F0), 1);
  // The setter's first reply (the card type) is lost; a stale reply would
  // otherwise be read as register 2. A combined exchange is tried six times.
  const bool combined = std::string(GetParam()) == "nimbo/USB";
  card.FailRequest(combined ? cardlib::IOCTL_RQ4_EXCHANGE : cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY,
                   combined ? simcard::FailureMode::FromNowOn : simcard::FailureMode::Once);
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 1), 0);
  card.ClearFailures();
  EXPECT_EQ(cardlib::ReadRegister(CARD, cardlib::FPGA_REG_MODE), 0x3F00F0);
  EXPECT_EQ(cardlib::ReadRegister(CARD, cardlib::FPGA_REG_CARD_TYPE),
            static_cast<int32_t>(card.FpgaUnit().CardType()));
}

TEST_P(BothPathsTest, AFlashByteWriteThatFailedIsReportedAndNotShown) {
  simcard::SimCard& card = Start(GetParam());
  const uint8_t old = card.FlashUnit().ReadByte(TRIM_OFFSET);
  const uint8_t wanted = static_cast<uint8_t>(old ^ 0x5A);
  ASSERT_EQ(Info().DATrims[0][0], old);

  // Every packet that carries the write fails; the read-back finds the old byte.
  card.FailRequest(cardlib::IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY, simcard::FailureMode::FromNowOn);
  card.FailRequest(cardlib::IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  EXPECT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted), -1);
  card.ClearFailures();
  EXPECT_EQ(card.FlashUnit().ReadByte(TRIM_OFFSET), old);
  EXPECT_EQ(Info().DATrims[0][0], old) << "the kept record still shows what the flash holds";

  EXPECT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted), 0);
  EXPECT_EQ(card.FlashUnit().ReadByte(TRIM_OFFSET), wanted);
  EXPECT_EQ(Info().DATrims[0][0], wanted);
}

INSTANTIATE_TEST_SUITE_P(Paths, BothPathsTest, ::testing::Values("nimbo/USB", "KV_TR-8/16B/HS"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == 'n' ? "Combined" : "StepByStep");
                         });

// A reply read that fails with 31 or 1167 closes the card, but a card that
// stays plugged (31 is what a USB stack gives for a transient stall) still holds
// the reply in its pipe. It is dropped before the close; and should that drop
// not reach the card, the next open drops it before its first query. Either
// way each reply after the reopen is that of its own request.
TEST_F(TransferIntegrityTest, AHardFailedReplyReadLeavesNoReplyForTheReopenedCard) {
  struct Case {
    const char* name;
    uint32_t error;
    bool dropBeforeCloseFails;
  };
  const Case cases[] = {
      {"31", platform::ERROR_GEN_FAILURE, false},
      {"1167", platform::ERROR_DEVICE_NOT_CONNECTED, false},
      {"31, the drop before the close fails", platform::ERROR_GEN_FAILURE, true},
      {"1167, the drop before the close fails", platform::ERROR_DEVICE_NOT_CONNECTED, true},
  };
  const int32_t inputs[] = {CONSTANT_INPUT, 6, 10, CONSTANT_INPUT};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cardlib::ResetProcessState();
    simcard::SimBus bus;
    platform::ScopedDeviceBackend installed(bus);
    // Step by step over bulk packets: each reply word is a read of pipe 1.
    simcard::SimCard& card = bus.Plug(simcard::FindCardPreset("KV_TR-8/16B/HS")->config);
    card.World().SetInput(6, {simcard::WaveKind::Constant, 1.0});
    card.World().SetInput(10, {simcard::WaveKind::Constant, 1.5});
    card.World().SetInput(CONSTANT_INPUT, {simcard::WaveKind::Constant, 0.5});
    ASSERT_EQ(cardlib::OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel");
    std::vector<int32_t> held;
    for (const int32_t input : inputs) held.push_back(cardlib::ReadADSingle(CARD, input, 0, 0, 1));
    ASSERT_NE(held[0], held[1]);
    ASSERT_NE(held[1], held[2]);

    simcard::RequestFault read;
    read.code = cardlib::IOCTL_RQ4_BULK_READ;
    read.match = simcard::OnPipe(simcard::PIPE_REPLY);
    read.error = c.error;
    card.InjectFault(read);
    if (c.dropBeforeCloseFails) card.FailRequest(cardlib::IOCTL_RQ4_ABORT_PIPE, platform::ERROR_BUSY);
    EXPECT_EQ(cardlib::ReadADSingle(CARD, CONSTANT_INPUT, 0, 0, 1), CARD_ERROR);
    EXPECT_FALSE(cardlib::IsCardOpen(CARD));
    ASSERT_TRUE(card.Present());
    EXPECT_EQ(card.Controller().RepliesWaiting(), c.dropBeforeCloseFails ? 4u : 0u);

    ASSERT_EQ(cardlib::OpenCard(CARD), 1);
    const cardlib::TUSBAdapter& adapter = *cardlib::OpenAdapter(CARD);
    const std::array<uint8_t, 3>& firmware = card.Config().firmware;
    EXPECT_EQ(adapter.FFirmwareVersion, uint32_t{firmware[0]} << 16 | uint32_t{firmware[1]} << 8 | firmware[2]);
    EXPECT_EQ(adapter.FHighSpeed, card.Config().highSpeed);
    std::vector<int32_t> readAgain;
    for (const int32_t input : inputs) readAgain.push_back(cardlib::ReadADSingle(CARD, input, 0, 0, 1));
    EXPECT_EQ(readAgain, held);
    EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
  }
}

TEST_F(TransferIntegrityTest, AnInnerLockPairKeepsTheOuterLock) {
  simcard::SimCard& card = Start("nimbo/USB");
  ASSERT_EQ(cardlib::LockCard(CARD), 0);
  const uint64_t ours = card.LockOwner();
  ASSERT_NE(ours, simcard::LOCK_FREE);

  EXPECT_EQ(cardlib::LockCard(CARD), 0);
  EXPECT_EQ(cardlib::UnlockCard(CARD), 0);
  EXPECT_EQ(card.LockOwner(), ours);
  // Card functions and locked commands inside the sequence nest as well.
  EXPECT_EQ(HalfVolt(), HALF_VOLT_CODE);
  int32_t code = 0;
  EXPECT_EQ(cardlib::ADSingleConversion(CARD, CONSTANT_INPUT, 0, 0, 1, code), 0);
  EXPECT_EQ(code, HALF_VOLT_CODE);
  EXPECT_EQ(card.LockOwner(), ours);
  EXPECT_FALSE(card.HoldLockByOtherProgram());

  EXPECT_EQ(cardlib::UnlockCard(CARD), 0);
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
  EXPECT_TRUE(card.HoldLockByOtherProgram());
}

TEST_F(TransferIntegrityTest, ALostDeviceEndsTheLockWithItsHandle) {
  simcard::SimCard& card = Start("nimbo/USB");
  ASSERT_EQ(cardlib::LockCard(CARD), 0);
  card.FailRequest(cardlib::IOCTL_RQ4_EXCHANGE, platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(HalfVolt(), CARD_ERROR);
  EXPECT_FALSE(cardlib::IsCardOpen(CARD));
  EXPECT_EQ(cardlib::UnlockCard(CARD), -1);
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);

  // Opened again, the card starts without a lock count from before.
  ASSERT_EQ(cardlib::OpenCard(CARD), 1);
  EXPECT_EQ(cardlib::LockCard(CARD), 0);
  EXPECT_EQ(cardlib::UnlockCard(CARD), 0);
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
}

}  // namespace
