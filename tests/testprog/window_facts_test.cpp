// The main window's controls as the handlers find them by their designer
// names: the group each sits in, its caption and its starting state, for the
// calibration and benchmark pages; the unit box that takes typed text; the
// rate box that shows its text at the right.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

using testprog::Enabled;
using testprog::TForm1;

QString Caption(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (const auto* box = qobject_cast<const QComboBox*>(control)) return box->currentText();
  return QStringLiteral("?");
}

struct Fact {
  const char* name;
  const char* container;
  const char* caption;
  bool enabled;
};

void PrintTo(const Fact& fact, std::ostream* os) { *os << fact.name; }

const Fact FACTS[] = {
    // "A/D": the calibration group holds the potentiometer rows, its buttons,
    // "Set Correction Value" and the unit box.
    {"GroupBox10", "tsADCSettings", "Abgleich", true},
    {"PotiLabel0", "GroupBox10", "Poti 0", true},
    {"PotiLabel3", "GroupBox10", "Poti 3", true},
    {"ADPoti0Down", "GroupBox10", "-", false},
    {"ADPoti2Value", "GroupBox10", "0", true},
    {"ADPoti3Up", "GroupBox10", "+", false},
    {"SaveADPoti", "GroupBox10", "Save", true},
    {"Button39", "GroupBox10", "Default", true},
    {"ResetADPoti", "GroupBox10", "Reset", true},
    {"btnADCorrectionValue", "GroupBox10", "Set Correction Value", false},
    {"cbbADCConverter", "GroupBox10", "ADC Unit A", false},
    {"rbtnADC24Bit", "GroupBox3", "24 Bit", true},
    // "D/A": the calibration group, and the resolution group beside it.
    {"GroupBox5", "tsDACSettings", "Abgleich", true},
    {"ComboBox3", "GroupBox5", "DAC A", true},
    {"Label60", "GroupBox5", "Gain", true},
    {"FineGainDAC", "GroupBox5", "0", true},
    {"FineGainDAC_Up", "GroupBox5", "+", true},
    {"Label61", "GroupBox5", "Offset", true},
    {"OffsetDAC_Down", "GroupBox5", "-", true},
    {"SaveDAAbgleich", "GroupBox5", "Save", true},
    {"btnDAAbgleichDefault", "GroupBox5", "Default", true},
    {"btnDAAbgleichReset", "GroupBox5", "Reset", true},
    {"lblDACType", "GroupBox5", "", true},
    {"RadioButton8", "GroupBox8", "16 Bit", true},
    {"DARangeGroup", "tsDACSettings", "Spannungsbereich", true},
    // "Benchmark".
    {"btnBenchmarkADSingle", "tsBenchMark", "AD Single", true},
    {"edtAvgSingleADSpeed", "tsBenchMark", "", true},
    {"lblAvgADSingleSpeed", "tsBenchMark", "Hz", true},
};

class WindowFactsTest : public WindowTest, public ::testing::WithParamInterface<Fact> {};

TEST_P(WindowFactsTest, AControlSitsInItsGroupWithItsCaptionAndState) {
  const Fact& fact = GetParam();
  const auto* control = Form().findChild<QWidget*>(QString::fromLatin1(fact.name));
  ASSERT_NE(control, nullptr);
  ASSERT_NE(control->parentWidget(), nullptr);
  EXPECT_EQ(control->parentWidget()->objectName(), fact.container);
  EXPECT_EQ(Caption(control), QString::fromUtf8(fact.caption));
  EXPECT_EQ(Enabled(control), fact.enabled);
}

INSTANTIATE_TEST_SUITE_P(Controls, WindowFactsTest, ::testing::ValuesIn(FACTS),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowTest, TheRateBoxShowsItsTextAtTheRightAndTakesNoTyping) {
  QLineEdit* box = Form().edtAvgSingleADSpeed;
  EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  box->setText(QStringLiteral("2500"));
  Type(box, QStringLiteral("7"));
  EXPECT_EQ(box->text(), "2500");
}

// Typed text that is not the chosen item's names no unit: the steps, "Reset"
// and "Default" act on no unit until one is chosen from the list again.
TEST_F(WindowTest, TheUnitBoxTakesTypedTextThatNamesNoUnit) {
  PlugPreset("VENTRIX/USB");
  StartUp();
  TForm1& form = Form();
  ASSERT_TRUE(Enabled(form.cbbADCConverter));
  ASSERT_TRUE(form.cbbADCConverter->isEditable());
  auto& potis = form.FADPoti[0];
  const auto before = potis;

  form.cbbADCConverter->lineEdit()->clear();
  Type(form.cbbADCConverter->lineEdit(), QStringLiteral("ADC Unit C"));
  EXPECT_EQ(form.cbbADCConverter->currentText(), "ADC Unit C");
  EXPECT_EQ(form.cbbADCConverter->count(), 2) << "typed text adds no item";
  const QString shown = form.ADPoti1Value->text();
  form.ADPoti1Up->click();
  form.ADPoti1Down->click();
  form.ResetADPoti->click();
  form.Button39->click();
  for (size_t u = 0; u < 2; ++u) {
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(potis[u][k].Current, before[u][k].Current) << u << k;
  }
  EXPECT_EQ(form.ADPoti1Value->text(), shown);

  // Chosen again from the list, the unit is shown and stepped.
  form.cbbADCConverter->setCurrentIndex(1);
  emit form.cbbADCConverter->activated(1);
  EXPECT_EQ(form.cbbADCConverter->currentText(), "ADC Unit B");
  form.ADPoti1Up->click();
  EXPECT_EQ(potis[1][1].Current, before[1][1].Current + 1);
  EXPECT_EQ(form.ADPoti1Value->text(), QString::number(before[1][1].Current + 1));

  // A new selection of the card shows unit A by its name again, also over
  // text typed after unit A was chosen.
  form.cbbADCConverter->setCurrentIndex(0);
  emit form.cbbADCConverter->activated(0);
  Type(form.cbbADCConverter->lineEdit(), QStringLiteral("x"));
  ASSERT_EQ(form.cbbADCConverter->currentText(), "ADC Unit Ax");
  form.RadioGroup1Click();
  EXPECT_EQ(form.cbbADCConverter->currentText(), "ADC Unit A");
}

}  // namespace
}  // namespace testprog_test
