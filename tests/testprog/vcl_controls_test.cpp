// The widget-set behaviours the handlers rely on: the radio group's index
// rules, change and click handlers on program changes, silent combo boxes, own
// enabled and visible flags, and no exception leaving a handler.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <stdexcept>

#include "support/platform_fixture.h"
#include "testprog/vcl_controls.h"

namespace testprog_test {
namespace {

using testprog::TRadioGroup;

class VclControlsTest : public testsupport::PlatformTest {};

// The button group holds the index as its only selection state, so each step checks the index, the
// click count and every button together.
TEST_F(VclControlsTest, RadioGroupIndexIsClampedAndClicksOnEveryChange) {
  TRadioGroup group(QStringLiteral("Messkarte"));
  int clicks = 0;
  QObject::connect(&group, &TRadioGroup::Click, [&] { ++clicks; });

  group.SetItemIndex(0);  // no items: stays at none
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);

  for (const char* item : {"a", "b", "c"}) group.AddItem(QString::fromLatin1(item));
  struct Step {
    int set;
    int index;
    int clicks;
  };
  // Each step gives the index to set, the index expected and the running click total. Setting 7
  // with three items lands on the last index 2 and clicks once; -5 lands on -1 and clicks again.
  // Repeating 1 or -1 leaves the total alone, since only a changed index clicks.
  const Step steps[] = {{1, 1, 1}, {1, 1, 1}, {7, 2, 2}, {-5, -1, 3}, {-1, -1, 3}, {0, 0, 4}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.set);
    group.SetItemIndex(step.set);
    EXPECT_EQ(group.ItemIndex(), step.index);
    EXPECT_EQ(clicks, step.clicks);
    for (int i = 0; i < group.Count(); ++i) EXPECT_EQ(group.ItemButton(i)->isChecked(), i == step.index);
  }
}

TEST_F(VclControlsTest, RadioGroupUserClicksSelectAndTheSelectedItemStays) {
  TRadioGroup group(QStringLiteral("g"));
  group.AddItem(QStringLiteral("a"));
  group.AddItem(QStringLiteral("b"));
  int clicks = 0;
  QObject::connect(&group, &TRadioGroup::Click, [&] { ++clicks; });

  group.ItemButton(1)->click();
  EXPECT_EQ(group.ItemIndex(), 1);
  // A second click on the selected button must neither clear the selection nor count, so the total
  // below stays at 1.
  group.ItemButton(1)->click();
  EXPECT_EQ(group.ItemIndex(), 1);
  EXPECT_TRUE(group.ItemButton(1)->isChecked());
  EXPECT_FALSE(group.ItemButton(0)->isChecked());
  EXPECT_EQ(clicks, 1);
}

TEST_F(VclControlsTest, ClearingTheItemsDropsTheSelectionWithoutAClick) {
  TRadioGroup group(QStringLiteral("g"));
  group.AddItem(QStringLiteral("a"));
  // Selected before the handler is connected, so this click is not in the count.
  group.SetItemIndex(0);
  int clicks = 0;
  QObject::connect(&group, &TRadioGroup::Click, [&] { ++clicks; });
  group.ClearItems();
  EXPECT_EQ(group.Count(), 0);
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);
  // The new item takes the old selection's index 0 and must not inherit its checked state.
  group.AddItem(QStringLiteral("b"));
  EXPECT_FALSE(group.ItemButton(0)->isChecked());
}

TEST_F(VclControlsTest, ProgramChangesRunChangeAndClickHandlers) {
  QLineEdit edit;
  QCheckBox box;
  QGroupBox buttons;
  // Both buttons share a parent, which makes Qt treat them as exclusive; checking one unchecks the
  // other.
  auto* first = new QRadioButton(&buttons);
  auto* second = new QRadioButton(&buttons);
  first->setChecked(true);
  int edits = 0, ticks = 0, selections = 0;
  testprog::OnChange(&edit, [&] { ++edits; });
  testprog::OnClick(&box, [&] { ++ticks; });
  testprog::OnClick(second, [&] { ++selections; });

  edit.setText("12");
  edit.setText("12");  // no change
  edit.setText("13");
  EXPECT_EQ(edits, 2);
  box.setChecked(true);
  box.setChecked(true);
  box.setChecked(false);
  EXPECT_EQ(ticks, 2);
  second->setChecked(true);
  first->setChecked(true);  // deselects the second: not a click of it
  EXPECT_EQ(selections, 1);
}

TEST_F(VclControlsTest, ComboBoxesRunTheirHandlerOnlyForTheUsersChoice) {
  QComboBox box;
  // Filling the empty box makes entry 0 current, so moving to 1 and back to 0 are two real changes
  // that must stay silent.
  box.addItems({"DAC A", "DAC B"});
  int changes = 0;
  testprog::OnChange(&box, [&] { ++changes; });
  box.setCurrentIndex(1);
  box.setCurrentIndex(0);
  EXPECT_EQ(changes, 0);
  emit box.activated(1);  // what a pick from the list sends
  EXPECT_EQ(changes, 1);
}

TEST_F(VclControlsTest, EnabledAndVisibleAreTheControlsOwnFlags) {
  QWidget window;
  auto* panel = new QWidget(&window);
  auto* control = new QLineEdit(panel);
  panel->setEnabled(false);
  panel->hide();
  // The control's own flags stay true under a disabled, hidden panel, while Qt's isEnabled also
  // takes the parents into account.
  EXPECT_TRUE(testprog::Enabled(control));
  EXPECT_TRUE(testprog::Visible(control));
  EXPECT_FALSE(control->isEnabled());
  control->setEnabled(false);
  control->hide();
  panel->setEnabled(true);
  panel->show();
  EXPECT_FALSE(testprog::Enabled(control));
  EXPECT_FALSE(testprog::Visible(control));
  // The window itself is never shown, so this holds only because the panel's own flag is read.
  EXPECT_TRUE(testprog::Visible(panel));
}

TEST_F(VclControlsTest, AnExceptionEndsTheHandlerInAMessageBox) {
  EXPECT_NO_THROW(testprog::RunHandler([] { throw std::runtime_error("'x' ist kein gültiger Integerwert"); }));
  // Stops the test here if no box was recorded, because the next line reads the first one.
  ASSERT_EQ(windows_.MessageBoxes().size(), 1u);
  EXPECT_EQ(windows_.MessageBoxes()[0].text, "'x' ist kein gültiger Integerwert");
}

TEST_F(VclControlsTest, CardTextsAreLatin1AndEndAtTheFirstNul) {
  // The explicit length 8 keeps both trailing NULs in the string; six characters must remain.
  EXPECT_EQ(testprog::CardText(std::string("Z\xE4hler\0\0", 8)), QString::fromUtf8("Zähler"));
  EXPECT_EQ(testprog::Text("Zähler"), QString::fromUtf8("Zähler"));
}

}  // namespace
}  // namespace testprog_test
