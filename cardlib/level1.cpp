#include "cardlib/level1.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

// Newer drivers reach the host registers with their own requests; older ones
// only through the USB controller's packets.
bool UsesRegisterRequests(const TUSBAdapter& adapter) {
  return adapter.FInterfaceVersion >= INTERFACE_VERSION_REGISTERS;
}

bool TransferFailed(int32_t result) { return result < 0; }

void AppendWordLittleEndian(std::vector<uint8_t>& packet, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) packet.push_back(static_cast<uint8_t>(word >> shift));
}

// Header of a word packet: command, register, 16-bit count high byte first.
void StartWordPacket(std::vector<uint8_t>& packet, uint8_t command, uint8_t reg, int32_t count) {
  packet.clear();
  packet.push_back(command);
  packet.push_back(reg);
  packet.push_back(static_cast<uint8_t>(count >> 8));
  packet.push_back(static_cast<uint8_t>(count));
}

// ChunkSizes has no entry for card 16 (AdapterTable has one more slot), nor for
// any index outside 0..15: such a card is handled as one that is not open.
bool HasChunkEntry(int32_t Card) { return Card >= 0 && Card < CARD_TABLE_SIZE; }

int32_t ChunkSizeOf(int32_t Card) {
  const int32_t size =
      HasChunkEntry(Card) ? Library().ChunkSizes[static_cast<size_t>(Card)] : DEFAULT_CHUNK_SIZE;
  return std::max(size, 1);  // a chunk of no words would never finish
}

// What still waits in the reply pipe after a reply that was not read whole
// would otherwise be read by the next request as its own.
void DiscardReplies(int32_t Card) {
  if (TUSBAdapter* adapter = OpenAdapter(Card)) adapter->DiscardReplies();
}

// The chunks of DSP_To_Array: true when every word arrived. With MarkMissing
// the words that did not arrive are set to CARD_ERROR; without it they stay as
// the read left them (all zero after a failed read).
bool ReadWordChunks(int32_t Card, uint32_t* Buf, int32_t Count, bool MarkMissing) {
  const bool usable = HasChunkEntry(Card);
  const int32_t chunk = ChunkSizeOf(Card);
  const int32_t count = (Buf != nullptr) ? Count : 0;
  bool whole = usable && (Buf != nullptr || Count <= 0);
  int32_t done = 0;
  do {
    const int32_t n = std::clamp(count - done, 0, chunk);
    const uint8_t command[4] = {FX2_CMD_READ_WORDS, HOST_REG_DATA, static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
    int32_t result = usable ? WriteReplyCommand(Card, command, sizeof command) : -1;
    if (TransferFailed(result)) {
      platform::OutputDebugStringA("Fehler: DSP_To_Array: BulkWrite fehlgeschlagen");
    } else {
      result = ReadReplyBytes(Card, reinterpret_cast<uint8_t*>(Buf + done), 4 * n);
    }
    if (TransferFailed(result)) platform::OutputDebugStringA("Fehler: DSP_To_Array: BulkRead fehlgeschlagen");
    // A failed read delivered nothing; a short one the whole words before its end.
    const int32_t delivered = TransferFailed(result) ? 0 : result / 4;
    for (int32_t i = 0; i < n; ++i) {
      uint32_t& word = Buf[done + i];
      if (i >= delivered) {
        whole = false;
        if (MarkMissing) word = static_cast<uint32_t>(CARD_ERROR);
      } else if (word == static_cast<uint32_t>(CARD_ERROR)) {
        whole = false;  // the USB controller could not fetch it from the processor
      }
    }
    done += n;
  } while (done < count);
  return whole;
}

}  // namespace

int32_t WriteReplyCommand(int32_t Card, const uint8_t* Packet, int32_t Length) {
  const int32_t result = BulkWrite(Card, PIPE_COMMAND, Packet, Length);
  if (TransferFailed(result)) DiscardReplies(Card);
  return result;
}

int32_t ReadReplyBytes(int32_t Card, uint8_t* Buf, int32_t Len) {
  const int32_t result = BulkRead(Card, PIPE_REPLY, Buf, Len);
  if (result != std::max(Len, 0)) DiscardReplies(Card);
  return result;
}

int32_t LockCard(int32_t Card) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return -1;
  // Only a reply of 0 grants the lock; a failed request, an unfilled reply or any
  // other value reads as held elsewhere, the answer every caller gives up on.
  const std::optional<uint32_t> reply = adapter->AcquireNestedLock();
  return reply && *reply == 0 ? 0 : 1;
}

int32_t UnlockCard(int32_t Card) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return -1;
  // A failed release leaves the reply word as preset.
  return static_cast<int32_t>(adapter->ReleaseNestedLock().value_or(LOCK_REPLY_PRESET));
}

int32_t CheckDeviceLost(int32_t Card) {
  const uint32_t error = platform::GetLastError();
  if (error == platform::ERROR_GEN_FAILURE || error == platform::ERROR_DEVICE_NOT_CONNECTED) {
    if (TUSBAdapter* adapter = OpenAdapter(Card)) adapter->ForceClose();
  }
  return 0;
}

int32_t BulkRead(int32_t Card, int32_t Pipe, uint8_t* Buf, int32_t Len) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return -1;
  const uint32_t size = (Buf != nullptr && Len > 0) ? static_cast<uint32_t>(Len) : 0;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  if (!adapter->IoControl(IOCTL_RQ4_BULK_READ, &pipe, sizeof pipe, size > 0 ? Buf : nullptr, size, returned)) {
    CheckDeviceLost(Card);
    if (size > 0) std::fill_n(Buf, size, uint8_t{0});
    return ERR_TRANSFER_FAILED;
  }
  // The count comes from the device: never report more than the caller's buffer.
  return static_cast<int32_t>(std::min(returned, size));
}

int32_t BulkWrite(int32_t Card, int32_t Pipe, const uint8_t* Buf, int32_t Len) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return -1;
  const uint32_t size = (Buf != nullptr && Len > 0) ? static_cast<uint32_t>(Len) : 0;
  const uint32_t pipe = static_cast<uint32_t>(Pipe);
  uint32_t returned = 0;
  // The driver takes the outgoing data in the out buffer and only reads it.
  void* data = size > 0 ? const_cast<uint8_t*>(Buf) : nullptr;
  if (!adapter->IoControl(IOCTL_RQ4_BULK_WRITE, &pipe, sizeof pipe, data, size, returned)) {
    CheckDeviceLost(Card);
    return ERR_TRANSFER_FAILED;
  }
  return 0;
}

int32_t AbortPipe(int32_t Card, int32_t Pipe) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  return adapter->AbortPipe(Pipe) != 0 ? CARD_ERROR : 0;
}

int32_t WriteHostPort(int32_t Card, int32_t /*Ignored*/, uint8_t Reg, uint8_t Value) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  if (UsesRegisterRequests(*adapter)) {
    const uint32_t request[2] = {Reg, Value};
    uint32_t returned = 0;
    if (!adapter->IoControl(IOCTL_RQ4_WRITE_HOST_REG, request, sizeof request, nullptr, 0, returned)) {
      CheckDeviceLost(Card);
      return CARD_ERROR;
    }
    return 0;
  }
  const uint8_t packet[3] = {FX2_CMD_WRITE_HOST_REG, Reg, Value};
  return BulkWrite(Card, PIPE_COMMAND, packet, sizeof packet);
}

int32_t ReadHostPort(int32_t Card, int32_t /*Ignored*/, uint8_t Reg, uint8_t& Value) {
  // A byte that never arrived reads as 0, as a failed read leaves it.
  Value = 0;
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  if (UsesRegisterRequests(*adapter)) {
    const uint32_t reg = Reg;
    uint32_t reply = 0;
    uint32_t returned = 0;
    const bool ok = adapter->IoControl(IOCTL_RQ4_READ_HOST_REG, &reg, sizeof reg, &reply, sizeof reply, returned);
    Value = static_cast<uint8_t>(reply);
    if (!ok) {
      CheckDeviceLost(Card);
      return CARD_ERROR;
    }
    return 0;
  }
  const uint8_t packet[2] = {FX2_CMD_READ_HOST_REG, Reg};
  const int32_t written = WriteReplyCommand(Card, packet, sizeof packet);
  if (TransferFailed(written)) return written;
  return ReadReplyBytes(Card, &Value, 1);
}

int32_t GetHostFlags(int32_t Card) {
  uint8_t control = 0;
  uint8_t status = 0;
  ReadHostPort(Card, 0, HOST_REG_CONTROL, control);
  ReadHostPort(Card, 0, HOST_REG_STATUS, status);
  return ((control & HOST_FLAG) != 0 || (status & HOST_FLAG) != 0) ? 1 : 0;
}

int32_t SetHostFlag(int32_t Card) {
  if (GetHostFlags(Card) == 1) return 1;
  uint8_t control = 0;
  ReadHostPort(Card, 0, HOST_REG_CONTROL, control);
  WriteHostPort(Card, 0, HOST_REG_CONTROL, static_cast<uint8_t>(control | HOST_FLAG));
  return 0;
}

int32_t ClearHostFlag(int32_t Card) {
  if (GetHostFlags(Card) != 1) return 1;
  // When only the status register shows the flag, the control byte goes back unchanged.
  uint8_t control = 0;
  ReadHostPort(Card, 0, HOST_REG_CONTROL, control);
  WriteHostPort(Card, 0, HOST_REG_CONTROL, static_cast<uint8_t>(control & ~HOST_FLAG));
  return 0;
}

bool StartHostCommand(int32_t Card, uint8_t Vector) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return false;
  const uint8_t vectorByte = static_cast<uint8_t>((Vector & 0x7F) | HOST_COMMAND_START);
  if (UsesRegisterRequests(*adapter)) {
    const uint32_t request[2] = {HOST_REG_VECTOR, vectorByte};
    uint32_t returned = 0;
    if (!adapter->IoControl(IOCTL_RQ4_WRITE_HOST_REG, request, sizeof request, nullptr, 0, returned)) {
      CheckDeviceLost(Card);
      return false;
    }
    return true;
  }
  if (WriteHostPort(Card, 0, HOST_REG_VECTOR, vectorByte) != 0) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(Vector));
    platform::OutputDebugStringA(std::string("Fehler: IRQ 0x") + hex + " konnte nicht ausgelöst werden");
    return false;
  }
  return true;
}

void TriggerIRQ(int32_t Card, uint8_t Vector) { StartHostCommand(Card, Vector); }

void TriggerBootIRQ(int32_t Card) {
  TriggerIRQ(Card, HC_BOOT);
  platform::Sleep(100);  // the processor needs this long before the boot program
}

int32_t WriteHostPortMultiple(int32_t Card, int32_t /*Ignored*/, uint8_t Reg, int32_t BytesPerWord,
                              const uint32_t* Words, int32_t Count) {
  const int32_t count = (Words != nullptr) ? std::max(Count, 0) : 0;
  std::vector<uint8_t> packet;
  packet.reserve(4 + 4 * static_cast<size_t>(count));
  StartWordPacket(packet, FX2_CMD_WRITE_WORDS, Reg, count);
  for (int32_t i = 0; i < count; ++i) AppendWordLittleEndian(packet, Words[i]);
  // Three bytes per word send only the 24 bits the processor takes.
  const int32_t bytesPerWord = std::clamp(BytesPerWord, 0, 4);
  return BulkWrite(Card, PIPE_COMMAND, packet.data(), 4 + bytesPerWord * count);
}

int32_t ReadHostPortMultiple(int32_t Card, int32_t /*Ignored*/, uint8_t Reg, int32_t /*Ignored2*/, uint32_t* Buf,
                             int32_t Count) {
  const int32_t count = (Buf != nullptr) ? std::max(Count, 0) : 0;
  const uint8_t command[4] = {FX2_CMD_READ_WORDS, Reg, static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count)};
  int32_t result = WriteReplyCommand(Card, command, sizeof command);
  if (!TransferFailed(result)) result = ReadReplyBytes(Card, reinterpret_cast<uint8_t*>(Buf), 4 * count);
  // Only the first word is sign-extended from its 24 bits.
  if (count > 0 && (Buf[0] & 0x00800000u) != 0) Buf[0] |= 0xFF000000u;
  return result;
}

bool SendWord(int32_t Card, int32_t Value) {
  const uint32_t word = static_cast<uint32_t>(Value);
  if (WriteHostPortMultiple(Card, 0, HOST_REG_DATA, 3, &word, 1) != 0) {
    platform::OutputDebugStringA("Fehler: WriteHostPortMultiple fehlgeschlagen");
    return false;
  }
  return true;
}

int32_t Long_To_DSP(int32_t Card, int32_t Value) {
  SendWord(Card, Value);
  return 0;
}

bool SendWords(int32_t Card, const uint32_t* Words, int32_t Count) {
  const bool usable = HasChunkEntry(Card);
  const int32_t chunk = ChunkSizeOf(Card);
  const int32_t count = (Words != nullptr) ? Count : 0;
  bool whole = usable && (Words != nullptr || Count <= 0);
  std::vector<uint8_t> packet;
  packet.reserve(4 + 4 * static_cast<size_t>(std::clamp(count, 0, chunk)));
  int32_t done = 0;
  do {
    const int32_t n = std::clamp(count - done, 0, chunk);
    StartWordPacket(packet, FX2_CMD_WRITE_WORDS, HOST_REG_DATA, n);
    for (int32_t i = 0; i < n; ++i) AppendWordLittleEndian(packet, Words[done + i]);
    const int32_t result =
        usable ? BulkWrite(Card, PIPE_COMMAND, packet.data(), static_cast<int32_t>(packet.size())) : -1;
    // A lost packet does not stop the rest.
    if (TransferFailed(result)) {
      platform::OutputDebugStringA("Fehler: Array_To_DSP fehlgeschlagen");
      whole = false;
    }
    done += n;
  } while (done < count);
  return whole;
}

int32_t Array_To_DSP(int32_t Card, const uint32_t* Words, int32_t Count) {
  SendWords(Card, Words, Count);
  return 0;
}

bool ReceiveWord(int32_t Card, int32_t& Value) {
  // Stays the failure mark when no reply could be asked for; a failed read gives 0.
  uint32_t word = static_cast<uint32_t>(CARD_ERROR);
  const int32_t result = ReadHostPortMultiple(Card, 1, HOST_REG_DATA, 3, &word, 1);
  if (result >= 0 && result < 4) word = static_cast<uint32_t>(CARD_ERROR);  // part of a word is none
  if (result < 4) platform::OutputDebugStringA("Fehler: IRQ DSP_To_Long fehlgeschlagen");
  Value = static_cast<int32_t>(word);
  return result == 4 && word != static_cast<uint32_t>(CARD_ERROR);
}

int32_t DSP_To_Long(int32_t Card) {
  int32_t value = 0;
  ReceiveWord(Card, value);
  return value;
}

bool ReceiveWords(int32_t Card, uint32_t* Buf, int32_t Count) { return ReadWordChunks(Card, Buf, Count, true); }

int32_t DSP_To_Array(int32_t Card, uint32_t* Buf, int32_t Count) {
  ReadWordChunks(Card, Buf, Count, false);
  return Count;
}

}  // namespace cardlib
