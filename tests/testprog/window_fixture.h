#pragma once
// The main window over simulated cards in virtual time: the processor program
// files the build makes sit in the module folder, the window's shared
// variables start at zero, and a new program run can be had (a new window on
// a library as at program start, the cards keeping what they keep).

#include <QDialog>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simcard/sim_card.h"
#include "support/simulated_cards_fixture.h"
#include "testprog/main_window.h"

namespace testprog_test {

// Runs Action once Dialog shows modally, then makes sure it closes.
class WhileModal {
 public:
  WhileModal(QDialog& Dialog, std::function<void()> Action) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this, &Dialog, Action] {
      ++shown_;
      modal_ = Dialog.isVisible() && Dialog.isModal();
      Action();
      closedByAction_ = !Dialog.isVisible();
      if (!closedByAction_) Dialog.reject();
    });
    timer_.start(0);
  }

  int Shown() const { return shown_; }
  bool Modal() const { return modal_; }
  bool ClosedByAction() const { return closedByAction_; }

 private:
  QTimer timer_;
  int shown_ = 0;
  bool modal_ = false;
  bool closedByAction_ = false;
};

// The user types Text into a control, key by key, as with the keyboard focus on it.
void Type(QWidget* Control, const QString& Text);

class WindowTest : public testsupport::SimulatedCardsTest {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Plugs the preset in; DeviceNumber is the card index it answers to (by
  // default its plugging index).
  simcard::SimCard& PlugPreset(const std::string& Name, std::optional<uint32_t> DeviceNumber = std::nullopt);
  void PlugPresets(const std::vector<std::string>& Names);

  // The window, made on first use.
  testprog::TForm1& Form();
  // FormInit of the window.
  void StartUp() { Form().FormInit(); }
  // Ends this run without closing anything and starts the next one's library
  // and window afresh.
  void NewRun();

  std::vector<QString> ListEntries();
  // How many of a family's controls (EditBox, TrackBarOf, ...) are enabled.
  template <class Lookup>
  int EnabledCount(Lookup lookup, int first, int last) {
    int n = 0;
    for (int i = first; i <= last; ++i) n += testprog::Enabled(lookup(i)) ? 1 : 0;
    return n;
  }
  int ProgressWindowCount() const { return static_cast<int>(windows_.ProgressWindows().size()); }
  std::vector<std::string> MessageBoxTexts() const;
  // The open count of a card's adapter; 0 without one.
  static int32_t OpenCount(int32_t Card);
  static bool ProcessorRunning(int32_t Card);

  std::unique_ptr<testprog::TForm1> form_;
};

}  // namespace testprog_test
