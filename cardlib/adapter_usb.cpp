#include "cardlib/adapter_usb.h"

#include <cstdint>
#include <cstring>

#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace cardlib {

TUSBAdapter::TUSBAdapter() {
  FInterfaceGuid = RQ4_INTERFACE_GUID;
  Reset();
}

TUSBAdapter::~TUSBAdapter() { ForceClose(); }

void TUSBAdapter::BeforeErrorClose(uint32_t Code, const void* InBuf, uint32_t InSize) {
  uint32_t pipe = UINT32_MAX;  // the pipe requests carry their pipe number as the in buffer
  if (InBuf != nullptr && InSize >= sizeof pipe) std::memcpy(&pipe, InBuf, sizeof pipe);
  const bool onReplyPath = (Code == IOCTL_RQ4_BULK_READ && pipe == static_cast<uint32_t>(PIPE_REPLY)) ||
                           (Code == IOCTL_RQ4_BULK_WRITE && pipe == static_cast<uint32_t>(PIPE_COMMAND)) ||
                           Code == IOCTL_RQ4_EXCHANGE;
  if (!onReplyPath) return;
  // Straight to the driver: the device is closed next whatever this gives.
  const uint32_t error = platform::GetLastError();
  const uint32_t reply = PIPE_REPLY;
  uint32_t returned = 0;
  platform::DeviceIoControl(FHandle, IOCTL_RQ4_ABORT_PIPE, &reply, sizeof reply, nullptr, 0, returned);
  platform::SetLastError(error);
}

void TUSBAdapter::Reset() {
  FHandle = platform::DeviceHandle();
  FOpenCount = 0;
  FHighSpeed = false;
  FFeatureFlag = false;
  FDriverVersion = 0;
  FDriverVersionCopy = 0;
  FInterfaceVersion = 0;
  FFirmwareVersion = 0;
  FFirmwareFamily = 1;
  FCardNumber = 0;
  FSpareFlag = false;
  FSpareBytes.fill(0);
  FLockDepth = 0;  // the driver's lock went with the handle
}

uint32_t TUSBAdapter::Open(int32_t CardNumber, int32_t Kind) {
  if (IsOpen()) {
    ++FOpenCount;
    return 0;
  }
  FOpenCount = 0;
  FHandle = FindDevice(FInterfaceGuid, CardNumber, Kind);
  if (!FHandle.IsValid()) return NO_DEVICE_HANDLE;
  FCardNumber = CardNumber;
  FOpenCount = 1;
  DiscardReplies();
  ReadDeviceInfo();
  // A probe that failed hard has closed the device again: then nothing is open.
  return IsOpen() ? 0 : NO_DEVICE_HANDLE;
}

uint32_t TUSBAdapter::Close() {
  if (!FHandle.IsValid() || FOpenCount <= 0) return 0;
  if (--FOpenCount > 0) return 0;
  platform::CloseHandle(FHandle);
  Reset();
  return 0;
}

void TUSBAdapter::ReadDeviceInfo() {
  uint32_t returned = 0;

  FDriverVersion = 0;
  uint8_t version[6] = {};
  // A reply that does not come whole is no version.
  if (IoControl(IOCTL_RQ4_GET_DRIVER_VERSION, nullptr, 0, version, sizeof version, returned) &&
      returned >= sizeof version) {
    const uint32_t major = version[0] | (version[1] << 8);
    const uint32_t minor = version[2] | (version[3] << 8);
    const uint32_t build = version[4] | (version[5] << 8);
    FDriverVersion = (major << 16) | ((minor & 0xFF) << 8) | (build & 0xFF);
  }
  FDriverVersionCopy = FDriverVersion;

  uint32_t interfaceVersion = FInterfaceVersion;
  if (IoControl(IOCTL_RQ4_GET_INTERFACE_VERSION, nullptr, 0, &interfaceVersion, sizeof interfaceVersion,
                returned) &&
      returned >= sizeof interfaceVersion) {
    FInterfaceVersion = interfaceVersion;
    // Drivers from 6.2.19 on have the register requests whatever they report.
    if (FDriverVersion >= DRIVER_VERSION_REGISTERS) FInterfaceVersion = INTERFACE_VERSION_REGISTERS;
  }

  uint8_t speed[1] = {FX2_CMD_GET_SPEED};
  if (Exchange(speed, 1, 1) == 0 && (speed[0] & 0x80) != 0) FHighSpeed = true;

  uint8_t firmware[3] = {FX2_CMD_GET_VERSION, 0, 0};
  if (Exchange(firmware, 1, 3) == 0) {
    FFirmwareVersion = (static_cast<uint32_t>(firmware[0]) << 16) | (static_cast<uint32_t>(firmware[1]) << 8) |
                       firmware[2];
    if (firmware[1] == 7) FFirmwareFamily = 1;
    if (firmware[1] == 8 || firmware[1] == 9) FFirmwareFamily = 2;
  }

  QueryFeature();
}

void TUSBAdapter::QueryFeature() {
  if (!FHandle.IsValid()) return;
  try {
    const uint32_t selector = PARAM_FEATURE_PROBE;
    uint32_t value = 0;
    uint32_t returned = 0;
    FFeatureFlag = IoControl(IOCTL_RQ4_GET_PARAMETER, &selector, sizeof selector, &value, sizeof value, returned);
  } catch (...) {
    ForceClose();
  }
}

namespace {

enum class LockAnswer {
  Whole,   // the reply word came
  Short,   // the request went through, but its reply word did not come whole
  Failed,  // the request failed; GetLastError tells why
};

// One device-lock request; the reply word is pre-set so that a reply the
// driver leaves unfilled reads as neither granted nor held, and it stays the
// preset unless the reply word came whole.
LockAnswer LockRequest(TAdapter& adapter, uint32_t request, uint32_t& reply) {
  reply = LOCK_REPLY_PRESET;
  uint32_t returned = 0;
  if (!adapter.IoControl(IOCTL_RQ4_DEVICE_LOCK, &request, sizeof request, &reply, sizeof reply, returned)) {
    return LockAnswer::Failed;
  }
  if (returned >= sizeof reply) return LockAnswer::Whole;
  reply = LOCK_REPLY_PRESET;
  return LockAnswer::Short;
}

}  // namespace

std::optional<uint32_t> TUSBAdapter::AcquireNestedLock() {
  if (FLockDepth > 0) {
    ++FLockDepth;
    return 0;
  }
  uint32_t reply = 0;
  const LockAnswer answer = LockRequest(*this, LOCK_ACQUIRE, reply);
  if (answer == LockAnswer::Whole) {
    if (reply == 0) FLockDepth = 1;
    return reply;
  }
  // The request may have been granted although no answer came: let it go
  // again, or this handle would hold the lock with nobody to release it. A
  // release by a handle that does not hold the lock changes nothing.
  const uint32_t error = platform::GetLastError();
  uint32_t ignored = 0;
  LockRequest(*this, LOCK_RELEASE, ignored);
  platform::SetLastError(error);
  if (answer == LockAnswer::Short) return LOCK_REPLY_PRESET;  // granted nothing that the reply says
  return std::nullopt;
}

std::optional<uint32_t> TUSBAdapter::ReleaseNestedLock() {
  if (FLockDepth > 1) {
    --FLockDepth;
    return 0;
  }
  // The outermost release, or one without an acquire: it goes to the driver,
  // which frees the lock only for the handle that holds it. A release that
  // failed is tried once more: a lock left held would lock out every other
  // program until this one ends.
  FLockDepth = 0;
  uint32_t reply = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (LockRequest(*this, LOCK_RELEASE, reply) != LockAnswer::Failed) return reply;
    if (!IsOpen()) break;  // the handle, and with it the lock, is gone
  }
  return std::nullopt;
}

uint32_t TUSBAdapter::LockDevice() {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  const std::optional<uint32_t> reply = AcquireNestedLock();
  if (!reply) return platform::GetLastError();
  return *reply == 0 ? 0 : platform::ERROR_INVALID_ACCESS;
}

uint32_t TUSBAdapter::UnlockDevice() {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  return ReleaseNestedLock() ? 0 : platform::GetLastError();
}

bool TUSBAdapter::IsDeviceLocked() {
  if (!FHandle.IsValid()) return false;
  uint32_t reply = 0;
  return LockRequest(*this, LOCK_QUERY, reply) == LockAnswer::Whole && reply == 1;
}

uint32_t TUSBAdapter::PipeWrite(int32_t Pipe, const uint8_t* Buf, int32_t Len) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  if (Len < 0) return platform::ERROR_INVALID_PARAMETER;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  // The bulk-write request carries the outgoing data in its out buffer; the
  // driver only reads it.
  if (!IoControl(IOCTL_RQ4_BULK_WRITE, &pipe, sizeof pipe, const_cast<uint8_t*>(Buf), static_cast<uint32_t>(Len),
                 returned)) {
    return platform::GetLastError();
  }
  return 0;
}

uint32_t TUSBAdapter::PipeRead(int32_t Pipe, uint8_t* Buf, int32_t Len) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  if (Len < 0) return platform::ERROR_INVALID_PARAMETER;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  uint32_t error = 0;
  if (!IoControl(IOCTL_RQ4_BULK_READ, &pipe, sizeof pipe, Buf, static_cast<uint32_t>(Len), returned)) {
    error = platform::GetLastError();
  } else if (returned < static_cast<uint32_t>(Len)) {
    error = platform::ERROR_BAD_LENGTH;  // a short reply is not the reply that was asked for
  } else {
    return 0;
  }
  if (Buf != nullptr && Len > 0) std::memset(Buf, 0, static_cast<size_t>(Len));
  if (Pipe == PIPE_REPLY) DiscardReplies();
  platform::SetLastError(error);
  return error;
}

uint32_t TUSBAdapter::AbortPipe(int32_t Pipe) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  return IoControl(IOCTL_RQ4_ABORT_PIPE, &pipe, sizeof pipe, nullptr, 0, returned) ? 0 : platform::GetLastError();
}

uint32_t TUSBAdapter::ResetPipe(int32_t Pipe) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  return IoControl(IOCTL_RQ4_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, returned) ? 0 : platform::GetLastError();
}

void TUSBAdapter::DiscardReplies() { AbortPipe(PIPE_REPLY); }

bool IsCardOpen(int32_t Card) { return OpenAdapter(Card) != nullptr; }

TUSBAdapter* OpenAdapter(int32_t Card) {
  if (Card < 0 || Card >= ADAPTER_TABLE_SIZE) return nullptr;
  TUSBAdapter* adapter = Library().AdapterTable[static_cast<size_t>(Card)].get();
  return adapter != nullptr && adapter->IsOpen() ? adapter : nullptr;
}

}  // namespace cardlib
