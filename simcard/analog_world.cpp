#include "simcard/analog_world.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "simcard/processor_word.h"

namespace simcard {

namespace {

constexpr uint32_t GAIN_INDEX_MASK = 0x3;
constexpr uint32_t GAIN_UNIPOLAR = 0x4;

// Where `timeNs` lies in its period, 0 <= phase < 1; integer modulo keeps long
// runs exact.
double Phase(int64_t timeNs, int64_t periodNs) {
  if (periodNs <= 0) return 0.0;
  int64_t within = timeNs % periodNs;
  if (within < 0) within += periodNs;
  return static_cast<double>(within) / static_cast<double>(periodNs);
}

}  // namespace

InputWave AnalogWorld::DefaultInput(uint32_t channel) {
  const uint32_t group = channel / 4;
  InputWave wave;
  switch (channel % 4) {
    case 0:
      wave.kind = WaveKind::Sine;
      wave.amplitudeVolts = 5.0;
      wave.periodNs = (static_cast<int64_t>(group) + 1) * 1'000'000'000;
      break;
    case 1:
      wave.kind = WaveKind::Ramp;
      wave.amplitudeVolts = 8.0;
      wave.periodNs = 2'000'000'000;
      break;
    case 2:
      wave.kind = WaveKind::Constant;
      wave.offsetVolts = 0.5 * (static_cast<double>(group) + 1.0);
      break;
    default:
      wave.kind = WaveKind::DaOutput;
      wave.daOutput = group;
      break;
  }
  return wave;
}

InputWave AnalogWorld::Input(uint32_t channel) const {
  const auto it = inputs_.find(channel);
  return it != inputs_.end() ? it->second : DefaultInput(channel);
}

void AnalogWorld::SetInput(uint32_t channel, const InputWave& wave) { inputs_[channel] = wave; }

void AnalogWorld::SetDaOutputVolts(uint32_t output, double volts, int64_t sinceNs) {
  DaHistory& history = daOutputs_[output];
  history.changes[sinceNs] = volts;
  while (history.changes.size() > DA_HISTORY_LIMIT) {
    history.changes.erase(history.changes.begin());
    history.dropped = true;
  }
}

double AnalogWorld::DaOutputVolts(uint32_t output, int64_t timeNs) const {
  const auto found = daOutputs_.find(output);
  if (found == daOutputs_.end() || found->second.changes.empty()) return 0.0;
  const DaHistory& history = found->second;
  const auto after = history.changes.upper_bound(timeNs);
  if (after == history.changes.begin()) {
    // Before the first change kept: 0 V from the start, unless older changes were
    // let go; then the oldest one kept is the best guess.
    return history.dropped ? after->second : 0.0;
  }
  return std::prev(after)->second;
}

double AnalogWorld::InputVolts(uint32_t channel, int64_t timeNs) const {
  const InputWave wave = Input(channel);
  switch (wave.kind) {
    case WaveKind::Sine:
      return wave.offsetVolts +
             wave.amplitudeVolts * std::sin(2.0 * std::numbers::pi * Phase(timeNs, wave.periodNs));
    case WaveKind::Ramp:
      return wave.offsetVolts + wave.amplitudeVolts * (2.0 * Phase(timeNs, wave.periodNs) - 1.0);
    case WaveKind::DaOutput:
      return DaOutputVolts(wave.daOutput, timeNs);
    case WaveKind::Constant:
    default:
      return wave.offsetVolts;
  }
}

int32_t AnalogWorld::SampleCode(double volts, uint32_t gainWord) {
  if (std::isnan(volts)) volts = 0.0;
  const long double factor = static_cast<long double>(1u << (gainWord & GAIN_INDEX_MASK));
  long double scaled = static_cast<long double>(volts) * factor;
  // The unipolar range spreads 0..10 V over the whole code range, -10..10 V
  // as the codes read: the test program shows (volts + 10) / 2 for it.
  if ((gainWord & GAIN_UNIPOLAR) != 0) scaled = 2.0L * scaled - 10.0L;
  // Extended precision; nearbyint rounds halves to the even neighbour.
  const long double code = std::nearbyint(scaled * 52428.8L);
  return static_cast<int32_t>(
      std::clamp(code, static_cast<long double>(CODE_MIN), static_cast<long double>(CODE_MAX)));
}

uint32_t AnalogWorld::Convert(uint32_t channel, uint32_t gainWord, uint32_t oversampling, int64_t timeNs) const {
  const uint32_t k = std::min(oversampling, OVERSAMPLING_MAX_INDEX);
  const int64_t samples = int64_t{1} << k;
  int64_t sum = 0;
  for (int64_t i = 0; i < samples; ++i) {
    sum += SampleCode(InputVolts(channel, timeNs + i * OVERSAMPLING_SPACING_NS), gainWord);
  }
  // The mean of codes that lie in the range stays in it.
  const auto code = static_cast<int32_t>(
      std::nearbyint(static_cast<long double>(sum) / static_cast<long double>(samples)));
  return static_cast<uint32_t>(code) & PROCESSOR_WORD_MASK;
}

}  // namespace simcard
