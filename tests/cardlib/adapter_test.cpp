// TAdapter against the scripted fake driver: device discovery, the close-on-error
// rule and ForceClose.

#include "cardlib/adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWords;
using testsupport::UsbCardPath;

// The paths differ in just the parts the search looks at: the bus in front, then the vendor and
// product ids. kOtherBus has the ids of a wanted card on another bus, and kOtherUsb the right bus
// with other ids, so each shows that one half of the match is not enough.
const std::string kPciCard = "\\\\?\\pci#ven_1057&dev_1801&subsys_00000000&rev_01#4&1a2b3c#{36fc9e60}";
const std::string kKirvanCard = "\\\\?\\usb#vid_1057&pid_1802#k1#{36fc9e60-c465-11cf-8056-444553540000}";
const std::string kUnprogrammed = "\\\\?\\usb#vid_04b4&pid_8613#5&abc#{36fc9e60-c465-11cf-8056-444553540000}";
const std::string kOtherUsb = "\\\\?\\usb#vid_1234&pid_5678#9&x#{36fc9e60-c465-11cf-8056-444553540000}";
const std::string kOtherBus = "\\\\?\\hid#vid_1057&pid_1801#2&y#{36fc9e60-c465-11cf-8056-444553540000}";
const std::string kUsbFallback0 = "\\\\.\\RQ4USB-0";
const std::string kUsbFallback1 = "\\\\.\\RQ4USB-1";

// Without a byte count of its own the reply stands for a complete one: all four bytes of the
// number, low byte first.
DeviceReply DeviceNumber(uint32_t number) { return DeviceReply{0, LittleEndianWords({number}), std::nullopt}; }
// The request succeeds, but the driver fills only the first bytes of the reply word.
DeviceReply PartOfANumber(std::vector<uint8_t> bytes) {
  // The size has to be read before the vector is moved into the reply. Braced initialisers run
  // from left to right, so bytes.size() in the last place would be taken from the moved-from
  // vector.
  const auto size = static_cast<uint32_t>(bytes.size());
  return DeviceReply{0, std::move(bytes), size};
}
const DeviceReply NO_NUMBER{platform::ERROR_INVALID_FUNCTION, {}, std::nullopt};

// Discovery works on an adapter of its own, outside Library().AdapterTable. The fixture's
// default answers let the device-number request fail (error 1).
class DiscoveryTest : public testsupport::ScriptedCardTest {
 protected:
  platform::DeviceHandle Find(int32_t card, int32_t kind = DEVICE_KIND_USB) {
    // The adapter is created on first use, so a test can put in one of its own before searching.
    // It then stays for later searches, which is why FDevicePath and FDeviceKind carry over from
    // one Find to the next. The handle returned belongs to the caller.
    if (!adapter_) adapter_ = std::make_unique<TUSBAdapter>();
    return adapter_->FindDevice(RQ4_INTERFACE_GUID, card, kind);
  }
  // Every path given to the driver's open, in order.
  std::vector<std::string> Attempts() const { return backend_.OpenAttempts(); }

  std::unique_ptr<TUSBAdapter> adapter_;
};

TEST_F(DiscoveryTest, WithoutEnumerationServiceOrDeviceListNothingIsOpened) {
  backend_.AddInterface(UsbCardPath(0));
  backend_.SetEnumerationAvailable(false);
  adapter_ = std::make_unique<TUSBAdapter>();  // takes the service's state when created
  // Turned on again before the search, so what fails it is the state the adapter took when it was
  // created, not the present one.
  backend_.SetEnumerationAvailable(true);
  EXPECT_FALSE(Find(0).IsValid());
  EXPECT_EQ(adapter_->Open(0, DEVICE_KIND_USB), NO_DEVICE_HANDLE);

  adapter_ = std::make_unique<TUSBAdapter>();
  backend_.SetNoDeviceList(true);
  // Here the service is there but hands out no list, a separate way to fail that must also end
  // before any open.
  EXPECT_FALSE(Find(0).IsValid());

  EXPECT_TRUE(Attempts().empty());
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_FALSE(adapter_->IsOpen());
}

TEST_F(DiscoveryTest, WithoutDeviceNumbersTheNthDeviceThatOpensIsTaken) {
  const std::string broken = "\\\\?\\usb#vid_1057&pid_1801#dead#{36fc9e60-c465-11cf-8056-444553540000}";
  // A device that is listed but cannot be opened must not use up a card number, or card 0 would
  // never be found here.
  backend_.AddInterface(broken, platform::ERROR_SHARING_VIOLATION);
  backend_.AddInterface(UsbCardPath(1));
  backend_.AddInterface(UsbCardPath(2));

  const platform::DeviceHandle first = Find(0);
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(adapter_->FDevicePath, UsbCardPath(1));
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_USB);
  // The broken one is tried under its fallback name too, then skipped uncounted.
  EXPECT_EQ(Attempts(), (std::vector<std::string>{broken, kUsbFallback0, UsbCardPath(1)}));

  // The device-number request goes to the new handle: selector 3, reply preset.
  const auto numberRequests = backend_.RequestsWithCode(IOCTL_RQ4_GET_PARAMETER);
  ASSERT_EQ(numberRequests.size(), 1u);
  EXPECT_EQ(numberRequests[0].handle, first.Id());
  EXPECT_EQ(numberRequests[0].in, LittleEndianWords({PARAM_DEVICE_NUMBER}));
  // The preset keeps a short reply from looking like a card number. If only three zero bytes
  // arrive, the top byte stays 0x55 and the word reads 0x55000000, not 0; the two bytes 1, 0 leave
  // 0x55000001, not 1.
  EXPECT_EQ(numberRequests[0].outOnEntry, LittleEndianWords({0x55000000}));
  EXPECT_TRUE(backend_.ClosedHandles().empty());

  const platform::DeviceHandle second = Find(1);
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(adapter_->FDevicePath, UsbCardPath(2));
  // Card 0's device was opened on the way and closed again.
  ASSERT_EQ(backend_.ClosedHandles().size(), 1u);
  // The first handle is still open because the caller has not closed it. The second search closes
  // just the handle it opened itself on the way.
  EXPECT_EQ(backend_.OpenHandles(), (std::set<uint64_t>{first.Id(), second.Id()}));

  // The two devices that open count as 0 and 1, so there is no card 2. Both were opened to be
  // counted, and the unchanged set of open handles shows that a search without a result closes
  // them again.
  EXPECT_FALSE(Find(2).IsValid());
  EXPECT_EQ(backend_.OpenHandles(), (std::set<uint64_t>{first.Id(), second.Id()}));
}

TEST_F(DiscoveryTest, ADeviceThatReportsItsNumberIsMatchedByItAndNotCounted) {
  struct Case {
    const char* name;
    std::vector<DeviceReply> numbers;  // the driver's answer to the number request, per device
    int32_t card;
    int found;  // index of the device taken, -1 none
  };
  // An example with both rules: for card 1 and the answers none, 7, none, the first device counts
  // as 0, the second is passed over because 7 is not 1 and an answer excludes it from the count,
  // and the third counts as 1 and is taken.
  const Case cases[] = {
      {"numbers reversed", {DeviceNumber(1), DeviceNumber(0)}, 0, 1},
      {"numbers reversed, card 1", {DeviceNumber(1), DeviceNumber(0)}, 1, 0},
      {"an answered device does not count", {DeviceNumber(5), NO_NUMBER}, 0, 1},
      {"no number matches", {DeviceNumber(4), DeviceNumber(5)}, 1, -1},
      {"count only over unanswered devices", {NO_NUMBER, DeviceNumber(7), NO_NUMBER}, 1, 2},
      // A reply that came short still answered: it matches no card and is not counted.
      {"no bytes of a number", {PartOfANumber({}), NO_NUMBER}, 0, 1},
      {"part of the number 0", {PartOfANumber({0, 0, 0}), NO_NUMBER}, 0, 1},
      {"part of the number 1", {NO_NUMBER, PartOfANumber({1, 0}), NO_NUMBER}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own backend, so no interface or unused answer reaches the next one. The
    // adapter is declared last and therefore destroyed first, while the backend is still in place.
    platform::ScriptedDeviceBackend backend;
    platform::ScopedDeviceBackend scoped(backend);
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      backend.AddInterface(UsbCardPath(static_cast<int>(i)));
      // Answers are handed out in the order of the requests. Since devices are opened and asked in
      // listing order, the i-th answer belongs to the i-th device.
      backend.Queue(IOCTL_RQ4_GET_PARAMETER, c.numbers[i]);
    }
    TUSBAdapter adapter;
    const platform::DeviceHandle handle = adapter.FindDevice(RQ4_INTERFACE_GUID, c.card, DEVICE_KIND_USB);
    EXPECT_EQ(handle.IsValid(), c.found >= 0);
    if (c.found >= 0) {
      EXPECT_EQ(adapter.FDevicePath, UsbCardPath(c.found));
      // Only the handle of the device taken may remain; those opened and rejected before it have
      // to be closed.
      EXPECT_EQ(backend.OpenHandles(), (std::set<uint64_t>{handle.Id()}));
    } else {
      EXPECT_TRUE(backend.OpenHandles().empty());
    }
  }
}

TEST_F(DiscoveryTest, OnlyTheWantedBusAndFamilyAreTaken) {
  const std::string secondPci = "\\\\?\\pci#ven_1057&dev_1801&subsys_00000000&rev_01#4&9f#{36fc9e60}";
  backend_.AddInterface(kPciCard);
  backend_.AddInterface(kKirvanCard);
  backend_.AddInterface(UsbCardPath(0));
  backend_.AddInterface(secondPci);

  // Kind 2 passes over the PCI cards and the second family.
  const platform::DeviceHandle usb = Find(0, DEVICE_KIND_USB);
  ASSERT_TRUE(usb.IsValid());
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_USB);
  EXPECT_EQ(adapter_->FDevicePath, UsbCardPath(0));
  EXPECT_EQ(Attempts(), (std::vector<std::string>{UsbCardPath(0)}));
  platform::CloseHandle(usb);

  // Kind 1 counts the PCI cards in order, without asking them for a number;
  // the USB paths between them are not opened.
  backend_.ClearRequests();
  const platform::DeviceHandle pci = Find(1, DEVICE_KIND_PCI);
  ASSERT_TRUE(pci.IsValid());
  EXPECT_EQ(adapter_->FDevicePath, secondPci);
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_PCI);
  EXPECT_TRUE(backend_.RequestsWithCode(IOCTL_RQ4_GET_PARAMETER).empty());
  // The list starts with the USB path because ClearRequests empties the requests but not the open
  // attempts. The two PCI paths are from this search: the first counts as 0 and is closed, the
  // second is card 1.
  EXPECT_EQ(Attempts(), (std::vector<std::string>{UsbCardPath(0), kPciCard, secondPci}));
  platform::CloseHandle(pci);

  const platform::DeviceHandle kirvan = Find(0, DEVICE_KIND_KIRVAN);
  ASSERT_TRUE(kirvan.IsValid());
  EXPECT_EQ(adapter_->FDevicePath, kKirvanCard);
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_KIRVAN);
}

TEST_F(DiscoveryTest, AnUnprogrammedControllerIsTakenAndCountedWithTheCards) {
  backend_.AddInterface(kUnprogrammed);
  backend_.AddInterface(UsbCardPath(0));

  ASSERT_TRUE(Find(0).IsValid());
  EXPECT_EQ(adapter_->FDevicePath, kUnprogrammed);
  // FDeviceKind tells what was found, not what was asked for: the search was for DEVICE_KIND_USB.
  // A caller has to look at it to learn that the controller is unprogrammed.
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_UNPROGRAMMED);

  ASSERT_TRUE(Find(1).IsValid());
  EXPECT_EQ(adapter_->FDevicePath, UsbCardPath(0));
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_USB);

  // The second family takes it too; the PCI kind does not.
  EXPECT_TRUE(Find(0, DEVICE_KIND_KIRVAN).IsValid());
  EXPECT_EQ(adapter_->FDeviceKind, DEVICE_KIND_UNPROGRAMMED);
  // Set to a value that no search stores, to show that one without a match does not write the
  // field.
  adapter_->FDeviceKind = 0;
  EXPECT_FALSE(Find(0, DEVICE_KIND_PCI).IsValid());
  EXPECT_EQ(adapter_->FDeviceKind, 0);
}

TEST_F(DiscoveryTest, AnInterfacePathThatDoesNotOpenIsTriedUnderItsNumberedName) {
  const std::string first = UsbCardPath(0);
  const std::string second = UsbCardPath(1);
  backend_.AddInterface(first);
  backend_.AddInterface(second, platform::ERROR_FILE_NOT_FOUND);
  // The numbered name opens although the interface path does not, and the path stored must be the
  // one that worked.
  backend_.AddOpenableName(kUsbFallback1);

  // Card 1: the first card counts 0, so the second one's fallback is number 1.
  ASSERT_TRUE(Find(1).IsValid());
  EXPECT_EQ(adapter_->FDevicePath, kUsbFallback1);
  EXPECT_EQ(Attempts(), (std::vector<std::string>{first, second, kUsbFallback1}));
}

TEST_F(DiscoveryTest, NoFallbackNameForUnprogrammedControllersOrPciCards) {
  backend_.AddInterface(kUnprogrammed, platform::ERROR_FILE_NOT_FOUND);
  backend_.AddInterface(kPciCard, platform::ERROR_FILE_NOT_FOUND);
  // The fallback would open if it were tried, so an attempt under it would make the search succeed
  // and the test fail.
  backend_.AddOpenableName(kUsbFallback0);
  EXPECT_FALSE(Find(0).IsValid());
  EXPECT_FALSE(Find(0, DEVICE_KIND_PCI).IsValid());
  EXPECT_EQ(Attempts(), (std::vector<std::string>{kUnprogrammed, kPciCard}));
}

TEST_F(DiscoveryTest, PathsThatMatchNoPatternLeaveTheDevicePathAlone) {
  const std::string longPath = "\\\\?\\usb#vid_1057&pid_1801#" + std::string(300, 'a');
  // The USB ids on the PCI bus: bus and ids have to match as a pair.
  const std::string pciWithUsbIds = "\\\\?\\pci#vid_04b4&pid_8613#1";
  backend_.AddInterface(UsbCardPath(0));
  backend_.AddInterface(kOtherUsb);
  backend_.AddInterface(kOtherBus);
  backend_.AddInterface(pciWithUsbIds);
  backend_.AddInterface(longPath);

  // Card 1 is none of them: the last path classified is card 0's. A path too
  // long for FDevicePath is passed over, not opened under a shortened name.
  EXPECT_FALSE(Find(1).IsValid());
  // FDevicePath is written when a path matches, before it is known whether the device is the card
  // wanted. After a failed search it can therefore name a device whose handle is already closed.
  EXPECT_EQ(adapter_->FDevicePath, UsbCardPath(0));
  EXPECT_EQ(Attempts(), (std::vector<std::string>{UsbCardPath(0)}));
}

TEST_F(DiscoveryTest, APathOfExactlyTheLongestLengthIsStillTaken) {
  const std::string head = "\\\\?\\usb#vid_1057&pid_1801#";
  // Pads the path to exactly MAX_DEVICE_PATH characters, the longest still accepted. A comparison
  // that excluded the limit itself would pass over this card.
  const std::string path = head + std::string(MAX_DEVICE_PATH - head.size(), 'b');
  backend_.AddInterface(path);
  ASSERT_TRUE(Find(0).IsValid());
  EXPECT_EQ(adapter_->FDevicePath, path);
}

// ---------------------------------------------------------------------------
// Requests, the close-on-error rule and ForceClose

class AdapterRequestTest : public testsupport::ScriptedCardTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenScriptedCard(0), 0u);
    // Borrowed from the library's table, which keeps ownership. The handle is copied because
    // closing resets FHandle, and the tests still need its id to ask the backend whether it was
    // closed.
    adapter_ = Library().AdapterTable[0].get();
    handle_ = adapter_->FHandle;
  }
  bool StatusRequest() {
    uint32_t status = 0;
    uint32_t returned = 0;
    return adapter_->IoControl(IOCTL_RQ4_EP6_FIFO_STATUS, nullptr, 0, &status, sizeof status, returned);
  }

  TUSBAdapter* adapter_ = nullptr;
  platform::DeviceHandle handle_;
};

TEST_F(AdapterRequestTest, IoControlPassesItsBuffersAndTheDriversReply) {
  const uint32_t in = 0x01020304;
  uint32_t out = 0xCCCCCCCC;
  uint32_t returned = 0;
  // The driver claims 3 bytes although the reply holds 4. That shows the count is passed on from
  // the driver and not worked out from the buffer size.
  backend_.Queue(IOCTL_RQ4_GET_PARAMETER, DeviceReply{0, LittleEndianWords({0x11223344}), 3u});
  ASSERT_TRUE(adapter_->IoControl(IOCTL_RQ4_GET_PARAMETER, &in, sizeof in, &out, sizeof out, returned));
  EXPECT_EQ(out, 0x11223344u);
  EXPECT_EQ(returned, 3u);
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].handle, handle_.Id());
  EXPECT_EQ(requests[0].in, LittleEndianWords({0x01020304}));
  // The output buffer reaches the driver with the caller's contents. The preset used by the
  // device-number request depends on this.
  EXPECT_EQ(requests[0].outOnEntry, LittleEndianWords({0xCCCCCCCC}));
}

TEST_F(AdapterRequestTest, TransientErrorsKeepTheDeviceAndOthersCloseIt) {
  struct Case {
    uint32_t error;
    bool keeps;
  };
  const Case cases[] = {{platform::ERROR_INVALID_PARAMETER, true}, {platform::ERROR_BUSY_DRIVE, true},
                        {platform::ERROR_BUSY, true},              {platform::ERROR_GEN_FAILURE, false},
                        {platform::ERROR_INVALID_FUNCTION, false}, {platform::ERROR_DEVICE_NOT_CONNECTED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (!adapter_->IsOpen()) {
      // The previous row may have closed the device. Opening it again gives a new handle, so the
      // copy has to be renewed or the check of open handles below would look for the old one.
      ASSERT_EQ(adapter_->Open(0, DEVICE_KIND_USB), 0u);
      handle_ = adapter_->FHandle;
    }
    backend_.ClearRequests();
    backend_.QueueFailure(IOCTL_RQ4_EP6_FIFO_STATUS, c.error);
    EXPECT_FALSE(StatusRequest());
    // Closing the device must not overwrite the error of the failed request, as the caller reads
    // it only after IoControl has returned.
    EXPECT_EQ(platform::GetLastError(), c.error);
    EXPECT_EQ(IsCardOpen(0), c.keeps);
    EXPECT_EQ(backend_.OpenHandles().count(handle_.Id()), c.keeps ? 1u : 0u);
    if (!c.keeps) {
      // Reset: no handle, no count, no versions.
      EXPECT_FALSE(adapter_->FHandle.IsValid());
      EXPECT_EQ(adapter_->FOpenCount, 0);
      EXPECT_EQ(adapter_->FDriverVersion, 0u);
      EXPECT_EQ(adapter_->FInterfaceVersion, 0u);
      // The next request does not reach the driver.
      EXPECT_FALSE(StatusRequest());
      // Still the one failed request since ClearRequests: with no handle, IoControl fails by
      // itself and sends nothing.
      EXPECT_EQ(backend_.Requests().size(), 1u);
    } else {
      EXPECT_TRUE(StatusRequest());
    }
  }
}

TEST_F(AdapterRequestTest, ForceCloseClosesAtOnceWhateverTheCount) {
  ASSERT_EQ(adapter_->Open(0, DEVICE_KIND_USB), 0u);
  ASSERT_EQ(adapter_->Open(0, DEVICE_KIND_USB), 0u);
  // One open from SetUp and two from here. Repeated opens only raise the count and share a single
  // handle, so one close of that handle has to be enough.
  ASSERT_EQ(adapter_->FOpenCount, 3);

  EXPECT_EQ(adapter_->ForceClose(), 0);
  EXPECT_FALSE(IsCardOpen(0));
  EXPECT_EQ(adapter_->FOpenCount, 0);
  EXPECT_EQ(backend_.ClosedHandles(), (std::vector<uint64_t>{handle_.Id()}));

  // On a closed adapter: nothing.
  EXPECT_EQ(adapter_->ForceClose(), 0);
  // A close at count 0 succeeds and does nothing: the handle is not closed a second time, as the
  // unchanged number of closed handles shows.
  EXPECT_EQ(adapter_->Close(), 0u);
  EXPECT_EQ(backend_.ClosedHandles().size(), 1u);
  EXPECT_TRUE(backend_.Requests().empty());
}

}  // namespace
