// The windows the program shows after its start-up - the channel settings
// dialog, the help window, a combo box's list and a message box - are on the
// screen as they paint themselves from the moment they are first shown: what
// the screen holds of each right after it shows is its own picture.
// (QT_QPA_PLATFORM=xcb runs this on an X server too, such as xvfb-run's.)

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <fstream>
#include <functional>
#include <string>

#include "platform/window_services.h"
#include "simcard/card_presets.h"
#include "testprog/program_block.h"
#include "testprog/qt_window_services.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

// The share of a window's pixels on the screen that differ from its own picture.
double UnpaintedShare(QWidget* window) {
  const QImage screen =
      window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (screen.size() != own.size() || own.isNull()) return 1.0;
  qsizetype differing = 0;
  for (int y = 0; y < own.height(); ++y) {
    for (int x = 0; x < own.width(); ++x) differing += screen.pixel(x, y) != own.pixel(x, y) ? 1 : 0;
  }
  return static_cast<double>(differing) / static_cast<double>(own.width() * own.height());
}

class FirstPaintTest : public WindowTest {
 protected:
  // The program as it starts: its window services, the program block with
  // start-up on the default cards, and a help text beside it.
  void SetUp() override {
    std::ofstream(files_.Folder() + "README.TXT") << "Hilfe\n";
    PlugPresets(simcard::DefaultCardSet());
    NewRun();
    program_ = testprog::RunProgramBlock({});
    ASSERT_GT(program_.Form1->RadioGroup1->Count(), 0);
  }

  // Show opens a window that Find names; the share of it that is not on the
  // screen as it paints itself, once the event loop had its time to paint it
  // (a first paint that got lost is never made up for).
  double ShareAfterShowing(const std::function<void()>& Show, const std::function<QWidget*()>& Find) {
    double share = 1.0;
    int looks = 0;
    QTimer look;
    look.setInterval(LOOK_INTERVAL_MS);
    QObject::connect(&look, &QTimer::timeout, [&] {
      QWidget* window = Find();
      const bool shown = window != nullptr && window->isVisible();
      if (shown) share = UnpaintedShare(window);
      if ((shown && share < PAINTED) || ++looks >= LOOKS) {
        look.stop();
        if (QWidget* open = shown ? window : QApplication::activeModalWidget()) open->close();
      }
    });
    look.start();
    Show();
    while (look.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return share;
  }

  static constexpr double PAINTED = 0.01;
  static constexpr int LOOK_INTERVAL_MS = 10;
  static constexpr int LOOKS = 50;

  testprog::QtWindowServices qt_{QString::fromUtf8(testprog::APPLICATION_TITLE)};
  platform::ScopedWindowServices scopedQt_{qt_};
  testprog::TProgramWindows program_;
};

TEST_F(FirstPaintTest, TheChannelSettingsDialog) {
  const double share = ShareAfterShowing([&] { program_.Form1->Button[5]->click(); },
                                         [&] { return program_.ChannelSettings.get(); });
  EXPECT_LT(share, PAINTED);
}

TEST_F(FirstPaintTest, TheHelpWindow) {
  const double share =
      ShareAfterShowing([&] { program_.Form1->Button4->click(); }, [&] { return program_.FormHelp.get(); });
  EXPECT_LT(share, PAINTED);
}

TEST_F(FirstPaintTest, AMessageBox) {
  const double share = ShareAfterShowing([] { platform::ShowMessageBox("Fehler: Datei nicht gefunden"); },
                                         [] { return QApplication::activeModalWidget(); });
  EXPECT_LT(share, PAINTED);
}

TEST_F(FirstPaintTest, AComboBoxList) {
  QComboBox* box = program_.Form1->ComboBox3;
  const double share = ShareAfterShowing([&] { box->showPopup(); }, [&] { return box->view()->window(); });
  box->hidePopup();
  EXPECT_LT(share, PAINTED);
}

}  // namespace
}  // namespace testprog_test
