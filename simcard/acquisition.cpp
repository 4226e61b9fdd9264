/*
 * Turns a channel list and a scan rate into a timeline of conversions, and works out from the time
 * alone which FIFO words exist. AddChannel fills the list, Start fixes the scan period and lays
 * the list out as conversion slots, and Stop settles how many scans the run has. No word is
 * stored: AppendWords maps a word number to its scan and slot and has the front end convert at
 * that sample time. List and rate changes are refused during a run, because the slots point into
 * the list by index.
 */
#include "simcard/acquisition.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "simcard/processor_word.h"

namespace simcard {

namespace {

// Products of conversion number and period outgrow 64 bits: at the default rate periodNum_ is
// 7,500,000,000, which leaves room for about 2.4 billion conversions.
__extension__ using Wide = unsigned __int128;

constexpr uint32_t MODE_GAIN_SHIFT = 5;
constexpr uint32_t MODE_UNIPOLAR_A = 1u << 7;
constexpr uint32_t MODE_UNIPOLAR_B = 1u << 9;
constexpr uint32_t GAIN_UNIPOLAR = 0x4;
// All bits below the two-word flag, which works because that flag is a single bit.
constexpr uint32_t CHANNEL_NUMBER_MASK = DESCRIPTOR_TWO_WORD - 1;

// The base clock is 75 MHz = 75 ticks per 1000 ns; keeping the ratio in integers
// makes every scan count and scan time exact.
constexpr uint64_t TICKS_PER_MICROSECOND = 75;
constexpr uint64_t NS_PER_MICROSECOND = 1000;
constexpr uint64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t LATEST = std::numeric_limits<int64_t>::max();

// 75 MHz ticks per scan: (divider + 1) * 2^bits(prescaler).
uint64_t TicksPerScan(uint32_t divider, uint32_t prescaler) {
  // Counts the set bits of the prescaler, not its value: 3 and 5 both multiply by 4. Widening
  // before the + 1 keeps the largest divider from wrapping to 0.
  return (static_cast<uint64_t>(divider) + 1) << std::popcount(prescaler);
}

uint32_t SignExtend24(uint32_t word) { return (word & 0x800000u) != 0 ? word | 0xFF000000u : word; }

// A time too late for int64_t becomes the latest one instead of wrapping to a negative time.
int64_t Saturated(Wide value) { return value > static_cast<Wide>(LATEST) ? LATEST : static_cast<int64_t>(value); }

}  // namespace

uint32_t Acquisition::ClearList() {
  if (running_) return REPLY_REFUSED;
  list_.clear();
  divider_ = DEFAULT_DIVIDER;
  prescaler_ = 0;
  return 0;
}

// Checks everything that can refuse the entry before touching the list, so a refused request
// leaves it unchanged.
uint32_t Acquisition::AddChannel(uint32_t modeWord, const std::array<uint32_t, 5>& descriptor, uint32_t oversampling,
                                 bool unitB) {
  if (running_ || list_.size() >= LIST_LIMIT) return REPLY_REFUSED;
  Entry entry;
  entry.modeWord = modeWord;
  entry.descriptor = descriptor;
  entry.oversampling = oversampling;
  const uint32_t channel = descriptor[0] & CHANNEL_NUMBER_MASK;
  entry.input = unitB ? UNIT_B_FIRST_INPUT + channel : channel;
  // Only the card's inputs convert.
  if (entry.input >= frontEnd_.AdInputs()) return REPLY_REFUSED;
  const bool unipolar = (modeWord & (unitB ? MODE_UNIPOLAR_B : MODE_UNIPOLAR_A)) != 0;
  // Mode word 0xE0 gives gain index 3 with the unipolar bit, 7, on unit A, but 3 on unit B, which
  // looks at bit 9 instead.
  entry.gainWord = ((modeWord >> MODE_GAIN_SHIFT) & 0x3) | (unipolar ? GAIN_UNIPOLAR : 0);

  // A two-word channel comes twice in a row with the same words: the first entry
  // gives w1, the repeat w2. Unit B always delivers one word.
  if (frontEnd_.ExtendedMode() && !unitB && (descriptor[0] & DESCRIPTOR_TWO_WORD) != 0) {
    // An entry pairs only with a predecessor still marked First, so four equal requests become
    // First, Second, First, Second. A First left without its partner stays in the list and gives
    // one word.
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

// Accepted during a run too, as the timing and the words do not depend on it.
void Acquisition::SetPacketSize(uint32_t values) { packetSize_ = values; }

// Builds both lookup tables. For a one-word channel, a two-word pair and another one-word channel,
// the slots start at words 0, 1 and 3, and slotOfWord_ is 0, 1, 1, 2. It has one element per list
// entry, which AppendWords relies on when it indexes by word.
void Acquisition::Layout() {
  slots_.clear();
  slotOfWord_.clear();
  for (uint32_t e = 0; e < list_.size(); ++e) {
    if (list_[e].half == Half::Second && e > 0 && list_[e - 1].half == Half::First) continue;  // the pair's second word
    Slot slot;
    slot.entry = e;
    slot.firstWord = static_cast<uint32_t>(slotOfWord_.size());
    slot.twoWords = list_[e].half == Half::First && e + 1 < list_.size() && list_[e + 1].half == Half::Second;
    slots_.push_back(slot);
    slotOfWord_.push_back(static_cast<uint32_t>(slots_.size() - 1));
    if (slot.twoWords) slotOfWord_.push_back(static_cast<uint32_t>(slots_.size() - 1));
  }
}

// Also accepted during a run, which then begins anew with scan 0 and a new run number.
uint32_t Acquisition::Start(int64_t nowNs) {
  running_ = true;
  startNs_ = nowNs;
  stopNs_ = nowNs;
  scansOfRun_ = 0;
  lastWordDoneNs_ = nowNs;
  // Kept for the whole run, so its two-word values are all split the same way.
  fpgaVersion_ = frontEnd_.FpgaVersion();
  ++runNumber_;
  if (frontEnd_.ExternalClock()) {
    // No clock at the input: no scans.
    periodNum_ = NS_PER_SECOND * frontEnd_.ExternalClockDivisor();
    periodDen_ = frontEnd_.World().ExternalClockHz();
  } else {
    // The default divider gives 7,500,000 x 1000 / 75 = 100,000,000 ns. Periods that are no whole
    // number of nanoseconds keep their remainder in the fraction.
    periodNum_ = TicksPerScan(divider_, prescaler_) * NS_PER_MICROSECOND;
    periodDen_ = TICKS_PER_MICROSECOND;
  }
  Layout();
  return 0;
}

uint32_t Acquisition::Stop(int64_t nowNs) {
  // A second Stop changes nothing, so the first stop time stands.
  if (running_) {
    running_ = false;
    stopNs_ = std::max(nowNs, startNs_);
    scansOfRun_ = CountScansOfRun();
    // Needs scansOfRun_ from the line before. The scan under way is finished, so this can lie
    // after the stop: at 10 Hz, a stop after 250 ms gives 3 scans, done at 300 ms.
    lastWordDoneNs_ = Saturated(static_cast<Wide>(startNs_) + ConversionTimeNs(scansOfRun_ * slots_.size()));
  }
  return 0;
}

// The run number survives, so the next Start still shows as a new run.
void Acquisition::PowerCycle() {
  list_.clear();
  divider_ = DEFAULT_DIVIDER;
  prescaler_ = 0;
  packetSize_ = 0;
  fpgaVersion_ = 0;
  running_ = false;
  startNs_ = 0;
  stopNs_ = 0;
  scansOfRun_ = 0;
  lastWordDoneNs_ = 0;
  slots_.clear();
  slotOfWord_.clear();
}

bool Acquisition::Running() const { return running_; }

double Acquisition::ScanRate() const {
  return BASE_CLOCK_HZ / static_cast<double>(TicksPerScan(divider_, prescaler_));
}

double Acquisition::RunScanRate() const {
  return static_cast<double>(periodDen_) * NS_PER_SECOND / static_cast<double>(periodNum_);
}

uint32_t Acquisition::WordsPerScan() const { return static_cast<uint32_t>(list_.size()); }

uint32_t Acquisition::Conversions() const { return static_cast<uint32_t>(slots_.size()); }

// Multiplies before it divides, so rounding does not add up. Three conversions in 100,000,000 ns
// fall due at 33,333,333, 66,666,666 and 100,000,000.
int64_t Acquisition::ConversionTimeNs(uint64_t conversion) const {
  const uint64_t n = std::max<uint64_t>(slots_.size(), 1);
  return Saturated(static_cast<Wide>(conversion) * periodNum_ / (static_cast<Wide>(n) * periodDen_));
}

// Reads 0 until the run has stopped, and so does WordsOfRun().
uint64_t Acquisition::ScansOfRun() const { return running_ ? 0 : scansOfRun_; }

uint64_t Acquisition::CountScansOfRun() const {
  if (periodDen_ == 0) return 0;
  const int64_t elapsed = stopNs_ - startNs_;
  if (elapsed <= 0) return 0;
  // Scan k takes place when it began before the stop: k x period < elapsed.
  const Wide scans = (static_cast<Wide>(elapsed) * periodDen_ + periodNum_ - 1) / periodNum_;
  // The cap leaves room to multiply by the words of a scan, at most LIST_LIMIT.
  return static_cast<uint64_t>(std::min<Wide>(scans, std::numeric_limits<uint64_t>::max() / 4096));
}

uint64_t Acquisition::ConversionsDoneBy(int64_t nowNs) const {
  const uint64_t n = slots_.size();
  if (runNumber_ == 0 || n == 0 || periodDen_ == 0 || nowNs < startNs_) return 0;
  // Conversion g is done at floor((g + 1) x period / n); those done by now.
  const Wide reach = (static_cast<Wide>(nowNs - startNs_) + 1) * n * periodDen_;
  const Wide limit = std::numeric_limits<uint64_t>::max() / 2;
  uint64_t done = static_cast<uint64_t>(std::min<Wide>((reach - 1) / periodNum_, limit));
  // After a stop the clock would count on, but the run ends with its last whole scan.
  if (!running_) done = std::min(done, ScansOfRun() * n);
  return done;
}

uint64_t Acquisition::ScansProducedBy(int64_t nowNs) const {
  return slots_.empty() ? 0 : ConversionsDoneBy(nowNs) / slots_.size();
}

uint64_t Acquisition::WordsProducedBy(int64_t nowNs) const {
  const uint64_t n = slots_.size();
  if (n == 0) return 0;
  const uint64_t done = ConversionsDoneBy(nowNs);
  const uint64_t rest = done % n;
  // In a scan under way, the words present are those before the first slot not yet done. With
  // slots at words 0, 1 and 3 and 5 conversions done, that is 4 + 3 = 7.
  return (done / n) * WordsPerScan() + (rest > 0 ? slots_[rest].firstWord : 0);
}

uint64_t Acquisition::WordsOfRun() const { return ScansOfRun() * WordsPerScan(); }

int64_t Acquisition::LastWordDoneNs() const { return running_ ? std::numeric_limits<int64_t>::max() : lastWordDoneNs_; }

int64_t Acquisition::ScanTimeNs(uint64_t index) const {
  return Saturated(static_cast<Wide>(startNs_) + static_cast<Wide>(index) * periodNum_ / periodDen_);
}

int64_t Acquisition::SampleTimeNs(uint64_t index, uint32_t conversion) const {
  // Numbers conversions through the whole run, so the end of one scan meets the start of the next
  // without a gap.
  return Saturated(static_cast<Wide>(startNs_) + ConversionTimeNs(index * slots_.size() + conversion));
}

int64_t Acquisition::DoneTimeNs(uint64_t index, uint32_t conversion) const {
  return SampleTimeNs(index, conversion + 1);
}

// For 0xFFFF3333 the older split gives 0xFF3333 and 0xFF. The newer one gives 0x80FFFF and 0x3333
// with the upper half first, else 0x3333 and 0xFFFF.
std::array<uint32_t, 2> Acquisition::SplitTwoWord(uint32_t value, uint32_t fpgaVersion, bool upperFirst) {
  if (fpgaVersion < FPGA_VERSION_HALF_WORDS) return {value & PROCESSOR_WORD_MASK, (value >> 24) & 0xFF};
  if (upperFirst) return {TWO_WORD_UPPER_FIRST | (value >> 16), value & 0xFFFF};
  return {value & 0xFFFF, value >> 16};
}

void Acquisition::AppendConversion(uint64_t scan, uint32_t slotIndex, std::vector<uint32_t>& out) const {
  const Slot& slot = slots_[slotIndex];
  const Entry& entry = list_[slot.entry];
  // An input that went away (another input mode) still gives its word.
  // The driver hands every value on as a 32-bit number: the code, sign-extended.
  const uint32_t value = SignExtend24(
      frontEnd_.Convert(entry.input, entry.gainWord, entry.oversampling, SampleTimeNs(scan, slotIndex)).value_or(0));
  if (entry.half == Half::None) {
    out.push_back(value);
    return;
  }
  const bool upperFirst = (entry.descriptor[4] & DESCRIPTOR_UPPER_FIRST) != 0;
  const std::array<uint32_t, 2> halves = SplitTwoWord(value, fpgaVersion_, upperFirst);
  out.push_back(halves[0]);
  // An unpaired First gives just its first word, matching the single place Layout() reserved for
  // it.
  if (slot.twoWords) out.push_back(halves[1]);
}

// Does not check that the words are done yet. Callers bound the range themselves, for example with
// WordsProducedBy().
void Acquisition::AppendWords(uint64_t first, uint64_t count, std::vector<uint32_t>& out) const {
  const uint64_t w = WordsPerScan();
  if (w == 0 || slots_.empty()) return;
  std::vector<uint32_t> words;
  uint64_t at = first;
  const uint64_t end = first + count;
  while (at < end) {
    const uint64_t scan = at / w;
    const auto inScan = static_cast<uint32_t>(at % w);
    const uint32_t slot = slotOfWord_[inScan];
    words.clear();
    AppendConversion(scan, slot, words);
    // A range may begin at the second word of a pair: the value is converted whole and its first
    // word skipped. Likewise the line below cuts off a second word beyond the range.
    const uint32_t skip = inScan - slots_[slot].firstWord;
    const uint64_t take = std::min<uint64_t>(words.size() - skip, end - at);
    out.insert(out.end(), words.begin() + skip, words.begin() + static_cast<std::ptrdiff_t>(skip + take));
    at += take;
  }
}

void Acquisition::ScanWords(uint64_t index, std::vector<uint32_t>& out) const {
  AppendWords(index * WordsPerScan(), WordsPerScan(), out);
}

}  // namespace simcard
