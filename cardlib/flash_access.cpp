#include "cardlib/flash_access.h"

#include <algorithm>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_state.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

// FPGA version from which cards with the extension bit count two more counters.
constexpr uint32_t FPGA_VERSION_TWO_MORE_COUNTERS = 0x060510;

// Reply words of the system-value query that carry no value.
constexpr uint32_t QUERY_NO_VALUE_CODES[] = {0x01131A, 0x07071A, 0x12051A};

// Register 11 holds the version as 0xDDMMYY; the card state keeps 0xYYMMDD. A
// read that failed leaves 0, so the next call asks again.
void ReadFPGAVersionIfUnknown(int32_t Card, TCardState& State) {
  if (State.FPGAVersion != 0) return;
  const int32_t value = ReadRegister(Card, FPGA_REG_VERSION);
  if (value == CARD_ERROR) return;
  const auto v = static_cast<uint32_t>(value);
  State.FPGAVersion = (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

TCardInfo ParsedRecord(const TCardInfoBlock& Block) {
  TCardInfo record = DefaultCardInfo();
  ParseCardInfo(Block, record);
  return record;
}

}  // namespace

bool ReadFlashBlock(int32_t Card, int32_t Address, int32_t Count, std::span<uint32_t> Buf) {
  if (!HasCardEntry(Card) || Count < 0 || static_cast<size_t>(Count) > Buf.size()) return false;
  if (LockCard(Card) != 0) return false;  // not open, or held by another handle
  const std::span<uint32_t> words = Buf.first(static_cast<size_t>(Count));
  // A word that never arrives then reads as missing, like one the controller marks.
  std::fill(words.begin(), words.end(), static_cast<uint32_t>(CARD_ERROR));
  const uint32_t request[2] = {static_cast<uint32_t>(Address), static_cast<uint32_t>(Count)};
  int32_t replyCount = 0;
  const bool arrived = SendRequest(Card, HC_READ_FLASH, request, 2, nullptr, 0, replyCount) &&
                       ReceiveWords(Card, words.data(), Count);
  UnlockCard(Card);

  // The scan stops at the first missing word (which becomes 0); the words
  // behind it stay as read.
  for (uint32_t& word : words) {
    const bool missing = word == static_cast<uint32_t>(CARD_ERROR);
    word &= 0xFF;
    if (missing) return false;
  }
  return arrived;
}

void GetCardInfo(TCardInfo& Info, int32_t Card) {
  TCardInfo record = DefaultCardInfo();
  if (!HasCardEntry(Card) || !IsCardOpen(Card)) {
    Info = record;
    return;
  }
  const auto c = static_cast<size_t>(Card);
  TLibraryState& library = Library();
  TCardState& state = library.CardStates[c];

  if (library.CardInfoCached[c]) {
    ReadFPGAVersionIfUnknown(Card, state);
    record = library.CardInfoCache[c];
    // The raise applies to the copy only, so it never accumulates in the cache.
    const uint32_t mask = ExtensionMask(record.HWExtensions);
    if ((mask & HW_EXT_TWO_MORE_COUNTERS) != 0 && state.FPGAVersion >= FPGA_VERSION_TWO_MORE_COUNTERS) {
      record.CounterGroupA.Count = static_cast<uint8_t>(record.CounterGroupA.Count + 2);
    }
    state.ExtendedMode = (mask & HW_EXT_EXTENDED_MODE) != 0;
    Info = record;
    return;
  }

  TFlashWords words;
  if (ReadFlashBlock(Card, CARD_INFO_ADDRESS, CARD_INFO_SIZE, words)) {
    CompactFlashWords(words, library.CardInfoBlocks[c]);
    record = ParsedRecord(library.CardInfoBlocks[c]);
    library.CardInfoCache[c] = record;
    library.CardInfoCached[c] = true;
  }
  ReadFPGAVersionIfUnknown(Card, state);
  state.InfoRead = true;
  Info = record;
}

void UpdateCachedFlashByte(int32_t Card, uint16_t Offset, uint8_t Value) {
  if (!HasCardEntry(Card) || Offset >= CARD_INFO_SIZE) return;
  const auto c = static_cast<size_t>(Card);
  TLibraryState& library = Library();
  if (!library.CardInfoCached[c]) return;  // the next read fetches the byte from the flash
  BlockBytes(library.CardInfoBlocks[c])[Offset] = Value;
  library.CardInfoCache[c] = ParsedRecord(library.CardInfoBlocks[c]);
}

void ForgetCachedCardInfo(int32_t Card) {
  if (HasCardEntry(Card)) Library().CardInfoCached[static_cast<size_t>(Card)] = false;
}

int32_t QuerySystemValue(int32_t Card) {
  if (!HasCardEntry(Card) || LockCard(Card) == 1) return -1;
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  const bool done = SendRequestWithWord(Card, HC_SYSTEM, SYS_QUERY_VALUE, nullptr, 0, &reply, 1, replyCount);
  int32_t value = 0;
  const bool arrived = ReceiveWord(Card, value);  // read also when the request failed
  int32_t result = done && arrived ? value : 0;
  if (std::find(std::begin(QUERY_NO_VALUE_CODES), std::end(QUERY_NO_VALUE_CODES), reply) !=
      std::end(QUERY_NO_VALUE_CODES)) {
    result = 0;
  }
  UnlockCard(Card);
  return result;
}

}  // namespace cardlib
