#pragma once
// TAdapter: the bus-independent part of a card's device adapter. It finds the
// card's device among the driver's device interfaces and opens it, sends every
// driver request of the library (IoControl), closes the device when a request
// fails in a way that means it is gone, and holds the busy flag with which one
// processor command at a time runs on an adapter.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/device_backend.h"

namespace cardlib {

// Device kinds: the Kind argument of FindDevice and the value kept in FDeviceKind.
inline constexpr int32_t DEVICE_KIND_PCI = 1;
inline constexpr int32_t DEVICE_KIND_USB = 2;
inline constexpr int32_t DEVICE_KIND_KIRVAN = 3;
inline constexpr int32_t DEVICE_KIND_UNPROGRAMMED = 100;

// The adapter methods' result for "no device"; a handle itself is never this number.
inline constexpr uint32_t NO_DEVICE_HANDLE = 6;

// The longest interface path FDevicePath holds (263 characters and a NUL on Windows).
inline constexpr size_t MAX_DEVICE_PATH = 263;

class TAdapter {
 public:
  TAdapter();
  virtual ~TAdapter() = default;
  TAdapter(const TAdapter&) = delete;
  TAdapter& operator=(const TAdapter&) = delete;

  // Enumerates the present interfaces of Guid, classifies and opens them and
  // returns the handle of the one that matches CardNumber, or an invalid handle.
  // The caller stores the handle.
  platform::DeviceHandle FindDevice(const platform::Guid& Guid, int32_t CardNumber, int32_t Kind);
  // One synchronous driver request on FHandle. False without calling the driver
  // when the adapter is not open; false after CheckIoError when it fails.
  bool IoControl(uint32_t Code, const void* InBuf, uint32_t InSize, void* OutBuf, uint32_t OutSize,
                 uint32_t& BytesReturned);
  // The close-on-error rule: 87, 142 and 170 keep the device (KeepsDevice),
  // anything else closes it.
  void CheckIoError();
  static bool KeepsDevice(uint32_t Error);
  // Closes the handle and resets the adapter whatever the open count; always 0.
  int32_t ForceClose();
  bool IsOpen() const;
  virtual void Reset() = 0;
  // A request failed in a way that closes the device: what must still be done
  // on the handle before it goes. Called by IoControl with the failed request,
  // the handle still open and GetLastError still the request's error, which
  // the call leaves as it found it.
  virtual void BeforeErrorClose(uint32_t Code, const void* InBuf, uint32_t InSize) {
    static_cast<void>(Code);
    static_cast<void>(InBuf);
    static_cast<void>(InSize);
  }

  // The fields are the adapter's state as the other units of the library read it.
  // The device-enumeration service takes the place of the SetupAPI functions.
  bool FSetupApiAvailable = false;
  std::mutex FLock;  // guards FBusy and nothing else
  int32_t FBusy = 0;
  std::string FDevicePath;
  int32_t FDeviceKind = 0;
  int32_t FSpare = -1;
  platform::DeviceHandle FHandle;
  int32_t FOpenCount = 0;
  int32_t FCardNumber = 0;
  platform::Guid FInterfaceGuid{};
};

}  // namespace cardlib
