// The main window's side of the channel settings dialog and the help window:
// the "..." buttons of the A/D channels, "Reset Settings" and "Hilfe". The
// bit-pattern window is filled by the display timers.

#include "platform/files.h"
#include "platform/window_services.h"
#include "testprog/channel_settings.h"
#include "testprog/form_help.h"
#include "testprog/main_window.h"
#include "testprog/startup_rules.h"

namespace testprog {

namespace {

// The "..." buttons: Button5 is channel 0, Button36 channel 31.
constexpr int FIRST_CHANNEL_BUTTON = 5;
constexpr int LAST_CHANNEL_BUTTON = 36;

const char* const HELP_FILE_NAME = "README.TXT";
const char* const HELP_FILE_MISSING_TEXT = "Fehler: Datei nicht gefunden";

}  // namespace

void TForm1::Button5Click(QObject* Sender) {
  RunHandler([this, Sender] {
    for (int n = FIRST_CHANNEL_BUTTON; n <= LAST_CHANNEL_BUTTON; ++n) {
      if (Sender == Button[static_cast<size_t>(n)]) {
        EditChannelSettings(n - FIRST_CHANNEL_BUTTON);
        return;
      }
    }
    Beep();
  });
}

// The dialog cannot be cancelled: however it is closed, the lists' values are
// the channel's. Factor and Offset follow at the next card selection or Start.
void TForm1::EditChannelSettings(int32_t Channel) {
  const int32_t card = SelectedCard();
  if (!IsCardSlot(card) || Channel < 0 || Channel >= CHANNELS_PER_CARD || ChannelSettings == nullptr) return;
  TChannelSetting& setting = FChannelSettings[static_cast<size_t>(card)][static_cast<size_t>(Channel)];
  ChannelSettings->ComboBox1->setCurrentIndex(setting.Gain);
  ChannelSettings->ComboBox2->setCurrentIndex(setting.Range);
  ChannelSettings->ComboBox3->setCurrentIndex(setting.Oversampling);
  ChannelSettings->exec();
  setting.Gain = ChannelSettings->ComboBox1->currentIndex();
  setting.Range = ChannelSettings->ComboBox2->currentIndex();
  setting.Oversampling = ChannelSettings->ComboBox3->currentIndex();
}

// All 64 channels of the selected card, also those without a "..." button.
void TForm1::Button37Click() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    if (!IsCardSlot(card)) return;
    FChannelSettings[static_cast<size_t>(card)].fill(DEFAULT_CHANNEL_SETTING);
  });
}

// README.TXT from the program's folder, shown modally. Without it (or when it
// cannot be read) a message box says so and the window is not shown.
void TForm1::Button4Click() {
  RunHandler([] {
    if (FormHelp == nullptr) return;
    const std::string path = ProgramFolder(platform::ModuleFileName()) + HELP_FILE_NAME;
    FormHelp->Memo1->clear();
    const std::optional<QStringList> lines = ReadTextFileLines(QString::fromStdString(path));
    if (!lines) {
      platform::ShowMessageBox(HELP_FILE_MISSING_TEXT);
      return;
    }
    FormHelp->Memo1->setPlainText(lines->join(u'\n'));
    FormHelp->exec();
  });
}

}  // namespace testprog
