#include "cardlib/ad_channel_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cardlib/adapter_usb.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "cardlib/rounding.h"
#include "platform/debug_output.h"

namespace cardlib {

namespace {

// The mode word, the five descriptor words and the oversampling, in that order.
constexpr int32_t ADD_CHANNEL_WORDS = 7;
constexpr double MAX_DIVIDER = 16777215.0;     // 0xFFFFFF
constexpr double HALVED_DIVIDER = 8388607.0;   // 0x7FFFFF
// Floor of the rate kept in the card's state; the divider is computed from the rate as given.
constexpr double LOWEST_RATE = 0.001;
// The EOC delay code: bit 23 marks a code in units of 100 ns.
constexpr int32_t EOC_CODE_IN_UNITS = 0x800000;
constexpr int32_t EOC_UNIT_NS = 100;
constexpr int32_t EOC_MIN_UNITS = 3;
constexpr int32_t EOC_MAX_UNITS = 2047;       // 0x7FF
constexpr int32_t EOC_MAX_UNITS_LONG = 16382;  // 0x3FFE

std::string Prefix(int32_t Card) { return "[ADAPTER" + std::to_string(Card) + "]"; }

std::string Hex(uint32_t Value, int Digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", Digits, static_cast<unsigned>(Value));
  return text;
}

// Only the low two bits of Gain and bit 0 of Range count. Gain 2, Range 0 on unit A gives 2 << 5 =
// 0x40, plus 0x80 = 0xC0; with Range 1 it stays 0x40.
int32_t ModeWord(int32_t Gain, int32_t Range, int32_t UnipolarBit) {
  return ((Gain & 3) << MODE_GAIN_SHIFT) | ((Range & 1) == 0 ? UnipolarBit : 0);
}

// What became of an add-channel request: the processor took the channel, it
// refused it, or its answer did not arrive (it may have taken it).
enum class AddOutcome { Accepted, Refused, InDoubt };

AddOutcome Outcome(bool Answered, int32_t Reply) {
  if (!Answered) return AddOutcome::InDoubt;
  return Reply == 0 ? AddOutcome::Accepted : AddOutcome::Refused;
}

// One add-channel request through the locked path.
AddOutcome SendAddChannel(TUSBAdapter& Adapter, const uint32_t (&Words)[ADD_CHANNEL_WORDS]) {
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  const bool answered = Adapter.LockedProcessCommand(HC_AD, AD_ADD_CHANNEL, Words, ADD_CHANNEL_WORDS, &reply, 1) == 0;
  return Outcome(answered, static_cast<int32_t>(reply));
}

// The processor's list may no longer be the one ChannelTable mirrors.
void MarkListUnknown(int32_t Card) { Library().ADChannelListUnknown[static_cast<size_t>(Card)] = true; }

// Appends without a bounds check, so callers test RowFull first. The index is a reference into the
// library, so incrementing it moves the stored position. A two-word channel still takes one entry
// and one count; its second word shows only in Wide and WideChannelCount.
void Record(int32_t Card, int32_t Gain, int32_t Range, bool Wide) {
  TLibraryState& library = Library();
  const auto c = static_cast<size_t>(Card);
  int32_t& index = library.ChannelTableIndex[c];
  library.ChannelTable[c][static_cast<size_t>(index)] = TChannelEntry{Gain, Range, 0, Wide ? 1 : 0};
  ++index;
  ++library.ADChannelCounts[c];
  TCardState& state = library.CardStates[c];
  if (Wide) {
    ++state.WideChannelCount;
  } else {
    ++state.PlainChannelCount;
  }
}

bool RowFull(int32_t Card) {
  return Library().ChannelTableIndex[static_cast<size_t>(Card)] >= CHANNEL_TABLE_ENTRIES;
}

}  // namespace

bool AddADChannel(int32_t Card, const TChannelDescriptor* Descriptor, int32_t Oversampling, int32_t Gain,
                  int32_t Range) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr || Descriptor == nullptr || RowFull(Card)) return false;
  const TChannelDescriptor& d = *Descriptor;
  const uint32_t words[ADD_CHANNEL_WORDS] = {
      static_cast<uint32_t>(ModeWord(Gain, Range, MODE_UNIPOLAR_UNIT_A)),
      static_cast<uint32_t>(d[0]), static_cast<uint32_t>(d[1]), static_cast<uint32_t>(d[2]),
      static_cast<uint32_t>(d[3]), static_cast<uint32_t>(d[4]), static_cast<uint32_t>(Oversampling)};
  const bool wide =
      Library().CardStates[static_cast<size_t>(Card)].ExtendedMode && (d[0] & DESCRIPTOR_TWO_WORD) != 0;
  // The two announcements of a two-word channel belong together: no other
  // program's request may come between them.
  if (LockCard(Card) != 0) return false;
  const AddOutcome first = SendAddChannel(*adapter, words);
  const AddOutcome second = first == AddOutcome::Accepted && wide ? SendAddChannel(*adapter, words) : first;
  UnlockCard(Card);
  if (second == AddOutcome::Accepted) {
    Record(Card, Gain, Range, wide);
    return true;
  }
  // A channel the processor may hold that the table does not: every scan would
  // hand out its values as the next channel's. So would the first announcement
  // of a two-word channel whose second did not go through.
  if (first == AddOutcome::InDoubt || first == AddOutcome::Accepted) MarkListUnknown(Card);
  return false;
}

bool AddADChannelUnitB(int32_t Card, const TChannelDescriptor* Descriptor, int32_t Oversampling, int32_t Gain,
                       int32_t Range) {
  if (!IsTabledCardOpen(Card) || Descriptor == nullptr || RowFull(Card)) return false;
  if (LockCard(Card) != 0) return false;
  const uint32_t mode = static_cast<uint32_t>(ModeWord(Gain, Range, MODE_UNIPOLAR_UNIT_B));
  uint32_t descriptor[5];
  for (size_t i = 0; i < 5; ++i) descriptor[i] = static_cast<uint32_t>((*Descriptor)[i]);
  int32_t replyCount = 0;
  int32_t status = CARD_ERROR;
  // A step that fails ends the request; only a status word that arrived decides.
  const bool answered = SendRequestWithWord(Card, HC_AD, AD_ADD_CHANNEL_B, &mode, 1, nullptr, 0, replyCount) &&
                        SendWords(Card, descriptor, 5) && SendWord(Card, Oversampling) && ReceiveWord(Card, status);
  UnlockCard(Card);
  const AddOutcome outcome = Outcome(answered, status);
  if (outcome == AddOutcome::InDoubt) MarkListUnknown(Card);
  if (outcome != AddOutcome::Accepted) return false;
  Record(Card, Gain, Range, false);  // unit B delivers one word, whatever bit 22 says
  return true;
}

bool ClearADChannelList(int32_t Card) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return false;
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  const bool cleared = adapter->LockedProcessCommand(HC_AD, AD_CLEAR_LIST, nullptr, 0, &reply, 1) == 0 && reply == 0;

  TLibraryState& library = Library();
  const auto c = static_cast<size_t>(Card);
  TCardState& state = library.CardStates[c];
  library.ADChannelCounts[c] = 0;
  state.PlainChannelCount = 0;
  state.WideChannelCount = 0;
  state.SWADPart = false;
  state.SWADParam = DEFAULT_SWAD_PARAM;
  state.ADRate = DEFAULT_AD_RATE;
  library.ChannelTableIndex[c] = 0;
  library.PartialScans[c].clear();  // words of the old list's scans
  // Only a clear the processor acknowledged makes its list the empty one here.
  library.ADChannelListUnknown[c] = !cleared;
  return cleared;
}

// Answers from the library's own count without asking the processor, so a two-word channel counts
// once.
int32_t GetADChannelCount(int32_t Card) {
  return HasCardEntry(Card) ? Library().ADChannelCounts[static_cast<size_t>(Card)] : 0;
}

bool SetADRate(int32_t Card, double Rate, int32_t /*Reserved*/) {
  SetADRateDivider(Card, Rate);
  return true;
}

int32_t SetADRateDivider(int32_t Card, double Rate) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  // A rate of 0 or below (or not a number) has no divider: nothing is sent.
  if (!(Rate > 0.0) || !std::isfinite(Rate)) return 0;
  double d = static_cast<double>(AD_BASE_FREQUENCY) / Rate;
  uint32_t prescaler = 0;
  if (d > MAX_DIVIDER) {
    prescaler = 1;
    d /= 2;
    if (d > MAX_DIVIDER) {
      while (d > HALVED_DIVIDER) {
        d /= 2;
        prescaler |= prescaler << 1;
      }
    }
  }
  // Very high rates would round below 0: the fastest divider is 0.
  const int32_t divider = std::max(RoundToInt(d - 1), 0);
  platform::OutputDebugStringA(Prefix(Card) + " AD-Freq: Basisfrequenz: " + std::to_string(AD_BASE_FREQUENCY) +
                               "   Wert: " + std::to_string(divider) + " (0x" +
                               Hex(static_cast<uint32_t>(divider), 8) + " Prescaler: " + Hex(prescaler, 6));
  const uint32_t words[2] = {static_cast<uint32_t>(divider), prescaler};
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  if (adapter->LockedProcessCommand(HC_AD, AD_RATE_DIVIDER, words, 2, &reply, 1) != 0) return 0;
  // A refused rate is not the card's: the delay and block sizes must not follow it.
  if (reply != 0) return 0;

  TCardState& state = Library().CardStates[static_cast<size_t>(Card)];
  state.ADRate = std::max(Rate, LOWEST_RATE);
  state.ADRateTenth = std::max(RoundToInt(state.ADRate / 10), 1);
  return divider;
}

int32_t SetADPoti(int32_t Card, uint8_t Index, int32_t Value) {
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return CARD_ERROR;
  const uint32_t words[2] = {static_cast<uint32_t>(Index & 3), static_cast<uint32_t>(Value)};
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  // The reply's value is the kernel's; that it came is what counts.
  const bool answered = SendRequestWithWord(Card, HC_AD, AD_POTI, words, 2, &reply, 1, replyCount);
  UnlockCard(Card);
  // The masked number is returned, so Index 5 addresses and reports potentiometer 1.
  return answered ? (Index & 3) : CARD_ERROR;
}

int32_t SetADEOCDelay(int32_t Card, int32_t Ns) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return -1;
  if (Ns < 0) return ERR_INVALID_ARGUMENT;
  if (Ns == 0) return 0;

  const uint32_t fpgaVersion = Library().CardStates[static_cast<size_t>(Card)].FPGAVersion;
  int32_t code = 0;
  int32_t real = 0;
  int32_t hex = 0;
  if (fpgaVersion >= FPGA_VERSION_EOC_IN_UNITS) {
    const int32_t limit = fpgaVersion >= FPGA_VERSION_LONG_EOC ? EOC_MAX_UNITS_LONG : EOC_MAX_UNITS;
    // Whole units, rounded down and then clamped: 250 ns gives 2 units, raised to 3, so 300 ns is
    // written as 0x800003.
    const int32_t units = std::min(std::max(Ns / EOC_UNIT_NS, EOC_MIN_UNITS), limit);
    code = units | EOC_CODE_IN_UNITS;
    real = units * EOC_UNIT_NS;
    hex = units;
  } else {
    // The largest delay of the table not above Ns; the first entry when even it is larger.
    int32_t v = EOCDelayTable[0];
    for (int32_t delay : EOCDelayTable) {
      if (delay > Ns) break;
      v = delay;
    }
    // Splits the table value into its three steps; bits 3 and 7 are set when the 1000 ns and 20000
    // ns parts are present. For 23456 ns the table gives 23400, so a = 1, b = 3, c = 4 and the
    // code is 0x1BC. A request in a gap of the table falls back: 10000 ns becomes 7700.
    const int32_t a = v / 20000;
    const int32_t b = (v % 20000) / 1000;
    const int32_t c = (v % 1000) / 100;
    code = c;
    if (b > 0) code |= 8 | (b << 4);
    if (a > 0) code |= 0x80 | (a << 8);
    real = v;
    hex = code;
  }
  const auto r = static_cast<int32_t>(adapter->WriteRegister(FPGA_REG_EOC_DELAY, code));
  platform::OutputDebugStringA(Prefix(Card) + " AD-EOC-Delay " + std::to_string(Ns) + " ns (real: " +
                               std::to_string(real) + " $" + Hex(static_cast<uint32_t>(hex), 8) +
                               (r == 0 ? ") " : ") failed!!!"));
  return r;
}

}  // namespace cardlib
