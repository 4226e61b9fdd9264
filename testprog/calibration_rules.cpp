/*
 * Pure calculations on their arguments: they build register words, block offsets, stepped values
 * and texts without touching a card or a window. The word builders cut values to their field
 * widths instead of rejecting them, and the offset functions do not check their indexes, so ranges
 * are up to the caller.
 */
#include "testprog/calibration_rules.h"

#include "testprog/card_layout_rules.h"

namespace testprog {

namespace {

// Where the calibration bytes start in the information block.
constexpr uint16_t DA_TRIMS_OFFSET = 3584;    // trim t of DAC d at 3584 + 4d + t
// Each potentiometer takes two bytes, so a unit's four fill the stride of 8.
constexpr uint16_t AD_POTIS_LOW_OFFSET = 3729;  // the low byte of potentiometer k of unit u at 3729 + 8u + 2k

constexpr std::array<int32_t, 4> DEFAULT_POTIS_DA_12_BIT{129, 110, 106, 3};
constexpr std::array<int32_t, 4> DEFAULT_POTIS_DA_16_BIT{0, 110, 165, 220};

}  // namespace

int32_t SignExtend(int32_t Value, uint32_t Range) {
  const uint32_t half = Range >> 1;
  const auto bits = static_cast<uint32_t>(Value);
  if ((bits & half) != half) return Value;
  // With Range 256, 0xFF gives 127 - 128 = -1. Bits above the sign bit are dropped here, so 0x1FF
  // also gives -1, while 0x17F has left above as 383.
  return static_cast<int32_t>(bits & (half - 1)) - static_cast<int32_t>(half);
}

uint32_t PotiWord(int32_t K, int32_t PotiValue, int32_t SecondValue) {
  const auto k = static_cast<uint32_t>(K) & 3;
  // K wraps to two bits, so 5 acts as 1. K = 2 with values 0x6E and 0x10 gives 0x8426E.
  return (static_cast<uint32_t>(PotiValue) & 0xFF) | (k << 8) | ((static_cast<uint32_t>(SecondValue) & 0xFF) << 10) |
         (k << 18);
}

std::array<uint32_t, 4> PotiWords(const std::array<int32_t, 4>& PotiValues, const std::array<int32_t, 4>& SecondValues) {
  std::array<uint32_t, 4> words{};
  for (size_t k = 0; k < words.size(); ++k) words[k] = PotiWord(static_cast<int32_t>(k), PotiValues[k], SecondValues[k]);
  return words;
}

// A negative value goes out as its two's-complement byte: -1 with DA_TRIM_OFFSET gives 0x2C00FF.
uint32_t TrimWord(int32_t Value, uint32_t Command) { return (static_cast<uint32_t>(Value) & 0xFF) | Command; }

int32_t Stepped(int32_t Current, int32_t Lower, int32_t Upper, TStep Step) {
  // A value beyond the limit is not pulled back: 40 with Upper 32 stays 40 on Up, but Down takes
  // it to 39.
  if (Step == TStep::Up) return Current < Upper ? Current + 1 : Current;
  return Current > Lower ? Current - 1 : Current;
}

uint16_t PotiFlashOffset(int32_t Unit, int32_t K) {
  // Unit 1, potentiometer 2 lies at 3729 + 8 + 4 = 3741.
  return static_cast<uint16_t>(AD_POTIS_LOW_OFFSET + 8 * Unit + 2 * K);
}

uint16_t TrimFlashOffset(int32_t Dac, int32_t T) { return static_cast<uint16_t>(DA_TRIMS_OFFSET + 4 * Dac + T); }

std::optional<std::array<int32_t, 4>> DefaultPotiValues(uint8_t DAKind) {
  if (DAKind == DA_KIND_12_BIT) return DEFAULT_POTIS_DA_12_BIT;
  if (DAKind == DA_KIND_16_BIT) return DEFAULT_POTIS_DA_16_BIT;
  return std::nullopt;
}

std::string CalibrationNotSavedText(const std::string& Page, int32_t Card) {
  return "Fehler: " + Page + "-Abgleich von Karte " + std::to_string(Card) + " nicht gespeichert";
}

}  // namespace testprog
