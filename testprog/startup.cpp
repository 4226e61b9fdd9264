// Start-up, card loading and shutdown of the main window: FormCreate, FormInit
// (opens card indexes 0 to 3, boots and loads every card whose processor
// program does not run, lists and lays out each card), ResetAllCards, "Beenden",
// closing the window and "Laden".

#include <QCoreApplication>

#include "cardlib/boot_dsp.h"
#include "cardlib/card_functions.h"
#include "cardlib/firmware_init.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/hex_number.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/window_services.h"
#include "testprog/main_window.h"
#include "testprog/qt_window_services.h"
#include "testprog/startup_rules.h"

namespace testprog {

namespace {

// "Beenden" lets a running timer tick see that the run is over.
constexpr uint32_t END_RUN_WAIT_MS = 50;

}  // namespace

// The client area ends 5 pixels right of and below "Beenden", the status bar included.
void TForm1::FormCreate() {
  const int width = Button3->x() + Button3->width() + 5;
  const int height = Button3->y() + Button3->height() + StatusBar1->height() + 5;
  setFixedSize(width, height);
  setWindowTitle(QStringLiteral("Tessivarion USB Testcenter"));
}

void TForm1::ResetAllCards() {
  for (int32_t card = 0; card <= LAST_STARTUP_CARD; ++card) {
    if (cardlib::OpenCard(card) != 1) continue;
    cardlib::StopDSP(card);
    cardlib::CloseCard(card);
  }
}

void TForm1::FormInit() {
  for (auto& card : FChannelSettings) card.fill(DEFAULT_CHANNEL_SETTING);
  FRunning = false;
  const std::string folder = ProgramFolder(platform::ModuleFileName());

  // The window repaints while cards load, but no click reaches a card that is
  // half loaded.
  const UserInputHold hold;
  for (int32_t card = 0; card <= LAST_STARTUP_CARD; ++card) StartCard(card, folder);
  if (RadioGroup1->Count() > 0) RadioGroup1->SetItemIndex(0);
}

void TForm1::StartCard(int32_t Card, const std::string& ProgramFolder) {
  if (cardlib::OpenCard(Card) != 1) return;
  TestProg1.ForgetPotiWords(Card);

  cardlib::TCardInfo info;
  const bool alreadyRunning = cardlib::IsDSPRunning(Card) != 0;
  if (!alreadyRunning) {
    Panel3->show();
    platform::ProcessMessages();
    cardlib::BootDSP(Card);
    cardlib::GetCardInfo(info, Card);
    Panel3->setText(Text(LoadPanelCaption(Card, info.ModelName)));
    platform::ProcessMessages();

    const TFirmwareChoice firmware = FirmwareFor(info.ModelName);
    try {
      if (firmware.SetsHostFlag) {
        cardlib::InitCardFirmware(Card, ProgramFolder, firmware.FileName);
      } else {
        cardlib::InitCardFirmwareNoHostFlag(Card, ProgramFolder, firmware.FileName);
      }
    } catch (const cardlib::ConvertError&) {
      // The card's processor holds part of a program: the card is not listed,
      // and nothing keeps it open.
      Panel3->hide();
      platform::ProcessMessages();
      platform::ShowMessageBox(ProgramFileErrorText(Card, info.ModelName, firmware.FileName));
      cardlib::CloseCard(Card);
      return;
    }
  } else {
    cardlib::GetCardInfo(info, Card);
  }

  RadioGroup1->AddItem(CardText(ListEntryFor(info, alreadyRunning)));
  FListedCards.push_back(Card);
  if (!alreadyRunning) {
    Panel3->hide();
    platform::ProcessMessages();
  }
  LayOutForCard(info);
}

void TForm1::LayOutForCard(const cardlib::TCardInfo& Info) {
  try {
    SetADChannelCount(Info.ADGroup.Count);
    SetDAChannelCount(Info.DAGroup.Count);
    // The entry just added is this card's; selecting it lays the window out for it.
    RadioGroup1->SetItemIndex(RadioGroup1->Count() - 1);
    SetCounterCount(CounterCount(Info));
    SetTTLBitCount(Info.TTLGroup.Count);
  } catch (...) {
    platform::ShowMessageBox("Fehler im Enable");
  }
}

// The cards stay open on this way out; the window's close event does not run.
void TForm1::Button3Click() {
  RunHandler([this] {
    if (FRunning) {
      // The card's acquisition does not outlive the program.
      FTestRun.EndForExit();
      platform::Sleep(END_RUN_WAIT_MS);
    }
    QCoreApplication::quit();
  });
}

void TForm1::FormClose() {
  for (int entry = 0; entry < RadioGroup1->Count(); ++entry) {
    const int32_t card = CardOfEntry(entry);
    while (cardlib::CloseCard(card) != 0) {
    }
  }
}

// Stops the selected card's processor program, closes and reopens the card;
// the program is loaded again at the next start. The reopened card is sent
// all its potentiometer words at their next change.
void TForm1::Button38Click() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    cardlib::StopDSP(card);
    cardlib::CloseCard(card);
    const int32_t opened = cardlib::OpenCard(card);
    TestProg1.ForgetPotiWords(card);
    if (opened == 1) {
      TestProg1.ReloadNeeded = 0;
    } else {
      platform::ShowMessageBox(ReopenFailedText(card));
    }
  });
}

}  // namespace testprog
