// Processor commands of TUSBAdapter: one at a time per adapter, and only while
// this handle holds the driver's device lock.

#include <algorithm>
#include <mutex>
#include <string>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/request_codes.h"
#include "platform/debug_output.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

// FBusy of one processor command: set by a successful TryEnter, cleared when
// the guard ends, whichever way the command ends.
class BusyGuard {
 public:
  explicit BusyGuard(TAdapter& adapter) : adapter_(adapter) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() {
    if (!entered_) return;
    std::lock_guard<std::mutex> guard(adapter_.FLock);
    adapter_.FBusy = 0;
  }
  // False when another command runs on the adapter.
  bool TryEnter() {
    std::lock_guard<std::mutex> guard(adapter_.FLock);
    if (adapter_.FBusy == 1) return false;
    adapter_.FBusy = 1;
    entered_ = true;
    return true;
  }

 private:
  TAdapter& adapter_;
  bool entered_ = false;
};

// A reply word equal to CARD_ERROR is one the USB controller could not fetch.
bool AllArrived(const uint32_t* Words, uint32_t Count) {
  return std::none_of(Words, Words + Count, [](uint32_t w) { return w == static_cast<uint32_t>(CARD_ERROR); });
}

void WriteCommandReport(int32_t CardNumber, int32_t InterruptVector, int32_t InterruptCommand,
                        uint32_t CommandOutLength, uint32_t CommandInLength) {
  platform::OutputDebugStringA("[ADAPTER" + std::to_string(CardNumber) + "]:OS_ProcessCommand::");
  platform::OutputDebugStringA("    InterruptVector=" + std::to_string(InterruptVector));
  platform::OutputDebugStringA("    InterruptCommand=" + std::to_string(InterruptCommand));
  platform::OutputDebugStringA("    CommandOutLength=" + std::to_string(CommandOutLength));
  platform::OutputDebugStringA("    CommandInLength=" + std::to_string(CommandInLength));
  platform::OutputDebugStringA("-------------------------------");
}

}  // namespace

uint32_t TUSBAdapter::OS_ProcessCommand(int32_t InterruptVector, int32_t InterruptCommand,
                                        const uint32_t* CommandOut, uint32_t CommandOutLength, uint32_t* CommandIn,
                                        uint32_t CommandInLength) {
  if (!FHandle.IsValid()) return platform::ERROR_INVALID_HANDLE;
  if ((CommandInLength > 0 && CommandIn == nullptr) || (CommandOutLength > 0 && CommandOut == nullptr)) {
    return platform::ERROR_INVALID_PARAMETER;
  }
  BusyGuard busy(*this);
  if (!busy.TryEnter()) return platform::ERROR_ACCESS_DENIED;

  uint32_t result = platform::ERROR_INVALID_ACCESS;
  FErrorFlag = false;

  if (!IsDeviceLocked()) {
    platform::OutputDebugStringA("!!!! device not locked !!!!");
    FErrorFlag = true;
  } else {
    // A reply count beyond ReadWords' range cannot be read; ReadWords refuses it.
    const int32_t inCount = CommandInLength > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(CommandInLength);
    auto words = [&]() {
      return WriteWords(CommandOut, CommandOutLength) == 0 && ReadWords(CommandIn, inCount) == 0 &&
             AllArrived(CommandIn, CommandInLength);
    };
    bool done = false;
    if (InterruptVector >= 0 && InterruptCommand == -1) {
      done = SetInterruptVector(InterruptVector) == 0 && words();
    } else if (InterruptVector >= 0 && InterruptCommand >= 0) {
      done = SetInterruptVectorAndCommand(InterruptVector, InterruptCommand) == 0 && words();
    } else if (InterruptVector == -1 && InterruptCommand == -1) {
      done = words();
    }
    if (done) result = 0;
  }

  if (FErrorFlag || result != 0) {
    WriteCommandReport(FCardNumber, InterruptVector, InterruptCommand, CommandOutLength, CommandInLength);
  }
  return result;
}

uint32_t TUSBAdapter::LockedProcessCommand(int32_t InterruptVector, int32_t InterruptCommand,
                                           const uint32_t* CommandOut, uint32_t CommandOutLength,
                                           uint32_t* CommandIn, uint32_t CommandInLength) {
  if (LockDevice() != 0) return platform::ERROR_INVALID_HANDLE;
  uint32_t result = 0;
  try {
    result = OS_ProcessCommand(InterruptVector, InterruptCommand, CommandOut, CommandOutLength, CommandIn,
                               CommandInLength);
  } catch (...) {
    UnlockDevice();  // the lock is not left to another program's wait
    throw;
  }
  UnlockDevice();
  return result;
}

uint32_t TUSBAdapter::WriteRegister(int32_t Reg, int32_t Value) {
  // The reply word replaces the register number.
  uint32_t words[2] = {static_cast<uint32_t>(Reg), static_cast<uint32_t>(Value)};
  const uint32_t result = LockedProcessCommand(HC_WRITE_REGISTER, -1, words, 2, words, 1);
  if (result == 0 && words[0] != 0) return platform::ERROR_WRITE_FAULT;
  return result;
}

}  // namespace cardlib
