/*
 * Sends a kernel its memory map and its lookup table, each as one locked exchange. Both functions
 * pick their data by the kept card record before they take the lock, so nothing but the transfer
 * itself runs under it. SystemDownload then sends the command and the words and fetches the
 * kernel's status, and the lock is released whatever came back.
 */
#include "cardlib/firmware_downloads.h"

#include <algorithm>
#include <array>

#include "cardlib/card_info.h"
#include "cardlib/card_state.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/lookup_tables.h"
#include "cardlib/memory_map.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

const char* const LOOKUP_TABLE_MODEL = "nimbo/USB";

// Checks no range itself, so callers test HasCardEntry first; a Card of -1 would turn into a huge
// index.
const TCardInfo& CachedRecord(int32_t Card) { return Library().CardInfoCache[static_cast<size_t>(Card)]; }

// A system command with its words, then the kernel's status word; the caller
// holds the lock. -1 when a word did not go out or the status did not arrive.
int32_t SystemDownload(int32_t Card, int32_t Command, const uint32_t* Words, int32_t Count) {
  int32_t status = 0;
  // The chain stops at the first step that fails, so no parameter words follow a command that did
  // not go out.
  const bool done = StartHostCommand(Card, HC_SYSTEM) && SendWord(Card, Command) &&
                    SendWords(Card, Words, Count) && ReceiveWord(Card, status);
  return done ? status : -1;
}

}  // namespace

int32_t SendMemoryMap(int32_t Card) {
  if (!HasCardEntry(Card)) return -1;
  const TMemoryMap words = MemoryMapWords(CachedRecord(Card).ModelName);
  if (LockCard(Card) != 0) return -1;
  const int32_t status = SystemDownload(Card, SYS_MEMORY_MAP, words.data(), MEMORY_MAP_WORDS);
  UnlockCard(Card);
  return status;
}

int32_t SendLookupTable(int32_t Card) {
  // Stands before LockCard because the query takes and releases the device lock itself; its result
  // is not used.
  QuerySystemValue(Card);
  if (!HasCardEntry(Card)) return -1;
  const TCardInfo& record = CachedRecord(Card);
  if (TrimTrailingBlanks(record.ModelName) != LOOKUP_TABLE_MODEL) return -1;
  const bool tableB = (ExtensionMask(record.HWExtensions) & HW_EXT_LOOKUP_TABLE_B) != 0;
  const TLookupTable& table = tableB ? LookupTableB() : LookupTableA();
  if (LockCard(Card) != 0) return -1;
  std::array<uint32_t, LOOKUP_TABLE_WORDS_SENT> words{};
  std::copy_n(table.begin(), LOOKUP_TABLE_WORDS_SENT, words.begin());  // 24-bit values, sent as they are
  const int32_t status = SystemDownload(Card, SYS_LOOKUP_TABLE, words.data(), LOOKUP_TABLE_WORDS_SENT);
  UnlockCard(Card);
  return status;
}

}  // namespace cardlib
