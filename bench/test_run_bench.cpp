// What one tick of the test run costs the host, through the main window
// (offscreen), the library and the simulated card in virtual time: the
// automatic tick on 16 channels with 2048 scans waiting, from the status read
// to the repainted value boxes; the single-value tick on 16 channels; and the
// TTL tick with outputs. A 50 ms tick must cost well below 50 ms to keep up.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_platform.h"
#include "simcard/card_presets.h"
#include "testprog/main_window.h"

namespace {

constexpr int64_t SCAN_RATE = 1000;
constexpr int64_t SCANS_WAITING = 2048;

QApplication& Application() {
  static int argc = 1;
  static char name[] = "tessivarion_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication application(argc, argv);
  return application;
}

// The program started on one nimbo card (16 A/D channels, 24 TTL bits), in
// virtual time, with its window shown offscreen.
class RunningWindow {
 public:
  RunningWindow() {
    Application();
    for (const char* name : {"RQ4USB.WPCI", "RQ4KRNL.WPCI", "RQ4VENTRIX.WPCI"}) {
      std::filesystem::copy_file(std::string(PROGRAM_FILE_FOLDER) + name, platform_.files.Folder() + name);
    }
    card_ = &platform_.bus.Plug(simcard::FindCardPreset("nimbo/USB")->config);
    form_ = std::make_unique<testprog::TForm1>();
    form_->FormInit();
    form_->show();
  }
  ~RunningWindow() { form_.reset(); }
  RunningWindow(const RunningWindow&) = delete;
  RunningWindow& operator=(const RunningWindow&) = delete;

  testprog::TForm1& Form() { return *form_; }
  void Advance(int64_t Ns) {
    platform_.clock.Advance(Ns);
    card_->Driver().PullStream();
  }

 private:
  bench::BenchPlatform platform_;
  simcard::SimCard* card_ = nullptr;
  std::unique_ptr<testprog::TForm1> form_;
};

// Between two ticks the card converts the next 2048 scans with the timing paused.
void AutomaticTick(benchmark::State& state) {
  RunningWindow window;
  testprog::TForm1& form = window.Form();
  form.RadioButton6->setChecked(true);
  form.Edit33->setText(QString::number(SCAN_RATE));
  form.Button1->click();
  for (auto _ : state) {
    state.PauseTiming();
    window.Advance(SCANS_WAITING * 1'000'000'000 / SCAN_RATE);
    state.ResumeTiming();
    form.tmrAutoTimer();
    form.Panel1->repaint();
  }
  state.counters["channels"] = form.FADChannelCount;
  form.Button2->click();
}
BENCHMARK(AutomaticTick)->Unit(benchmark::kMicrosecond);

void SingleValueTick(benchmark::State& state) {
  RunningWindow window;
  testprog::TForm1& form = window.Form();
  form.RadioButton5->setChecked(true);
  form.Button1->click();
  for (auto _ : state) {
    form.tmrADTimer();
    form.Panel1->repaint();
  }
  state.counters["channels"] = form.FADChannelCount;
  form.Button2->click();
}
BENCHMARK(SingleValueTick)->Unit(benchmark::kMicrosecond);

// Ports A and C outputs, B an input.
void TTLTick(benchmark::State& state) {
  RunningWindow window;
  testprog::TForm1& form = window.Form();
  form.RadioButton5->setChecked(true);
  form.CheckBoxOf(33)->setChecked(true);
  form.CheckBoxOf(35)->setChecked(true);
  form.Button1->click();
  for (int n = 37; n <= 60; n += 3) form.CheckBoxOf(n)->setChecked(true);
  for (auto _ : state) {
    form.tmrTTLTimer();
    form.Panel5->repaint();
  }
  form.Button2->click();
}
BENCHMARK(TTLTick)->Unit(benchmark::kMicrosecond);

}  // namespace
