/*
 * Plays a device driver for tests: opens succeed or fail from the names a test has set up, and
 * each control request is recorded and then answered from the script. A test first adds names and
 * replies, then runs the code under test, and last reads back the requests, open attempts and
 * handles. One mutex guards the script and the records, and the getters hand out copies, so a list
 * already fetched does not change as more requests arrive. The lock is dropped only while a
 * responder runs.
 */
#include "fakes/scripted_device_backend.h"

#include <algorithm>
#include <cstring>

#include "platform/win_errors.h"

namespace platform {

void ScriptedDeviceBackend::AddInterface(const std::string& path, uint32_t openError) {
  std::lock_guard<std::mutex> lock(mutex_);
  interfaces_.push_back(path);
  // A failing interface is still listed for enumeration but stays out of openable_, so callers
  // find the device and then see its open fail.
  if (openError != 0) {
    openErrors_[path] = openError;
  } else {
    openable_.insert(path);
  }
}

void ScriptedDeviceBackend::AddOpenableName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  openable_.insert(name);
}

void ScriptedDeviceBackend::Queue(uint32_t code, DeviceReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[code].push_back(std::move(reply));
}

void ScriptedDeviceBackend::FailAlways(uint32_t code, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  standingFailures_[code] = error;
}

void ScriptedDeviceBackend::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<DeviceRequest> ScriptedDeviceBackend::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<DeviceRequest> ScriptedDeviceBackend::RequestsWithCode(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceRequest> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [code](const DeviceRequest& r) { return r.code == code; });
  return found;
}

void ScriptedDeviceBackend::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::vector<std::string> ScriptedDeviceBackend::OpenAttempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openAttempts_;
}

std::vector<uint64_t> ScriptedDeviceBackend::ClosedHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::set<uint64_t> ScriptedDeviceBackend::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::optional<std::vector<std::string>> ScriptedDeviceBackend::PresentInterfacePaths(const Guid&) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No list at all (nullopt) is a different answer from an empty list, which means that
  // enumeration worked and found nothing.
  if (noDeviceList_) return std::nullopt;
  return interfaces_;
}

uint32_t ScriptedDeviceBackend::Open(const std::string& path, DeviceHandle& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  openAttempts_.push_back(path);
  // A recorded open error wins even if the same name was also added as openable. On either failure
  // the caller's handle is left as it was.
  if (const auto failure = openErrors_.find(path); failure != openErrors_.end()) return failure->second;
  if (openable_.count(path) == 0) return ERROR_FILE_NOT_FOUND;
  // Ids count up and are not reused, so an id in closed_ or in a request points to exactly one
  // open.
  handle = DeviceHandle(nextHandle_++);
  open_.insert(handle.Id());
  return ERROR_SUCCESS;
}

uint32_t ScriptedDeviceBackend::IoControl(DeviceHandle handle, uint32_t code, const void* in,
                                          uint32_t inSize, void* out, uint32_t outSize,
                                          uint32_t& bytesReturned) {
  DeviceRequest request;
  request.handle = handle.Id();
  request.code = code;
  if (in != nullptr && inSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(in);
    request.in.assign(bytes, bytes + inSize);
  }
  request.outSize = outSize;
  request.outNull = out == nullptr;
  // The out buffer must be copied before any answer is written, because the reply may overwrite
  // the same memory.
  if (out != nullptr && outSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(out);
    request.outOnEntry.assign(bytes, bytes + outSize);
  }

  std::optional<DeviceReply> reply;
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recording comes before the answer is chosen, so failed requests are logged too, and a nested
    // request from a responder is listed after the one that caused it.
    requests_.push_back(request);
    // A queued reply is used up by one request; once the queue for this code is empty, the later
    // sources answer again.
    if (auto& queue = queued_[code]; !queue.empty()) {
      reply = std::move(queue.front());
      queue.pop_front();
    } else {
      // The responder is copied under the lock, so replacing it during a call does not disturb the
      // one that is running.
      responder = responder_;
    }
  }
  // The responder runs without the lock, so that it may call back into the code
  // under test (a second command while one is running).
  if (!reply && responder) reply = responder(request);
  if (!reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto failure = standingFailures_.find(code); failure != standingFailures_.end()) {
      reply = DeviceReply{failure->second, {}, std::nullopt};
    }
  }
  if (!reply) reply = DeviceReply{};

  // A failure returns before the out buffer and bytesReturned are touched, so any bytes scripted
  // with an error do not reach the caller.
  if (reply->error != 0) return reply->error;
  // A 5-byte reply to a 4-byte buffer copies 4 bytes; a null buffer copies none, whatever size was
  // passed.
  const uint32_t copied = std::min<uint32_t>(static_cast<uint32_t>(reply->out.size()),
                                             out != nullptr ? outSize : 0);
  if (copied > 0) std::memcpy(out, reply->out.data(), copied);
  bytesReturned = reply->bytesReturned.value_or(copied);
  return ERROR_SUCCESS;
}

void ScriptedDeviceBackend::Close(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closing the same handle twice shows twice here, while the erase below ignores an id that is no
  // longer open.
  closed_.push_back(handle.Id());
  open_.erase(handle.Id());
}

std::vector<uint8_t> LittleEndianWords(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    // The lowest byte goes first: 0x00222130 becomes 30 21 22 00.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

uint32_t LittleEndianWordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  // Bytes past the end count as zero, so {0x34, 0x12} read at offset 0 gives 0x1234 and an offset
  // beyond the data gives 0.
  for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
    value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace platform
