#pragma once
// The widget behaviours that the window handlers rely on, built
// on top of Qt Widgets:
//
// - a program change of an edit's text runs its change handler (textChanged),
//   a program change of a check box or a radio button runs its click handler
//   (toggled), a program change of a combo box runs nothing (activated only);
// - TRadioGroup: a framed column of radio buttons with one selected index;
// - TStatusBar: a strip of panels with fixed widths;
// - a control's enabled and visible state are its own flags, whatever its
//   parent's state (Enabled, Visible);
// - no exception leaves a handler (RunHandler).

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace testprog {

// A column of radio buttons in a frame, one item each. ItemIndex is -1 for none;
// setting it clamps to -1 .. Count() - 1 and emits Click when the index changes,
// whether the user clicked an item or the program set it.
class TRadioGroup final : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(const QString& caption, QWidget* parent = nullptr);

  int Count() const { return static_cast<int>(FButtons.size()); }
  QString Item(int index) const;
  void AddItem(const QString& text);
  // The selected index is cut to the new item count, without Click.
  void ClearItems();

  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  QRadioButton* ItemButton(int index) const;

 signals:
  void Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ArrangeButtons();
  void ShowSelection();

  std::vector<QRadioButton*> FButtons;
  int FItemIndex = -1;
};

// A status bar of panels with fixed widths, the last one taking what is left.
class TStatusBar final : public QWidget {
 public:
  TStatusBar(const std::vector<int>& panelWidths, QWidget* parent = nullptr);

  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  QString PanelText(int index) const;
  void SetPanelText(int index, const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<int> FWidths;
  std::vector<QLabel*> FPanels;
};

// The height of a status bar as designed.
inline constexpr int STATUS_BAR_HEIGHT = 19;

// Handler bindings, with the rules above.
void OnChange(QLineEdit* edit, const std::function<void()>& handler);
void OnClick(QCheckBox* box, const std::function<void()>& handler);
// Runs when the button becomes selected, by a click or by the program.
void OnClick(QRadioButton* button, const std::function<void()>& handler);
void OnClick(QPushButton* button, const std::function<void()>& handler);
// Runs only when the user picks an item.
void OnChange(QComboBox* box, const std::function<void()>& handler);

// A control's own enabled and visible flags, as set on it; a disabled or hidden
// parent does not change them.
bool Enabled(const QWidget* control);
bool Visible(const QWidget* control);

// A vertical track bar with its minimum at the top and ticks at both ends only.
void MakeVerticalTrackBar(QSlider* bar, int minimum, int maximum);

// Runs a handler's body; an exception that it does not catch itself is shown in
// a message box with its text, as the application's default error report does,
// and goes no further.
void RunHandler(const std::function<void()>& body);

// The system beep (MessageBeep).
void Beep();

// Texts of the program (UTF-8) and of a card (bytes shown as Latin-1, up to the
// first NUL, as a window text ends there).
QString Text(const std::string& text);
QString CardText(const std::string& bytes);

// The fonts the windows are designed with, taken from what the system has:
// "MS Sans Serif", 8 points, for the windows and their controls; "Courier New",
// 8 points, for value boxes. A substitute that runs wider than the designed
// font is narrowed a little, so that texts fit the designed sizes.
QFont DesignFont();
QFont ValueFont();

}  // namespace testprog
