#include "simcard/acquisition.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "simcard/processor_word.h"

namespace simcard {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr uint32_t MODE_GAIN_SHIFT = 5;
constexpr uint32_t MODE_UNIPOLAR_A = 1u << 7;
constexpr uint32_t MODE_UNIPOLAR_B = 1u << 9;
constexpr uint32_t GAIN_UNIPOLAR = 0x4;
constexpr uint32_t CHANNEL_NUMBER_MASK = DESCRIPTOR_TWO_WORD - 1;

// The base clock is 75 MHz = 75 ticks per 1000 ns; keeping the ratio in integers
// makes every scan count and scan time exact.
constexpr uint64_t TICKS_PER_MICROSECOND = 75;
constexpr uint64_t NS_PER_MICROSECOND = 1000;

// 75 MHz ticks per scan: (divider + 1) * 2^bits(prescaler).
Wide TicksPerScan(uint32_t divider, uint32_t prescaler) {
  return (static_cast<Wide>(divider) + 1) << std::popcount(prescaler);
}

uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

}  // namespace

uint32_t Acquisition::ClearList() {
  if (running_) return REPLY_REFUSED;
  list_.clear();
  divider_ = DEFAULT_DIVIDER;
  prescaler_ = 0;
  return 0;
}

uint32_t Acquisition::AddChannel(uint32_t modeWord, const std::array<uint32_t, 5>& descriptor,
                                 uint32_t oversampling, bool unitB, bool extendedMode) {
  if (running_ || list_.size() >= LIST_LIMIT) return REPLY_REFUSED;
  Entry entry;
  entry.modeWord = modeWord;
  entry.descriptor = descriptor;
  entry.oversampling = oversampling;
  const uint32_t channel = descriptor[0] & CHANNEL_NUMBER_MASK;
  entry.input = unitB ? UNIT_B_FIRST_INPUT + channel : channel;
  const bool unipolar = (modeWord & (unitB ? MODE_UNIPOLAR_B : MODE_UNIPOLAR_A)) != 0;
  entry.gainWord = ((modeWord >> MODE_GAIN_SHIFT) & 0x3) | (unipolar ? GAIN_UNIPOLAR : 0);

  // A two-word channel comes twice in a row with the same words: the first entry
  // gives w1, the repeat w2. Unit B always delivers one word.
  if (extendedMode && !unitB && (descriptor[0] & DESCRIPTOR_TWO_WORD) != 0) {
    const bool completesPair = !list_.empty() && list_.back().half == Half::First &&
                               list_.back().modeWord == modeWord && list_.back().descriptor == descriptor &&
                               list_.back().oversampling == oversampling;
    entry.half = completesPair ? Half::Second : Half::First;
  }
  list_.push_back(entry);
  return 0;
}

uint32_t Acquisition::SetRateDivider(uint32_t divider, uint32_t prescaler) {
  if (running_) return REPLY_REFUSED;
  divider_ = divider;
  prescaler_ = prescaler;
  return 0;
}

void Acquisition::SetPacketSize(uint32_t values) { packetSize_ = values; }

uint32_t Acquisition::Start(int64_t nowNs, uint32_t fpgaVersion) {
  running_ = true;
  startNs_ = nowNs;
  stopNs_ = nowNs;
  fpgaVersion_ = fpgaVersion;
  ++runNumber_;
  return 0;
}

uint32_t Acquisition::Stop(int64_t nowNs) {
  if (running_) {
    running_ = false;
    stopNs_ = std::max(nowNs, startNs_);
  }
  return 0;
}

void Acquisition::PowerCycle() {
  list_.clear();
  divider_ = DEFAULT_DIVIDER;
  prescaler_ = 0;
  packetSize_ = 0;
  fpgaVersion_ = 0;
  running_ = false;
  startNs_ = 0;
  stopNs_ = 0;
}

bool Acquisition::Running() const { return running_; }

double Acquisition::ScanRate() const {
  return BASE_CLOCK_HZ / static_cast<double>(TicksPerScan(divider_, prescaler_));
}

uint32_t Acquisition::WordsPerScan() const { return static_cast<uint32_t>(list_.size()); }

uint64_t Acquisition::ScansProducedBy(int64_t nowNs) const {
  if (runNumber_ == 0) return 0;
  const int64_t end = running_ ? nowNs : std::min(nowNs, stopNs_);
  if (end <= startNs_) return 0;
  const Wide elapsed = static_cast<Wide>(static_cast<uint64_t>(end - startNs_));
  const Wide scans = elapsed * TICKS_PER_MICROSECOND / (TicksPerScan(divider_, prescaler_) * NS_PER_MICROSECOND);
  return static_cast<uint64_t>(std::min<Wide>(scans, std::numeric_limits<uint64_t>::max()));
}

int64_t Acquisition::ScanTimeNs(uint64_t index) const {
  constexpr int64_t LATEST = std::numeric_limits<int64_t>::max();
  // Both factors are below 2^64, so their product fits; only indexes far beyond
  // any run could overflow the multiplication by 1000, and they saturate.
  const Wide ticks = static_cast<Wide>(index) * TicksPerScan(divider_, prescaler_);
  if (ticks > (static_cast<Wide>(1) << 118)) return LATEST;
  const Wide offset = ticks * NS_PER_MICROSECOND / TICKS_PER_MICROSECOND;
  if (offset > static_cast<Wide>(LATEST - std::max<int64_t>(startNs_, 0))) return LATEST;
  return startNs_ + static_cast<int64_t>(offset);
}

std::array<uint32_t, 2> Acquisition::SplitTwoWord(uint32_t value, uint32_t fpgaVersion) {
  if (fpgaVersion < FPGA_VERSION_HALF_WORDS) return {value & PROCESSOR_WORD_MASK, (value >> 24) & 0xFF};
  return {TWO_WORD_UPPER_FIRST | (value >> 16), value & 0xFFFF};
}

void Acquisition::ScanWords(uint64_t index, std::vector<uint32_t>& out) const {
  const int64_t time = ScanTimeNs(index);
  for (const Entry& entry : list_) {
    const uint32_t word = world_.Convert(entry.input, entry.gainWord, entry.oversampling, time);
    if (entry.half == Half::None) {
      out.push_back(word);
      continue;
    }
    // The 32-bit value of a two-word channel is the code, sign-extended.
    const std::array<uint32_t, 2> halves = SplitTwoWord(SignExtend24(word), fpgaVersion_);
    out.push_back(entry.half == Half::First ? halves[0] : halves[1]);
  }
}

}  // namespace simcard
