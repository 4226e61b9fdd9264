// The channel settings dialog behind the "..." buttons, "Reset Settings" and
// the help window with the program's README.TXT.

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testprog/channel_settings.h"
#include "testprog/form_help.h"
#include "testprog/window_fixture.h"

// Found by argument-dependent lookup, so in the record's namespace; this file's own.
namespace testprog {
static bool operator==(const TChannelSetting& a, const TChannelSetting& b) {
  return a.Gain == b.Gain && a.Range == b.Range && a.Oversampling == b.Oversampling && a.Factor == b.Factor &&
         a.Offset == b.Offset;
}

// GoogleTest picks this up to print the record's fields when a comparison fails.
[[maybe_unused]] static void PrintTo(const TChannelSetting& s, std::ostream* os) {
  *os << "{" << s.Gain << ", " << s.Range << ", " << s.Oversampling << ", " << s.Factor << ", " << s.Offset << "}";
}
}  // namespace testprog

namespace testprog_test {
namespace {

using testprog::TChannelSetting;
using testprog::TForm1;

// Serves both as the expected result of "Reset Settings" and as proof that a neighbouring channel
// was left alone.
const TChannelSetting PROGRAM_START_SETTING{0, 1, 0, 1.0, 0.0};

class ChannelSettingsTest : public WindowTest {
 protected:
  // Two cards, the second one selected.
  void SetUp() override {
    PlugPresets({"nimbo/USB", "VENTRIX/USB"});
    StartUp();
    // Card 1 rather than 0, so that a handler that ignores the selection changes the wrong record
    // and is noticed.
    Form().RadioGroup1->SetItemIndex(1);
    // A fatal failure in SetUp skips the test body, so no test goes on with the wrong card
    // selected.
    ASSERT_EQ(Form().SelectedCard(), 1);
  }

  // The reference leads into the form's own table, so the tests use it both to seed a record and
  // to read what a handler stored.
  TChannelSetting& Setting(int32_t Card, int Channel) {
    return Form().FChannelSettings[static_cast<size_t>(Card)][static_cast<size_t>(Channel)];
  }

  testprog::TChannelSettings dialog_;
};

TEST_F(ChannelSettingsTest, TheDotsButtonOfAChannelEditsThatChannelOfTheSelectedCard) {
  TForm1& form = Form();
  // Gain, Range and Oversampling differ from one another, so a list filled from the wrong field
  // shows.
  Setting(1, 15) = {2, 1, 3, 0.25, 0.5};
  int shownGain = -1, shownRange = -1, shownOversampling = -1;
  // This has to stand before the click: click() runs the handler at once, and the action must be
  // ready when the dialog opens.
  WhileModal modal(dialog_, [&] {
    shownGain = dialog_.ComboBox1->currentIndex();
    shownRange = dialog_.ComboBox2->currentIndex();
    shownOversampling = dialog_.ComboBox3->currentIndex();
    dialog_.ComboBox2->setCurrentIndex(0);  // "unipolar (0..10V)"
    dialog_.Button1->click();
  });
  // The button's index is the channel plus 5: 20 edits channel 15, as 5 edits channel 0 and 36
  // edits channel 31 below.
  form.Button[20]->click();

  EXPECT_EQ(modal.Shown(), 1);
  EXPECT_TRUE(modal.Modal());
  EXPECT_TRUE(modal.ClosedByAction()) << "OK closes the dialog";
  EXPECT_EQ(shownGain, 2);
  EXPECT_EQ(shownRange, 1);
  EXPECT_EQ(shownOversampling, 3);
  // Only Range moves, from 1 to 0; closing the dialog leaves Factor and Offset as seeded.
  EXPECT_EQ(Setting(1, 15), (TChannelSetting{2, 0, 3, 0.25, 0.5})) << "Factor and Offset follow later";
  EXPECT_EQ(Setting(0, 15), PROGRAM_START_SETTING) << "the other card's channel";
  EXPECT_EQ(Setting(1, 14), PROGRAM_START_SETTING);
}

// The dialog cannot be cancelled: however it closes, its lists are the channel's.
TEST_F(ChannelSettingsTest, ClosingTheDialogAnyWayStoresTheLists) {
  const std::function<void()> closings[] = {
      [this] { dialog_.close(); },
      [this] { dialog_.reject(); },  // Escape
  };
  for (const auto& close : closings) {
    // Without this the second pass would find the 3 and 4 stored by the first and succeed even if
    // reject() stored nothing.
    Setting(1, 31) = PROGRAM_START_SETTING;
    WhileModal modal(dialog_, [&] {
      dialog_.ComboBox1->setCurrentIndex(3);
      dialog_.ComboBox3->setCurrentIndex(4);
      close();
    });
    Form().Button[36]->click();
    EXPECT_TRUE(modal.ClosedByAction());
    EXPECT_EQ(Setting(1, 31), (TChannelSetting{3, 1, 4, 1.0, 0.0}));
  }
}

// The seeded values differ from the program's start values, so a reset on opening or closing would
// show.
TEST_F(ChannelSettingsTest, OpeningAndClosingWithoutAChangeKeepsTheRecord) {
  Setting(1, 0) = {1, 0, 2, 0.25, 10.0};
  WhileModal modal(dialog_, [&] { dialog_.Button1->click(); });
  Form().Button[5]->click();
  EXPECT_EQ(modal.Shown(), 1);
  EXPECT_EQ(Setting(1, 0), (TChannelSetting{1, 0, 2, 0.25, 10.0}));
}

TEST_F(ChannelSettingsTest, AnotherSenderOrNoSelectedCardOpensNothing) {
  WhileModal modal(dialog_, [] {});
  // The handler is called directly with the "Reset Settings" button as sender, which stands for no
  // channel.
  Form().Button5Click(Form().Button37);
  EXPECT_EQ(modal.Shown(), 0);

  Form().RadioGroup1->ClearItems();
  Form().RadioGroup1->SetItemIndex(-1);
  ASSERT_EQ(Form().SelectedCard(), -1);
  Form().Button[5]->click();
  EXPECT_EQ(modal.Shown(), 0);
}

TEST_F(ChannelSettingsTest, ResetSettingsResetsAllSixtyFourChannelsOfTheSelectedCard) {
  for (int32_t card : {0, 1}) {
    // The first and last channels of both halves of 32 are changed, on both cards.
    for (int channel : {0, 31, 32, 63}) Setting(card, channel) = {3, 0, 4, 0.0625, 10.0};
  }
  Form().Button37->click();
  for (int channel = 0; channel < testprog::CHANNELS_PER_CARD; ++channel) {
    EXPECT_EQ(Setting(1, channel), PROGRAM_START_SETTING) << channel;
  }
  EXPECT_EQ(Setting(0, 63), (TChannelSetting{3, 0, 4, 0.0625, 10.0})) << "the other card keeps its settings";
}

TEST_F(ChannelSettingsTest, ResetSettingsWithoutASelectedCardChangesNothing) {
  Form().RadioGroup1->ClearItems();
  Form().RadioGroup1->SetItemIndex(-1);
  const auto before = Form().FChannelSettings;
  // Card 0 is marked once no card is selected, so a handler that fell back to the first card would
  // wipe the mark.
  Setting(0, 0) = {3, 0, 4, 0.0625, 10.0};
  Form().Button37->click();
  EXPECT_EQ(Setting(0, 0), (TChannelSetting{3, 0, 4, 0.0625, 10.0}));
  EXPECT_EQ(Setting(1, 63), before[1][63]);
}

class HelpWindowTest : public WindowTest {
 protected:
  void WriteFile(const std::string& Name, const std::string& Bytes) {
    // Binary mode keeps "\r\n" as written on any platform. The temporary stream closes the file at
    // the end of the statement, before the window reads it.
    std::ofstream(files_.Folder() + Name, std::ios::binary) << Bytes;
  }

  testprog::TFormHelp help_;
};

TEST_F(HelpWindowTest, HilfeShowsTheProgramFoldersReadmeModally) {
  WriteFile("README.TXT", "Tessivarion\r\nZ\xC3\xA4hler und TTL\n\nEnde\r\n");
  QString shownText;
  WhileModal modal(help_, [&] {
    shownText = help_.Memo1->toPlainText();
    help_.Button1->click();
  });
  Form().Button4->click();

  EXPECT_EQ(modal.Shown(), 1);
  EXPECT_TRUE(modal.Modal());
  EXPECT_TRUE(modal.ClosedByAction()) << "OK closes the window";
  // Both kinds of line end become "\n", the blank line stays, and the final line end adds no empty
  // line.
  EXPECT_EQ(shownText, QString::fromUtf8("Tessivarion\nZ\xC3\xA4hler und TTL\n\nEnde"));
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

TEST_F(HelpWindowTest, WithoutReadmeTxtAMessageBoxInsteadOfTheWindow) {
  // A name that differs only in letter case must not count as the readme.
  WriteFile("readme.txt", "not the file's name");
  WhileModal modal(help_, [] {});
  Form().Button4->click();

  EXPECT_EQ(modal.Shown(), 0);
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::string>{"Fehler: Datei nicht gefunden"}));
  EXPECT_EQ(help_.Memo1->toPlainText(), "") << "the designed text is cleared first";
}

// A lone "\r" ends a line too, and the UTF-8 mark is dropped from the text. Bytes that are not
// valid UTF-8, such as E4 before "h", are read as Latin-1.
TEST(ReadTextFileLines, SplitsLinesAndReadsUtf8OrLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
    QStringList lines;
  };
  const Case cases[] = {
      {"line ends", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"last line end", "a\r\n\r\n", {"a", ""}},
      {"empty", "", {}},
      {"utf-8 with its mark", "\xEF\xBB\xBFZ\xC3\xA4hler", {QString::fromUtf8("Z\xC3\xA4hler")}},
      {"latin-1", "Z\xE4hler", {QString::fromUtf8("Z\xC3\xA4hler")}},
  };
  const std::string path = ::testing::TempDir() + "read_text_file_lines.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening for output empties the file, so nothing of the previous case's text remains.
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::optional<QStringList> lines = testprog::ReadTextFileLines(QString::fromStdString(path));
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, c.lines);
  }
  std::remove(path.c_str());
  // A missing file gives no value, unlike an empty one, which gives an empty list.
  EXPECT_FALSE(testprog::ReadTextFileLines(QString::fromStdString(path)).has_value());
}

}  // namespace
}  // namespace testprog_test
