// The ticks of a test run's polling timers, the D/A track bars and the port
// direction boxes: single values with their running means, the newest scan of
// the continuous acquisition and the D/A outputs written after a track bar
// moved, the counters, the TTL inputs shown and the outputs written.
//
// Each tick clears its busy flag on entry, does nothing while no run is
// active, and keeps the flag set while it works.

#include <algorithm>
#include <vector>

#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/ad_single.h"
#include "cardlib/card_errors.h"
#include "cardlib/counters.h"
#include "cardlib/da_ttl.h"
#include "platform/window_services.h"
#include "testprog/run_display_rules.h"
#include "testprog/test_run.h"

namespace testprog {

namespace {

constexpr int32_t BITS_PER_PORT = 8;
constexpr int32_t BITS_PER_GROUP = 16;
constexpr int32_t PORTS = 4;
constexpr int32_t ONE_GROUP_PORTS = 3;
// The bit patterns show a code's top twelve bits in offset binary.
constexpr int32_t PATTERN_BITS = 12;

// Marks a tick's work: its busy flag is set while the work runs.
class BusyWhile {
 public:
  explicit BusyWhile(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~BusyWhile() { flag_ = false; }
  BusyWhile(const BusyWhile&) = delete;
  BusyWhile& operator=(const BusyWhile&) = delete;

 private:
  bool& flag_;
};

}  // namespace

double TTestRun::DisplayValue(int32_t Card, int32_t Channel, int32_t Code) const {
  const TChannelSetting& setting = FState.FChannelSettings[static_cast<size_t>(Card)][static_cast<size_t>(Channel)];
  return (static_cast<double>(cardlib::CodeToVolts(Code)) + setting.Offset) * setting.Factor;
}

void TTestRun::RunTick(TimerIndex Timer, const std::function<void()>& Work) {
  bool& busy = FState.TestProg1.TimerBusy[Timer];
  busy = false;
  if (!FState.FRunning) return;
  {
    const BusyWhile marked(busy);
    Work();
  }
  TickEnded();
}

void TTestRun::SingleValueTick() {
  RunTick(TIMER_AD, [this] {
    const int32_t card = FView.SelectedCard();
    if (!IsCardSlot(card)) return;
    TADAverage& average = FState.TestProg1.ADAverage[static_cast<size_t>(card)];
    const bool binary = FView.ShowBinaryChecked();
    const std::string separator = FView.DecimalSeparator();
    for (int32_t ch = 0; ch < FState.FADChannelCount; ++ch) {
      const TChannelSetting& setting = FState.FChannelSettings[static_cast<size_t>(card)][static_cast<size_t>(ch)];
      const int32_t code = cardlib::ReadADSingle(card, ch, setting.Oversampling, setting.Gain, setting.Range);
      if (code == cardlib::CARD_ERROR) {
        // No code of a 24-bit converter: the conversion failed, and the mean
        // goes on without it.
        FView.ShowADValue(ch, CONVERSION_FAILED_TEXT);
        continue;
      }
      const double v = DisplayValue(card, ch, code);
      double& mean = average.Mean[static_cast<size_t>(ch) + 1];
      bool& seeded = FMeanSeeded[static_cast<size_t>(ch)];
      if (average.TickCount == 0 || !seeded) mean = v;
      seeded = true;
      mean = (mean + v) / 2;
      if (binary) {
        FView.ShowADValue(ch, CodeHexText(code));
        FView.ShowBitPattern(ch, BinaryText(ToOffsetBinary(code, PATTERN_BITS)));
      } else {
        FView.ShowADValue(ch, ValueText(mean, separator));
      }
    }
    ++average.TickCount;
  });
}

void TTestRun::AutomaticTick() {
  RunTick(TIMER_AUTO, [this] {
    const int32_t card = FView.SelectedCard();
    FState.TestProg1.ReloadNeeded = 1;
    if (FState.FADChannelCount > 0) {
      cardlib::TADStatus status;
      cardlib::GetADStatus(status, card);
      if (status.Valid == 0 || status.Stopped == 1) {
        EndRunWithError(status.Valid == 0 ? NO_VALID_AD_STATUS_TEXT : OVERFLOW_TEXT);
        return;
      }
      // Fewer than two scans: nothing is shown, and the D/A outputs wait too.
      if (static_cast<uint32_t>(status.ScansAvailable) < 2) return;
      ShowNewestScan(card, static_cast<uint32_t>(status.ScansAvailable));
    }
    if (FState.FDAChannelCount > 0 && FState.FDAChanged) WriteDAOutputs(card);
  });
}

// At most MAX_SCANS_PER_TICK scans are read; later ones wait in the driver's
// FIFO for the next tick. The block has room for the scans asked for at the
// values per scan of the card's list, and is read by the values per scan that
// the read reports; only the newest scan read is shown.
void TTestRun::ShowNewestScan(int32_t Card, uint32_t ScansAvailable) {
  const int32_t listed = cardlib::GetADChannelCount(Card);
  if (listed <= 0) return;
  uint32_t scans = std::min(ScansAvailable, MAX_SCANS_PER_TICK);
  std::vector<int32_t> block(static_cast<size_t>(scans) * static_cast<size_t>(listed));
  const uint32_t asked = scans;
  const int32_t perScan = cardlib::ReadADBlock(Card, block.data(), scans);
  if (perScan <= 0 || scans == 0 || scans > asked) return;
  const size_t newest = static_cast<size_t>(scans - 1) * static_cast<size_t>(perScan);
  const int32_t shown = std::min(FState.FADChannelCount, perScan);
  if (newest + static_cast<size_t>(shown) > block.size()) return;

  const bool binary = FView.ShowBinaryChecked();
  const std::string separator = FView.DecimalSeparator();
  for (int32_t c = 0; c < shown; ++c) {
    const int32_t code = block[newest + static_cast<size_t>(c)];
    FView.ShowADValue(c, ValueText(DisplayValue(Card, c, code), separator));
    if (binary) FView.ShowBitPattern(c, BinaryText(ToOffsetBinary(code, PATTERN_BITS)));
  }
}

void TTestRun::WriteDAOutputs(int32_t Card) {
  FState.FDAChanged = false;
  const std::string separator = FView.DecimalSeparator();
  for (int32_t q = 0; q < std::min(FState.FDAChannelCount, DA_TRACK_BARS); ++q) {
    const double volts = TrackBarVolts(FView.TrackBarPosition(q));
    if (cardlib::WriteDA(Card, q, cardlib::VoltsToCode(static_cast<float>(volts)))) {
      FView.ShowDAText(q, DAVoltageText(volts, separator));
    } else {
      // The output is not where the bar is: the next tick tries again.
      FState.FDAChanged = true;
    }
  }
}

// The whole Stop runs before the message, so that no run is left half
// running behind it.
void TTestRun::EndRunWithError(const char* Text) {
  StopSequence();
  platform::ShowMessageBox(Text);
}

// Nothing starts Timer5; should it run during a run, it switches itself off.
void TTestRun::Timer5Tick() {
  RunTick(TIMER_5, [this] { FView.SetTimerEnabled(TIMER_5, false); });
}

void TTestRun::CounterTick() {
  RunTick(TIMER_CT, [this] {
    const int32_t card = FView.SelectedCard();
    for (int32_t i = 0; i < std::min(FState.FCounterCount, COUNTER_BOXES); ++i) {
      FView.ShowCounter(i, CounterText(cardlib::ReadCounter(card, i)));
    }
  });
}

void TTestRun::TTLTick() {
  RunTick(TIMER_TTL, [this] {
    if (FState.FTTLBitCount <= 0) return;
    const int32_t card = FView.SelectedCard();
    uint32_t word = 0;
    // No output word is built on an input word that did not come.
    if (ShowTTLInputs(card, word)) WriteTTLOutputs(card, word);
  });
}

bool TTestRun::ShowTTLInputs(int32_t Card, uint32_t& Word) {
  const int32_t bits = std::min(FState.FTTLBitCount, TTL_BITS);
  auto show = [this](uint32_t value, int32_t first, int32_t last) {
    for (int32_t bit = first; bit < last; ++bit) FView.ShowTTLInput(bit, ((value >> (bit - first)) & 1) != 0);
  };
  const int32_t first = cardlib::ReadTTL(Card, 0);
  if (first == cardlib::CARD_ERROR) return false;
  Word = static_cast<uint32_t>(first);
  if (!FState.FTwoTTLGroups) {
    show(Word, 0, bits);
    return true;
  }
  show(Word, 0, BITS_PER_GROUP);
  const int32_t second = cardlib::ReadTTL(Card, 1);
  if (second != cardlib::CARD_ERROR) show(static_cast<uint32_t>(second), BITS_PER_GROUP, bits);
  return true;
}

uint32_t TTestRun::WithPortOutputs(uint32_t Word, int32_t Port, int32_t FirstBit) const {
  for (int32_t i = 0; i < BITS_PER_PORT; ++i) {
    const uint32_t bit = 1u << (FirstBit + i);
    Word = FView.TTLOutputChecked(Port * BITS_PER_PORT + i) ? (Word | bit) : (Word & ~bit);
  }
  return Word;
}

// One write per output port, with all eight of its bits set from its boxes.
// Two groups: each port's group is read afresh and written back with the
// port's bits. One group: the input word carries over from port to port, so
// that the bits of the ports that are inputs go back as they were read.
void TTestRun::WriteTTLOutputs(int32_t Card, uint32_t InputWord) {
  if (FState.FTwoTTLGroups) {
    for (int32_t port = 0; port < PORTS; ++port) {
      if (!FView.PortIsOutput(port)) continue;
      const int32_t group = port / 2;
      const int32_t read = cardlib::ReadTTL(Card, group);
      if (read == cardlib::CARD_ERROR) continue;
      const uint32_t word = WithPortOutputs(static_cast<uint32_t>(read), port, (port % 2) * BITS_PER_PORT);
      cardlib::WriteTTL(Card, group, static_cast<int32_t>(word));
    }
    return;
  }
  // The word of one group is a 24-bit processor word: ports A to C.
  uint32_t word = InputWord;
  for (int32_t port = 0; port < ONE_GROUP_PORTS; ++port) {
    if (!FView.PortIsOutput(port)) continue;
    word = WithPortOutputs(word, port, port * BITS_PER_PORT);
    cardlib::WriteTTL(Card, 0, static_cast<int32_t>(word));
  }
}

void TTestRun::TrackBarChange(int32_t DAChannel) {
  FState.FDAChanged = true;
  if (DAChannel >= FState.FDAChannelCount || FView.TimerEnabled(TIMER_AUTO)) return;
  const double volts = TrackBarVolts(FView.TrackBarPosition(DAChannel));
  // A label shows a voltage only once the output has it.
  if (cardlib::WriteDA(FView.SelectedCard(), DAChannel, cardlib::VoltsToCode(static_cast<float>(volts)))) {
    FView.ShowDAText(DAChannel, DAVoltageText(volts, FView.DecimalSeparator()));
  }
}

void TTestRun::PortDirectionClick() {
  for (int32_t port = 0; port < PORTS; ++port) {
    const bool output = FView.PortIsOutput(port);
    for (int32_t bit = port * BITS_PER_PORT; bit < (port + 1) * BITS_PER_PORT; ++bit) FView.SetTTLBitIsOutput(bit, output);
  }
}

}  // namespace testprog
