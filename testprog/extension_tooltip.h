#pragma once
// The extension list of the identity panel: the names of the bits set in the
// card's software and hardware extension masks, and the balloon tool tip that
// shows them over the panel while the mouse rests on it. The mouse entering
// the hardware label (TForm1::OnMouseEnter) makes the list and hands it to the
// panel's tool tip.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace testprog {

// The line end after each name of the list: LF, then CR.
inline constexpr char16_t EXTENSION_LINE_END[] = u"\n\r";

// The list for the texts of the two mask labels (hexadecimal digits, as
// "$" + text reads as a 32-bit integer): the software names first, then the
// hardware names, each group in rising bit order, each name followed by LF CR.
// Bits without a name add nothing. A text that does not read as a number
// raises cardlib::ConvertError.
std::u16string ExtensionList(std::string_view SWMaskText, std::string_view HWMaskText);

// Title icons of a balloon tool tip; the icon number is taken modulo 4.
inline constexpr uint32_t BALLOON_ICON_NONE = 0;
inline constexpr uint32_t BALLOON_ICON_INFO = 1;
inline constexpr uint32_t BALLOON_ICON_WARNING = 2;
inline constexpr uint32_t BALLOON_ICON_ERROR = 3;

// The balloon tool tip of one control: a topmost window, never activated, that
// the control owns. It covers the whole control as its tool: it shows when
// the mouse rests over the control (or one of its children), centred below the
// control with its stem pointing at it (above it when there is no room below),
// and hides when the mouse leaves the control or presses a button. With an
// empty text it shows nothing.
class TBalloonHint final : public QWidget {
  Q_OBJECT

 public:
  explicit TBalloonHint(QWidget* Control);

  void SetTitle(uint32_t Icon, const QString& Title);
  void SetColors(const QColor& BackColor, const QColor& TextColor);
  void SetText(const std::u16string& Text);

  uint32_t Icon() const { return FIcon; }
  const QString& Title() const { return FTitle; }
  const std::u16string& Text() const { return FText; }
  // The text as shown: one line per line end (LF, CR or both), no empty last line.
  const QStringList& Lines() const { return FLines; }
  const QColor& BackColor() const { return FBackColor; }
  const QColor& TextColor() const { return FTextColor; }
  // The stem points up at the control (the balloon is below it).
  bool StemUp() const { return FStemUp; }

  // Shows the balloon at its control, or hides it when it has nothing to show.
  void Popup();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  QSize BodySize() const;
  QPixmap IconPixmap() const;

  QWidget* FControl;
  uint32_t FIcon = BALLOON_ICON_NONE;
  QString FTitle;
  std::u16string FText;
  QStringList FLines;
  QColor FBackColor;
  QColor FTextColor;
  bool FStemUp = true;
  int FStemX = 0;  // where the stem meets the body, in the balloon's coordinates
};

// Gives Control its balloon tool tip, or updates the one it has: the title with
// its icon, the colours and the text. The balloon itself then shows while the
// mouse rests over the control; this does not show or hide it.
void ShowBalloonHint(QWidget* Control, uint32_t Icon, const std::string& Title, const std::u16string& Text,
                     const QColor& BackColor, const QColor& TextColor);

// The balloon tool tip of a control; nullptr before ShowBalloonHint gave it one.
TBalloonHint* BalloonHintOf(const QWidget* Control);

// Runs Handler each time the mouse enters Control (no exception leaves it).
void BindMouseEnter(QWidget* Control, const std::function<void()>& Handler);

}  // namespace testprog
