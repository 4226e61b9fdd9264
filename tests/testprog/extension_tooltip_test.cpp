// The extension list of the identity panel: the names of the mask bits, and
// the balloon tool tip that the mouse entering the hardware label gives the
// panel, shown while the mouse rests over the panel.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QHelpEvent>
#include <string>

#include "cardlib/hex_number.h"
#include "testprog/extension_tooltip.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

using testprog::BalloonHintOf;
using testprog::ExtensionList;
using testprog::TBalloonHint;
using testprog::TForm1;

// Converts both sides of a comparison alike, umlauts included, and lets the results be compared
// with plain string literals.
std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// Within a mask the names come from the lowest bit upwards, and the line break also follows the
// last name. The texts are compared character by character, spelling included.
TEST(ExtensionList, NamesTheSetBitsSoftwareFirstEachFollowedByLfCr) {
  struct Case {
    const char* sw;
    const char* hw;
    std::u16string list;
  };
  // Traced for nimbo/USB: software 00000021 is bits 0 and 5, of which bit 5 has no name; hardware
  // 0000A000 is bits 13 and 15. Hardware bit 0 alone yields two lines, and "Up/Down Counter"
  // exists in both masks, so it can appear twice.
  const Case cases[] = {
      {"00000000", "00000000", u""},
      {"00000000", "00000001", u"Periodendauerzaehler\n\rZähleraufloesung 1 Hz\n\r"},
      {"00000000", "FFF00080", u""},  // bit 7 and bits 20 to 31 have no name
      {"000003E0", "00000000", u""},  // software bits 5 to 9 neither
      {"00000800", "00000002", u"Up/Down Counter\n\rUp/Down Counter\n\r"},
      {"00000021", "0000A000", u"Online-FFT\n\rIncremental Counter\n\rQZ Counter Extension\n\r"},
      {"80000001", "80000000", u"Online-FFT\n\r"},  // the top bit set reads as a negative number
      {"FFFFFFFF", "FFFFFFFF",
       u"Online-FFT\n\rOnline-Filter\n\rOnline-PID-Controller\n\rInternal Scaling\n\rFunction Generator\n\r"
       u"Airbag Teststand\n\rUp/Down Counter\n\r"
       u"Periodendauerzaehler\n\rZähleraufloesung 1 Hz\n\rUp/Down Counter\n\rSingle Channel PWM Output\n\r"
       u"Multi Channel PWM Output\n\rDAC\n\rOvervoltage Protection\n\rEach Periode\n\rDual ADC\n\r"
       u"Incremetnal Counter with Timestamp\n\rBitwise TTL Direction\n\rCoprocessor 56307\n\r"
       u"Coprocessor 56311\n\rIncremental Counter\n\rRegenerator (Automotiv)\n\rQZ Counter Extension\n\r"
       u"Single Channel SSI\n\r8 Channel Thermic Elements\n\r32Bit Counter Resolution\n\rIEPE Supply\n\r"},
  };
  for (const Case& c : cases) {
    // The std::string is needed because two character pointers cannot be joined with +.
    SCOPED_TRACE(std::string(c.sw) + " " + c.hw);
    EXPECT_EQ(Utf8(ExtensionList(c.sw, c.hw)), Utf8(c.list));
  }
}

// "---" is what the hardware label shows before a card is selected. Each mask is tried in turn,
// and an empty text must not pass as zero.
TEST(ExtensionList, AMaskTextThatIsNoNumberRaisesAConversionError) {
  EXPECT_THROW(ExtensionList("---", "00000000"), cardlib::ConvertError);
  EXPECT_THROW(ExtensionList("00000000", "---"), cardlib::ConvertError);
  EXPECT_THROW(ExtensionList("", "00000000"), cardlib::ConvertError);
}

// Plays the mouse with events sent straight to a widget. sendEvent returns after the event is
// handled, so the tests need neither a real pointer nor the tool tip delay. Enter on the hardware
// label supplies the balloon's text; Rest is what brings the balloon up.
class ExtensionTooltipTest : public WindowTest {
 protected:
  static void Enter(QWidget* widget) {
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    // The centre of the widget serves as both the local and the window position; just the global
    // one is mapped.
    QEnterEvent event(inside, inside, widget->mapToGlobal(inside));
    QCoreApplication::sendEvent(widget, &event);
  }
  // The mouse rests over a widget long enough for a tool tip.
  static void Rest(QWidget* widget) {
    const QPoint inside(widget->width() / 2, widget->height() / 2);
    QHelpEvent event(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
    QCoreApplication::sendEvent(widget, &event);
  }
  static void Leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }
  // Counts the balloons among the panel's children, so a second one left behind by a later entry
  // would be noticed.
  int BalloonCount() { return static_cast<int>(Form().Panel7->findChildren<TBalloonHint*>().size()); }
};

TEST_F(ExtensionTooltipTest, EnteringTheHardwareLabelGivesThePanelItsBalloon) {
  PlugPreset("nimbo/USB");  // software mask 00000021, hardware mask 0000A000
  StartUp();
  TForm1& form = Form();
  form.show();
  Enter(form.lblHWExtensions);

  const TBalloonHint* hint = BalloonHintOf(form.Panel7);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->Title(), "Hardware/Software Extensions");
  EXPECT_EQ(hint->Icon(), testprog::BALLOON_ICON_INFO);
  EXPECT_EQ(hint->BackColor(), QColor(255, 251, 240));
  EXPECT_EQ(hint->TextColor(), QColor(Qt::black));
  // The raw text keeps its final line break, while Lines() must give three entries with no empty
  // fourth one.
  EXPECT_EQ(Utf8(hint->Text()), "Online-FFT\n\rIncremental Counter\n\rQZ Counter Extension\n\r");
  EXPECT_EQ(hint->Lines(), (QStringList{"Online-FFT", "Incremental Counter", "QZ Counter Extension"}));
  EXPECT_FALSE(hint->isVisible()) << "only once the mouse rests";
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

TEST_F(ExtensionTooltipTest, TheBalloonShowsWhileTheMouseRestsAnywhereOverThePanel) {
  PlugPreset("nimbo/USB");
  StartUp();
  TForm1& form = Form();
  form.show();
  Enter(form.lblHWExtensions);
  const TBalloonHint* hint = BalloonHintOf(form.Panel7);
  ASSERT_NE(hint, nullptr);

  Rest(form.lblCardName);  // another label of the panel: its tool is the whole panel
  ASSERT_TRUE(hint->isVisible());
  // Brought to screen coordinates, to be comparable with the balloon's geometry.
  const QRect panel(form.Panel7->mapToGlobal(QPoint(0, 0)), form.Panel7->size());
  const QRect balloon = hint->geometry();
  // The balloon may sit on either side of the panel: below it with the stem up, above it
  // otherwise. QRect's bottom() is the last row inside, so a panel with top 100 and height 50 ends
  // at 149 and the balloon starts at 150, touching but not overlapping.
  if (hint->StemUp()) {
    EXPECT_EQ(balloon.top(), panel.bottom() + 1);
  } else {
    EXPECT_EQ(balloon.bottom(), panel.top() - 1);
  }
  // Together these say that the balloon spans the panel's horizontal centre.
  EXPECT_LE(balloon.left(), panel.center().x());
  EXPECT_GE(balloon.right(), panel.center().x());

  Leave(form.Panel7);
  EXPECT_FALSE(hint->isVisible());
  // Resting again is enough: leaving hides the balloon but does not take it from the panel.
  Rest(form.Panel7);
  EXPECT_TRUE(hint->isVisible());
}

// One balloon per panel: a later entry gives it the list of the card shown then.
TEST_F(ExtensionTooltipTest, ALaterEntryUpdatesThePanelsOneBalloon) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB"});  // VENTRIX: software 00000002, hardware 00040004
  StartUp();
  TForm1& form = Form();
  form.RadioGroup1->SetItemIndex(0);
  Enter(form.lblHWExtensions);
  form.RadioGroup1->SetItemIndex(1);
  // Changing the card does not stand in for this second entry; the test after this one shows the
  // old list staying until the hardware label is entered.
  Enter(form.lblHWExtensions);

  EXPECT_EQ(BalloonCount(), 1);
  // Software 00000002 is bit 1, hardware 00040004 is bits 2 and 18, hence one name and then two.
  EXPECT_EQ(Utf8(BalloonHintOf(form.Panel7)->Text()),
            "Online-Filter\n\rSingle Channel PWM Output\n\r32Bit Counter Resolution\n\r");
}

TEST_F(ExtensionTooltipTest, TheSoftwareLabelShowsNothingNew) {
  PlugPresets({"nimbo/USB", "VENTRIX/USB"});
  StartUp();
  TForm1& form = Form();
  Enter(form.lblSWExtensions);
  // With no balloon yet, the software label must not create one.
  EXPECT_EQ(BalloonCount(), 0);

  form.RadioGroup1->SetItemIndex(0);
  Enter(form.lblHWExtensions);
  form.RadioGroup1->SetItemIndex(1);
  // Now a balloon exists with the first card's list. Entering the software label with the second
  // card selected must leave that list as it is.
  Enter(form.lblSWExtensions);
  EXPECT_EQ(Utf8(BalloonHintOf(form.Panel7)->Text()), "Online-FFT\n\rIncremental Counter\n\rQZ Counter Extension\n\r");
}

TEST_F(ExtensionTooltipTest, BeforeACardIsSelectedNothingIsShown) {
  StartUp();
  TForm1& form = Form();
  // The precondition of the test: this text is no number, so building the list raises the
  // conversion error, which must end without a balloon and without a message box.
  ASSERT_EQ(form.lblHWExtensions->text(), "---");
  Enter(form.lblHWExtensions);
  EXPECT_EQ(BalloonCount(), 0);
  EXPECT_TRUE(windows_.MessageBoxes().empty()) << "the conversion error is no error to report";
}

TEST_F(ExtensionTooltipTest, AnEmptyListShowsNoBalloon) {
  PlugPreset("KV_TR-8/16B/HS");  // both masks 00000000
  StartUp();
  TForm1& form = Form();
  form.show();
  Enter(form.lblHWExtensions);
  const TBalloonHint* hint = BalloonHintOf(form.Panel7);
  // Unlike the case without a card, a balloon does exist here; its empty text is what keeps it
  // hidden when the mouse rests.
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->Text(), u"");
  Rest(form.Panel7);
  EXPECT_FALSE(hint->isVisible());
}

}  // namespace
}  // namespace testprog_test
