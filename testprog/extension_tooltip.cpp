/*
 * Decodes two hexadecimal masks into a list of names and shows it in a self-drawn balloon window.
 * Entering the hardware label builds the list and stores it in the balloon of the label's parent.
 * The balloon then watches that parent through an event filter: a tool tip event calls Popup,
 * which measures, places and shows it, and leaving, pressing or hiding closes it. Popup also sets
 * the stem's side and position, which paintEvent relies on.
 */
#include "testprog/extension_tooltip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "cardlib/hex_number.h"
#include "testprog/main_window.h"
#include "testprog/vcl_controls.h"

namespace testprog {

namespace {

// One row of a name table. Bit is a shift count for a 32-bit mask, so it has to stay within 0..31.
struct TExtensionName {
  int Bit;
  const char16_t* Name;
};

// The list follows row order, so rows must stay in rising bit order. Bits without a row are
// skipped silently.
const TExtensionName SW_EXTENSION_NAMES[] = {
    {0, u"Online-FFT"},       {1, u"Online-Filter"},     {2, u"Online-PID-Controller"}, {3, u"Internal Scaling"},
    {4, u"Function Generator"}, {10, u"Airbag Teststand"}, {11, u"Up/Down Counter"},
};

// Bit 0 has two lines.
const TExtensionName HW_EXTENSION_NAMES[] = {
    {0, u"Periodendauerzaehler"},
    {0, u"Zähleraufloesung 1 Hz"},
    {1, u"Up/Down Counter"},
    {2, u"Single Channel PWM Output"},
    {3, u"Multi Channel PWM Output"},
    {4, u"DAC"},
    {5, u"Overvoltage Protection"},
    {6, u"Each Periode"},
    {8, u"Dual ADC"},
    {9, u"Incremetnal Counter with Timestamp"},
    {10, u"Bitwise TTL Direction"},
    {11, u"Coprocessor 56307"},
    {12, u"Coprocessor 56311"},
    {13, u"Incremental Counter"},
    {14, u"Regenerator (Automotiv)"},
    {15, u"QZ Counter Extension"},
    {16, u"Single Channel SSI"},
    {17, u"8 Channel Thermic Elements"},
    {18, u"32Bit Counter Resolution"},
    {19, u"IEPE Supply"},
};

// Walks the table rather than the mask, which lets one bit contribute several lines. With the
// software table, mask 0x401 has bits 0 and 10 set and adds "Online-FFT" and "Airbag Teststand".
template <size_t N>
void AppendNames(std::u16string& List, uint32_t Mask, const TExtensionName (&Names)[N]) {
  for (const TExtensionName& entry : Names) {
    if ((Mask >> entry.Bit) & 1u) {
      List += entry.Name;
      List += EXTENSION_LINE_END;
    }
  }
}

// The balloon's measures, in pixels.
constexpr int MARGIN = 8;
constexpr int ICON_SIZE = 16;
constexpr int ICON_GAP = 6;
constexpr int TITLE_GAP = 4;
constexpr int STEM_HEIGHT = 12;
constexpr int STEM_HALF_WIDTH = 8;
constexpr int CORNER_RADIUS = 6;
const QColor FRAME_COLOR(100, 100, 100);

// A line ends at LF, CR, LF CR or CR LF.
QStringList SplitLines(const QString& Text) {
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const QChar c = Text[i];
    if (c != u'\n' && c != u'\r') {
      line += c;
      continue;
    }
    lines << line;
    line.clear();
    // Takes the second character of a mixed pair as part of the same line end, so LF CR ends one
    // line. Two equal characters, such as LF LF, end two lines and keep the blank one between
    // them.
    if (i + 1 < Text.size() && (Text[i + 1] == u'\n' || Text[i + 1] == u'\r') && Text[i + 1] != c) ++i;
  }
  // Keeps a last line that has no line end. A text that finishes with a line end gets no empty
  // line after it.
  if (!line.isEmpty()) lines << line;
  return lines;
}

QFont TitleFont(const QWidget* Widget) {
  QFont font = Widget->font();
  font.setBold(true);
  return font;
}

// Parented to the watched control, so it is destroyed along with it. The event is passed on after
// the handler has run, and the control still sees it.
class MouseEnterFilter final : public QObject {
 public:
  MouseEnterFilter(QObject* Parent, std::function<void()> Handler) : QObject(Parent), FHandler(std::move(Handler)) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Enter) RunHandler(FHandler);
    return QObject::eventFilter(Watched, Event);
  }

 private:
  std::function<void()> FHandler;
};

}  // namespace

std::u16string ExtensionList(std::string_view SWMaskText, std::string_view HWMaskText) {
  // Both texts are converted before any name is added, so a bad one raises without a partial list.
  // The unsigned cast keeps the bit tests well defined when bit 31 is set.
  const auto sw = static_cast<uint32_t>(cardlib::HexToIntOrThrow(SWMaskText));
  const auto hw = static_cast<uint32_t>(cardlib::HexToIntOrThrow(HWMaskText));
  std::u16string list;
  AppendNames(list, sw, SW_EXTENSION_NAMES);
  AppendNames(list, hw, HW_EXTENSION_NAMES);
  return list;
}

// ---- TBalloonHint ---------------------------------------------------------

TBalloonHint::TBalloonHint(QWidget* Control)
    : QWidget(Control, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      FControl(Control) {
  setObjectName(QStringLiteral("BalloonHint"));
  // Together with the window flags, this keeps the focus where it was when the balloon appears.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Leaves the area beside the stem and outside the rounded corners see-through. paintEvent fills
  // just the outline.
  setAttribute(Qt::WA_TranslucentBackground);
  FControl->installEventFilter(this);
}

void TBalloonHint::SetTitle(uint32_t Icon, const QString& Title) {
  // Wraps the number into 0..3, so 5 becomes the information icon. IconPixmap depends on this,
  // treating whatever is not none, warning or error as information.
  FIcon = Icon % 4;
  FTitle = Title;
  // Repaints without measuring again. A new title can change the needed size, which is why
  // ShowBalloonHint sets the text last.
  update();
}

void TBalloonHint::SetColors(const QColor& BackColor, const QColor& TextColor) {
  FBackColor = BackColor;
  FTextColor = TextColor;
  update();
}

void TBalloonHint::SetText(const std::u16string& Text) {
  FText = Text;
  FLines = SplitLines(QString::fromStdU16String(Text));
  // A visible balloon is measured and placed again for the new text, or hidden if there are no
  // lines. A hidden one stays hidden until the next tool tip event.
  if (isVisible()) Popup();
}

bool TBalloonHint::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FControl) {
    switch (Event->type()) {
      case QEvent::ToolTip:
        Popup();
        // Consumes the event, so the control does not go on to show a standard tool tip as well.
        return true;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      // The balloon is a window of its own and would otherwise stay on screen after its control is
      // hidden.
      case QEvent::Hide:
        hide();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

QPixmap TBalloonHint::IconPixmap() const {
  // The null pixmap tells paintEvent to draw no icon and to leave the title at the left margin.
  if (FIcon == BALLOON_ICON_NONE) return {};
  const QStyle::StandardPixmap which = FIcon == BALLOON_ICON_WARNING ? QStyle::SP_MessageBoxWarning
                                       : FIcon == BALLOON_ICON_ERROR ? QStyle::SP_MessageBoxCritical
                                                                     : QStyle::SP_MessageBoxInformation;
  return style()->standardIcon(which).pixmap(ICON_SIZE, ICON_SIZE);
}

// Measures the body without the stem. With the information icon, a 15-pixel title font and two
// lines spaced 15 apart, the height is 16 + 4 + 30 + 2 * 8 = 66. paintEvent repeats the same title
// height and spacing, so the two must change together.
QSize TBalloonHint::BodySize() const {
  const QFontMetrics titleMetrics(TitleFont(this));
  const QFontMetrics textMetrics(font());
  const int iconWidth = FIcon == BALLOON_ICON_NONE ? 0 : ICON_SIZE + ICON_GAP;
  const int titleHeight = std::max(titleMetrics.height(), FIcon == BALLOON_ICON_NONE ? 0 : ICON_SIZE);
  int width = iconWidth + titleMetrics.horizontalAdvance(FTitle);
  for (const QString& line : FLines) width = std::max(width, textMetrics.horizontalAdvance(line));
  const int height = titleHeight + TITLE_GAP + static_cast<int>(FLines.size()) * textMetrics.lineSpacing();
  return {width + 2 * MARGIN, height + 2 * MARGIN};
}

void TBalloonHint::Popup() {
  if (FLines.isEmpty()) {
    hide();
    return;
  }
  const QSize body = BodySize();
  // At least 28 pixels, so the stem fits between the rounded corners. This also keeps the lower
  // bound of the stem's clamp below from exceeding the upper one, which std::clamp requires.
  const int width = std::max(body.width(), 2 * (STEM_HALF_WIDTH + CORNER_RADIUS));
  const int height = body.height() + STEM_HEIGHT;
  const QRect tool(FControl->mapToGlobal(QPoint(0, 0)), FControl->size());
  const QScreen* screen = FControl->screen();
  const QRect desk = screen != nullptr ? screen->availableGeometry() : QRect();

  // QRect::bottom() is the last row inside the rectangle. For a control ending at row 139 and a
  // 78-pixel balloon, the rows used are 140..217, so it fits when the desk's bottom is 217 or
  // more.
  FStemUp = desk.isNull() || tool.bottom() + height <= desk.bottom();
  const int top = FStemUp ? tool.bottom() + 1 : tool.top() - height;
  const int tipX = tool.center().x();
  int left = tipX - width / 2;
  // Shifts the balloon sideways onto the desk. If it is wider than the desk, the inner max makes
  // both bounds equal and it starts at the left edge.
  if (!desk.isNull()) left = std::clamp(left, desk.left(), std::max(desk.left(), desk.right() + 1 - width));
  // Keeps the stem aimed at the control's centre after a shift. With the centre at 20, width 200
  // and desk left 0, left moves from -80 to 0 and the stem sits at 20 instead of 100.
  FStemX = std::clamp(tipX - left, STEM_HALF_WIDTH + CORNER_RADIUS, width - STEM_HALF_WIDTH - CORNER_RADIUS);

  setGeometry(left, top, width, height);
  show();
  // Needed when the geometry comes out unchanged but the text does not.
  update();
}

void TBalloonHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the one-pixel frame on whole pixels and keeps it inside the
  // window. The stem's 12 pixels are left free above or below the body.
  const QRectF body(0.5, FStemUp ? STEM_HEIGHT + 0.5 : 0.5, width() - 1.0, height() - STEM_HEIGHT - 1.0);
  QPainterPath outline;
  outline.addRoundedRect(body, CORNER_RADIUS, CORNER_RADIUS);
  QPainterPath stem;
  // The base lies one pixel inside the body, so the two shapes overlap and united() yields one
  // outline with no line across the stem.
  const double baseY = FStemUp ? body.top() + 1 : body.bottom() - 1;
  const double tipY = FStemUp ? 0.5 : height() - 0.5;
  stem.moveTo(FStemX - STEM_HALF_WIDTH, baseY);
  stem.lineTo(FStemX, tipY);
  stem.lineTo(FStemX + STEM_HALF_WIDTH, baseY);
  stem.closeSubpath();
  painter.setPen(FRAME_COLOR);
  painter.setBrush(FBackColor);
  painter.drawPath(outline.united(stem));

  const int left = static_cast<int>(body.left()) + MARGIN;
  int y = static_cast<int>(body.top()) + MARGIN;
  int titleLeft = left;
  const QFontMetrics titleMetrics(TitleFont(this));
  const int titleHeight = std::max(titleMetrics.height(), FIcon == BALLOON_ICON_NONE ? 0 : ICON_SIZE);
  if (const QPixmap icon = IconPixmap(); !icon.isNull()) {
    painter.drawPixmap(left, y + (titleHeight - ICON_SIZE) / 2, icon);
    titleLeft += ICON_SIZE + ICON_GAP;
  }
  painter.setPen(FTextColor);
  painter.setFont(TitleFont(this));
  painter.drawText(QRect(titleLeft, y, width() - titleLeft, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, FTitle);
  y += titleHeight + TITLE_GAP;
  painter.setFont(font());
  const QFontMetrics textMetrics(font());
  for (const QString& line : FLines) {
    // drawText with a point takes the baseline, so the ascent is added to the top of the line.
    painter.drawText(left, y + textMetrics.ascent(), line);
    y += textMetrics.lineSpacing();
  }
}

// ---- Binding and use ------------------------------------------------------

TBalloonHint* BalloonHintOf(const QWidget* Control) {
  // Searches direct children only, so a balloon belonging to a nested control is not taken for
  // this one's.
  return Control->findChild<TBalloonHint*>(QString(), Qt::FindDirectChildrenOnly);
}

void ShowBalloonHint(QWidget* Control, uint32_t Icon, const std::string& Title, const std::u16string& Text,
                     const QColor& BackColor, const QColor& TextColor) {
  TBalloonHint* hint = BalloonHintOf(Control);
  // Created on the first call and owned by the control. Later calls reuse it, so the control gets
  // no second balloon or event filter here.
  if (hint == nullptr) hint = new TBalloonHint(Control);
  hint->SetColors(BackColor, TextColor);
  // The qualifier is needed because the parameter Text hides the function of that name.
  hint->SetTitle(Icon, testprog::Text(Title));
  hint->SetText(Text);
}

void BindMouseEnter(QWidget* Control, const std::function<void()>& Handler) {
  // Each call adds another filter, so binding a control twice runs both handlers on one entry.
  Control->installEventFilter(new MouseEnterFilter(Control, Handler));
}

// ---- TForm1 ---------------------------------------------------------------

namespace {
const char* const EXTENSION_HINT_TITLE = "Hardware/Software Extensions";
const QColor EXTENSION_HINT_BACK_COLOR(255, 251, 240);
const QColor EXTENSION_HINT_TEXT_COLOR(0, 0, 0);
}  // namespace

void TForm1::OnMouseEnter(QObject* Sender) {
  RunHandler([this, Sender] {
    // Other senders are ignored, even if they are bound to this same handler.
    if (Sender != lblHWExtensions) return;
    std::u16string list;
    try {
      list = ExtensionList(lblSWExtensions->text().toStdString(), lblHWExtensions->text().toStdString());
    } catch (const cardlib::ConvertError&) {
      return;  // "---" before a card is selected: there is nothing to list
    }
    // The parent is the balloon's control, so resting anywhere on it can show the list, not just
    // on the label. After a failed conversion this call is skipped and an existing balloon keeps
    // its previous text.
    ShowBalloonHint(lblHWExtensions->parentWidget(), BALLOON_ICON_INFO, EXTENSION_HINT_TITLE, list,
                    EXTENSION_HINT_BACK_COLOR, EXTENSION_HINT_TEXT_COLOR);
  });
}

}  // namespace testprog
