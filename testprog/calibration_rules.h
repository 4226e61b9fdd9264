#pragma once
// The calibration pages' rules that need no window: the potentiometer words of
// FPGA register 31 and the trim words of register 40, the sign extension that
// "Reset" gives a stored potentiometer value, one step of a held value within
// its limits, where each calibration byte lies in the card's information
// block, the default potentiometer values and the text of a save that failed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace testprog {

// Units, DACs and values of each held per card, and the units the A/D page
// shows and saves (A and B).
inline constexpr int32_t CALIBRATION_UNITS = 4;
inline constexpr int32_t VALUES_PER_UNIT = 4;
inline constexpr int32_t SHOWN_POTI_UNITS = 2;

// The FPGA registers the calibration values go to.
inline constexpr int32_t FPGA_REG_POTI_WORD = 31;
inline constexpr int32_t FPGA_REG_DAC_TRIM = 40;

// The trims of a DAC: fine gain and offset (2 and 3 are their stored copies),
// the command bits of their register-40 words, and the fine gain's own limit.
inline constexpr int32_t TRIM_FINE_GAIN = 0;
inline constexpr int32_t TRIM_OFFSET = 1;
inline constexpr uint32_t DA_TRIM_FINE_GAIN = 0x240000;
inline constexpr uint32_t DA_TRIM_OFFSET = 0x2C0000;
inline constexpr int32_t FINE_GAIN_LIMIT = 32;

// The stored potentiometer values are eight bits wide.
inline constexpr uint32_t POTI_RANGE = 256;

// Value as a two's-complement number of Range (a power of two) values: when
// the bit of Range / 2 is set, the bits below it less Range / 2; otherwise
// Value unchanged, higher bits included. SignExtend(0x80, 256) is -128.
int32_t SignExtend(int32_t Value, uint32_t Range);

// Potentiometer word K (0..3): PotiValue's low byte in bits 0-7, the second
// value's low byte in bits 10-17, K in bits 8-9 and again in bits 18-19.
uint32_t PotiWord(int32_t K, int32_t PotiValue, int32_t SecondValue);
// The four potentiometer words of four potentiometer and four second values.
std::array<uint32_t, 4> PotiWords(const std::array<int32_t, 4>& PotiValues, const std::array<int32_t, 4>& SecondValues);

// A trim's register-40 word: the value's low byte and the trim's command bits.
uint32_t TrimWord(int32_t Value, uint32_t Command);

// One step of a held value: up while it is below Upper, down while it is above
// Lower; at (or beyond) the limit it stays.
enum class TStep { Up, Down };
int32_t Stepped(int32_t Current, int32_t Lower, int32_t Upper, TStep Step);

// Block offsets in the card's information block: the low byte of potentiometer
// K of unit Unit (the high byte lies just before it and is never written), and
// trim T of DAC Dac.
uint16_t PotiFlashOffset(int32_t Unit, int32_t K);
uint16_t TrimFlashOffset(int32_t Dac, int32_t T);

// The potentiometer values "Default" loads, by the D/A group's kind; none for a
// kind that has no defaults.
std::optional<std::array<int32_t, 4>> DefaultPotiValues(uint8_t DAKind);

// A save of a page ("A/D", "D/A") of a card that left values unwritten.
std::string CalibrationNotSavedText(const std::string& Page, int32_t Card);

}  // namespace testprog
