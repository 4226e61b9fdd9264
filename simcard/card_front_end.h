#pragma once
// The card's front end: what its converters, outputs, counters and TTL ports
// do, derived - as on a card - from the FPGA's registers, the kernel's
// settings and the card's build (the groups of its information block and its
// hardware). Nothing here is a canned answer: change a register and the card
// measures, outputs or counts differently.
//
// A/D: only the card's inputs convert (ADGroup.Count; half of them, in pairs,
// in differential mode: input n measures n against n + count / 2; the inputs
// are paired when register 2's differential bit is set or, on the VENTRIX
// front end, bit 2 of register 4, so that either way of setting it holds). Inputs 16
// and up belong to the second converter unit. Codes are quantised to the
// resolution: 12 bits for A/D kind 1; 16 bits for kind 2 and the full code
// scale for kind 3 when the resolution bit of register 2 is set, else 12. The
// gain index multiplies by 1, 2, 4 or 8; the unipolar range spreads 0..10 V
// over the codes. A conversion takes 2 us plus the end-of-conversion delay of
// register 242, and oversampled samples lie that far apart. The four
// potentiometers of the first unit move its offset (0: coarse, 1: fine) and
// gain (2: coarse, 3: fine); at the settings the card left the factory with
// it measures true.
// D/A: the card's outputs (DAGroup.Count), 12 bits for D/A kind 1, else 16;
// bipolar +-10 V or 0..10 V (kind 3: always bipolar) as the FPGA's D/A range
// register says, where it has one: on the VENTRIX front end bit 0 of register
// 4 for output 0 and bit 1 for the others; on other FPGAs from version
// 0x020218 bit 1 of register 55 for all outputs. Older FPGAs take the range
// from register 2's D/A bit alone. (Where a range register exists, register
// 2's D/A bit changes nothing: the library sets it by the D/A kind, not by the
// range asked for.) DAC A's fine gain and offset trims (register 40, and the
// upper halves of the potentiometer words of register 31) move its output;
// trims 0 and 1 act in the bipolar range, 2 and 3 in the unipolar one, and a
// register-40 word sets the fine gain or offset of the range DAC A is in.
// Register 2 bits: card type 42 bit 0 differential, bit 5 D/A range, bit 16
// resolution; other types bits 19, 23 and 22. At power-on the FPGA sets the
// resolution and D/A range bits of the card's native mode, in register 2 and
// in the range register.
// TTL: the card's TTLGroup.Count bits; output bits drive their pins, input
// bits read the world (or, with a loopback plug, the partner bit's output).

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "simcard/analog_world.h"
#include "simcard/card_hardware.h"
#include "simcard/counter_unit.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"

namespace simcard {

// The trims a card left the factory with: there it measures and outputs true values.
struct FactoryCalibration {
  std::array<uint8_t, 4> adPotis{};  // the first converter unit's potentiometers
  std::array<uint8_t, 4> daTrims{};  // DAC A: fine gain, offset, and their copies
};

inline constexpr uint32_t DA_CHANNELS = 16;

class CardFrontEnd {
 public:
  static constexpr int64_t CONVERSION_NS = 2000;
  static constexpr uint32_t UNIT_B_FIRST_INPUT = 16;
  static constexpr uint32_t OVERSAMPLING_MAX_INDEX = 8;
  // Registers the front end takes its settings from.
  static constexpr uint32_t REG_VENTRIX_FRONT_END = 4;
  static constexpr uint32_t REG_POTI_WORD = 31;
  static constexpr uint32_t REG_DAC_TRIM = 40;
  static constexpr uint32_t REG_DA_RANGE = 55;
  static constexpr uint32_t REG_EOC_DELAY = 242;
  // From this version on an FPGA other than the VENTRIX one has register 55.
  static constexpr uint32_t FPGA_VERSION_DA_RANGE_REGISTER = 0x020218;
  // What the potentiometers and trims move per step.
  static constexpr double OFFSET_COARSE_VOLTS = 1e-3;
  static constexpr double OFFSET_FINE_VOLTS = 5e-5;
  static constexpr double GAIN_COARSE = 2e-4;
  static constexpr double GAIN_FINE = 1e-5;
  static constexpr double DA_GAIN_STEP = 1e-4;
  static constexpr double DA_OFFSET_VOLTS = 2e-4;

  struct Parts {
    const Fpga& fpga;
    const Flash& flash;
    AnalogWorld& world;
  };

  CardFrontEnd(const Parts& parts, const CardHardware& hardware, const FactoryCalibration& factory);

  // Register 2 as the FPGA powers on for a card of this build.
  static uint32_t PowerOnMode(uint32_t cardType, uint8_t adKind, uint8_t daKind);
  // The registers that power on other than 0 for a card of this build:
  // register 2 and the D/A range register, by number.
  static std::map<uint32_t, uint32_t> PowerOnRegisters(const FpgaConfig& fpga, const CardHardware& hardware,
                                                       uint8_t adKind, uint8_t daKind);

  // A/D.
  uint32_t AdInputs() const;
  bool Differential() const;
  uint32_t ResolutionBits() const;  // 12, 16 or 20 (the code scale); 0 without A/D
  bool HasInput(uint32_t input) const;
  int64_t EocDelayNs() const;
  int64_t SampleSpacingNs() const { return CONVERSION_NS + EocDelayNs(); }
  // One conversion as the processor delivers it: the mean of 2^k samples
  // (k = oversampling, at most 8) taken SampleSpacingNs apart from timeNs,
  // as a 24-bit two's-complement word; none for an input the card lacks.
  std::optional<uint32_t> Convert(uint32_t input, uint32_t gainWord, uint32_t oversampling, int64_t timeNs) const;
  // The code one sample gives for `volts` at the input, before the unit's trims.
  int32_t SampleCode(double volts, uint32_t gainWord) const;
  bool ExtendedMode() const { return flash_.ExtendedMode(); }
  uint32_t FpgaVersion() const { return fpga_.Version(); }
  void SetPotentiometer(uint32_t index, uint32_t value);
  uint8_t Potentiometer(uint32_t index) const { return potis_[index & 3]; }

  // D/A.
  uint32_t DaOutputs() const;
  uint8_t DaKind() const;
  bool DaBipolar(uint32_t channel) const;
  // The code step of the D/A converter on the 20-bit code scale.
  int32_t DaStep() const;
  double DaVolts(uint32_t channel, int32_t code) const;
  // Takes a code for an output the card has (false: no such output).
  bool SetDaCode(uint32_t channel, int32_t code, int64_t timeNs);
  int32_t DaCode(uint32_t channel) const { return channel < DA_CHANNELS ? daCodes_[channel] : 0; }
  void RestoreDaCodes(const std::array<int32_t, DA_CHANNELS>& codes, int64_t timeNs);
  uint8_t DaTrim(uint32_t index) const { return daTrims_[index & 3]; }

  // TTL.
  uint32_t TtlBits() const;
  uint32_t TtlMask() const;
  uint32_t TtlGroups() const { return hardware_.ttlGroups; }
  // The pins: outputs on output bits, the world (or a loopback) on input bits.
  uint32_t TtlPins(uint32_t outputs, uint32_t directions, int64_t timeNs) const;

  // Counters.
  uint32_t Counters() const;
  const CounterUnit& CounterUnitPart() const { return counters_; }
  CounterUnit& CounterUnitPart() { return counters_; }

  // The scan clock of the kernel's clock word: external when F0 is set and B
  // (the card drives the clock itself) is not, divided by 2 for F1 and 4 for F2.
  void SetClockWord(uint32_t word) { clockWord_ = word; }
  uint32_t ClockWord() const { return clockWord_; }
  bool ExternalClock() const;
  uint32_t ExternalClockDivisor() const;

  // A register write the FPGA took: potentiometer words, trims, the D/A range
  // and the counter strobes act at once.
  void RegisterWritten(uint32_t reg, uint32_t value, int64_t timeNs);
  // Power went away and came back: trims back to the factory's, outputs at 0.
  void PowerCycle(int64_t timeNs);

  const AnalogWorld& World() const { return world_; }

 private:
  uint32_t Mode() const { return fpga_.Read(FPGA_REG_MODE); }
  bool Type42() const;
  bool HasDaRangeRegister55() const;
  double InputVolts(uint32_t input, int64_t timeNs) const;
  int32_t Sample(uint32_t input, uint32_t gainWord, int64_t timeNs) const;
  void RefreshDaOutputs(int64_t timeNs);

  const Fpga& fpga_;
  const Flash& flash_;
  AnalogWorld& world_;
  CardHardware hardware_;
  FactoryCalibration factory_;
  std::array<uint8_t, 4> potis_;
  std::array<uint8_t, 4> daTrims_;
  std::array<int32_t, DA_CHANNELS> daCodes_{};
  uint32_t clockWord_ = 0;
  CounterUnit counters_;
};

}  // namespace simcard
