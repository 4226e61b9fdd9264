#include "testprog/benchmark.h"

#include "cardlib/adapter_usb.h"
#include "cardlib/dsp_requests.h"
#include "platform/clock.h"
#include "platform/window_services.h"
#include "testprog/main_window.h"

namespace testprog {

// Count * 1000 / ElapsedMs, rounded exactly: no floating-point step may move a
// tie such as 62.5 off its even neighbour.
std::string AverageRateText(uint32_t Count, uint32_t ElapsedMs) {
  if (ElapsedMs == 0) return "0";
  const uint64_t scaled = static_cast<uint64_t>(Count) * 1000;
  uint64_t rate = scaled / ElapsedMs;
  const uint64_t twiceRest = 2 * (scaled % ElapsedMs);
  if (twiceRest > ElapsedMs || (twiceRest == ElapsedMs && rate % 2 == 1)) ++rate;
  return std::to_string(rate);
}

// The loop holds nothing but the conversion and the tick count, and processes
// no messages: for its ten seconds the window neither repaints nor reacts.
// The call that ends the loop, a failed one too, is counted.
void TForm1::btnBenchmarkADSingleClick() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    if (card < 0 || !cardlib::IsCardOpen(card)) return;
    const TChannelSetting& channel0 = FChannelSettings.at(static_cast<size_t>(card))[0];

    lblBenchMarkState->hide();
    btnBenchmarkADSingle->setEnabled(false);
    Button1->setEnabled(Enabled(btnBenchmarkADSingle));
    Button2->setEnabled(false);
    lblBenchMarkState->setText(QStringLiteral("Running..."));
    lblBenchMarkState->show();
    platform::ProcessMessages();  // so that the state is painted

    uint32_t count = 0;
    bool failed = false;
    uint32_t elapsed = 0;
    const uint32_t start = platform::GetTickCount();
    do {
      int32_t value = 0;
      if (cardlib::ADSingleConversion(card, 0, channel0.Oversampling, channel0.Gain, channel0.Range, value) != 0) {
        failed = true;
      }
      elapsed = platform::GetTickCount() - start;  // unsigned: a wrap of the tick count does no harm
      ++count;
    } while (elapsed <= BENCHMARK_DURATION_MS && !failed);
    edtAvgSingleADSpeed->setText(QString::fromStdString(AverageRateText(count, elapsed)));

    lblBenchMarkState->hide();
    btnBenchmarkADSingle->setEnabled(true);
    Button1->setEnabled(Enabled(btnBenchmarkADSingle));
    Button2->setEnabled(false);
  });
}

}  // namespace testprog
