#include "cardlib/counters.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cardlib/ad_blocks.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_info.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/da_ttl.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

// Inverting a mask such as ~bit also sets the upper eight bits of the 32-bit word; this cuts a
// result back to 24 bits.
constexpr uint32_t WORD_MASK = 0xFFFFFF;

// Card types of the bit-per-counter layouts.
constexpr int32_t CARD_TYPE_28 = 28;
constexpr int32_t CARD_TYPE_44 = 44;
constexpr int32_t CARD_TYPE_60 = 60;
// Counters of card type 42 from this number on sit in the second bank.
constexpr int32_t SECOND_BANK_FIRST = 5;
// The registers of a bank take counter bits 0..23, two-bit fields up to bit 23.
constexpr int32_t MAX_BANK_COUNTER = 11;

// Registers of the bit-per-counter layout's first bank; the second bank's are
// 112 higher. Presets are 81 + 2c in both.
constexpr int32_t REG_MODE_A = 64;
constexpr int32_t REG_MODE_B = 65;
constexpr int32_t REG_CLEAR_SELECT = 66;
constexpr int32_t REG_CLEAR_STROBE = 67;
constexpr int32_t REG_IRQ = 69;
constexpr int32_t REG_LEVEL = 70;
constexpr int32_t REG_EDGE = 71;
constexpr int32_t REG_HW_RESET = 72;
constexpr int32_t REG_INTERPOLATION = 74;
constexpr int32_t SECOND_BANK_OFFSET = 112;
constexpr int32_t REG_PRESET = 81;

// The fixed layout's registers and bits.
constexpr int32_t REG_COUNTER1_PRESET = 83;
constexpr int32_t REG_ENCODER4 = 75;  // also counter 1's latch strobe
constexpr uint32_t COUNTER0_LEVEL = 0x800;
constexpr uint32_t COUNTER_MODE_FIELD = 0x3000;
constexpr uint32_t MODE_FIELD_1 = 0x2000;
constexpr uint32_t MODE_FIELD_2 = 0x1000;
constexpr uint32_t MODE_FIELD_3 = 0x3000;
constexpr uint32_t COUNTER0_MODE4 = 0x80;
constexpr uint32_t COUNTER1_MODE4 = 0x8000;
constexpr uint32_t COUNTER1_CLEARED_BITS = 0xFF4FFF;  // mode field and mode-4 bit cleared
// Clears bits 2 to 6, the fields that the encoder setup of counter 2 fills in again.
constexpr uint32_t ENCODER2_KEPT_BITS = 0xFFFF83;
constexpr uint32_t ENCODER2_ON = 0x100;
// Clears bits 0 to 4, where counter 4 keeps the same fields two places lower than counter 2.
constexpr uint32_t ENCODER4_KEPT_BITS = 0xFFFFE0;
constexpr uint32_t ENCODER4_ON = 0x20;
constexpr int32_t COUNTER1_TTL_BIT = 22;
constexpr uint8_t ENCODER_COUNTER_COUNT = 6;

// Reset masks of the fixed layout's counters and encoders.
constexpr int32_t RESET_COUNTER0 = 1;
constexpr int32_t RESET_COUNTER1 = 2;
constexpr int32_t RESET_ENCODER2 = 16;
constexpr int32_t RESET_ENCODER4 = 32;

bool IsFirstBankType(int32_t T) { return T == CARD_TYPE_28 || T == CARD_TYPE_44 || T == CARD_TYPE_60; }

// The two-bit interpolation code: single 2, double 1, fourfold (and any other) 0.
uint32_t InterpolationCode(int32_t Interpolation) {
  if (Interpolation == 0) return 2;
  if (Interpolation == 1) return 1;
  return 0;
}

// A register sequence of ConfigCounter: after the first access that fails
// nothing more is read or written, and the sequence reports the failure.
class RegisterSequence {
 public:
  explicit RegisterSequence(int32_t Card) : card_(Card) {}
  uint32_t Read(int32_t Reg) {
    // After a failure the caller gets 0 and may go on computing with it, because the Write that
    // would use the result is dropped too.
    if (!ok_) return 0;
    const int32_t value = ReadRegister(card_, Reg);
    if (value == CARD_ERROR) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint32_t>(value);
  }
  void Write(int32_t Reg, uint32_t Value) {
    // Any result other than 1 counts as a failed write and ends the sequence.
    if (ok_ && WriteRegister(card_, Reg, static_cast<int32_t>(Value)) != 1) ok_ = false;
  }
  void Reset(int32_t Mask) {
    if (!ok_) return;
    // ResetCounters has two failure values, CARD_ERROR and -1 for a lock held elsewhere; any other
    // reply word lets the sequence continue.
    const int32_t r = ResetCounters(card_, Mask);
    if (r == CARD_ERROR || r == -1) ok_ = false;
  }
  // Brings the outcome of a step that does not go through Read, Write or Reset into the sequence,
  // so that its failure also stops later accesses.
  void Require(bool Done) {
    if (!Done) ok_ = false;
  }
  bool Ok() const { return ok_; }
  int32_t Result() const { return ok_ ? 0 : CARD_ERROR; }

 private:
  int32_t card_;
  bool ok_ = true;
};

// The bit-per-counter layout, bank with its register offset and counter bit k.
int32_t ConfigBitPerCounter(RegisterSequence& regs, int32_t Card, int32_t Offset, int32_t K, int32_t Mode,
                            int32_t Preset0, int32_t Preset1, int32_t Level, int32_t Clear, int32_t HwReset,
                            int32_t Edge, int32_t Interpolation, int32_t Irq) {
  // K must already lie in 0..11: the two-bit field below is shifted by 2 * K, and K = 11 gives
  // bits 22 and 23, the last of a 24-bit word.
  const uint32_t bit = 1u << K;
  const int32_t preset = REG_PRESET + 2 * K;
  if (Mode >= 0 && Mode <= 3) {
    // All four registers are read before the first write, so a failed read leaves every one of
    // them unchanged.
    uint32_t a = regs.Read(REG_MODE_A + Offset);
    uint32_t b = regs.Read(REG_MODE_B + Offset);
    uint32_t l = regs.Read(REG_LEVEL + Offset);
    const uint32_t i = regs.Read(REG_IRQ + Offset);
    // The mode number is split over two registers, its bit 0 here and its bit 1 in the next. Mode
    // 2 for K = 3 clears bit 3 of the first and sets bit 3 of the second; the other counters' bits
    // stay as read.
    a = (Mode & 1) != 0 ? (a | bit) : (a & ~bit);
    b = (Mode & 2) != 0 ? (b | bit) : (b & ~bit);
    regs.Write(REG_MODE_A + Offset, a & WORD_MASK);
    regs.Write(REG_MODE_B + Offset, b & WORD_MASK);
    l = Level == 1 ? (l | bit) : (l & ~bit);
    regs.Write(REG_LEVEL + Offset, l & WORD_MASK);
    // Modes 2 and 3 write no preset; pulse mode takes Preset0 and frequency mode Preset1.
    if (Mode == COUNTER_MODE_PULSE) regs.Write(preset, static_cast<uint32_t>(Preset0));
    if (Mode == COUNTER_MODE_FREQUENCY) regs.Write(preset, static_cast<uint32_t>(Preset1));
    if (Irq == 1) regs.Write(REG_IRQ + Offset, i | bit);
    return regs.Result();
  }
  if (Mode == 4) return 0;
  if (Mode != COUNTER_MODE_ENCODER) return CARD_ERROR;

  // Level and Edge are shifted as they come, so they have to be 0 or 1 to stay within this
  // counter's bit.
  const uint32_t level = static_cast<uint32_t>(Level) << K;
  // The hardware reset bit is inverted: HwReset 1 gives a 0 bit, any other value a 1.
  const uint32_t hwReset = (HwReset != 1 ? 1u : 0u) << K;
  const uint32_t edge = static_cast<uint32_t>(Edge) << K;
  const uint32_t field = 3u << (2 * K);
  // For K = 3 the field is 0xC0, and double interpolation (1) gives code 1, placed as 0x40.
  const uint32_t code = InterpolationCode(Interpolation) << (2 * K);
  if (Offset == 0) {
    // The inner Read runs before Write is entered. If it fails, Write finds the sequence stopped
    // and the word computed from 0 does not reach the card.
    regs.Write(REG_LEVEL, (regs.Read(REG_LEVEL) & ~bit) | level);
    if (Clear != 0) {
      regs.Write(REG_CLEAR_SELECT, bit);
      regs.Write(REG_CLEAR_STROBE, bit);
    }
    regs.Write(REG_HW_RESET, (regs.Read(REG_HW_RESET) & ~bit) | hwReset);
    regs.Write(REG_EDGE, (regs.Read(REG_EDGE) & ~bit) | edge);
    regs.Write(REG_INTERPOLATION, (regs.Read(REG_INTERPOLATION) & ~field) | code);
    return regs.Result();
  }
  // The second bank's encoder registers are built from this card's shadows.
  TCounterShadows& shadow = Library().CounterShadows[static_cast<size_t>(Card)];
  auto fromShadow = [&](int32_t& Kept, int32_t Reg, uint32_t Keep, uint32_t Set) {
    // The bits in Keep are the ones replaced; all others come from the shadow, since these
    // registers are not read back here. With a shadow of 0x01, K = 2 and Level 1, the level word
    // becomes 0x05, which preserves the setting of K = 0.
    Kept = static_cast<int32_t>((static_cast<uint32_t>(Kept) & ~Keep) | Set);
    regs.Write(Reg, static_cast<uint32_t>(Kept));
  };
  fromShadow(shadow.Level182, REG_LEVEL + Offset, bit, level);
  if (Clear != 0) {
    regs.Write(REG_CLEAR_SELECT + Offset, bit);
    regs.Write(REG_CLEAR_STROBE + Offset, 1);
  }
  fromShadow(shadow.HwReset184, REG_HW_RESET + Offset, bit, hwReset);
  fromShadow(shadow.Edge183, REG_EDGE + Offset, bit, edge);
  fromShadow(shadow.Interpolation186, REG_INTERPOLATION + Offset, field, code);
  return regs.Result();
}

// Register 11 read afresh: its hexadecimal text's first six digits as three
// pairs P1 P2 P3 give the version P3 P2 P1. nullopt when no value came; the
// card then keeps the version it has, since the two-word rule and the
// end-of-conversion delay code go by it.
std::optional<uint32_t> RefreshFPGAVersion(RegisterSequence& regs, int32_t Card) {
  const uint32_t value = regs.Read(FPGA_REG_VERSION);
  if (!regs.Ok()) return std::nullopt;
  const uint32_t version = FPGAVersionFromRegister(value);
  Library().CardStates[static_cast<size_t>(Card)].FPGAVersion = version;
  return version;
}

// Preset0 into a preset register: on an extended-mode card as the low 24
// bits and the upper 8, followed by the latch strobe.
void WritePreset(RegisterSequence& regs, bool Extended, int32_t Reg, int32_t Strobe, int32_t Preset) {
  const auto p = static_cast<uint32_t>(Preset);
  if (Extended) {
    // Both parts go to the same register, low part first: 0x12345678 is written as 0x345678 and
    // then 0x12. The strobe follows only if both writes succeeded.
    regs.Write(Reg, p & WORD_MASK);
    regs.Write(Reg, p >> 24);
    regs.Write(Strobe, 1);
  } else {
    regs.Write(Reg, p);
  }
}

// Counters 0 and 1 take the general modes, 2 and 4 are encoders with their own register words, 3
// and 5 accept encoder mode without programming anything, and other numbers give -1.
int32_t ConfigFixed(RegisterSequence& regs, int32_t Card, int32_t Counter, int32_t Mode, int32_t Preset0,
                    int32_t Preset1, int32_t Level, int32_t Clear, int32_t HwReset, int32_t Edge,
                    int32_t Interpolation) {
  const bool extended = Library().CardStates[static_cast<size_t>(Card)].ExtendedMode;
  const uint32_t hwReset = (HwReset & 1) == 0 ? 1u : 0u;
  switch (Counter) {
    case 0: {
      uint32_t m = regs.Read(FPGA_REG_MODE);
      // Level lands in bit 11, so Level 1 sets 0x800; the next line then empties bits 12 and 13
      // for the new mode.
      m = (m & 0xFFF7FF) | (static_cast<uint32_t>(Level) << 11);
      m &= ~COUNTER_MODE_FIELD & WORD_MASK;
      // Mode 4 has its own bit outside the mode field. It is cleared for every mode first, so that
      // a counter leaving mode 4 does not keep it, and set again below when mode 4 is asked for.
      regs.Write(REG_MODE_A, regs.Read(REG_MODE_A) & ~COUNTER0_MODE4);
      if (Mode == 1) m |= MODE_FIELD_1;
      if (Mode == 2) m |= MODE_FIELD_2;
      if (Mode == 3) m |= MODE_FIELD_3;
      if (Mode == 4) regs.Write(REG_MODE_A, regs.Read(REG_MODE_A) | COUNTER0_MODE4);
      regs.Write(FPGA_REG_MODE, m);
      if (Mode == 0 || Mode == 4) WritePreset(regs, extended, REG_PRESET, REG_CLEAR_STROBE, Preset0);
      if (Mode == 1) regs.Write(REG_PRESET, static_cast<uint32_t>(Preset1));
      // A Preset0 of 0 resets the counter even when Clear is 0, and it does so in modes that do
      // not load Preset0 as well.
      if (Clear == 1 || Preset0 == 0) regs.Reset(RESET_COUNTER0);
      if (extended) regs.Write(REG_CLEAR_STROBE, 1);
      return regs.Result();
    }
    case 1: {
      // This register also carries counter 0's mode-4 bit, which must survive. Reading 0xB080 and
      // choosing mode 1 clears bits 12, 13 and 15 to leave 0x0080, then gives 0x2080.
      uint32_t r = regs.Read(REG_MODE_A);
      switch (Mode) {
        case 0:
          r &= COUNTER1_CLEARED_BITS;
          WritePreset(regs, extended, REG_COUNTER1_PRESET, REG_ENCODER4, Preset0);
          break;
        case 1:
          r = (r & COUNTER1_CLEARED_BITS) | MODE_FIELD_1;
          regs.Write(REG_COUNTER1_PRESET, static_cast<uint32_t>(Preset1));
          break;
        case 2:
          r = (r & COUNTER1_CLEARED_BITS) | MODE_FIELD_2;
          break;
        case 3:
          r = (r & COUNTER1_CLEARED_BITS) | MODE_FIELD_3;
          break;
        case 4:
          r = (r & COUNTER1_CLEARED_BITS) | COUNTER1_MODE4;
          regs.Write(REG_COUNTER1_PRESET, static_cast<uint32_t>(Preset0));
          break;
        default:
          break;
      }
      // The 0x800 mask named for counter 0 is applied here to counter 1's word. A Level other than
      // 0 or 1 leaves the bit as it was read.
      if (Level == 0) r &= ~COUNTER0_LEVEL & WORD_MASK;
      if (Level == 1) r |= COUNTER0_LEVEL;
      // Counter 1 counts on TTL bit 22: while that is not an input there is no
      // counter 1 to report as set up.
      if (regs.Ok()) regs.Require(SetTTLBitDirection(Card, COUNTER1_TTL_BIT, TTL_INPUT));
      regs.Write(REG_MODE_A, r);
      if (Mode == 0 || Mode == 4) regs.Write(REG_COUNTER1_PRESET, static_cast<uint32_t>(Preset0));
      if (Mode == 1) regs.Write(REG_COUNTER1_PRESET, static_cast<uint32_t>(Preset1));
      if (Clear == 1 || Preset0 == 0) regs.Reset(RESET_COUNTER1);
      if (extended) regs.Write(REG_ENCODER4, 1);
      return regs.Result();
    }
    case 2:
    case 4: {
      // Tested before any access, so a refused mode leaves the card and the stored version
      // untouched.
      if (Mode != COUNTER_MODE_ENCODER) return CARD_ERROR;
      const std::optional<uint32_t> version = RefreshFPGAVersion(regs, Card);
      if (!version) return CARD_ERROR;
      if (*version < FPGA_VERSION_ENCODERS) return -1;
      // Only the lowest bit of Edge and Level counts here, so larger values cannot spill into
      // neighbouring fields.
      const uint32_t edge = static_cast<uint32_t>(Edge & 1);
      const uint32_t level = static_cast<uint32_t>(Level & 1);
      if (Counter == 2) {
        uint32_t w = regs.Read(REG_INTERPOLATION) & ENCODER2_KEPT_BITS;
        // These are interpolation codes 2 and 1 shifted into bits 2 and 3; any other value leaves
        // 0, fourfold. With Interpolation 0, Edge 1, Level 0 and HwReset 1 the added bits are
        // 0x08, 0x10 and 0x100, together 0x118.
        if (Interpolation == 0) w |= 8;
        if (Interpolation == 1) w |= 4;
        w |= (edge << 4) | (level << 5) | (hwReset << 6) | ENCODER2_ON;
        regs.Write(REG_INTERPOLATION, w);
        if (Clear == 1) regs.Reset(RESET_ENCODER2);
        return regs.Result();
      }
      TCardInfo info;
      GetCardInfo(info, Card);
      // When neither group reports six counters, nothing is programmed and the result is still 0.
      if (info.CounterGroupB.Count == ENCODER_COUNTER_COUNT || info.CounterGroupA.Count == ENCODER_COUNTER_COUNT) {
        uint32_t w = (regs.Read(REG_ENCODER4) & ENCODER4_KEPT_BITS) | (edge << 2) | (level << 3) | (hwReset << 4) |
                     ENCODER4_ON;
        // The same codes, unshifted. Interpolation 0, Edge 1, Level 0 and HwReset 1 add 0x26 in
        // this register.
        if (Interpolation == 0) w |= 2;
        if (Interpolation == 1) w |= 1;
        regs.Write(REG_ENCODER4, w);
        if (Clear == 1) regs.Reset(RESET_ENCODER4);
      }
      return regs.Result();
    }
    case 3:
    case 5:
      return Mode == COUNTER_MODE_ENCODER ? 0 : CARD_ERROR;
    default:
      return -1;
  }
}

// One counter read: the reply words, or false when the card is not open, the
// index is not a counter's, the lock is held elsewhere or a word did not arrive.
bool ReadCounterWords(int32_t Card, int32_t Index, uint32_t* Words, int32_t Count) {
  if (!IsTabledCardOpen(Card)) return false;
  // The whole index counts: 256 is no counter, whatever its low byte says.
  if (Index < 0 || Index > MAX_COUNTER_INDEX) return false;
  if (LockCard(Card) != 0) return false;
  const uint32_t word = static_cast<uint32_t>(Index);
  // A fixed count, not an announced one: the request reads exactly this many words and does not
  // first ask the processor for a length.
  int32_t replyCount = Count;
  const bool arrived = SendRequest(Card, HC_READ_COUNTER, &word, 1, Words, Count, replyCount);
  UnlockCard(Card);
  return arrived;
}

}  // namespace

int32_t ReadCounter(int32_t Card, int32_t Index) {
  // Checked before CardStates is indexed; whether the card is open is tested later, in
  // ReadCounterWords.
  if (!HasCardEntry(Card)) return CARD_ERROR;
  return Library().CardStates[static_cast<size_t>(Card)].ExtendedMode ? ReadCounterWide(Card, Index)
                                                                       : ReadCounterPlain(Card, Index);
}

int32_t ReadCounterPlain(int32_t Card, int32_t Index) {
  uint32_t value = static_cast<uint32_t>(CARD_ERROR);
  return ReadCounterWords(Card, Index, &value, 1) ? static_cast<int32_t>(value) : CARD_ERROR;
}

int32_t ReadCounterWide(int32_t Card, int32_t Index) {
  uint32_t words[2] = {static_cast<uint32_t>(CARD_ERROR), static_cast<uint32_t>(CARD_ERROR)};
  // Both words must arrive, because a value combined from one real word and one placeholder would
  // look like a valid count.
  if (!ReadCounterWords(Card, Index, words, 2)) return CARD_ERROR;
  const uint32_t version = Library().CardStates[static_cast<size_t>(Card)].FPGAVersion;
  return static_cast<int32_t>(CombineTwoWords(words[0], words[1], version));
}

int32_t ConfigCounter(int32_t Card, int32_t Counter, int32_t Mode, int32_t Preset0, int32_t Preset1, int32_t Level,
                      int32_t Clear, int32_t HwReset, int32_t Edge, int32_t Interpolation, int32_t Irq) {
  if (!IsTabledCardOpen(Card)) return CARD_ERROR;
  if (LockCard(Card) != 0) return CARD_ERROR;
  RegisterSequence regs(Card);
  const int32_t type = static_cast<int32_t>(regs.Read(FPGA_REG_CARD_TYPE) & FPGA_CARD_TYPE_MASK);
  int32_t result = CARD_ERROR;
  if (!regs.Ok()) {
    result = CARD_ERROR;  // without the card type there is no layout to follow
  } else if (type == CARD_TYPE_42 || IsFirstBankType(type)) {
    const bool secondBank = type == CARD_TYPE_42 && Counter >= SECOND_BANK_FIRST;
    // Card type 42 with counter 7 gives k = 2 at offset 112, so its level is bit 2 of register
    // 182. Counters 0 to 4 keep their own number in the first bank.
    const int32_t k = secondBank ? Counter - SECOND_BANK_FIRST : Counter;
    if (k < 0 || k > MAX_BANK_COUNTER) {
      result = -1;  // no bit of the bank's registers
    } else {
      result = ConfigBitPerCounter(regs, Card, secondBank ? SECOND_BANK_OFFSET : 0, k, Mode, Preset0, Preset1,
                                   Level, Clear, HwReset, Edge, Interpolation, Irq);
    }
  } else {
    // Every remaining card type takes the fixed layout, which has no use for Irq.
    result = ConfigFixed(regs, Card, Counter, Mode, Preset0, Preset1, Level, Clear, HwReset, Edge, Interpolation);
  }
  // The layout functions return their result instead of unlocking, so all paths after the lock
  // meet here and release it once.
  UnlockCard(Card);
  return result;
}

bool ClearCounterList(int32_t Card) {
  // The order matters: the lock is tried only for an open card, and a failure of either leaves the
  // stored list state alone.
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return false;
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  const bool answered = SendRequestWithWord(Card, HC_COUNTER, CT_CLEAR_LIST, nullptr, 0, &reply, 1, replyCount);
  UnlockCard(Card);
  TCardState& state = Library().CardStates[static_cast<size_t>(Card)];
  // Done whether or not the reply arrived, so after a failed answer the library's list is empty
  // although the function returns false.
  state.CounterChannelCount = 0;
  state.CounterRate = DEFAULT_COUNTER_RATE;
  return answered && reply == 0;
}

int32_t ResetCounters(int32_t Card, int32_t Mask) {
  if (!IsTabledCardOpen(Card)) return CARD_ERROR;
  const int32_t lock = LockCard(Card);
  // Lock result 1 is kept apart from other lock failures so that a caller can tell a card in use
  // elsewhere from an error.
  if (lock == 1) return -1;
  if (lock != 0) return CARD_ERROR;
  const uint32_t word = static_cast<uint32_t>(Mask);
  uint32_t reply[2] = {static_cast<uint32_t>(CARD_ERROR), static_cast<uint32_t>(CARD_ERROR)};
  int32_t replyCount = 2;
  const bool answered = SendRequestWithWord(Card, HC_COUNTER, CT_RESET, &word, 1, reply, 2, replyCount);
  UnlockCard(Card);
  // The first reply word is read but not evaluated; the second is handed on unchanged, and
  // RegisterSequence::Reset judges it.
  return answered ? static_cast<int32_t>(reply[1]) : CARD_ERROR;
}

}  // namespace cardlib
