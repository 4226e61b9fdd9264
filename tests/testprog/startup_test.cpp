// Start-up of the main window on simulated cards: which cards are loaded with
// which file, how they are listed, the load panel and the events processed
// meanwhile, a program file that does not convert, "-RESET", "Laden", closing
// the window and "Beenden".

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cardlib/card_functions.h"
#include "platform/window_services.h"
#include "support/card_records.h"
#include "testprog/program_block.h"
#include "testprog/qt_window_services.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

using testprog::TForm1;

// The kernel each file holds, as the processor names it.
std::string KernelOf(const std::string& preset) {
  if (preset.rfind("nimbo/USB", 0) == 0) return "RQ4USB kernel 2.14";
  if (preset == "VENTRIX/USB") return "RQ4VENTRIX kernel 2.14";
  return "RQ4KRNL kernel 2.14";
}

class StartupTest : public WindowTest {
 protected:
  // The status bar's processor text after selecting each list entry in turn.
  std::vector<QString> KernelTextsOfEntries() {
    std::vector<QString> texts;
    for (int entry = 0; entry < Form().RadioGroup1->Count(); ++entry) {
      Form().RadioGroup1->SetItemIndex(entry);
      texts.push_back(Form().StatusBar1->PanelText(0));
    }
    return texts;
  }
};

TEST_F(StartupTest, WithoutCardsTheWindowKeepsItsDesignedState) {
  StartUp();
  TForm1& form = Form();
  EXPECT_EQ(form.RadioGroup1->Count(), 0);
  EXPECT_EQ(form.RadioGroup1->ItemIndex(), -1);
  EXPECT_EQ(form.SelectedCard(), -1);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  EXPECT_EQ(ProgressWindowCount(), 0);
  EXPECT_EQ(form.EditBox(1)->text(), "n/a");
  EXPECT_EQ(form.lblCardName->text(), "---");
  EXPECT_EQ(form.StatusBar1->PanelText(0), "");
  EXPECT_EQ(form.DARangeGroup->Count(), 0);
  EXPECT_FALSE(form.Panel3->isVisibleTo(&form));
  // The channel defaults are set even so.
  const testprog::TChannelSetting& channel = form.FChannelSettings[15][63];
  EXPECT_EQ(channel.Range, 1);
  EXPECT_EQ(channel.Factor, 1.0);
}

struct CardSet {
  const char* name;
  std::vector<std::string> presets;
};

void PrintTo(const CardSet& set, std::ostream* os) { *os << set.name; }

class CardSetStartupTest : public StartupTest, public ::testing::WithParamInterface<CardSet> {};

// The first run boots and loads every card with its model's file; the next one
// finds every processor running and loads none.
TEST_P(CardSetStartupTest, LoadsStoppedCardsAndListsRunningOnes) {
  const std::vector<std::string>& presets = GetParam().presets;
  PlugPresets(presets);
  std::vector<QString> models, kernels;
  for (const std::string& preset : presets) {
    models.push_back(QString::fromStdString(testsupport::PresetNamed(preset).config.info.modelName));
    kernels.push_back(QString::fromStdString(KernelOf(preset)));
  }

  StartUp();
  EXPECT_EQ(ProgressWindowCount(), static_cast<int>(presets.size()));
  EXPECT_EQ(ListEntries(), models);
  EXPECT_EQ(Form().RadioGroup1->ItemIndex(), 0);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  for (size_t card = 0; card < presets.size(); ++card) {
    EXPECT_EQ(OpenCount(static_cast<int32_t>(card)), 1);
    EXPECT_TRUE(ProcessorRunning(static_cast<int32_t>(card)));
  }
  EXPECT_EQ(KernelTextsOfEntries(), kernels);

  NewRun();
  StartUp();
  EXPECT_EQ(ProgressWindowCount(), static_cast<int>(presets.size())) << "nothing loaded the second time";
  EXPECT_EQ(ListEntries(), models);
  EXPECT_EQ(KernelTextsOfEntries(), kernels);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardSetStartupTest,
                         ::testing::Values(CardSet{"one", {"nimbo/USB"}},
                                           CardSet{"two", {"VENTRIX/USB", "KV_TR-8/16B/HS"}},
                                           CardSet{"four", {"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS", "ZE/Inkr6/USB"}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StartupTest, AFifthCardIsNotLookedAt) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS", "ZE/Inkr6/USB", "nimbo/USB Halvorsk"});
  StartUp();
  EXPECT_EQ(ListEntries().size(), 4u);
  EXPECT_EQ(OpenCount(4), 0);
}

// A running nimbo card of that customer is listed under the customer's name;
// in the run that loads it, and as any other customer's card, by its model.
TEST_F(StartupTest, ListsARunningHalvorskNimboAsTarvex) {
  PlugPresets({"nimbo/USB Halvorsk", "nimbo/USB"});
  StartUp();
  EXPECT_EQ(ListEntries(), (std::vector<QString>{"nimbo/USB", "nimbo/USB"}));
  NewRun();
  StartUp();
  EXPECT_EQ(ListEntries(), (std::vector<QString>{"TARVEX/USB", "nimbo/USB"}));
}

// Window services that note, at every event processing, what the load panel
// shows and whether user input is held back.
class ObservingWindowServices final : public platform::WindowServices {
 public:
  ObservingWindowServices(platform::WindowServices& inner, std::function<void()> observe)
      : inner_(inner), observe_(std::move(observe)) {}
  void MessageBox(const std::string& text, const std::string& caption) override { inner_.MessageBox(text, caption); }
  void ProcessMessages() override {
    observe_();
    inner_.ProcessMessages();
  }
  std::unique_ptr<platform::ProgressWindowView> CreateProgressWindow() override {
    return inner_.CreateProgressWindow();
  }

 private:
  platform::WindowServices& inner_;
  std::function<void()> observe_;
};

TEST_F(StartupTest, TheLoadPanelShowsWhileACardLoadsAndUserInputWaits) {
  PlugPresets({"VENTRIX/USB"});
  struct Seen {
    bool panelShown;
    QString caption;
    bool inputHeld;
  };
  std::vector<Seen> seen;
  TForm1& form = Form();
  ObservingWindowServices observing(windows_, [&] {
    seen.push_back({form.Panel3->isVisibleTo(&form), form.Panel3->text(), testprog::UserInputHeld()});
  });
  platform::ScopedWindowServices scoped(observing);

  StartUp();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen.front().panelShown);
  EXPECT_EQ(seen.front().caption, "");
  EXPECT_TRUE(seen[1].panelShown);
  EXPECT_EQ(seen[1].caption, "Lade Karte 0 (VENTRIX/USB)");
  EXPECT_FALSE(seen.back().panelShown);
  for (const Seen& s : seen) EXPECT_TRUE(s.inputHeld);
  EXPECT_FALSE(testprog::UserInputHeld());
}

TEST_F(StartupTest, TheWindowDoesNotCloseWhileCardsLoad) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB"});
  TForm1& form = Form();
  bool closedMeanwhile = false;
  ObservingWindowServices observing(windows_, [&] { closedMeanwhile = closedMeanwhile || form.close(); });
  platform::ScopedWindowServices scoped(observing);
  StartUp();
  EXPECT_FALSE(closedMeanwhile);
  EXPECT_EQ(ListEntries().size(), 2u);
  EXPECT_EQ(OpenCount(0), 1);
  EXPECT_EQ(OpenCount(1), 1);
}

// A program file whose count line does not convert: the card is reported and
// left out, and start-up goes on with the next one.
TEST_F(StartupTest, AProgramFileThatDoesNotConvertSkipsOnlyItsCard) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS"});
  std::ofstream(files_.Folder() + "RQ4VENTRIX.WPCI", std::ios::trunc) << "zz\r\nP0000\r\n000001\r\n";

  StartUp();
  ASSERT_EQ(MessageBoxTexts().size(), 1u);
  const std::string text = MessageBoxTexts()[0];
  EXPECT_NE(text.find("Karte 1"), std::string::npos) << text;
  EXPECT_NE(text.find("RQ4VENTRIX.WPCI"), std::string::npos) << text;
  EXPECT_EQ(ListEntries(), (std::vector<QString>{"nimbo/USB", "KV_TR-8/16B/HS"}));
  EXPECT_EQ(Form().CardOfEntry(1), 2);
  EXPECT_EQ(OpenCount(1), 0);
  EXPECT_EQ(OpenCount(2), 1);
  EXPECT_FALSE(Form().Panel3->isVisibleTo(&Form()));
}

// Cards 0 and 2 only: the second entry is card 2 for every handler.
TEST_F(StartupTest, EachEntryAddressesTheCardItWasOpenedWith) {
  PlugPreset("nimbo/USB", 0);
  PlugPreset("KV_TR-8/16B/HS", 2);
  StartUp();
  TForm1& form = Form();
  ASSERT_EQ(ListEntries(), (std::vector<QString>{"nimbo/USB", "KV_TR-8/16B/HS"}));
  EXPECT_EQ(form.CardOfEntry(0), 0);
  EXPECT_EQ(form.CardOfEntry(1), 2);

  form.RadioGroup1->SetItemIndex(1);
  EXPECT_EQ(form.SelectedCard(), 2);
  EXPECT_EQ(form.StatusBar1->PanelText(0), "RQ4KRNL kernel 2.14");
  EXPECT_EQ(form.lblCardName->text(), "KV_TR 8 Kanal");
  EXPECT_EQ(form.FADChannelCount, 8);

  form.Button38Click();  // "Laden" stops card 2's program, not some card 1's
  EXPECT_FALSE(ProcessorRunning(2));
  EXPECT_TRUE(ProcessorRunning(0));

  form.close();
  EXPECT_EQ(OpenCount(0), 0);
  EXPECT_EQ(OpenCount(2), 0);
}

class ProgramBlockTest : public StartupTest {
 protected:
  // A program run through the program block with these arguments.
  testprog::TProgramWindows Run(const std::vector<std::string>& arguments) {
    NewRun();
    return testprog::RunProgramBlock(arguments);
  }
};

// "-RESET" as the first or the second argument stops every card's processor,
// so that the run loads every card again.
TEST_F(ProgramBlockTest, ResetMakesEveryCardLoadAgain) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS"});
  { const auto first = Run({}); }
  ASSERT_EQ(ProgressWindowCount(), 3);

  struct Case {
    std::vector<std::string> arguments;
    int loads;
  };
  const Case cases[] = {{{}, 0},           {{"-reset"}, 0},       {{"a", "b", "-RESET"}, 0},
                        {{"-RESET"}, 3},   {{"x", "-RESET"}, 3},  {{"-RESET", "-RESET"}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const int before = ProgressWindowCount();
    const testprog::TProgramWindows windows = Run(c.arguments);
    EXPECT_EQ(ProgressWindowCount() - before, c.loads);
    EXPECT_EQ(windows.Form1->RadioGroup1->Count(), 3);
  }
}

TEST_F(ProgramBlockTest, CreatesTheFourWindowsAndShowsTheMainOneBeforeStartUp) {
  PlugPresets({"nimbo/USB"});
  bool shownAtFirstProcessing = false;
  int processings = 0;
  ObservingWindowServices observing(windows_, [&] {
    if (processings++ == 0) {
      const QWidgetList top = QApplication::topLevelWidgets();
      for (QWidget* w : top) {
        if (w->objectName() == "Form1") shownAtFirstProcessing = w->isVisible();
      }
    }
  });
  platform::ScopedWindowServices scoped(observing);
  NewRun();
  const testprog::TProgramWindows windows = testprog::RunProgramBlock({});
  EXPECT_TRUE(shownAtFirstProcessing);
  EXPECT_EQ(windows.Form1->windowTitle(), "Tessivarion USB Testcenter");
  EXPECT_EQ(windows.Form1->size(), QSize(736, 711));
  EXPECT_EQ(windows.FormHelp->windowTitle(), "Hilfe");
  EXPECT_EQ(windows.Binary->windowTitle(), "Binary");
  // The bit-pattern window stays on top, its channel lines as no display tick wrote them yet.
  EXPECT_TRUE(windows.Binary->windowFlags() & Qt::WindowStaysOnTopHint);
  for (int n = 1; n <= 32; ++n) {
    EXPECT_EQ(windows.Binary->Label[static_cast<size_t>(n)]->text(), "0000 0000-0000 0000-0000 0000") << n;
  }
  EXPECT_EQ(windows.ChannelSettings->windowTitle(), "ChannelSettings");
  EXPECT_EQ(windows.Form1->RadioGroup1->Count(), 1);
}

TEST_F(StartupTest, LadenStopsClosesAndReopensTheSelectedCard) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB"});
  StartUp();
  TForm1& form = Form();
  form.RadioGroup1->SetItemIndex(1);
  Form().TestProg1.ReloadNeeded = 1;

  form.Button38->click();
  EXPECT_EQ(Form().TestProg1.ReloadNeeded, 0);
  EXPECT_EQ(OpenCount(1), 1);
  EXPECT_FALSE(ProcessorRunning(1));
  EXPECT_TRUE(ProcessorRunning(0));
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  NewRun();
  StartUp();
  EXPECT_EQ(ProgressWindowCount(), 3) << "the next start-up loads card 1 again";
}

TEST_F(StartupTest, LadenThatCannotReopenSaysSo) {
  simcard::SimCard& card = PlugPreset("nimbo/USB");
  StartUp();
  Form().TestProg1.ReloadNeeded = 1;
  card.Unplug(31);

  Form().Button38->click();
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::string>{"Karte 0 lässt sich nicht wieder öffnen"}));
  EXPECT_EQ(Form().TestProg1.ReloadNeeded, 1);
}

TEST_F(StartupTest, LadenWithoutACardReachesNoCard) {
  PlugPresets({"nimbo/USB"});
  ASSERT_EQ(cardlib::OpenCard(0), 1);
  Form().TestProg1.ReloadNeeded = 1;
  Form().Button38->click();
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::string>{"Keine Messkarte gewählt"}));
  EXPECT_EQ(OpenCount(0), 1);
  EXPECT_EQ(Form().TestProg1.ReloadNeeded, 1);
}

TEST_F(StartupTest, ClosingTheWindowClosesEveryListedCardForGood) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS"});
  StartUp();
  ASSERT_EQ(cardlib::OpenCard(1), 1);  // a second open of a listed card
  bool closed = false;
  QObject::connect(&Form(), &TForm1::Closed, [&] { closed = true; });

  Form().close();
  EXPECT_TRUE(closed);
  for (int32_t card = 0; card < 3; ++card) EXPECT_EQ(OpenCount(card), 0) << card;
}

// "Beenden" ends the message loop, after 50 ms for a run's last tick, and
// leaves the cards open.
TEST_F(StartupTest, BeendenEndsTheApplicationAndLeavesTheCardsOpen) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB"});
  StartUp();
  TForm1& form = Form();
  form.FRunning = true;
  const int64_t before = clock_.NowNanoseconds();

  QTimer::singleShot(0, form.Button3, &QPushButton::click);
  QTimer giveUp;  // ends the loop only when "Beenden" did not
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  giveUp.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(form.FRunning);
  EXPECT_GE(clock_.NowNanoseconds() - before, 50'000'000);
  EXPECT_EQ(OpenCount(0), 1);
  EXPECT_EQ(OpenCount(1), 1);
}

}  // namespace
}  // namespace testprog_test
