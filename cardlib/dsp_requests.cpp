#include "cardlib/dsp_requests.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/level1.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

// Parameter words that still fit into one combined packet together with its
// start part, the command-word part where there is one, and a reply read.
constexpr int32_t COMBINED_WORDS_WITHOUT_COMMAND = 12;
constexpr int32_t COMBINED_WORDS_WITH_COMMAND = 11;
// Reply words the combined packet buffer can receive at once.
constexpr int32_t COMBINED_REPLY_WORDS = COMBINED_PACKET_BYTES / 4;

constexpr int32_t IDENT_BUFFER_WORDS = 51;
constexpr int32_t IDENT_TEXT_WORDS = 25;

// Gain-word bit that selects the unipolar input range.
constexpr uint32_t UNIPOLAR_GAIN_BIT = 4;

// Reply words to read for a count: never more than the caller's buffer holds;
// a count that did not arrive (CARD_ERROR) or is negative reads nothing.
int32_t ReplyWordsToRead(int32_t Count, int32_t Capacity) {
  if (Count == CARD_ERROR || Count <= 0) return 0;
  return std::min(Count, Capacity);
}

class CombinedPacket {
 public:
  void Clear() {
    bytes_.fill(0);
    length_ = 0;
  }
  void Bytes(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) {
    Append(B0);
    Append(B1);
    Append(B2);
    Append(B3);
  }
  // A word command's header: its 16-bit count travels high byte first.
  void Header(uint8_t Command, uint8_t Reg, int32_t Count) {
    Bytes(Command, Reg, static_cast<uint8_t>(Count >> 8), static_cast<uint8_t>(Count));
  }
  void Word(uint32_t W) {
    for (int shift = 0; shift < 32; shift += 8) Append(static_cast<uint8_t>(W >> shift));
  }
  // Word i of the reply that the exchange left at the start of the buffer.
  uint32_t ReplyWord(int32_t i) const {
    const size_t at = 4 * static_cast<size_t>(i);
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  bool Exchange(TUSBAdapter& Adapter, int32_t ReplyWords) {
    return Adapter.Exchange(bytes_, length_, 4 * ReplyWords) == 0;
  }

 private:
  void Append(uint8_t B) { bytes_[static_cast<size_t>(length_++)] = B; }

  std::array<uint8_t, COMBINED_PACKET_BYTES> bytes_{};
  int32_t length_ = 0;
};

bool UsesCombinedPath(const TUSBAdapter& Adapter, int32_t InCount, int32_t MaxWords, int32_t FixedReplyWords) {
  return Adapter.FFirmwareVersion >= FIRMWARE_VERSION_COMBINED && InCount <= MaxWords &&
         FixedReplyWords <= COMBINED_REPLY_WORDS;
}

// What one request achieved. `handled` is what DSP_CommandWithWord reports
// (false: the card is not open, the step-by-step start failed or the announced
// count could not be read); `whole` says that every word went out and every
// reply word arrived.
struct RequestOutcome {
  bool handled = false;
  bool whole = false;
};

// Reply words that did not arrive read as CARD_ERROR, on either path.
void MarkMissing(uint32_t* OutBuf, int32_t Words) {
  std::fill_n(OutBuf, std::max(Words, 0), static_cast<uint32_t>(CARD_ERROR));
}

bool AllArrived(const uint32_t* Words, int32_t Count) {
  return std::none_of(Words, Words + std::max(Count, 0),
                      [](uint32_t w) { return w == static_cast<uint32_t>(CARD_ERROR); });
}

// The combined path of both request functions.
RequestOutcome RunCombined(TUSBAdapter& Adapter, uint8_t Vector, std::optional<int32_t> Command,
                           const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf, int32_t OutCapacity,
                           int32_t& ReplyCount) {
  CombinedPacket packet;
  packet.Clear();
  // Inside a combined packet the register write takes four bytes, the last one 0.
  packet.Bytes(FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, static_cast<uint8_t>((Vector & 0x7F) | HOST_COMMAND_START), 0);
  if (Command) {
    packet.Header(FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 1);
    packet.Word(static_cast<uint32_t>(*Command));
  }
  if (InCount > 0) {
    packet.Header(FX2_CMD_WRITE_WORDS, HOST_REG_DATA, InCount);
    for (int32_t i = 0; i < InCount; ++i) packet.Word(InWords[i]);
  }

  if (ReplyCount != REPLY_COUNT_ANNOUNCED) {
    const int32_t words = ReplyWordsToRead(ReplyCount, OutCapacity);
    if (words > 0) packet.Header(FX2_CMD_READ_WORDS, HOST_REG_DATA, words);
    if (!packet.Exchange(Adapter, words)) {
      MarkMissing(OutBuf, words);
      return {true, false};
    }
    for (int32_t i = 0; i < words; ++i) OutBuf[i] = packet.ReplyWord(i);
    return {true, AllArrived(OutBuf, words)};
  }

  packet.Header(FX2_CMD_READ_WORDS, HOST_REG_DATA, 1);
  if (!packet.Exchange(Adapter, 1)) return {false, false};
  ReplyCount = static_cast<int32_t>(packet.ReplyWord(0));
  if (ReplyCount == CARD_ERROR) return {false, false};
  if (ReplyCount < 0) return {true, true};

  // More words than the packet buffer receives are read in several exchanges.
  const int32_t total = ReplyWordsToRead(ReplyCount, OutCapacity);
  int32_t done = 0;
  do {
    const int32_t n = std::min(total - done, COMBINED_REPLY_WORDS);
    packet.Clear();
    packet.Header(FX2_CMD_READ_WORDS, HOST_REG_DATA, n);
    if (!packet.Exchange(Adapter, n)) {
      MarkMissing(OutBuf + done, total - done);
      return {false, false};
    }
    for (int32_t i = 0; i < n; ++i) OutBuf[done + i] = packet.ReplyWord(i);
    done += n;
  } while (done < total);
  return {true, AllArrived(OutBuf, total)};
}

// The parameter words and replies of the step-by-step path, once the host
// command has started and an announced count has been read into Count. A step
// that fails ends the request: no later word can then land in another request
// that the processor still waits with.
bool SendAndReceiveStepwise(int32_t Card, int32_t Count, const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf,
                            int32_t OutCapacity) {
  if (Count == REPLY_COUNT_ANNOUNCED) return true;
  const int32_t words = ReplyWordsToRead(Count, OutCapacity);
  if (InCount > 0 && !SendWords(Card, InWords, InCount)) {
    MarkMissing(OutBuf, words);
    return false;
  }
  return words == 0 || ReceiveWords(Card, OutBuf, words);
}

int32_t UsableInCount(const uint32_t* InWords, int32_t InCount) {
  return InWords != nullptr ? std::max(InCount, 0) : 0;
}

int32_t UsableCapacity(const uint32_t* OutBuf, int32_t OutCapacity) {
  return OutBuf != nullptr ? std::max(OutCapacity, 0) : 0;
}

int32_t FixedReplyWords(int32_t ReplyCount, int32_t Capacity) {
  return ReplyCount == REPLY_COUNT_ANNOUNCED ? 0 : ReplyWordsToRead(ReplyCount, Capacity);
}

RequestOutcome RunRequest(int32_t Card, uint8_t Vector, const uint32_t* InWords, int32_t InCount,
                          uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return {};
  const int32_t inCount = UsableInCount(InWords, InCount);
  const int32_t capacity = UsableCapacity(OutBuf, OutCapacity);
  if (UsesCombinedPath(*adapter, inCount, COMBINED_WORDS_WITHOUT_COMMAND, FixedReplyWords(ReplyCount, capacity))) {
    return RunCombined(*adapter, Vector, std::nullopt, InWords, inCount, OutBuf, capacity, ReplyCount);
  }

  if (!StartHostCommand(Card, Vector)) {
    MarkMissing(OutBuf, FixedReplyWords(ReplyCount, capacity));
    return {true, false};
  }
  if (ReplyCount == REPLY_COUNT_ANNOUNCED && !ReceiveWord(Card, ReplyCount)) return {true, false};
  return {true, SendAndReceiveStepwise(Card, ReplyCount, InWords, inCount, OutBuf, capacity)};
}

RequestOutcome RunRequestWithWord(int32_t Card, uint8_t Vector, int32_t Command, const uint32_t* InWords,
                                  int32_t InCount, uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return {};
  const int32_t inCount = UsableInCount(InWords, InCount);
  const int32_t capacity = UsableCapacity(OutBuf, OutCapacity);
  if (UsesCombinedPath(*adapter, inCount, COMBINED_WORDS_WITH_COMMAND, FixedReplyWords(ReplyCount, capacity))) {
    return RunCombined(*adapter, Vector, Command, InWords, inCount, OutBuf, capacity, ReplyCount);
  }

  if (adapter->SetInterruptVectorAndCommand(Vector, Command) != 0) {
    MarkMissing(OutBuf, FixedReplyWords(ReplyCount, capacity));
    return {false, false};
  }
  if (ReplyCount == REPLY_COUNT_ANNOUNCED) {
    uint32_t count = static_cast<uint32_t>(CARD_ERROR);
    if (adapter->ReadWord(count) != 0) return {false, false};
    if (count == static_cast<uint32_t>(CARD_ERROR)) {
      ReplyCount = 0;
      return {false, false};
    }
    ReplyCount = static_cast<int32_t>(count);
  }
  return {true, SendAndReceiveStepwise(Card, ReplyCount, InWords, inCount, OutBuf, capacity)};
}

}  // namespace

int32_t DSP_Command(int32_t Card, uint8_t Vector, const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf,
                    int32_t OutCapacity, int32_t& ReplyCount) {
  if (!IsCardOpen(Card)) return -1;
  RunRequest(Card, Vector, InWords, InCount, OutBuf, OutCapacity, ReplyCount);
  return 0;
}

bool DSP_CommandWithWord(int32_t Card, uint8_t Vector, int32_t Command, const uint32_t* InWords, int32_t InCount,
                         uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount) {
  return RunRequestWithWord(Card, Vector, Command, InWords, InCount, OutBuf, OutCapacity, ReplyCount).handled;
}

bool SendRequest(int32_t Card, uint8_t Vector, const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf,
                 int32_t OutCapacity, int32_t& ReplyCount) {
  return RunRequest(Card, Vector, InWords, InCount, OutBuf, OutCapacity, ReplyCount).whole;
}

bool SendRequestWithWord(int32_t Card, uint8_t Vector, int32_t Command, const uint32_t* InWords, int32_t InCount,
                         uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount) {
  return RunRequestWithWord(Card, Vector, Command, InWords, InCount, OutBuf, OutCapacity, ReplyCount).whole;
}

void ReadDSPIdentText(std::string& S, int32_t Card) {
  std::array<uint32_t, IDENT_BUFFER_WORDS> words{};
  int32_t count = REPLY_COUNT_ANNOUNCED;
  if (!SendRequestWithWord(Card, HC_SYSTEM, SYS_IDENT_TEXT, nullptr, 0, words.data(), IDENT_BUFFER_WORDS, count) ||
      count == CARD_ERROR) {
    S = "----";
    return;
  }
  S.clear();
  const int32_t n = std::min(count, IDENT_TEXT_WORDS);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t w = words[static_cast<size_t>(i)];
    S.push_back(static_cast<char>(w >> 16));
    S.push_back(static_cast<char>(w >> 8));
    S.push_back(static_cast<char>(w));
  }
}

int32_t ADSingleConversion(int32_t Card, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Range,
                           int32_t& Value) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return -1;
  if (static_cast<uint32_t>(Gain) > 3 || static_cast<uint32_t>(Range) > 1) return ERR_INVALID_ARGUMENT;
  const uint32_t gainWord = static_cast<uint32_t>(Gain) | (Range == 0 ? UNIPOLAR_GAIN_BIT : 0);
  const uint32_t words[3] = {static_cast<uint32_t>(Channel), gainWord, static_cast<uint32_t>(Oversampling)};
  uint32_t reply = 0;
  if (adapter->LockedProcessCommand(HC_AD_SINGLE, -1, words, 3, &reply, 1) != 0) return ERR_TRANSFER_FAILED;
  Value = static_cast<int32_t>(reply);
  return 0;
}

}  // namespace cardlib
