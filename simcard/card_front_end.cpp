/*
 * Works out how the card's analogue, TTL, counter and clock parts behave from FPGA registers,
 * flash contents and the simulated world outside. Inputs are evaluated on request with the
 * settings of that moment. D/A voltages instead are pushed into the world, so whatever changes a
 * range or trim must refresh them. RegisterWritten does this by reading the range back from the
 * registers, so it has to be called once the new value is stored there. Trims act as differences
 * from the factory values, at which the card has no error.
 */
#include "simcard/card_front_end.h"

#include <algorithm>
#include <cmath>

#include "simcard/card_info_writer.h"
#include "simcard/processor_word.h"

namespace simcard {

namespace {

constexpr uint32_t TYPE_MASK = 0x3F;
constexpr uint32_t TYPE_42 = 42;

// Register 2 bits on card type 42 and on all other types.
constexpr uint32_t MODE42_DIFFERENTIAL = 1u << 0;
constexpr uint32_t MODE42_DA_RANGE = 1u << 5;
constexpr uint32_t MODE42_RESOLUTION = 1u << 16;
constexpr uint32_t MODE_DIFFERENTIAL = 1u << 19;
constexpr uint32_t MODE_RESOLUTION = 1u << 22;
constexpr uint32_t MODE_DA_RANGE = 1u << 23;

// Register 4 of the VENTRIX front end, and register 55.
constexpr uint32_t VENTRIX_DIFFERENTIAL = 1u << 2;
constexpr uint32_t VENTRIX_DA_RANGE_OUTPUT_0 = 1u << 0;
constexpr uint32_t VENTRIX_DA_RANGE_OTHERS = 1u << 1;
constexpr uint32_t DA_RANGE_55 = 1u << 1;

constexpr uint32_t GAIN_INDEX_MASK = 0x3;
constexpr uint32_t GAIN_UNIPOLAR = 0x4;
// Codes use the 20-bit scale at every resolution; a lower resolution just makes the steps coarser.
constexpr uint32_t CODE_BITS = 20;

// The end-of-conversion delay code: from this FPGA version in units of 100 ns.
constexpr uint32_t FPGA_VERSION_EOC_IN_UNITS = 0x140102;
constexpr uint32_t EOC_UNITS_MASK = 0x3FFF;
constexpr int64_t EOC_UNIT_NS = 100;

// Potentiometer words of register 31: k in bits 8-9 and 18-19.
constexpr uint32_t DA_TRIM_FINE_GAIN = 0x24;
constexpr uint32_t DA_TRIM_OFFSET = 0x2C;

// F0 selects the external clock unless B is set; F1 and F2 set its divisor.
constexpr uint32_t CLOCK_F0 = 1u << 0;
constexpr uint32_t CLOCK_F1 = 1u << 1;
constexpr uint32_t CLOCK_F2 = 1u << 2;
constexpr uint32_t CLOCK_B = 1u << 23;

constexpr uint32_t FPGA_VERSION_MORE_COUNTERS = 0x060510;
constexpr uint32_t TYPE42_COUNTERS = 10;
constexpr uint32_t BANK_COUNTERS = 12;
constexpr uint32_t FIXED_COUNTERS = 6;

// Round to a multiple of `step`, halves to even, inside the code range.
int32_t Quantised(long double code, int32_t step) {
  // With step 256, code 128 is half a step and goes to 0, while 384 is one and a half and goes to
  // 512. The upper limit is the highest multiple of the step, here 524,032.
  const long double steps = std::nearbyint(code / step);
  const long double q = steps * step;
  return static_cast<int32_t>(std::clamp(q, static_cast<long double>(CODE_MIN),
                                         static_cast<long double>(CODE_MAX + 1 - step)));
}

}  // namespace

CardFrontEnd::CardFrontEnd(const Parts& parts, const CardHardware& hardware, const FactoryCalibration& factory)
    : fpga_(parts.fpga),
      flash_(parts.flash),
      world_(parts.world),
      hardware_(hardware),
      factory_(factory),
      potis_(factory.adPotis),
      daTrims_(factory.daTrims),
      counters_(parts.fpga, parts.world, hardware) {}

// Kinds from 2 up start with the high resolution and the bipolar D/A range. With both kinds at 2
// this is 0x10020 on type 42 and 0xC00000 on other types.
uint32_t CardFrontEnd::PowerOnMode(uint32_t cardType, uint8_t adKind, uint8_t daKind) {
  const bool type42 = (cardType & TYPE_MASK) == TYPE_42;
  uint32_t mode = 0;
  if (adKind >= 2) mode |= type42 ? MODE42_RESOLUTION : MODE_RESOLUTION;
  if (daKind >= 2) mode |= type42 ? MODE42_DA_RANGE : MODE_DA_RANGE;
  return mode;
}

std::map<uint32_t, uint32_t> CardFrontEnd::PowerOnRegisters(const FpgaConfig& fpga, const CardHardware& hardware,
                                                            uint8_t adKind, uint8_t daKind) {
  std::map<uint32_t, uint32_t> registers;
  if (const uint32_t mode = PowerOnMode(fpga.cardType, adKind, daKind); mode != 0) registers[FPGA_REG_MODE] = mode;
  // The D/A range also goes to the register that DaBipolar() consults on this card. Both must
  // choose it in the same order, VENTRIX first and then the FPGA version.
  if (daKind >= 2) {
    if (hardware.ventrixFrontEnd) {
      registers[REG_VENTRIX_FRONT_END] = VENTRIX_DA_RANGE_OUTPUT_0 | VENTRIX_DA_RANGE_OTHERS;
    } else if (fpga.version >= FPGA_VERSION_DA_RANGE_REGISTER) {
      registers[REG_DA_RANGE] = DA_RANGE_55;
    }
  }
  return registers;
}

bool CardFrontEnd::Type42() const { return (fpga_.CardType() & TYPE_MASK) == TYPE_42; }

bool CardFrontEnd::HasDaRangeRegister55() const {
  return !hardware_.ventrixFrontEnd && fpga_.Version() >= FPGA_VERSION_DA_RANGE_REGISTER;
}

// A/D.

uint32_t CardFrontEnd::AdInputs() const { return flash_.GroupCount(card_info::AD_GROUP); }

bool CardFrontEnd::Differential() const {
  // Either source is enough: without the VENTRIX bit, the mode register still decides.
  if (hardware_.ventrixFrontEnd && (fpga_.Read(REG_VENTRIX_FRONT_END) & VENTRIX_DIFFERENTIAL) != 0) return true;
  return (Mode() & (Type42() ? MODE42_DIFFERENTIAL : MODE_DIFFERENTIAL)) != 0;
}

uint32_t CardFrontEnd::ResolutionBits() const {
  // No inputs means no resolution; SampleCode() raises this 0 to 1 before it shifts by it.
  if (AdInputs() == 0) return 0;
  const bool high = (Mode() & (Type42() ? MODE42_RESOLUTION : MODE_RESOLUTION)) != 0;
  switch (flash_.GroupKind(card_info::AD_GROUP)) {
    case 1:
      return 12;
    case 2:
      return high ? 16 : 12;
    case 3:
      return high ? CODE_BITS : 12;
    default:
      return CODE_BITS;
  }
}

bool CardFrontEnd::HasInput(uint32_t input) const {
  const uint32_t inputs = AdInputs();
  // In differential mode the upper half of the inputs are the negative legs: of 32 inputs, 0 to 15
  // can be converted, and input 3 is measured against 19.
  return input < (Differential() ? inputs / 2 : inputs);
}

int64_t CardFrontEnd::EocDelayNs() const {
  const uint32_t code = fpga_.Read(REG_EOC_DELAY);
  if (fpga_.Version() >= FPGA_VERSION_EOC_IN_UNITS) return static_cast<int64_t>(code & EOC_UNITS_MASK) * EOC_UNIT_NS;
  // The older code has three digits, the upper two each with an enable bit. For 0x1AB, c is 3, b
  // is 2 and a is 1, which makes 20,000 + 2,000 + 300 = 22,300 ns.
  const int64_t c = code & 7;
  const int64_t b = (code & 0x08) != 0 ? (code >> 4) & 7 : 0;
  const int64_t a = (code & 0x80) != 0 ? (code >> 8) & 3 : 0;
  return a * 20000 + b * 1000 + c * 100;
}

double CardFrontEnd::InputVolts(uint32_t input, int64_t timeNs) const {
  if (!Differential()) return world_.InputVolts(input, timeNs);
  return world_.InputVolts(input, timeNs) - world_.InputVolts(input + AdInputs() / 2, timeNs);
}

int32_t CardFrontEnd::SampleCode(double volts, uint32_t gainWord) const {
  // A NaN would pass through the clamping and make the cast to an integer undefined.
  if (std::isnan(volts)) volts = 0.0;
  // Gain index 0 to 3 multiplies by 1, 2, 4 or 8.
  const long double factor = static_cast<long double>(1u << (gainWord & GAIN_INDEX_MASK));
  long double scaled = static_cast<long double>(volts) * factor;
  // The unipolar range spreads 0..10 V over the whole code range, -10..10 V
  // as the codes read: the test program shows (volts + 10) / 2 for it.
  if ((gainWord & GAIN_UNIPOLAR) != 0) scaled = 2.0L * scaled - 10.0L;
  const uint32_t bits = std::max<uint32_t>(ResolutionBits(), 1);
  // The step is 256 codes at 12 bits, 16 at 16 bits and 1 at 20 bits. A unipolar 5 V at gain 1 was
  // moved to 0 V above and so reads code 0.
  return Quantised(scaled * CODES_PER_VOLT, 1 << (CODE_BITS - std::min(bits, CODE_BITS)));
}

int32_t CardFrontEnd::Sample(uint32_t input, uint32_t gainWord, int64_t timeNs) const {
  double volts = InputVolts(input, timeNs);
  // The potentiometers belong to unit A, so unit B's inputs skip them. Of the four, 0 and 1 shift
  // the offset and 2 and 3 the gain, each coarse and then fine. The gain applies first, so the
  // offset is not scaled by it.
  if (input < UNIT_B_FIRST_INPUT) {
    auto step = [&](size_t k) { return static_cast<double>(potis_[k]) - static_cast<double>(factory_.adPotis[k]); };
    volts = volts * (1.0 + GAIN_COARSE * step(2) + GAIN_FINE * step(3)) + OFFSET_COARSE_VOLTS * step(0) +
            OFFSET_FINE_VOLTS * step(1);
  }
  return SampleCode(volts, gainWord);
}

// Averages 2^k samples taken from timeNs onwards, so index 3 takes 8. An input the present mode
// does not offer gives no value, which differs from a reading of 0.
std::optional<uint32_t> CardFrontEnd::Convert(uint32_t input, uint32_t gainWord, uint32_t oversampling,
                                              int64_t timeNs) const {
  if (!HasInput(input)) return std::nullopt;
  const uint32_t k = std::min(oversampling, OVERSAMPLING_MAX_INDEX);
  const int64_t samples = int64_t{1} << k;
  const int64_t spacing = SampleSpacingNs();
  int64_t sum = 0;
  // Each sample is quantised before the averaging, so the mean can fall between steps: 12-bit
  // codes 0 and 256 give 128.
  for (int64_t i = 0; i < samples; ++i) sum += Sample(input, gainWord, timeNs + i * spacing);
  // The mean of codes that lie in the range stays in it.
  const auto code =
      static_cast<int32_t>(std::nearbyint(static_cast<long double>(sum) / static_cast<long double>(samples)));
  // Negative codes keep their two's complement in the processor word: -1 V is code -52429, here
  // 0xFF3333.
  return static_cast<uint32_t>(code) & PROCESSOR_WORD_MASK;
}

// The index wraps into 0 to 3, and the value keeps its low 8 bits.
void CardFrontEnd::SetPotentiometer(uint32_t index, uint32_t value) { potis_[index & 3] = static_cast<uint8_t>(value); }

// D/A.

uint32_t CardFrontEnd::DaOutputs() const {
  // Bounded by the size of daCodes_, which is indexed by output.
  return std::min<uint32_t>(flash_.GroupCount(card_info::DA_GROUP), DA_CHANNELS);
}

uint8_t CardFrontEnd::DaKind() const { return flash_.GroupKind(card_info::DA_GROUP); }

bool CardFrontEnd::DaBipolar(uint32_t channel) const {
  // Kind 3 is bipolar whatever the registers say. For the others one source decides: the VENTRIX
  // register, else register 55, else the mode register.
  if (DaKind() == 3) return true;
  if (hardware_.ventrixFrontEnd) {
    const uint32_t bit = channel == 0 ? VENTRIX_DA_RANGE_OUTPUT_0 : VENTRIX_DA_RANGE_OTHERS;
    return (fpga_.Read(REG_VENTRIX_FRONT_END) & bit) != 0;
  }
  if (HasDaRangeRegister55()) return (fpga_.Read(REG_DA_RANGE) & DA_RANGE_55) != 0;
  return (Mode() & (Type42() ? MODE42_DA_RANGE : MODE_DA_RANGE)) != 0;
}

// Kind 1 has 12 bits and thus steps of 256 codes; the others have 16 bits and steps of 16.
int32_t CardFrontEnd::DaStep() const { return DaKind() == 1 ? 1 << (CODE_BITS - 12) : 1 << (CODE_BITS - 16); }

double CardFrontEnd::DaVolts(uint32_t channel, int32_t code) const {
  const bool bipolar = DaBipolar(channel);
  const double q = Quantised(code, DaStep()) / CODES_PER_VOLT;
  // The unipolar range maps the same codes onto 0 to 10 V: code 0 is 0 V when bipolar and 5 V when
  // unipolar.
  double volts = bipolar ? q : (q + 10.0) / 2.0;
  if (channel == 0) {
    // Trims 0 and 1 are gain and offset of the bipolar range, 2 and 3 those of the unipolar one.
    // Other outputs have no trims.
    const size_t gain = bipolar ? 0 : 2;
    auto step = [&](size_t t) { return static_cast<double>(daTrims_[t]) - static_cast<double>(factory_.daTrims[t]); };
    volts = volts * (1.0 + DA_GAIN_STEP * step(gain)) + DA_OFFSET_VOLTS * step(gain + 1);
  }
  // Clamped after trimming, so a trim cannot push the output beyond its range.
  return std::clamp(volts, bipolar ? -10.0 : 0.0, 10.0);
}

bool CardFrontEnd::SetDaCode(uint32_t channel, int32_t code, int64_t timeNs) {
  if (channel >= DaOutputs()) return false;
  // Keeps the code as given, not the voltage, so that a later change of range or trim can work the
  // voltage out anew.
  daCodes_[channel] = code;
  world_.SetDaOutputVolts(channel, DaVolts(channel, code), timeNs);
  return true;
}

void CardFrontEnd::RestoreDaCodes(const std::array<int32_t, DA_CHANNELS>& codes, int64_t timeNs) {
  daCodes_ = codes;
  RefreshDaOutputs(timeNs);
}

void CardFrontEnd::RefreshDaOutputs(int64_t timeNs) {
  for (uint32_t channel = 0; channel < DaOutputs(); ++channel) {
    const double volts = DaVolts(channel, daCodes_[channel]);
    // Writes just real changes, because the world keeps a limited history per output and equal
    // values would crowd out older ones.
    if (world_.DaOutputVolts(channel, timeNs) != volts) world_.SetDaOutputVolts(channel, volts, timeNs);
  }
}

// TTL.

uint32_t CardFrontEnd::TtlBits() const { return std::min<uint32_t>(flash_.GroupCount(card_info::TTL_GROUP), 32); }

uint32_t CardFrontEnd::TtlMask() const {
  const uint32_t bits = TtlBits();
  // Shifting a 32-bit value by 32 is undefined, so a full port is handled apart. 8 bits give 0xFF.
  return bits >= 32 ? ~0u : (1u << bits) - 1;
}

uint32_t CardFrontEnd::TtlPins(uint32_t outputs, uint32_t directions, int64_t timeNs) const {
  const uint32_t mask = TtlMask();
  const uint32_t outputBits = directions & mask;
  uint32_t inputs = world_.TtlInputLevels(timeNs);
  if (world_.TtlLoopback()) {
    // Bit n is joined with bit n xor 16: an output there drives this input.
    const uint32_t partnerOutputs = (outputBits << 16) | (outputBits >> 16);
    // Swapping the 16-bit halves brings each partner's level to the bit that reads it: with bit 0
    // an output at high, bit 16 as an input reads 1.
    const uint32_t partnerLevels = (outputs << 16) | (outputs >> 16);
    inputs = (inputs & ~partnerOutputs) | (partnerLevels & partnerOutputs);
  }
  // An output pin reads its own level, even when its loopback partner is an output too.
  return ((outputs & outputBits) | (inputs & ~outputBits)) & mask;
}

// Counters.

uint32_t CardFrontEnd::Counters() const {
  // Adds up what the flash announces, then limits it to what the card type and register layout can
  // address: 10 on type 42, otherwise 12 or 6.
  uint32_t count = flash_.GroupCount(card_info::COUNTER_GROUP_A) + flash_.GroupCount(card_info::COUNTER_GROUP_B);
  if (flash_.HwExtensionBit(card_info::HW_EXT_MORE_COUNTERS) && fpga_.Version() >= FPGA_VERSION_MORE_COUNTERS) {
    count += 2;
  }
  const uint32_t limit = Type42() ? TYPE42_COUNTERS : counters_.BitPerCounter() ? BANK_COUNTERS : FIXED_COUNTERS;
  return std::min(count, limit);
}

// The scan clock.

bool CardFrontEnd::ExternalClock() const { return (clockWord_ & CLOCK_F0) != 0 && (clockWord_ & CLOCK_B) == 0; }

uint32_t CardFrontEnd::ExternalClockDivisor() const {
  // F1 doubles and F2 quadruples, so the divisor is 1, 2, 4 or 8.
  return 1u << (((clockWord_ & CLOCK_F1) != 0 ? 1 : 0) + ((clockWord_ & CLOCK_F2) != 0 ? 2 : 0));
}

// Registers.

void CardFrontEnd::RegisterWritten(uint32_t reg, uint32_t value, int64_t timeNs) {
  switch (reg) {
    case FPGA_REG_MODE:
    case REG_VENTRIX_FRONT_END:
    case REG_DA_RANGE:
      RefreshDaOutputs(timeNs);  // the D/A range may have changed
      break;
    case REG_POTI_WORD: {
      const uint32_t k = (value >> 8) & 3;
      // The word carries its index twice, and a mismatch leaves all trims alone. 0x90280 has index
      // 2 in both places and sets potentiometer 2 to 0x80 and D/A trim 2 to 0x40.
      if (((value >> 18) & 3) != k) break;  // not a potentiometer word
      potis_[k] = static_cast<uint8_t>(value);
      daTrims_[k] = static_cast<uint8_t>(value >> 10);
      RefreshDaOutputs(timeNs);
      break;
    }
    case REG_DAC_TRIM: {
      // The word names no range: it trims the one DAC A is in.
      const size_t pair = DaBipolar(0) ? 0 : 2;
      const uint32_t command = (value >> 16) & 0xFF;
      if (command == DA_TRIM_FINE_GAIN) daTrims_[pair] = static_cast<uint8_t>(value);
      if (command == DA_TRIM_OFFSET) daTrims_[pair + 1] = static_cast<uint8_t>(value);
      RefreshDaOutputs(timeNs);
      break;
    }
    default:
      break;
  }
  // Reached for every register, since the breaks above leave just the switch.
  counters_.RegisterWritten(reg, value, timeNs);
}

// With the trims back at their factory values the trim errors are gone, and clock word 0 selects
// the base clock.
void CardFrontEnd::PowerCycle(int64_t timeNs) {
  potis_ = factory_.adPotis;
  daTrims_ = factory_.daTrims;
  daCodes_.fill(0);
  clockWord_ = 0;
  counters_.PowerCycle(timeNs);
}

}  // namespace simcard
