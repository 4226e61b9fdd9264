#pragma once
// The world outside the card's connectors: the voltages at the A/D inputs, the
// D/A outputs fed back to some of them, the levels at the TTL input pins, the
// signals at the counter inputs, the encoders' shafts and the external scan
// clock. Everything is a deterministic function of time, so a test in virtual
// time knows what every conversion and every count must give. No two inputs
// carry the same waveform in the same phase, so a swapped or shifted channel
// shows.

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
  Square,    // offset + amplitude for the first half of each period, offset - amplitude for the second
  DaOutput,  // wired to D/A output `daOutput`
};

struct InputWave {
  WaveKind kind = WaveKind::Constant;
  double offsetVolts = 0.0;
  double amplitudeVolts = 0.0;
  int64_t periodNs = 1'000'000'000;
  uint32_t daOutput = 0;
};

// What drives the TTL input pins: a pattern that moves one bit to the left
// every stepNs (0: it stands still).
struct TtlPattern {
  uint32_t levels = 0x9E3779B9u;
  int64_t stepNs = 100'000'000;
};

class AnalogWorld {
 public:
  // Changes kept per D/A output; a time before the oldest kept one reads it.
  static constexpr size_t DA_HISTORY_LIMIT = 4096;
  static constexpr uint32_t DEFAULT_DA_OUTPUTS = 4;
  // Counter input c carries a square wave of (c + 1) x this many Hz.
  static constexpr uint32_t COUNTER_BASE_HZ = 1000;
  // Encoder c turns at (c + 1) x this many lines a second.
  static constexpr int64_t ENCODER_BASE_LINES_PER_SECOND = 500;
  static constexpr uint32_t DEFAULT_EXTERNAL_CLOCK_HZ = 2000;

  // `daOutputs`: how many D/A outputs the card has to feed back.
  explicit AnalogWorld(uint32_t daOutputs = DEFAULT_DA_OUTPUTS) : daOutputs_(daOutputs) {}

  // The voltage at A/D input `channel` at `timeNs` (platform clock, ns).
  double InputVolts(uint32_t channel, int64_t timeNs) const;

  // Without a wave of its own, input n (group g = n / 4) has:
  //   n mod 4 = 0: a sine of 5 V amplitude, period (g + 1) s;
  //   n mod 4 = 1: a ramp from -8 V to +8 V, period 2 s + g x 250 ms;
  //   n mod 4 = 2: a constant 0.5 V x (g + 1);
  //   n mod 4 = 3: D/A output g, fed back, where the card has one; else a
  //                square wave of +-(1 + g / 4) V, period (g + 1) x 100 ms.
  InputWave DefaultInput(uint32_t channel) const;
  InputWave Input(uint32_t channel) const;
  void SetInput(uint32_t channel, const InputWave& wave);
  void ResetInputs() { inputs_.clear(); }

  // A D/A output takes `volts` at `sinceNs`; conversions at earlier times still
  // see the value before (the stream is converted after the fact). 0 V at start.
  void SetDaOutputVolts(uint32_t output, double volts, int64_t sinceNs);
  double DaOutputVolts(uint32_t output, int64_t timeNs) const;
  void ResetDaOutputs() { daHistory_.clear(); }

  // The levels at the TTL pins from outside, bit n = TTL bit n.
  uint32_t TtlInputLevels(int64_t timeNs) const;
  const TtlPattern& TtlInputs() const { return ttl_; }
  void SetTtlInputs(const TtlPattern& pattern) { ttl_ = pattern; }
  // A loopback plug joins TTL bit n with bit n xor 16 (port A with C, B with D):
  // an input bit then reads the other bit's output.
  void SetTtlLoopback(bool on) { ttlLoopback_ = on; }
  bool TtlLoopback() const { return ttlLoopback_; }
  // Rising (or falling) edges of TTL input bit `bit` in (fromNs, toNs].
  uint64_t TtlEdges(uint32_t bit, bool rising, int64_t fromNs, int64_t toNs) const;

  // Counter input `counter`: a square wave; rising edges at k / Hz, falling
  // ones half a period later. Edges in (fromNs, toNs].
  uint32_t CounterInputHz(uint32_t counter) const;
  void SetCounterInputHz(uint32_t counter, uint32_t hz) { counterHz_[counter] = hz; }
  uint64_t CounterEdges(uint32_t counter, bool rising, int64_t fromNs, int64_t toNs) const;

  // Encoder `counter`: the quadrature steps (four per line, signed) of its
  // shaft from time 0 to `timeNs`.
  int64_t EncoderLinesPerSecond(uint32_t counter) const;
  void SetEncoderLinesPerSecond(uint32_t counter, int64_t lines) { encoderSpeed_[counter] = lines; }
  int64_t EncoderQuarterSteps(uint32_t counter, int64_t timeNs) const;

  // The external scan clock at the card's clock input.
  uint32_t ExternalClockHz() const { return externalClockHz_; }
  void SetExternalClockHz(uint32_t hz) { externalClockHz_ = hz; }

 private:
  struct DaHistory {
    std::map<int64_t, double> changes;  // time -> volts
    bool dropped = false;               // older changes were let go
  };

  uint32_t daOutputs_;
  std::map<uint32_t, InputWave> inputs_;
  std::map<uint32_t, DaHistory> daHistory_;
  TtlPattern ttl_;
  bool ttlLoopback_ = false;
  std::map<uint32_t, uint32_t> counterHz_;
  std::map<uint32_t, int64_t> encoderSpeed_;
  uint32_t externalClockHz_ = DEFAULT_EXTERNAL_CLOCK_HZ;
};

}  // namespace simcard
