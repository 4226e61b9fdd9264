/*
 * Turns backend calls that return an error number into Windows-style calls that return false or an
 * invalid handle and leave the number in the thread's last error. The backend is looked up in the
 * slot at each call, so a handle has to be used and closed while the backend that opened it is
 * still installed.
 */
#include "platform/device_backend.h"

#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace platform {

namespace {
ServiceSlot<DeviceBackend>& Slot() {
  static NoDeviceBackend none;
  static ServiceSlot<DeviceBackend> slot(none);
  return slot;
}
}  // namespace

uint32_t NoDeviceBackend::Open(const std::string&, DeviceHandle&) { return ERROR_FILE_NOT_FOUND; }

uint32_t NoDeviceBackend::IoControl(DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                                    uint32_t& bytesReturned) {
  bytesReturned = 0;
  return ERROR_INVALID_HANDLE;
}

DeviceBackend& CurrentDeviceBackend() { return Slot().Get(); }

DeviceBackend* InstallDeviceBackend(DeviceBackend* backend) { return Slot().Set(backend); }

bool DeviceEnumerationAvailable() { return CurrentDeviceBackend().EnumerationAvailable(); }

std::optional<std::vector<std::string>> PresentDeviceInterfaces(const Guid& interfaceClass) {
  return CurrentDeviceBackend().PresentInterfacePaths(interfaceClass);
}

DeviceHandle OpenDevice(const std::string& path) {
  DeviceHandle handle;
  const uint32_t error = CurrentDeviceBackend().Open(path, handle);
  // Success needs both a zero code and a valid handle; zero without a handle is reported as
  // ERROR_INVALID_HANDLE.
  if (error != ERROR_SUCCESS || !handle.IsValid()) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE);
    return DeviceHandle();
  }
  return handle;
}

bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesReturned) {
  // Refused before the backend is asked, so bytesReturned keeps the caller's value on this path.
  if (!handle.IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const uint32_t error =
      CurrentDeviceBackend().IoControl(handle, code, in, inSize, out, outSize, bytesReturned);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool CloseHandle(DeviceHandle handle) {
  if (!handle.IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The handle was passed by value: the caller's copy still answers IsValid after closing.
  CurrentDeviceBackend().Close(handle);
  return true;
}

}  // namespace platform
