#pragma once
// The test implementation of the device backend: a fake driver that records
// every request byte for byte and answers from a script.
//
// Each request is answered by the first of: a reply queued for its code, the
// responder, a standing failure of its code, or the default (success, out buffer
// untouched, 0 bytes returned).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device_backend.h"

namespace platform {

struct DeviceRequest {
  uint64_t handle = 0;
  uint32_t code = 0;
  std::vector<uint8_t> in;
  // The out buffer as the caller handed it over: bulk writes carry their data
  // there, and reply presets show in it.
  std::vector<uint8_t> outOnEntry;
  uint32_t outSize = 0;
  bool outNull = false;
};

struct DeviceReply {
  uint32_t error = 0;
  std::vector<uint8_t> out;               // copied to the start of the out buffer
  std::optional<uint32_t> bytesReturned;  // default: the bytes copied
};

class ScriptedDeviceBackend final : public DeviceBackend {
 public:
  using Responder = std::function<std::optional<DeviceReply>(const DeviceRequest&)>;

  // Interfaces, in enumeration order. An interface whose open fails gives `openError`.
  void AddInterface(const std::string& path, uint32_t openError = 0);
  // A name that opens although no interface lists it (a fallback device name).
  void AddOpenableName(const std::string& name);
  void SetEnumerationAvailable(bool available) { enumerationAvailable_ = available; }
  void SetNoDeviceList(bool noList) { noDeviceList_ = noList; }

  void Queue(uint32_t code, DeviceReply reply);
  void QueueFailure(uint32_t code, uint32_t error) { Queue(code, DeviceReply{error, {}, std::nullopt}); }
  void FailAlways(uint32_t code, uint32_t error);
  void SetResponder(Responder responder);

  std::vector<DeviceRequest> Requests() const;
  std::vector<DeviceRequest> RequestsWithCode(uint32_t code) const;
  void ClearRequests();
  std::vector<std::string> OpenAttempts() const;  // every path given to Open, in order
  std::vector<uint64_t> ClosedHandles() const;
  std::set<uint64_t> OpenHandles() const;

  bool EnumerationAvailable() override { return enumerationAvailable_; }
  std::optional<std::vector<std::string>> PresentInterfacePaths(const Guid& interfaceClass) override;
  uint32_t Open(const std::string& path, DeviceHandle& handle) override;
  uint32_t IoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesReturned) override;
  void Close(DeviceHandle handle) override;

 private:
  mutable std::mutex mutex_;
  bool enumerationAvailable_ = true;
  bool noDeviceList_ = false;
  std::vector<std::string> interfaces_;
  std::map<std::string, uint32_t> openErrors_;
  std::set<std::string> openable_;
  std::map<uint32_t, std::deque<DeviceReply>> queued_;
  std::map<uint32_t, uint32_t> standingFailures_;
  Responder responder_;
  std::vector<DeviceRequest> requests_;
  std::vector<std::string> openAttempts_;
  std::vector<uint64_t> closed_;
  std::set<uint64_t> open_;
  uint64_t nextHandle_ = 0x100;
};

// Little-endian helpers for building and reading request bytes in tests.
std::vector<uint8_t> LittleEndianWords(std::initializer_list<uint32_t> words);
uint32_t LittleEndianWordAt(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace platform
