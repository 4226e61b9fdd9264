// Processor commands of TUSBAdapter: one at a time per adapter, and only while
// this handle holds the driver's device lock.

#include <mutex>
#include <string>

#include "cardlib/adapter_usb.h"
#include "cardlib/request_codes.h"
#include "platform/debug_output.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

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
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FBusy == 1) return platform::ERROR_ACCESS_DENIED;
    FBusy = 1;
  }

  uint32_t result = platform::ERROR_INVALID_ACCESS;
  FErrorFlag = false;

  if (!IsDeviceLocked()) {
    platform::OutputDebugStringA("!!!! device not locked !!!!");
    FErrorFlag = true;
  } else {
    // A reply count beyond ReadWords' range cannot be read; ReadWords refuses it.
    const int32_t inCount = CommandInLength > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(CommandInLength);
    auto words = [&]() {
      return WriteWords(CommandOut, CommandOutLength) == 0 && ReadWords(CommandIn, inCount) == 0;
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

  std::lock_guard<std::mutex> guard(FLock);
  FBusy = 0;
  return result;
}

uint32_t TUSBAdapter::LockedProcessCommand(int32_t InterruptVector, int32_t InterruptCommand,
                                           const uint32_t* CommandOut, uint32_t CommandOutLength,
                                           uint32_t* CommandIn, uint32_t CommandInLength) {
  if (LockDevice() != 0) return platform::ERROR_INVALID_HANDLE;
  const uint32_t result =
      OS_ProcessCommand(InterruptVector, InterruptCommand, CommandOut, CommandOutLength, CommandIn, CommandInLength);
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
