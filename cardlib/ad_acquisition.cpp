#include "cardlib/ad_acquisition.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "cardlib/rounding.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

namespace cardlib {

namespace {

const char* const USB_SETTINGS_KEY = "Software\\Wendrasil\\RQ4USB";

constexpr double NS_PER_SECOND = 1e9;
// The time the processor takes for one conversion, before the delay.
constexpr double CONVERSION_NS = 2000;
// The default rate of ConfigMeasure and ConfigClock: values per second over W.
constexpr int32_t DEFAULT_VALUES_HIGH_SPEED = 500000;
constexpr int32_t DEFAULT_VALUES_FULL_SPEED = 100000;
// Provisional: StartAD replaces this block size once it knows the data rate.
constexpr int32_t CONFIG_BLOCK_SIZE = 4096;
// ConfigClock takes this much more off the delay than StartAD.
constexpr int32_t CLOCK_DELAY_MARGIN_NS = 100;
constexpr int32_t SWAD_LIMIT_TYPE_42 = 256;
constexpr int32_t SWAD_LIMIT = 128;
constexpr int32_t SWAD_MIN_BLOCK = 2;

std::string Prefix(int32_t Card) { return "[ADAPTER" + std::to_string(Card) + "]"; }

// The index is not checked here, so callers first get past OpenTabledAdapter or IsTabledCardOpen.
TCardState& StateOf(int32_t Card) { return Library().CardStates[static_cast<size_t>(Card)]; }

// FIFO words, not channels: 16 two-word channels make 32.
int32_t Words(int32_t Card) { return static_cast<int32_t>(WordsPerScan(StateOf(Card))); }

// The EP6 block size for N values per second, before it is raised to W.
int32_t BlockForRate(int64_t N, bool HighSpeed) {
  // A negative N is StartAD's mark for a rate beyond 32 bits, so it gets the same sizes as the
  // fastest row.
  if (N < 0) return HighSpeed ? 4096 : 1024;
  if (N <= 1000) return -1;  // one scan: W
  if (N <= 5000) return 16;
  if (N <= 7500) return 32;
  if (N <= 10000) return 64;
  if (N <= 20000) return 128;
  if (N <= 40000) return 256;
  if (N <= 80000) return HighSpeed ? 1024 : 512;
  if (N <= 120000) return HighSpeed ? 2048 : 1024;
  return HighSpeed ? 4096 : 1024;
}

// A value the driver does not take becomes the nearest one it takes.
int32_t Clamped(int32_t Card, const char* What, int64_t Value, int64_t Low, int64_t High) {
  // Compared in 64 bits, so an oversized product is caught before it is narrowed. Both limits must
  // themselves fit an int32_t.
  const int64_t clamped = std::clamp(Value, Low, High);
  if (clamped != Value) {
    platform::OutputDebugStringA(Prefix(Card) + " " + What + " " + std::to_string(Value) +
                                 " out of range, using " + std::to_string(clamped));
  }
  return static_cast<int32_t>(clamped);
}

// The device lock for a whole sequence; released when the sequence ends.
class CardLock {
 public:
  // ConfigMeasure holds this lock while it calls InitSWADPart and SetSWADBlockSize, which lock the
  // card again, so the code relies on LockCard nesting.
  explicit CardLock(int32_t Card) : card_(Card), held_(LockCard(Card) == 0) {}
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;
  ~CardLock() {
    // A failed attempt must not release a lock that somebody else holds.
    if (held_) UnlockCard(card_);
  }
  bool Held() const { return held_; }

 private:
  int32_t card_;
  bool held_;
};

void WriteMeasureLines(int32_t Card, uint32_t Status, uint32_t Result) {
  struct Bit {
    int bit;
    const char* label;
  };
  // The labels begin with the bracket that closes "[ADAPTER" and the card number, which is why the
  // loop below does not use Prefix.
  static constexpr Bit BITS[] = {
      {23, "]        A/D            : "}, {22, "]        Value Buffer   : "}, {21, "]        Trigger        : "},
      {20, "]        Filter         : "}, {19, "]        PID            : "}, {15, "]        D/A            : "},
      {14, "]        D/A Error      : "}, {11, "]        CT             : "}, {10, "]        CT Error       : "},
      {7, "]        TTL            : "},  {6, "]        TTL Error      : "},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(Result));
  platform::OutputDebugStringA(Prefix(Card) + " Config Measure Result -> " + hex);
  for (const Bit& b : BITS) {
    platform::OutputDebugStringA("[ADAPTER" + std::to_string(Card) + b.label + std::to_string((Status >> b.bit) & 1));
  }
}

// The driver FIFO for the configured rate: (Round(ADRate) + 1) x W x seconds.
int32_t FifoValues(int32_t Card, double Rate, int32_t W) {
  // With 16 one-word channels at 31250 scans a second and 60 seconds this gives 31251 x 16 x 60 =
  // 30000960 values, which is cut to the driver's limit of 16777216. At 6250 scans a second the
  // 6000960 values fit.
  const int64_t rate = RoundToInt(Rate);
  const int64_t seconds = GetSecondsToBufferInKernel(Card);
  const int64_t values = (rate + 1) * W * seconds;
  return Clamped(Card, "ep6 fifo size", values, 0, MAX_DRIVER_FIFO_VALUES);
}

std::optional<int32_t> RegistryValue(const char* Name) {
  return platform::ReadRegistryInteger(USB_SETTINGS_KEY, Name);
}

// A run taken down: the driver's FIFO reader, the processor (under the lock,
// when this handle holds it), the USB controller's stream, the FIFO itself and
// the stream pipe, and the value buffer. True when the processor acknowledged
// the stop. Every step runs whatever the earlier ones gave.
bool TakeDown(int32_t Card, TUSBAdapter& Adapter, bool LockHeld) {
  EP6FifoStop(Card);
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  const bool stopped =
      LockHeld && Adapter.LockedProcessCommand(HC_AD, AD_STOP, nullptr, 0, &reply, 1) == 0 && reply == 0;
  FX2_StopAD(Card);
  EP6FifoDeinit(Card);
  AbortPipe(Card, PIPE_STREAM);
  if (TUSBAdapter* still = OpenTabledAdapter(Card)) still->ResetPipe(PIPE_STREAM);
  EmptyValueBuffer(Card);
  return stopped;
}

}  // namespace

int32_t NextPowerOfTwo(int32_t N) {
  // Without this limit the doubling below would run past 2^30 and overflow.
  if (N > MAX_POWER_OF_TWO) return MAX_POWER_OF_TWO;
  int32_t r = 1;
  while (r < N) r *= 2;
  return r;
}

int32_t GetSecondsToBufferInKernel(int32_t Card) {
  return platform::ReadRegistryInteger(USB_SETTINGS_KEY, "SecondsToBufferInKernel" + std::to_string(Card))
      .value_or(DEFAULT_SECONDS_TO_BUFFER);
}

int32_t ConfigMeasure(int32_t Card) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  CardLock lock(Card);
  if (!lock.Held()) return CARD_ERROR;
  TCardState& state = StateOf(Card);
  const bool highSpeed = IsHighSpeed(Card) == 1;

  // Only a rate that was never set gets the default. The division is between integers: 3 words at
  // high speed give 166666 scans a second.
  if (GetADChannelCount(Card) > 0 && state.ADRate == 0 && Words(Card) > 0) {
    state.ADRate = (highSpeed ? DEFAULT_VALUES_HIGH_SPEED : DEFAULT_VALUES_FULL_SPEED) / Words(Card);
    SetADRate(Card, state.ADRate, 1);
  }
  // The results are not looked at, so a refused software part does not keep the measurement from
  // being configured.
  if (state.SWADPart) {
    InitSWADPart(Card);
    SetSWADBlockSize(Card, state.SWADParam);
  }

  // The result word starts non-zero, so a reply that was never filled in counts as a refusal.
  uint32_t reply[2] = {1, 2};
  const uint32_t transfer = adapter->LockedProcessCommand(HC_SYSTEM, SYS_CONFIG_MEASURE, nullptr, 0, reply, 2);
  if (transfer == 0) WriteMeasureLines(Card, reply[0], reply[1]);
  // The default rate and the software part's settings from above stay in place on this exit.
  if (transfer != 0 || reply[1] != 0) return CARD_ERROR;

  SetDSPPacketSize(Card, highSpeed ? CONFIG_PACKET_SIZE_HIGH_SPEED : CONFIG_PACKET_SIZE_FULL_SPEED);
  EP6FifoReset(Card);
  const int32_t w = Words(Card);
  if (w > 0) {
    EP6FifoInit(Card, FifoValues(Card, state.ADRate, w));
    // One frame is one scan.
    EP6SetFrameSize(Card, w);
    EP6SetBlockSize(Card, CONFIG_BLOCK_SIZE);
    EP6FifoOption(Card, 0);
  }
  return 0;
}

bool ConfigClock(int32_t Card, bool B, bool C, bool F0, bool F1, bool F2) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return false;
  CardLock lock(Card);
  if (!lock.Held()) return false;
  // C has no bit of its own: it counts only together with B, and the two give 0xC00000. Without B,
  // C merely selects the default rate below.
  const uint32_t word = (F0 ? CLOCK_F0 : 0) | (F1 ? CLOCK_F1 : 0) | (F2 ? CLOCK_F2 : 0) |
                        (B && C ? CLOCK_B_AND_C : 0) | (B ? CLOCK_B : 0);
  TCardState& state = StateOf(Card);
  const int32_t w = Words(Card);
  // The rate divider is not sent: the clock comes from outside.
  if (!B && w > 0 && (C || state.ADRate == 0)) state.ADRate = DEFAULT_VALUES_HIGH_SPEED / w;

  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  const bool accepted =
      adapter->LockedProcessCommand(HC_SYSTEM, SYS_CONFIG_CLOCK, &word, 1, &reply, 1) == 0 && reply == 0;

  int32_t delay = MIN_EOC_DELAY_NS;
  if (state.ADRate > 0 && state.PlainChannelCount > 0) {
    // The count is capped at the table size before it becomes a divisor.
    const auto plain = static_cast<int32_t>(std::min<uint32_t>(state.PlainChannelCount, CHANNEL_TABLE_ENTRIES));
    const int32_t t = RoundToInt(NS_PER_SECOND / (plain * state.ADRate));
    delay = static_cast<int32_t>((static_cast<int64_t>(t) - static_cast<int64_t>(CONVERSION_NS)) / plain);
    if (delay > CLOCK_DELAY_MARGIN_NS) delay -= CLOCK_DELAY_MARGIN_NS;
    // Taking off the margin can fall below the minimum: 350 becomes 250 and is raised to 300.
    if (delay < MIN_EOC_DELAY_NS) delay = MIN_EOC_DELAY_NS;
  }
  // The delay is set even when the clock word was refused; the result reports the clock word
  // alone.
  SetADEOCDelay(Card, delay);
  return accepted;
}

bool StartAD(int32_t Card) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return false;
  // The processor's list may hold a channel the table does not: every block
  // would hand out one channel's values as another's.
  if (Library().ADChannelListUnknown[static_cast<size_t>(Card)]) {
    platform::OutputDebugStringA(Prefix(Card) + " StartAD: channel list unknown, clear it first");
    return false;
  }
  // A list of no value words streams nothing (and would give packets of none).
  const int32_t w = Words(Card);
  if (w <= 0) {
    platform::OutputDebugStringA(Prefix(Card) + " StartAD: empty channel list");
    return false;
  }
  CardLock lock(Card);
  if (!lock.Held()) return false;
  TCardState& state = StateOf(Card);
  const bool highSpeed = IsHighSpeed(Card) == 1;

  // Values per second; a product beyond 32 bits takes the table's last row.
  int64_t n = static_cast<int64_t>(RoundToInt(state.ADRate)) * w;
  if (n > std::numeric_limits<int32_t>::max()) n = -1;
  const int32_t block = BlockForRate(n, highSpeed);
  int32_t t = std::max(block < 0 ? w : block, w);
  int32_t p = std::min(t, highSpeed ? MAX_PACKET_VALUES_HIGH_SPEED : MAX_PACKET_VALUES_FULL_SPEED);

  if (const std::optional<int32_t> forced = RegistryValue("ForcePacketSize")) {
    p = *forced;
    AdapterDebugOut(Card, "Forcing packetsize from registry: " + std::to_string(p));
    // A packet of no values would never be sent (and divides below).
    p = Clamped(Card, "packet size", p, 1, MAX_FORCED_PACKET_VALUES);
  }
  if (const std::optional<int32_t> forced = RegistryValue("ForceThreadSize")) {
    t = *forced;
    AdapterDebugOut(Card, "Forcing thread size from registry: " + std::to_string(t));
    t = Clamped(Card, "thread size", t, std::numeric_limits<int32_t>::min(), MAX_POWER_OF_TWO);
  }
  t = std::max(t, p);

  FX2_SetPacketSize(Card, 4 * p, 1);
  SetDSPPacketSize(Card, p);
  FX2_StartAD(Card);
  t = (t / p) * p;
  EP6SetBlockSize(Card, static_cast<uint32_t>(t < 128 ? t : NextPowerOfTwo(t)));

  const int32_t overridden = GetOverrideFX2Frequency();
  const int32_t frequency = overridden > 0 ? overridden : DEFAULT_FX2_FREQUENCY;
  EmptyValueBuffer(Card);
  EP6FifoStart(Card);
  FX2_SetFrequency(Card, frequency);

  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  const bool started = adapter->LockedProcessCommand(HC_AD, AD_START, nullptr, 0, &reply, 1) == 0 && reply == 0;

  int32_t delay = MIN_EOC_DELAY_NS;
  if (state.ADRate > 0 && state.PlainChannelCount > 0) {
    const double plain = static_cast<double>(state.PlainChannelCount);
    const double x = (NS_PER_SECOND / state.ADRate - plain * CONVERSION_NS) / plain;
    delay = RoundToInt(std::max(x, static_cast<double>(MIN_EOC_DELAY_NS)));
  }
  SetADEOCDelay(Card, delay);
  Library().ValueCounters[static_cast<size_t>(Card)] = 0;
  // A start not acknowledged leaves no half-started stream behind; its answer
  // may have been lost after the processor started, so the processor is
  // stopped too.
  if (!started) TakeDown(Card, *adapter, true);
  return started;
}

bool StopAD(int32_t Card) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return false;
  // The driver's and the controller's side come down even when another program
  // holds the lock; only the processor request needs it.
  CardLock lock(Card);
  return TakeDown(Card, *adapter, lock.Held());
}

int32_t EnableSWADPart(int32_t Card) {
  if (!IsTabledCardOpen(Card)) return -1;
  // Sends nothing; ConfigMeasure acts on the flag.
  StateOf(Card).SWADPart = true;
  return 1;
}

int32_t SetSWADParam(int32_t Card, int32_t Value) {
  if (!IsTabledCardOpen(Card)) return -1;
  // Kept as given; SetSWADBlockSize brings it into range when it is used.
  StateOf(Card).SWADParam = Value;
  return 1;
}

int32_t InitSWADPart(int32_t Card) {
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return -1;
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  const bool answered = SendRequestWithWord(Card, HC_AD, AD_SWAD_INIT, nullptr, 0, &reply, 1, replyCount);
  UnlockCard(Card);
  return answered && reply == 0 ? 1 : -1;
}

int32_t SetSWADBlockSize(int32_t Card, int32_t Value) {
  if (!IsTabledCardOpen(Card)) return -1;
  CardLock lock(Card);
  if (!lock.Held()) return -1;
  const int32_t type = ReadRegister(Card, FPGA_REG_CARD_TYPE);
  if (type == CARD_ERROR) return -1;  // no card type: no limit to go by
  const int32_t limit = (type & FPGA_CARD_TYPE_MASK) == CARD_TYPE_42 ? SWAD_LIMIT_TYPE_42 : SWAD_LIMIT;
  int32_t n = GetADChannelCount(Card);
  // Multiplied in 64 bits, then clamped, so a large or negative Value cannot overflow the
  // rounding.
  const int64_t wanted = n > 0 ? 2LL * n * Value : 2LL * Value;
  if (n <= 0) n = 1;
  int32_t v = NextPowerOfTwo(static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, MAX_POWER_OF_TWO)));
  if (v > limit) {
    // Over the limit, each channel's share is rounded down to a power of two. Three channels with
    // Value 50 want 300, rounded to 512; against 128 the share is 42, which goes up to 64 and is
    // halved to 32. More channels than the limit give 0, which the minimum below lifts to 2.
    const int32_t share = limit / n;
    v = share > 0 ? NextPowerOfTwo(share) : 0;
    if (v > share) v /= 2;
  }
  if (v < SWAD_MIN_BLOCK) v = SWAD_MIN_BLOCK;

  const uint32_t word = static_cast<uint32_t>(v);
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  const bool answered = SendRequestWithWord(Card, HC_AD, AD_SWAD_BLOCK_SIZE, &word, 1, &reply, 1, replyCount);
  return answered && reply == 0 ? 1 : -1;
}

}  // namespace cardlib
