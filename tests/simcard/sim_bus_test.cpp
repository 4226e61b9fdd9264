// The bus: enumeration, interface paths and fallback names, opens, handles,
// unplugging and the bus mutex.

#include <atomic>
#include <cctype>
#include <thread>

#include "platform/last_error.h"
#include "platform/win_errors.h"
#include "sim_fixture.h"
#include "simcard/driver_protocol.h"

// Whether the thread sanitizer watches this build.
#if defined(__SANITIZE_THREAD__)
#define SIMTEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The question to __has_feature stands in an #if of its own, because a preprocessor without it
// could not parse the call even behind a defined() on the same line.
#define SIMTEST_THREAD_SANITIZER 1
#endif
#endif

namespace simtest {
namespace {

using simcard::FailureMode;
using simcard::SimCardConfig;
using simcard::UsbIdentity;

// The interface class at the end of each path. The paths differ in what stands before it: vendor,
// product and serial number.
constexpr const char* CLASS_SUFFIX = "#{36fc9e60-c465-11cf-8056-444553540000}";

// A configuration with a given serial and USB identity; everything else keeps the defaults of
// SimCardConfig.
SimCardConfig Card(const std::string& serial, UsbIdentity identity = UsbIdentity::Card) {
  SimCardConfig config;
  config.serial = serial;
  config.identity = identity;
  return config;
}

class SimBusEnumeration : public SimBusTest {};

TEST_F(SimBusEnumeration, ListsPresentCardsOfTheUsbClassInPluggingOrder) {
  Plug(Card("A1"));
  Plug(Card("B2", UsbIdentity::SecondFamily));
  Plug(Card("C3", UsbIdentity::Unprogrammed));

  const auto paths = platform::PresentDeviceInterfaces(simcard::RQ4_INTERFACE_GUID);
  // The list is optional, so it has to be checked before it is read. No value means that there is
  // no enumeration service at all.
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<std::string>{
                        std::string("\\\\?\\usb#vid_1057&pid_1801#A1") + CLASS_SUFFIX,
                        std::string("\\\\?\\usb#vid_1057&pid_1802#B2") + CLASS_SUFFIX,
                        std::string("\\\\?\\usb#vid_04b4&pid_8613#C3") + CLASS_SUFFIX,
                    }));

  // One changed byte makes it another class. The answer is then an empty list and not a missing
  // one, so a caller can tell "no cards" from "no service".
  platform::Guid other = simcard::RQ4_INTERFACE_GUID;
  other.Data4[7] = 1;
  const auto none = platform::PresentDeviceInterfaces(other);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(SimBusEnumeration, SwitchMakesTheServiceMissing) {
  Plug();
  EXPECT_TRUE(platform::DeviceEnumerationAvailable());
  bus_.SetEnumerationAvailable(false);
  EXPECT_FALSE(platform::DeviceEnumerationAvailable());
  EXPECT_FALSE(platform::PresentDeviceInterfaces(simcard::RQ4_INTERFACE_GUID).has_value());
}

TEST_F(SimBusEnumeration, SerialDefaultsToOneFromThePluggingIndex) {
  const simcard::SimCard& first = Plug();
  const simcard::SimCard& second = Plug();
  EXPECT_NE(first.InterfacePath(), second.InterfacePath());
  // rfind with start position 0 can match nowhere but at the beginning, so this tests the prefix.
  EXPECT_EQ(first.InterfacePath().rfind("\\\\?\\usb#vid_1057&pid_1801#", 0), 0u);
}

class SimBusOpen : public SimBusTest {
 protected:
  // The device number a handle's driver reports: the card's plugging index by default.
  uint32_t DeviceNumber(platform::DeviceHandle handle) {
    // The default device number equals the plugging index, which lets a test see which card a
    // handle really reached.
    const Reply reply = IoWords(handle, simcard::IOCTL_RQ4_GET_PARAMETER, {simcard::PARAM_DEVICE_NUMBER}, 4);
    EXPECT_EQ(reply.error, 0u);
    return reply.Word();
  }
};

TEST_F(SimBusOpen, FallbackNamesCountEachFamilyFromZeroInPluggingOrder) {
  const auto& card0 = Plug(Card("A"));
  const auto& kirvan0 = Plug(Card("B", UsbIdentity::SecondFamily));
  const auto& card1 = Plug(Card("C"));
  const auto& unprogrammed = Plug(Card("D", UsbIdentity::Unprogrammed));
  const auto& kirvan1 = Plug(Card("E", UsbIdentity::SecondFamily));

  // Each family counts for itself: C is third on the bus but the second of its family, so it gets
  // RQ4USB-1. The unprogrammed card has no name and takes no number from the others.
  EXPECT_EQ(card0.FallbackName(), "\\\\.\\RQ4USB-0");
  EXPECT_EQ(kirvan0.FallbackName(), "\\\\.\\KIRVAN-0");
  EXPECT_EQ(card1.FallbackName(), "\\\\.\\RQ4USB-1");
  EXPECT_FALSE(unprogrammed.FallbackName().has_value());
  EXPECT_EQ(kirvan1.FallbackName(), "\\\\.\\KIRVAN-1");

  // Each name reaches its own card; names compare without regard to case.
  const struct {
    const char* name;
    // The place on the bus, not the number in the name: rq4usb-1 has to reach plugging index 2.
    uint32_t plugIndex;
  } cases[] = {{"\\\\.\\RQ4USB-0", 0}, {"\\\\.\\rq4usb-1", 2}, {"\\\\.\\KIRVAN-0", 1}, {"\\\\.\\KIRVAN-1", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::DeviceHandle handle = platform::OpenDevice(c.name);
    ASSERT_TRUE(handle.IsValid());
    EXPECT_EQ(DeviceNumber(handle), c.plugIndex);
  }
  EXPECT_FALSE(platform::OpenDevice("\\\\.\\RQ4USB-2").IsValid());
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(SimBusOpen, InterfacePathOpensWithoutRegardToCase) {
  const auto& card = Plug(Card("ab12"));
  std::string upper = card.InterfacePath();
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(platform::OpenDevice(upper).IsValid());
}

TEST_F(SimBusOpen, CardWhoseInterfacePathDoesNotOpenIsReachedByItsFallbackName) {
  SimCardConfig config = Card("A");
  // The card stays on the bus and keeps its fallback name; just the open by interface path is
  // refused, with the error of a missing file.
  config.interfacePathOpens = false;
  const auto& card = Plug(config);

  EXPECT_FALSE(Open(card).IsValid());
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::OpenDevice("\\\\.\\RQ4USB-0").IsValid());
}

TEST_F(SimBusOpen, OpenFailuresOnDemand) {
  const auto& card = Plug();

  // Once is used up by the first open that fails, so the second open right after it succeeds.
  bus_.FailOpen(card.InterfacePath(), platform::ERROR_ACCESS_DENIED, FailureMode::Once);
  EXPECT_FALSE(Open(card).IsValid());
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Open(card).IsValid());

  // FromNowOn holds for repeated opens until ClearOpenFailures. It is tied to the path and not to
  // the card, so the fallback name still works.
  bus_.FailOpen(card.InterfacePath(), platform::ERROR_SHARING_VIOLATION, FailureMode::FromNowOn);
  EXPECT_FALSE(Open(card).IsValid());
  EXPECT_FALSE(Open(card).IsValid());
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(platform::OpenDevice("\\\\.\\RQ4USB-0").IsValid()) << "only the named path fails";
  bus_.ClearOpenFailures();
  EXPECT_TRUE(Open(card).IsValid());
}

TEST_F(SimBusOpen, SeveralHandlesPerCardEachUntilClosed) {
  const auto& card = Plug();
  const platform::DeviceHandle a = Open(card);
  const platform::DeviceHandle b = Open(card);
  ASSERT_TRUE(a.IsValid());
  ASSERT_TRUE(b.IsValid());
  EXPECT_NE(a, b);
  EXPECT_NE(a.Id(), 6u) << "6 is the library's mark of no device";
  EXPECT_EQ(bus_.OpenHandleCount(), 2u);

  EXPECT_TRUE(platform::CloseHandle(a));
  // A closed handle is refused in the same way as a number that was never handed out, while the
  // second handle to the same card goes on working.
  EXPECT_EQ(IoWords(a, simcard::IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(IoWords(b, simcard::IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, 0u);
  EXPECT_EQ(IoWords(platform::DeviceHandle(0x4711), simcard::IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error,
            platform::ERROR_INVALID_HANDLE);
  bus_.Close(platform::DeviceHandle(0x4711));  // unknown: nothing happens
  EXPECT_EQ(bus_.OpenHandleCount(), 1u);
}

class SimBusUnplug : public SimBusTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SimBusUnplug, HandlesFailWithTheErrorAndTheCardIsGoneUntilReplugged) {
  const uint32_t error = GetParam();
  auto& card = Plug(Card("A"));
  const auto& other = Plug(Card("B"));
  const platform::DeviceHandle handle = Open(card);
  const platform::DeviceHandle otherHandle = Open(other);
  // The control register value and the lock leave traces on the card, so that the checks after the
  // replug can show they are gone.
  ASSERT_EQ(IoWords(handle, simcard::IOCTL_RQ4_WRITE_HOST_REG, {0, 0x10}, 0).error, 0u);
  ASSERT_EQ(LockRequest(handle, simcard::LOCK_ACQUIRE), 0u);

  card.Unplug(error);
  // Quite different requests, one of them the bare code 0x222000, must all fail with the unplug
  // error: the lost device takes precedence over whatever a request would otherwise return.
  for (uint32_t code : {simcard::IOCTL_RQ4_GET_DRIVER_VERSION, simcard::IOCTL_RQ4_DEVICE_LOCK,
                        simcard::IOCTL_RQ4_BULK_WRITE, 0x222000u}) {
    EXPECT_EQ(Io(handle, code, LeBytes(0), 8).error, error) << std::hex << code;
  }
  // The second card shows that unplugging concerns one device: it stays in the list and its handle
  // keeps working.
  EXPECT_EQ(*platform::PresentDeviceInterfaces(simcard::RQ4_INTERFACE_GUID),
            std::vector<std::string>{other.InterfacePath()});
  EXPECT_FALSE(Open(card).IsValid());
  EXPECT_FALSE(platform::OpenDevice("\\\\.\\RQ4USB-0").IsValid());
  EXPECT_EQ(IoWords(otherHandle, simcard::IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, 0u);

  card.Replug();
  EXPECT_EQ(platform::PresentDeviceInterfaces(simcard::RQ4_INTERFACE_GUID)->size(), 2u);
  // The handle keeps the error it got at the unplug, even though its card is present again. A host
  // has to open the card anew.
  EXPECT_EQ(Io(handle, simcard::IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6).error, error) << "an old handle stays dead";
  const platform::DeviceHandle fresh = Open(card);
  ASSERT_TRUE(fresh.IsValid());
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
  EXPECT_EQ(card.HostRegister(simcard::HOST_REG_CONTROL), 0) << "the card was powered up afresh";
  EXPECT_EQ(LockRequest(fresh, simcard::LOCK_ACQUIRE), 0u);
  // A dead handle can still be closed, so its owner can clean up as usual.
  EXPECT_TRUE(platform::CloseHandle(handle));
}

// The error is chosen by whoever unplugs the card, so the whole test runs once for each of the
// two.
INSTANTIATE_TEST_SUITE_P(DeviceLostErrors, SimBusUnplug,
                         ::testing::Values(platform::ERROR_GEN_FAILURE, platform::ERROR_DEVICE_NOT_CONNECTED));

// Threads that happen not to interleave pass this test; only a thread sanitizer
// sees the races of a bus mutex that fails to guard. The lock's rules are
// tested step by step in the driver's tests.
TEST_F(SimBusTest, TwoThreadsOnOneCardAreKeptApartByTheDeviceLock) {
#ifndef SIMTEST_THREAD_SANITIZER
  // The skip returns from the test, so the threads below are compiled in every build but run under
  // the sanitizer alone.
  GTEST_SKIP() << "runs only under the thread sanitizer (-fsanitize=thread)";
#endif
  const auto& card = Plug();
  // The counters are shared by both threads and are atomic, so that they are not data races
  // themselves.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> grants{0};
  auto worker = [&] {
    const platform::DeviceHandle handle = Open(card);
    for (int i = 0; i < 300; ++i) {
      // A refused lock is not waited for; the round is simply skipped. The number of grants
      // therefore varies from run to run, and the test asks for no more than one.
      if (LockRequest(handle, simcard::LOCK_ACQUIRE) != 0) continue;
      ++grants;
      // The result of the increment includes this thread, so a value above 1 means the other
      // thread also holds the lock.
      if (++inside > 1) ++overlaps;
      const Reply reply = Exchange(handle, {0x06, 5, 0, 1, 1, 2, 3, 0, 0x07, 5, 0, 1}, 4);
      EXPECT_EQ(reply.bytes, 4u);
      // The count goes down before the lock is released. The other way round, the next owner could
      // enter while this thread still counts as inside, and a false overlap would be recorded.
      --inside;
      LockRequest(handle, simcard::LOCK_RELEASE);
    }
    platform::CloseHandle(handle);
  };
  std::thread first(worker);
  std::thread second(worker);
  // Both threads have to end before the totals are read and before the card and the counters go
  // out of scope.
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(grants.load(), 0);
  EXPECT_EQ(card.LockOwner(), simcard::LOCK_FREE);
}

}  // namespace
}  // namespace simtest
