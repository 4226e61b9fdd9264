#include "cardlib/card_functions.h"

#include <memory>
#include <new>
#include <optional>
#include <span>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_state.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/level1.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

const char* const NO_HANDLE_TEXT = "Kein Pointer(Handle) erzeugt! Fehlercode: -100";
const char* const NO_TEXT = "----";

bool HasAdapterSlot(int32_t Card) { return Card >= 0 && Card < ADAPTER_TABLE_SIZE; }

// Reads back what the flash holds at one offset of the information block. The
// byte write has no reply of its own, so this is how the library learns whether
// a write was stored. One more try when the read itself fails.
std::optional<uint8_t> StoredFlashByte(int32_t Card, uint16_t Offset) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t word = 0;
    if (ReadFlashBlock(Card, CARD_INFO_ADDRESS + Offset, 1, std::span<uint32_t>(&word, 1))) {
      return static_cast<uint8_t>(word);
    }
    if (!IsCardOpen(Card)) break;
  }
  return std::nullopt;
}

// Card 16 has an adapter slot but no card state: its outcome is not recorded.
void RecordStatus(int32_t Card, uint8_t Status) {
  if (HasCardEntry(Card)) Library().CardStates[static_cast<size_t>(Card)].Status = Status;
}

}  // namespace

int32_t OpenCard(int32_t Card) {
  if (!HasAdapterSlot(Card)) return 0;
  auto& slot = Library().AdapterTable[static_cast<size_t>(Card)];
  if (!slot) slot.reset(new (std::nothrow) TUSBAdapter());
  if (!slot) return 0;
  if (slot->Open(Card, DEVICE_KIND_USB) != 0) {
    RecordStatus(Card, CARD_STATUS_FAILED);
    return 0;
  }
  // Asks the USB speed once and keeps it for the later functions. A card that
  // went away meanwhile is not reported as open.
  if (slot->IsOpen()) IsHighSpeed(Card);
  if (!slot->IsOpen()) {
    RecordStatus(Card, CARD_STATUS_FAILED);
    return 0;
  }
  RecordStatus(Card, CARD_STATUS_OPENED);
  return 1;
}

int32_t CloseCard(int32_t Card) {
  if (!HasAdapterSlot(Card)) return 0;
  TUSBAdapter* adapter = Library().AdapterTable[static_cast<size_t>(Card)].get();
  if (adapter == nullptr) return 0;
  adapter->Close();
  return adapter->FOpenCount;
}

void GetDSPIdentText(std::string& Text, int32_t Card) {
  if (!IsCardOpen(Card)) {
    Text = NO_HANDLE_TEXT;
    return;
  }
  if (LockCard(Card) == 1) {
    Text = NO_TEXT;
    return;
  }
  ReadDSPIdentText(Text, Card);
  UnlockCard(Card);
}

void GetDriverVersionText(std::string& Text, int32_t Card) {
  if (!IsCardOpen(Card) || LockCard(Card) == 1) {
    Text = NO_TEXT;
    return;
  }
  const auto v = static_cast<uint32_t>(GetDriverVersion(Card));
  UnlockCard(Card);
  Text = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

int32_t WriteFlashByte(int32_t Card, uint16_t Address, uint8_t Value) {
  // Card 16 has no kept record to update: it is refused like a card that is not open.
  if (!HasCardEntry(Card) || !IsCardOpen(Card)) return -1;
  if (Address >= CARD_INFO_SIZE) return -1;
  if (LockCard(Card) != 0) return -1;
  const uint32_t words[2] = {Address, Value};
  int32_t replyCount = 0;
  SendRequestWithWord(Card, HC_SYSTEM, SYS_WRITE_FLASH_BYTE, words, 2, nullptr, 0, replyCount);
  // Whether the write reported a failure or not, the flash says what it holds
  // now: a write whose reply was lost may have been stored, one that reported
  // success may not.
  const std::optional<uint8_t> stored = StoredFlashByte(Card, Address);
  UnlockCard(Card);
  if (!stored) {
    // Whether the byte went in cannot be told (the card was lost on the way):
    // rather than show either byte, the record is read afresh next time.
    ForgetCachedCardInfo(Card);
    return -1;
  }
  if (*stored != Value) return -1;
  UpdateCachedFlashByte(Card, Address, Value);
  return 0;
}

}  // namespace cardlib
