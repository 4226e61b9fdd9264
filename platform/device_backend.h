#pragma once
// Device access in place of SetupAPI, CreateFile, DeviceIoControl and CloseHandle.
// A backend lists the present device interfaces of a class, opens an interface
// path (read and write, no sharing), answers one synchronous I/O control request
// and closes. The program's backend is the simulated cards; tests use a scripted
// fake or the simulated cards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_slot.h"

namespace platform {

struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A device handle with an explicit invalid state (the default).
class DeviceHandle {
 public:
  constexpr DeviceHandle() = default;
  constexpr explicit DeviceHandle(uint64_t id) : id_(id) {}
  constexpr bool IsValid() const { return id_ != 0; }
  constexpr uint64_t Id() const { return id_; }
  friend constexpr bool operator==(DeviceHandle, DeviceHandle) = default;

 private:
  uint64_t id_ = 0;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // False stands for a missing device-enumeration service (no SETUPAPI.DLL).
  virtual bool EnumerationAvailable() = 0;
  // The paths of the present interfaces of a class, in enumeration order;
  // nullopt when no device list can be had.
  virtual std::optional<std::vector<std::string>> PresentInterfacePaths(const Guid& interfaceClass) = 0;
  // 0 and a valid handle, or a Windows error number.
  virtual uint32_t Open(const std::string& path, DeviceHandle& handle) = 0;
  // One synchronous request: 0 or a Windows error number. `bytesReturned` is the
  // driver's count of bytes placed in `out`.
  virtual uint32_t IoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                             void* out, uint32_t outSize, uint32_t& bytesReturned) = 0;
  virtual void Close(DeviceHandle handle) = 0;
};

// A backend without devices and without an enumeration service: the state of a
// machine with neither the driver nor a card. Installed until the program or a
// test installs a real one.
class NoDeviceBackend final : public DeviceBackend {
 public:
  bool EnumerationAvailable() override { return false; }
  std::optional<std::vector<std::string>> PresentInterfacePaths(const Guid&) override { return std::nullopt; }
  uint32_t Open(const std::string&, DeviceHandle&) override;
  uint32_t IoControl(DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t&) override;
  void Close(DeviceHandle) override {}
};

DeviceBackend& CurrentDeviceBackend();
DeviceBackend* InstallDeviceBackend(DeviceBackend* backend);
using ScopedDeviceBackend = ScopedInstall<DeviceBackend, InstallDeviceBackend>;

// The Windows-shaped calls on the current backend. Each failing call sets the
// thread's last error (platform/last_error.h).
bool DeviceEnumerationAvailable();
std::optional<std::vector<std::string>> PresentDeviceInterfaces(const Guid& interfaceClass);
DeviceHandle OpenDevice(const std::string& path);  // invalid handle on failure
bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesReturned);
bool CloseHandle(DeviceHandle handle);

}  // namespace platform
