// How a test run ends: by an acquisition error, which leaves the window
// stopped; by "Stop" while a tick waits in a message box, which does not
// spin; by "Beenden" or closing the window, which stop the card's
// acquisition; and a run after a calibration "Save" that reloaded the card.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "testprog/test_run_fixture.h"

namespace testprog_test {
namespace {

using testprog::TForm1;

class RunEndingTest : public TestRunTest {
 protected:
  // An automatic run on the nimbo card that has shown values.
  simcard::SimCard& Running() {
    simcard::SimCard& sim = StartWith("nimbo/USB");
    ChooseAutomatic();
    PressStart();
    TickAutomatic();
    EXPECT_NE(Box(0), "-");
    return sim;
  }
};

TEST_F(RunEndingTest, AnInvalidStatusEndsTheWholeRunBeforeItsMessage) {
  simcard::SimCard& sim = Running();
  bool idleWhileShown = false;
  windows_.WhileMessageBoxShows([&] { idleWhileShown = Idle(); });
  sim.FailRequest(cardlib::IOCTL_RQ4_EP6_FIFO_STATUS, 170);
  TickAutomatic();
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{testprog::NO_VALID_AD_STATUS_TEXT});
  EXPECT_TRUE(idleWhileShown) << "every timer off, Start, Laden and the card list back";
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(testprog::Enabled(Form().SaveADPoti));
  EXPECT_FALSE(sim.AcquisitionUnit().Running());
  EXPECT_FALSE(Form().TestProg1.TimerBusy[testprog::TIMER_AUTO]) << "cleared once the box is closed";
}

TEST_F(RunEndingTest, AnOverflowEndsTheWholeRunBeforeItsMessage) {
  simcard::SimCard& sim = Running();
  sim.Driver().Ep6Fifo().Overflow();
  TickAutomatic();
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{testprog::OVERFLOW_TEXT});
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(sim.Stream().started);
  // A new run starts afresh.
  PressStart();
  TickAutomatic();
  EXPECT_TRUE(Form().FRunning);
  EXPECT_EQ(MessageBoxTexts().size(), 1u);
}

// A tick that waits in a message box holds its busy flag further down the
// stack: Stop returns at once, and its rest runs once the tick has ended.
TEST_F(RunEndingTest, StopWhileATickWaitsInAMessageBoxDoesNotWaitForIt) {
  simcard::SimCard& sim = Running();
  bool busyWhileShown = false;
  windows_.WhileMessageBoxShows([&] {
    busyWhileShown = Form().TestProg1.TimerBusy[testprog::TIMER_AUTO];
    Form().tmrTTL->start();  // something still running that Stop must switch off
    Form().Button2Click();
  });
  sim.FailRequest(cardlib::IOCTL_RQ4_EP6_FIFO_STATUS, 170);
  TickAutomatic();
  EXPECT_TRUE(busyWhileShown);
  EXPECT_TRUE(Form().tmrTTL->isActive()) << "the rest of Stop waits for the tick's end";
  QCoreApplication::processEvents();
  EXPECT_TRUE(Idle());
}

TEST_F(RunEndingTest, BeendenStopsTheAcquisitionAndLeavesTheCardOpen) {
  simcard::SimCard& sim = Running();
  Form().Button3->click();
  EXPECT_FALSE(Form().FRunning);
  EXPECT_FALSE(sim.AcquisitionUnit().Running());
  EXPECT_FALSE(sim.Stream().started);
  EXPECT_FALSE(Form().tmrAuto->isActive());
  EXPECT_GT(OpenCount(CARD), 0);
}

TEST_F(RunEndingTest, ClosingTheWindowStopsTheAcquisitionAndClosesTheCard) {
  simcard::SimCard& sim = Running();
  Form().close();
  EXPECT_FALSE(sim.AcquisitionUnit().Running());
  EXPECT_FALSE(sim.Stream().started);
  EXPECT_EQ(OpenCount(CARD), 0);
}

// "Save" after an automatic run reloads the card first ("Laden"); a new run
// then still shows live values.
TEST_F(RunEndingTest, ARunAfterACalibrationSaveThatReloadedTheCardShowsLiveValues) {
  simcard::SimCard& sim = Running();
  PressStop();
  ASSERT_EQ(Form().TestProg1.ReloadNeeded, 1);
  ChooseSingleValues();
  Form().ADPoti2Up->click();
  Form().SaveADPoti->click();
  ASSERT_EQ(Form().TestProg1.ReloadNeeded, 0) << "the card was reloaded";

  // The stepped potentiometer moves the values a little.
  for (const double volts : {1.25, -3.0}) {
    SCOPED_TRACE(volts);
    sim.World().SetInput(2, {simcard::WaveKind::Constant, volts});
    ChooseAutomatic();
    PressStart();
    TickAutomatic();
    TickAutomatic();
    EXPECT_NEAR(Value(2), volts, 0.01);
    PressStop();
    ChooseSingleValues();
    PressStart();
    TickSingle();
    EXPECT_NEAR(Value(2), volts, 0.01);
    PressStop();
  }
}

}  // namespace
}  // namespace testprog_test
