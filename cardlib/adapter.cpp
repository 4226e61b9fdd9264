#include "cardlib/adapter.h"

#include <optional>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool HasProgrammedId(const std::string& path) {
  return Contains(path, "vid_1057&pid_1801") || Contains(path, "ven_1057&dev_1801");
}

bool HasKirvanId(const std::string& path) {
  return Contains(path, "vid_1057&pid_1802") || Contains(path, "ven_1057&dev_1802");
}

bool HasUnprogrammedId(const std::string& path) {
  return Contains(path, "vid_04b4&pid_8613") || Contains(path, "ven_04b4&dev_8613") ||
         Contains(path, "vid_0547&pid_2131") || Contains(path, "ven_0547&dev_2131");
}

// Asks a device that was opened a moment ago for its number; nullopt when the
// driver does not answer the request. It goes to the driver directly: the
// adapter does not own this handle yet. The reply word is pre-set, so a reply
// the driver leaves unfilled, or fills only in part, keeps the preset's high
// byte and is the number of no card.
std::optional<uint32_t> QueryDeviceNumber(platform::DeviceHandle handle) {
  const uint32_t selector = PARAM_DEVICE_NUMBER;
  uint32_t number = 0x55000000u;
  uint32_t returned = 0;
  if (!platform::DeviceIoControl(handle, IOCTL_RQ4_GET_PARAMETER, &selector, sizeof selector, &number,
                                 sizeof number, returned)) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

TAdapter::TAdapter() : FSetupApiAvailable(platform::DeviceEnumerationAvailable()) {}

platform::DeviceHandle TAdapter::FindDevice(const platform::Guid& Guid, int32_t CardNumber, int32_t Kind) {
  if (!FSetupApiAvailable) return {};
  const std::optional<std::vector<std::string>> paths = platform::PresentDeviceInterfaces(Guid);
  if (!paths) return {};

  int32_t count = 0;
  for (std::string path : *paths) {
    // A path that FDevicePath could not hold is passed over: cutting it short
    // could open some other device.
    if (path.size() > MAX_DEVICE_PATH) continue;

    int32_t wanted = 0;
    if (Contains(path, "\\?\\pci#")) {
      if (HasProgrammedId(path)) {
        FDevicePath = path;
        if (Kind == DEVICE_KIND_PCI) wanted = DEVICE_KIND_PCI;
      }
    } else if (Contains(path, "\\?\\usb#")) {
      if (HasProgrammedId(path)) {
        FDevicePath = path;
        if (Kind == DEVICE_KIND_USB) wanted = DEVICE_KIND_USB;
      } else if (HasKirvanId(path)) {
        FDevicePath = path;
        if (Kind == DEVICE_KIND_KIRVAN) wanted = DEVICE_KIND_KIRVAN;
      } else if (HasUnprogrammedId(path)) {
        FDevicePath = path;
        if (Kind == DEVICE_KIND_USB || Kind == DEVICE_KIND_KIRVAN) wanted = DEVICE_KIND_UNPROGRAMMED;
      }
    }
    if (wanted == 0) continue;

    platform::DeviceHandle handle = platform::OpenDevice(FDevicePath);
    if (!handle.IsValid() && (wanted == DEVICE_KIND_USB || wanted == DEVICE_KIND_KIRVAN) &&
        Contains(path, "\\usb#")) {
      // Older drivers also publish their devices under numbered names.
      path = (wanted == DEVICE_KIND_USB ? "\\\\.\\RQ4USB-" : "\\\\.\\KIRVAN-") + std::to_string(count);
      FDevicePath = path;
      handle = platform::OpenDevice(FDevicePath);
    }
    if (!handle.IsValid()) continue;

    // A USB device whose driver answers the number request is matched by the
    // number and never counted; any other is the n-th that opened.
    const std::optional<uint32_t> number =
        wanted == DEVICE_KIND_PCI ? std::nullopt : QueryDeviceNumber(handle);
    bool found = false;
    if (number) {
      found = *number == static_cast<uint32_t>(CardNumber);
    } else {
      found = count == CardNumber;
      if (!found) ++count;
    }

    if (found) {
      FDeviceKind = wanted;
      return handle;
    }
    platform::CloseHandle(handle);
  }
  return {};
}

bool TAdapter::IoControl(uint32_t Code, const void* InBuf, uint32_t InSize, void* OutBuf, uint32_t OutSize,
                         uint32_t& BytesReturned) {
  if (!IsOpen()) return false;
  if (platform::DeviceIoControl(FHandle, Code, InBuf, InSize, OutBuf, OutSize, BytesReturned)) return true;
  if (!KeepsDevice(platform::GetLastError())) BeforeErrorClose(Code, InBuf, InSize);
  CheckIoError();
  return false;
}

bool TAdapter::KeepsDevice(uint32_t Error) {
  switch (Error) {
    case platform::ERROR_INVALID_PARAMETER:
    case platform::ERROR_BUSY_DRIVE:
    case platform::ERROR_BUSY:
      return true;  // transient: the device is still there
    default:
      return false;
  }
}

void TAdapter::CheckIoError() {
  if (!KeepsDevice(platform::GetLastError())) ForceClose();
}

int32_t TAdapter::ForceClose() {
  if (FHandle.IsValid() && FOpenCount > 0) {
    platform::CloseHandle(FHandle);
    Reset();
  }
  return 0;
}

bool TAdapter::IsOpen() const { return FHandle.IsValid() && FOpenCount >= 1; }

}  // namespace cardlib
