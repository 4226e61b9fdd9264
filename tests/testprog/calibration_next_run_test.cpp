// A calibration saved in one program run is what the next run shows: the
// cards keep their flash in a state file between runs.

#include <gtest/gtest.h>

#include "platform/device_backend.h"
#include "simcard/sim_bus.h"
#include "support/card_records.h"
#include "testprog/calibration_fixture.h"

namespace testprog_test {
namespace {

using testprog::TForm1;

class CalibrationNextRunTest : public CalibrationTest {
 protected:
  // A program run on a bus that keeps its cards in the state file.
  void RunOnStateFile(const std::function<void(simcard::SimCard&)>& Body) {
    simcard::SimBus bus(simcard::SimBusOptions{stateFile_});
    platform::ScopedDeviceBackend backend(bus);
    simcard::SimCard& sim = bus.Plug(testsupport::PresetNamed("nimbo/USB").config);
    StartUp();
    ASSERT_EQ(Form().SelectedCard(), CARD);
    Body(sim);
    NewRun();
  }
  const std::string stateFile_ = files_.Folder() + "cards.state";
};

TEST_F(CalibrationNextRunTest, ASavedCalibrationIsShownByTheNextRun) {
  int32_t poti0 = 0, poti3 = 0, fineGain = 0;
  RunOnStateFile([&](simcard::SimCard&) {
    TForm1& form = Form();
    form.ADPoti0Up->click();
    form.ADPoti3Down->click();
    form.FineGainDAC_Up->click();
    poti0 = Poti(0, 0).Current;
    poti3 = Poti(0, 3).Current;
    fineGain = Trim(0, 0).Current;
    form.SaveADPoti->click();
    form.SaveDAAbgleich->click();
    EXPECT_TRUE(windows_.MessageBoxes().empty());
  });

  RunOnStateFile([&](simcard::SimCard& sim) {
    TForm1& form = Form();
    EXPECT_EQ(form.ADPoti0Value->text(), QString::number(poti0));
    EXPECT_EQ(form.ADPoti3Value->text(), QString::number(poti3));
    EXPECT_EQ(form.FineGainDAC->text(), QString::number(fineGain));
    EXPECT_EQ(Poti(0, 0).Stored, poti0);
    EXPECT_EQ(Poti(0, 3).Stored, poti3);
    EXPECT_EQ(Trim(0, 0).Stored, fineGain);
    EXPECT_EQ(Trim(0, 2).Stored, fineGain);
    EXPECT_EQ(sim.FlashUnit().ReadByte(3729), poti0);
  });
}

}  // namespace
}  // namespace testprog_test
