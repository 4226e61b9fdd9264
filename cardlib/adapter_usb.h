#pragma once
// TUSBAdapter: the adapter of one USB card. It opens the card's device with a
// reference count, reads once per open the versions the library branches on,
// takes and releases the driver's device lock, moves bytes over the bulk pipes,
// packs processor words into USB-controller packets and runs processor commands.
//
// The adapters live in AdapterTable (cardlib/library_state.h) by card number;
// IsCardOpen is asked first by every card function.
//
// The device lock nests: only the outermost acquire and release of a card
// reach the driver, so an inner pair (a card function inside a sequence that
// holds the lock) never frees the outer lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cardlib/adapter.h"

namespace cardlib {

class TUSBAdapter final : public TAdapter {
 public:
  TUSBAdapter();
  // Closes a device that is still open.
  ~TUSBAdapter() override;
  void Reset() override;
  // A failed request that may leave a reply waiting in pipe 1 (a read of the
  // reply pipe, a packet on the command pipe, an exchange) and closes the
  // device: the reply is dropped while the handle still can, since on a card
  // that stays plugged it would otherwise be read as the reply of the next
  // request after the card is opened again.
  void BeforeErrorClose(uint32_t Code, const void* InBuf, uint32_t InSize) override;

  // Opening, versions and the device lock. The open that finds the device
  // first drops whatever waits in pipe 1 from before (another handle's, or
  // ours before a failure), so that no query of the open reads it.
  uint32_t Open(int32_t CardNumber, int32_t Kind);
  uint32_t Close();
  void ReadDeviceInfo();
  void QueryFeature();
  uint32_t LockDevice();
  uint32_t UnlockDevice();
  bool IsDeviceLocked();
  // The nested device lock under LockDevice/UnlockDevice and LockCard/UnlockCard:
  // the driver's reply word, or nullopt when the lock request failed. A nested
  // acquire or release sends nothing and answers 0.
  std::optional<uint32_t> AcquireNestedLock();
  std::optional<uint32_t> ReleaseNestedLock();

  // Bulk pipes. PipeRead reads Len bytes; a read that delivers fewer is a
  // failure (ERROR_BAD_LENGTH), and a failed read leaves Buf zero-filled.
  uint32_t PipeWrite(int32_t Pipe, const uint8_t* Buf, int32_t Len);
  uint32_t PipeRead(int32_t Pipe, uint8_t* Buf, int32_t Len);
  uint32_t AbortPipe(int32_t Pipe);
  uint32_t ResetPipe(int32_t Pipe);
  // After a reply that was asked for but not read whole: drops what still waits
  // in the reply pipe, so that no later request takes it for its own reply.
  void DiscardReplies();

  // Host-interface words.
  uint32_t WriteWord(uint32_t W);
  uint32_t WriteWords(const uint32_t* Words, uint32_t Count);
  uint32_t ReadWord(uint32_t& W);
  uint32_t ReadWords(uint32_t* Buf, int32_t Count);
  uint32_t SetInterruptVector(int32_t Vector);
  uint32_t SetInterruptVectorAndCommand(int32_t Vector, int32_t Command);
  // Sends the CmdLen command bytes at the start of Buf as one packet and reads
  // ReplyLen reply bytes into Buf from its start. 0 done; -1 not open;
  // ERR_INVALID_ARGUMENT for an empty Buf, CmdLen outside 1..256 or lengths that
  // do not fit Buf; ERR_TRANSFER_FAILED when the transfer failed. A reply
  // shorter than ReplyLen counts as a failed try; the reply area is cleared
  // before each try, so command bytes are never read as a reply.
  int32_t Exchange(std::span<uint8_t> Buf, int32_t CmdLen, int32_t ReplyLen);

  // Processor commands.
  uint32_t OS_ProcessCommand(int32_t InterruptVector, int32_t InterruptCommand, const uint32_t* CommandOut,
                             uint32_t CommandOutLength, uint32_t* CommandIn, uint32_t CommandInLength);
  uint32_t LockedProcessCommand(int32_t InterruptVector, int32_t InterruptCommand,
                                const uint32_t* CommandOut, uint32_t CommandOutLength, uint32_t* CommandIn,
                                uint32_t CommandInLength);
  uint32_t WriteRegister(int32_t Reg, int32_t Value);

  bool FHighSpeed = false;
  bool FFeatureFlag = false;
  std::array<uint8_t, 20> FSpareBytes{};
  int32_t FInterruptVector = 0;
  bool FErrorFlag = false;
  uint32_t FDriverVersion = 0;
  uint32_t FDriverVersionCopy = 0;
  uint32_t FInterfaceVersion = 0;
  uint32_t FFirmwareVersion = 0;
  int32_t FFirmwareFamily = 1;
  bool FSpareFlag = false;
  // Acquires of the device lock not yet released; 0 = this handle holds no lock.
  int32_t FLockDepth = 0;
};

inline constexpr int32_t ADAPTER_TABLE_SIZE = 17;  // card numbers 0..16

bool IsCardOpen(int32_t Card);

// The open adapter of a card, or nullptr when IsCardOpen is false.
TUSBAdapter* OpenAdapter(int32_t Card);

}  // namespace cardlib
