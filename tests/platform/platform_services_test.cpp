#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device_backend.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/registry.h"
#include "fakes/scripted_device_backend.h"
#include "platform/win_errors.h"

#include <thread>

namespace {

using namespace platform;

TEST(VirtualClock, SleepAdvancesTimeAtOnce) {
  VirtualClock clock;
  ScopedClock installed(clock);
  int64_t frequency = 0;
  int64_t before = 0;
  int64_t after = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(frequency));
  QueryPerformanceCounter(before);
  Sleep(1000);
  QueryPerformanceCounter(after);
  // 1000 ms is one second, so the counter must move by exactly its own frequency, with no
  // tolerance for real time passing.
  EXPECT_EQ(after - before, frequency);
  // These two are absolute readings, so they also require a new virtual clock to start at zero.
  EXPECT_EQ(GetTickCount(), 1000u);
  EXPECT_EQ(MonotonicNanoseconds(), 1'000'000'000);
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(31);
  // The 99 is a value neither thread sets as its error, so reading 0 afterwards proves that the
  // other thread ran and began with no error of its own.
  uint32_t seenByOtherThread = 99;
  std::thread other([&] {
    seenByOtherThread = GetLastError();
    SetLastError(1167);
  });
  other.join();
  EXPECT_EQ(seenByOtherThread, 0u);
  EXPECT_EQ(GetLastError(), 31u);
}

TEST(DebugOutput, CapturedLinesComeInOrder) {
  CapturedDebugOutput captured;
  ScopedDebugOutput installed(captured);
  OutputDebugStringA("[USB] first");
  OutputDebugStringA("second");
  EXPECT_EQ(captured.Lines(), (std::vector<std::string>{"[USB] first", "second"}));
}

TEST(DeviceCalls, FailuresSetTheLastError) {
  ScriptedDeviceBackend backend;
  ScopedDeviceBackend installed(backend);
  backend.AddInterface("\\\\?\\usb#a", ERROR_ACCESS_DENIED);
  backend.FailAlways(0x222130, ERROR_GEN_FAILURE);
  backend.AddOpenableName("\\\\.\\RQ4USB-0");

  // Clearing the error first makes sure that the code checked below comes from this open and not
  // from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(OpenDevice("\\\\?\\usb#a").IsValid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  const DeviceHandle handle = OpenDevice("\\\\.\\RQ4USB-0");
  ASSERT_TRUE(handle.IsValid());
  uint32_t reply = 0;
  uint32_t returned = 0;
  EXPECT_FALSE(DeviceIoControl(handle, 0x222130, &reply, 4, &reply, 4, returned));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

  // The standing failure for this code would give ERROR_GEN_FAILURE, so ERROR_INVALID_HANDLE shows
  // that a default handle is refused before the script answers.
  EXPECT_FALSE(DeviceIoControl(DeviceHandle(), 0x222130, nullptr, 0, nullptr, 0, returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(handle));
  // One entry is expected: the denied open produced no handle, so there was nothing else to close.
  EXPECT_EQ(backend.ClosedHandles(), std::vector<uint64_t>{handle.Id()});
}

TEST(ScriptedBackend, RecordsTheOutBufferAsHandedOverAndAnswersInOrder) {
  ScriptedDeviceBackend backend;
  ScopedDeviceBackend installed(backend);
  backend.AddOpenableName("dev");
  // Replies queued for one code are served in order: first these five bytes, then the failure.
  backend.Queue(7, DeviceReply{0, {1, 2, 3, 4, 5}, std::nullopt});
  backend.QueueFailure(7, ERROR_BUSY);
  const DeviceHandle handle = OpenDevice("dev");

  uint8_t out[4] = {9, 9, 9, 9};
  uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(handle, 7, nullptr, 0, out, 4, returned));
  EXPECT_EQ(returned, 4u);  // a reply longer than the buffer is cut to it
  EXPECT_EQ(out[3], 4);
  EXPECT_FALSE(DeviceIoControl(handle, 7, nullptr, 0, out, 4, returned));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);

  const auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].outOnEntry, (std::vector<uint8_t>{9, 9, 9, 9}));
  // The second request sees what the first reply left in the buffer, because the caller reused it
  // without resetting it.
  EXPECT_EQ(requests[1].outOnEntry, (std::vector<uint8_t>{1, 2, 3, 4}));
}

class IniRegistryTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // registry reads it.
    std::ofstream(path_) << text;
  }
  // Must stay declared above path_, whose initializer calls Folder(); members are initialized in
  // declaration order.
  TemporaryModuleFolder folder_;
  std::string path_ = folder_.Folder() + "registry.ini";
};

TEST_F(IniRegistryTest, KeysAndNamesCompareWithoutCaseAndNumbersParse) {
  // The first section carries the HKEY_LOCAL_MACHINE prefix and mixed case, yet is looked up below
  // without the prefix and in lower case. The dword value is hexadecimal, so 00000100 reads as
  // 256.
  Write(
      "; settings\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Wendrasil\\RQ4USB]\n"
      "OverrideFX2Frequency = 5000\n"
      "ForcePacketSize0=dword:00000100\n"
      "Negative=-7\n"
      "Broken=12ab\n"
      "[Software\\Wendrasil\\RQ4PCI]\n"
      "UserLogo=\"/tmp/logo.bmp\"\n");
  IniFileRegistry registry(path_);
  ScopedRegistry installed(registry);
  const std::string usb = "software\\wendrasil\\rq4usb";
  EXPECT_EQ(ReadRegistryInteger(usb, "overridefx2frequency"), 5000);
  EXPECT_EQ(ReadRegistryInteger(usb, "ForcePacketSize0"), 256);
  EXPECT_EQ(ReadRegistryInteger(usb, "Negative"), -7);
  // A number with trailing letters gives no value at all, rather than the leading 12.
  EXPECT_EQ(ReadRegistryInteger(usb, "Broken"), std::nullopt);
  EXPECT_EQ(ReadRegistryInteger(usb, "Missing"), std::nullopt);
  // The quotes around the path in the file are not part of the value.
  EXPECT_EQ(ReadRegistryString("Software\\Wendrasil\\RQ4PCI", "UserLogo"), "/tmp/logo.bmp");
  // The name exists only under the other key, so a lookup must not cross sections.
  EXPECT_EQ(ReadRegistryString("Software\\Wendrasil\\RQ4PCI", "OverrideFX2Frequency"), std::nullopt);
}

TEST_F(IniRegistryTest, AMissingFileHoldsNoValues) {
  // Neither building the registry on an absent file nor reading from it is an error; the value is
  // simply not there.
  IniFileRegistry registry(folder_.Folder() + "absent.ini");
  EXPECT_EQ(registry.ReadValue("Software\\Wendrasil\\RQ4USB", "UseSWADTeil"), std::nullopt);
}

TEST(Files, ModuleFolderEndsInSlash) {
  TemporaryModuleFolder folder;
  ScopedFiles installed(folder);
  EXPECT_EQ(ModuleFolder(), folder.Folder());
  // File names are appended with no separator, so the folder string has to bring its own slash.
  // Three characters and no newline make the size 3.
  std::ofstream(folder.Folder() + "RQ4USB.WPCI") << "abc";
  EXPECT_TRUE(FileExists(folder.Folder() + "RQ4USB.WPCI"));
  EXPECT_EQ(FileSize(folder.Folder() + "RQ4USB.WPCI"), 3u);
  EXPECT_FALSE(FileExists(folder.Folder() + "RQ4KRNL.WPCI"));
}

}  // namespace
