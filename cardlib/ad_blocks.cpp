#include "cardlib/ad_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "cardlib/adapter_usb.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"

namespace cardlib {

namespace {

// EP6FifoRead counts bytes in an int32_t: no read asks for more values.
constexpr int64_t MAX_READ_VALUES = std::numeric_limits<int32_t>::max() / 4;

bool ReadFailed(int32_t Bytes) { return Bytes < 0 || Bytes == CARD_ERROR; }

// Scans wanted, cut so that their words fit one FIFO read.
uint32_t ReadableScans(uint32_t Scans, uint32_t WordsPerScan) {
  return static_cast<uint32_t>(std::min<int64_t>(Scans, MAX_READ_VALUES / WordsPerScan));
}

// Reads whole scans of WordsPerScan words into Dest, which has room for
// Scans x WordsPerScan words: the words kept from an incomplete scan first,
// then from the FIFO. What is left over of an incomplete scan is kept again.
// The complete scans, or a negative number when the read failed (the kept
// words stay kept then).
int64_t ReadWholeScans(int32_t Card, uint32_t* Dest, uint32_t Scans, uint32_t WordsPerScan) {
  std::vector<uint32_t>& partial = Library().PartialScans[static_cast<size_t>(Card)];
  // A list that changed meanwhile leaves words that belong to no scan of it.
  if (partial.size() >= WordsPerScan) partial.clear();
  const size_t kept = partial.size();
  const int64_t wanted = static_cast<int64_t>(Scans) * WordsPerScan;
  if (static_cast<int64_t>(kept) >= wanted) return 0;  // no room behind them
  std::copy(partial.begin(), partial.end(), Dest);
  const int32_t bytes = EP6FifoRead(Card, Dest + kept, static_cast<int32_t>(wanted - static_cast<int64_t>(kept)));
  if (ReadFailed(bytes)) return -1;
  const uint64_t words = kept + static_cast<uint64_t>(bytes) / 4;
  const uint64_t scans = words / WordsPerScan;
  partial.assign(Dest + scans * WordsPerScan, Dest + words);
  return static_cast<int64_t>(scans);
}

// One pass over the staged scans, the rule chosen once for the block.
template <uint32_t (*Combine)(uint32_t, uint32_t)>
void Unpack(const uint32_t* Staged, int32_t* Buffer, uint32_t Scans, const std::vector<uint8_t>& Wide) {
  const size_t n = Wide.size();
  for (uint32_t s = 0; s < Scans; ++s) {
    for (size_t i = 0; i < n; ++i) {
      if (Wide[i] != 0) {
        *Buffer++ = static_cast<int32_t>(Combine(Staged[0], Staged[1]));
        Staged += 2;
      } else {
        *Buffer++ = static_cast<int32_t>(*Staged++);
      }
    }
  }
}

uint32_t CombineLowFirst(uint32_t W1, uint32_t W2) { return CombineTwoWords(W1, W2, 0); }
uint32_t CombineHalves(uint32_t W1, uint32_t W2) { return CombineTwoWords(W1, W2, FPGA_VERSION_HALF_WORDS); }

}  // namespace

void GetADStatus(TADStatus& Status, int32_t Card) {
  Status = TADStatus{};
  if (!IsTabledCardOpen(Card)) return;
  int32_t running = 0;
  const int32_t level = EP6FifoStatus(Card, running, nullptr, nullptr);
  if (level == CARD_ERROR) return;  // no status word: nothing to report
  const auto c = static_cast<size_t>(Card);
  const TLibraryState& library = Library();
  const uint32_t w = WordsPerScan(library.CardStates[c]);
  const uint64_t waiting = static_cast<uint64_t>(level) + library.PartialScans[c].size();
  Status.Valid = 1;
  Status.ScansAvailable = w > 0 ? static_cast<int32_t>(waiting / w) : 0;
  Status.Running = running;
  Status.Stopped = running == 0 && library.ValueCounters[c] != 0 ? 1 : 0;
}

int32_t ReadADBlock(int32_t Card, int32_t* Buffer, uint32_t& Scans) {
  if (!IsTabledCardOpen(Card)) {
    Scans = 0;
    return -1;
  }
  const auto c = static_cast<size_t>(Card);
  const int32_t result = Library().CardStates[c].ExtendedMode ? ReadADBlockWide(Card, Buffer, Scans)
                                                              : ReadADBlockPlain(Card, Buffer, Scans);
  if (Scans > 0) {
    uint32_t& counter = Library().ValueCounters[c];
    counter = static_cast<uint32_t>((static_cast<uint64_t>(counter) + Scans) % VALUE_COUNTER_MODULUS);
  }
  return result;
}

int32_t ReadADBlockPlain(int32_t Card, int32_t* Buffer, uint32_t& Scans) {
  const int32_t n = GetADChannelCount(Card);
  if (!IsTabledCardOpen(Card) || Buffer == nullptr || Scans == 0 || n <= 0) {
    Scans = 0;
    return CARD_ERROR;
  }
  // Every channel is one word: the values go straight into the caller's buffer.
  const uint32_t w = static_cast<uint32_t>(n);
  const int64_t scans = ReadWholeScans(Card, reinterpret_cast<uint32_t*>(Buffer), ReadableScans(Scans, w), w);
  Scans = scans < 0 ? 0 : static_cast<uint32_t>(scans);
  return n;
}

int32_t ReadADBlockWide(int32_t Card, int32_t* Buffer, uint32_t& Scans) {
  if (!IsTabledCardOpen(Card) || Buffer == nullptr) {
    Scans = 0;
    return CARD_ERROR;
  }
  TLibraryState& library = Library();
  const auto c = static_cast<size_t>(Card);
  const TCardState& state = library.CardStates[c];
  const uint32_t w = WordsPerScan(state);
  const int32_t n = library.ADChannelCounts[c];
  if (Scans == 0 || w == 0) {
    Scans = 0;
    return 0;
  }
  const uint32_t wanted = ReadableScans(Scans, w);
  if (state.WideChannelCount == 0) {
    const int64_t scans = ReadWholeScans(Card, reinterpret_cast<uint32_t*>(Buffer), wanted, w);
    Scans = scans < 0 ? 0 : static_cast<uint32_t>(scans);
    return n;
  }

  // Staged: the buffer is reallocated only when the block size changes.
  TADValueBuffer& staging = library.ValueBuffers[c];
  const int64_t size = static_cast<int64_t>(wanted) * w * 4;
  if (staging.Size == 0 || staging.Size != size) {
    try {
      staging.Data.assign(static_cast<size_t>(wanted) * w, 0);
      staging.Size = static_cast<int32_t>(size);
    } catch (const std::bad_alloc&) {
      staging.Data = std::vector<int32_t>();
      staging.Size = 0;
      Scans = 0;
      return CARD_ERROR;  // the values stay in the driver's FIFO
    }
  }
  const int64_t scans = ReadWholeScans(Card, reinterpret_cast<uint32_t*>(staging.Data.data()), wanted, w);
  if (scans < 0) {
    Scans = 0;
    return n;
  }
  Scans = static_cast<uint32_t>(scans);

  std::vector<uint8_t> wide(static_cast<size_t>(n));
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = library.ChannelTable[c][i].Wide == 1 ? 1 : 0;
  const auto* staged = reinterpret_cast<const uint32_t*>(staging.Data.data());
  if (state.FPGAVersion < FPGA_VERSION_HALF_WORDS) {
    Unpack<CombineLowFirst>(staged, Buffer, Scans, wide);
  } else {
    Unpack<CombineHalves>(staged, Buffer, Scans, wide);
  }
  return n;
}

void EmptyValueBuffer(int32_t Card) {
  if (!HasCardEntry(Card)) return;
  TLibraryState& library = Library();
  const auto c = static_cast<size_t>(Card);
  library.ValueBuffers[c] = TADValueBuffer{};
  library.PartialScans[c].clear();
}

}  // namespace cardlib
