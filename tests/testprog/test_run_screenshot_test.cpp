// Pictures of a test run, written to the build folder for a look by eye: the
// main window during an automatic run with live values on the default
// simulated cards, and the bit-pattern window of a single-value run.

#include <gtest/gtest.h>

#include <QPixmap>

#include "simcard/card_presets.h"
#include "testprog/binary_window.h"
#include "testprog/test_run_fixture.h"

namespace testprog_test {
namespace {

TEST_F(TestRunTest, MainWindowDuringAnAutomaticRun) {
  PlugPresets(simcard::DefaultCardSet());
  StartUp();
  testprog::TForm1& form = Form();
  form.TrackBarOf(1)->setValue(-375);
  ChooseAutomatic();
  PressStart();
  TickAutomatic();
  TickAutomatic();
  TickCounters();
  TickTTL();
  ASSERT_TRUE(form.FRunning);
  EXPECT_EQ(Box(3), Shown("+3.7500")) << "D/A output 0, fed back";
  form.show();
  const QPixmap shot = form.grab();
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_FOLDER "main_window_automatic_run.png")));
}

TEST_F(TestRunTest, BitPatternWindowOfASingleValueRun) {
  StartWith("nimbo/USB");
  testprog::TBinary binary;
  ChooseSingleValues();
  Form().chkShowBinary->setChecked(true);
  PressStart();
  TickSingle();
  ASSERT_TRUE(binary.isVisible());
  EXPECT_NE(binary.Label[1]->text(), binary.Label[2]->text());
  const QPixmap shot = binary.grab();
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_FOLDER "bit_pattern_window.png")));
}

}  // namespace
}  // namespace testprog_test
