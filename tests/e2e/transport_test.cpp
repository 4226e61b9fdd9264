// The card library's transport against the simulated driver and card: what the
// library sends must be what the driver and the USB controller understand.

#include <gtest/gtest.h>

#include <memory>

#include "cardlib/adapter_usb.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/device_backend.h"
#include "platform/win_errors.h"
#include "simcard/echo_processor.h"
#include "support/simulated_cards_fixture.h"

namespace {

using namespace cardlib;
using simcard::SimCard;
using simcard::SimCardConfig;
using simcard::UsbIdentity;

class TransportTest : public testsupport::SimulatedCardsTest {
 protected:
  TUSBAdapter& Adapter(int32_t card) {
    auto& slot = Library().AdapterTable[static_cast<size_t>(card)];
    if (!slot) slot = std::make_unique<TUSBAdapter>();
    return *slot;
  }
  uint32_t Open(int32_t card) { return Adapter(card).Open(card, DEVICE_KIND_USB); }

  // A card whose processor sends back every word it is given.
  SimCard& PlugEchoCard(const SimCardConfig& config = {}) {
    SimCard& card = Plug(config);
    auto echo = std::make_unique<simcard::EchoProcessor>();
    echo_ = echo.get();
    card.InstallProcessor(std::move(echo));
    return card;
  }

  simcard::EchoProcessor* echo_ = nullptr;
};

TEST_F(TransportTest, OpensAreCountedPerCardAndTheLastCloseReleasesTheDevice) {
  Plug();
  Plug();
  ASSERT_EQ(Open(0), 0u);
  ASSERT_EQ(Open(0), 0u);
  ASSERT_EQ(Open(1), 0u);
  EXPECT_EQ(bus_.OpenHandleCount(), 2u);
  EXPECT_EQ(Adapter(0).FOpenCount, 2);

  Adapter(0).Close();
  EXPECT_TRUE(IsCardOpen(0));
  Adapter(0).Close();
  EXPECT_FALSE(IsCardOpen(0));
  EXPECT_TRUE(IsCardOpen(1));
  EXPECT_EQ(bus_.OpenHandleCount(), 1u);
  EXPECT_EQ(Adapter(0).Close(), 0u);  // nothing left to close

  // Each adapter talks to its own card: the device numbers tell them apart.
  ASSERT_EQ(Open(0), 0u);
  EXPECT_NE(Adapter(0).FDevicePath, Adapter(1).FDevicePath);
}

TEST_F(TransportTest, FindsAFallbackNameAndAnUnprogrammedController) {
  SimCardConfig closedPath;
  closedPath.interfacePathOpens = false;
  closedPath.answersDeviceNumber = false;
  Plug(closedPath);
  SimCardConfig unprogrammed;
  unprogrammed.identity = UsbIdentity::Unprogrammed;
  unprogrammed.answersDeviceNumber = false;
  SimCard& second = Plug(unprogrammed);

  ASSERT_EQ(Open(0), 0u);
  EXPECT_EQ(Adapter(0).FDevicePath, "\\\\.\\RQ4USB-0");
  EXPECT_EQ(Adapter(0).FDeviceKind, DEVICE_KIND_USB);

  // Without device numbers the second card of the family is the second that opens.
  ASSERT_EQ(Open(1), 0u);
  EXPECT_EQ(Adapter(1).FDeviceKind, DEVICE_KIND_UNPROGRAMMED);
  EXPECT_EQ(Adapter(1).FDevicePath, second.InterfacePath());
  EXPECT_EQ(bus_.OpenHandleCount(), 2u);  // every device that did not match was closed again

  EXPECT_EQ(Open(2), NO_DEVICE_HANDLE);
  EXPECT_FALSE(IsCardOpen(2));
}

TEST_F(TransportTest, TheDriverVersionsChooseHowHostRegistersAreReached) {
  SimCardConfig old;
  old.driverBuild = 18;  // 6.2.18
  old.interfaceVersion = 0;
  SimCard& oldCard = PlugEchoCard(old);
  ASSERT_EQ(Open(0), 0u);
  EXPECT_EQ(Adapter(0).FDriverVersion, 0x060212u);
  EXPECT_EQ(Adapter(0).FInterfaceVersion, 0u);
  oldCard.ClearPipe0Packets();
  TriggerIRQ(0, HC_SYSTEM);
  EXPECT_EQ(oldCard.Pipe0Packets(), (std::vector<std::vector<uint8_t>>{{0x02, 0x01, 0xF3}}));
  EXPECT_EQ(echo_->HostCommands(), std::vector<uint8_t>{HC_SYSTEM});

  SimCardConfig newer = old;
  newer.driverBuild = 19;  // 6.2.19 reports interface version 0 and has the register requests all the same
  SimCard& newCard = PlugEchoCard(newer);
  ASSERT_EQ(Open(1), 0u);
  EXPECT_EQ(Adapter(1).FInterfaceVersion, INTERFACE_VERSION_REGISTERS);
  newCard.ClearPipe0Packets();
  TriggerIRQ(1, HC_SYSTEM);
  EXPECT_TRUE(newCard.Pipe0Packets().empty());
  EXPECT_EQ(echo_->HostCommands(), std::vector<uint8_t>{HC_SYSTEM});

  SetHostFlag(1);
  EXPECT_EQ(newCard.HostRegister(HOST_REG_CONTROL) & HOST_FLAG, HOST_FLAG);
  EXPECT_EQ(GetHostFlags(1), 1);
  EXPECT_EQ(ClearHostFlag(1), 0);
  EXPECT_EQ(GetHostFlags(1), 0);
}

TEST_F(TransportTest, TheFirmwareVersionChoosesTheCombinedPacket) {
  SimCardConfig combined;
  combined.firmware = {5, 6, 7};
  SimCard& card = PlugEchoCard(combined);
  ASSERT_EQ(Open(0), 0u);
  EXPECT_EQ(Adapter(0).FFirmwareVersion, 0x050607u);
  EXPECT_TRUE(Adapter(0).FHighSpeed);

  card.ClearPipe0Packets();
  ASSERT_EQ(LockCard(0), 0);
  const uint32_t group = 1;
  uint32_t reply = 0;
  int32_t count = 1;
  EXPECT_EQ(DSP_Command(0, HC_READ_TTL, &group, 1, &reply, 1, count), 0);
  UnlockCard(0);
  EXPECT_EQ(card.Pipe0Packets(), (std::vector<std::vector<uint8_t>>{
                                     {2, 1, 0xEB, 0, 6, 5, 0, 1, 1, 0, 0, 0, 7, 5, 0, 1}}));
  EXPECT_EQ(reply, 1u);  // the echo of the parameter word

  SimCardConfig stepwise;
  stepwise.firmware = {5, 6, 6};
  SimCard& older = PlugEchoCard(stepwise);
  ASSERT_EQ(Open(1), 0u);
  older.ClearPipe0Packets();
  ASSERT_EQ(LockCard(1), 0);
  reply = 0;
  count = 1;
  EXPECT_EQ(DSP_Command(1, HC_READ_TTL, &group, 1, &reply, 1, count), 0);
  UnlockCard(1);
  // The vector goes as a register request; the words as write and read packets.
  EXPECT_EQ(older.Pipe0Packets(),
            (std::vector<std::vector<uint8_t>>{{6, 5, 0, 1, 1, 0, 0, 0}, {7, 5, 0, 1}}));
  EXPECT_EQ(reply, 1u);
}

TEST_F(TransportTest, ALockedCommandIsRefusedWhileAnotherHandleHoldsTheLock) {
  SimCard& card = PlugEchoCard();
  ASSERT_EQ(Open(0), 0u);

  // A second program opens the same card and takes the device lock.
  const platform::DeviceHandle other = platform::OpenDevice(card.InterfacePath());
  ASSERT_TRUE(other.IsValid());
  uint32_t word = LOCK_ACQUIRE;
  uint32_t reply = LOCK_REPLY_PRESET;
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(other, IOCTL_RQ4_DEVICE_LOCK, &word, 4, &reply, 4, returned));
  ASSERT_EQ(reply, 0u);

  card.ClearPipe0Packets();
  const uint32_t words[2] = {242, 5};
  uint32_t in[1] = {0};
  EXPECT_EQ(Adapter(0).LockedProcessCommand(HC_WRITE_REGISTER, -1, words, 2, in, 1), NO_DEVICE_HANDLE);
  EXPECT_EQ(LockCard(0), 1);
  EXPECT_TRUE(card.Pipe0Packets().empty());
  EXPECT_TRUE(IsCardOpen(0));

  // Unlocked commands are refused by the adapter itself.
  EXPECT_EQ(Adapter(0).OS_ProcessCommand(HC_WRITE_REGISTER, -1, words, 2, in, 1), platform::ERROR_INVALID_ACCESS);
  EXPECT_TRUE(card.Pipe0Packets().empty());

  word = LOCK_RELEASE;
  ASSERT_TRUE(platform::DeviceIoControl(other, IOCTL_RQ4_DEVICE_LOCK, &word, 4, &reply, 4, returned));
  EXPECT_EQ(Adapter(0).LockedProcessCommand(HC_WRITE_REGISTER, -1, words, 2, in, 1), 0u);
  EXPECT_EQ(in[0], 242u);  // the echo of the first word
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
  platform::CloseHandle(other);
}

TEST_F(TransportTest, AnUnpluggedCardClosesTheAdapterAndLaterCallsFailCleanly) {
  for (const uint32_t error : {platform::ERROR_GEN_FAILURE, platform::ERROR_DEVICE_NOT_CONNECTED}) {
    SCOPED_TRACE(error);
    SimCard& card = PlugEchoCard();
    const int32_t number = static_cast<int32_t>(card.PlugIndex());
    ASSERT_EQ(Open(number), 0u);
    card.Unplug(error);

    const uint8_t packet[1] = {0xFF};
    EXPECT_EQ(BulkWrite(number, 0, packet, 1), ERR_TRANSFER_FAILED);
    EXPECT_FALSE(IsCardOpen(number));
    EXPECT_EQ(LockCard(number), -1);
    EXPECT_EQ(BulkWrite(number, 0, packet, 1), -1);
    int32_t count = 1;
    uint32_t reply = 0;
    EXPECT_EQ(DSP_Command(number, HC_READ_TTL, nullptr, 0, &reply, 1, count), -1);
    EXPECT_EQ(Adapter(number).WriteWord(1), NO_DEVICE_HANDLE);
    EXPECT_EQ(Open(number), NO_DEVICE_HANDLE);  // gone from the enumeration
  }
  EXPECT_EQ(bus_.OpenHandleCount(), 0u);
}

}  // namespace
