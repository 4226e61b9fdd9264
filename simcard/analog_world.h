#pragma once
// The world outside the card's connectors: the voltages at the A/D inputs and
// what the converter makes of them. Inputs are deterministic waveforms of time,
// so a test in virtual time knows what every conversion must give.

#include <cstddef>
#include <cstdint>
#include <map>

namespace simcard {

// Codes: 52428.8 per volt, signed 20-bit full scale (-524288 .. 524287).
inline constexpr double CODES_PER_VOLT = 52428.8;

inline constexpr int32_t CODE_MIN = -524288;
inline constexpr int32_t CODE_MAX = 524287;

enum class WaveKind {
  Constant,  // offsetVolts
  Sine,      // offsetVolts + amplitudeVolts * sin(2 pi t / periodNs)
  Ramp,      // sawtooth from offset - amplitude up to offset + amplitude, once per period
  DaOutput,  // wired to D/A output `daOutput`
};

struct InputWave {
  WaveKind kind = WaveKind::Constant;
  double offsetVolts = 0.0;
  double amplitudeVolts = 0.0;
  int64_t periodNs = 1'000'000'000;
  uint32_t daOutput = 0;
};

class AnalogWorld {
 public:
  // Oversampling index k: the mean of 2^k conversions taken from the scan's
  // time on, 1 us apart. Indexes above 8 count as 8 (256 conversions).
  static constexpr int64_t OVERSAMPLING_SPACING_NS = 1000;
  static constexpr uint32_t OVERSAMPLING_MAX_INDEX = 8;
  // Changes kept per D/A output; a time before the oldest kept one reads it.
  static constexpr size_t DA_HISTORY_LIMIT = 4096;

  // The voltage at A/D input `channel` at `timeNs` (platform clock, ns).
  double InputVolts(uint32_t channel, int64_t timeNs) const;

  // One conversion as the processor delivers it: gain word bits 0-1 the gain
  // index, bit 2 unipolar (0..10 V) else bipolar (-10..10 V); the code clipped to
  // the range, as a 24-bit two's-complement processor word (bits 24-31 zero).
  uint32_t Convert(uint32_t channel, uint32_t gainWord, uint32_t oversampling, int64_t timeNs) const;

  // The code of one sample: Round(volts x gain x 52428.8), clipped to the range.
  static int32_t SampleCode(double volts, uint32_t gainWord);

  // Without a wave of its own, input n has:
  //   n mod 4 = 0: a sine of 5 V amplitude, period (n / 4 + 1) s;
  //   n mod 4 = 1: a ramp from -8 V to +8 V, period 2 s;
  //   n mod 4 = 2: a constant 0.5 V x (n / 4 + 1);
  //   n mod 4 = 3: D/A output n / 4, fed back.
  static InputWave DefaultInput(uint32_t channel);
  InputWave Input(uint32_t channel) const;
  void SetInput(uint32_t channel, const InputWave& wave);
  void ResetInputs() { inputs_.clear(); }

  // A D/A output takes `volts` at `sinceNs`; conversions at earlier times still
  // see the value before (the stream is converted after the fact). 0 V at start.
  void SetDaOutputVolts(uint32_t output, double volts, int64_t sinceNs);
  double DaOutputVolts(uint32_t output, int64_t timeNs) const;
  void ResetDaOutputs() { daOutputs_.clear(); }

 private:
  struct DaHistory {
    std::map<int64_t, double> changes;  // time -> volts
    bool dropped = false;               // older changes were let go
  };

  std::map<uint32_t, InputWave> inputs_;
  std::map<uint32_t, DaHistory> daOutputs_;
};

}  // namespace simcard
