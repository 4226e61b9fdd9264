/*
 * Builds the fixed-size bit-pattern window in one go in its constructor: a two-by-two grid of
 * framed quarters, each with a heading and eight pattern lines. The labels are kept in an array
 * under one-based numbers, so that other code can fill them later. The constructor publishes the
 * window in a global pointer as its last step, and the destructor withdraws it.
 */
#include "testprog/binary_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "testprog/form_building.h"
#include "testprog/vcl_controls.h"

namespace testprog {

TBinary* Binary = nullptr;

namespace {
constexpr int QUARTER_WIDTH = 180;
constexpr int QUARTER_HEIGHT = 168;
constexpr int LINE_WIDTH = 168;

// The value font, narrowed where the system's substitute runs wider than the
// designed one, so that a whole bit pattern fits its line.
QFont PatternFont() {
  QFont font = ValueFont();
  const QString pattern = QStringLiteral("00000 00-00-0000 00000000 000");
  // The metrics are rebuilt on each pass because they describe the font as it was when they were
  // made. If 60 percent is still too wide, the font stays at 60.
  for (int stretch = 95; stretch >= 60 && QFontMetrics(font).horizontalAdvance(pattern) > LINE_WIDTH; stretch -= 5) {
    font.setStretch(stretch);
  }
  return font;
}
}  // namespace

TBinary::TBinary(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Binary"));
  setWindowTitle(QStringLiteral("Binary"));
  setFont(DesignFont());
  setFixedSize(371, 345);
  const char* const headings[] = {"Kanal 0..7", "Kanal 8..15", "Kanal 16..23", "Kanal 24..31"};
  const QFont patternFont = PatternFont();
  for (int q = 0; q < 4; ++q) {
    // Quarter 3 lands in column 1, row 1: left 187, top 175, ending at 367 by 343 inside the 371
    // by 345 window.
    const int left = 4 + (q % 2) * (QUARTER_WIDTH + 3);
    const int top = 4 + (q / 2) * (QUARTER_HEIGHT + 3);
    auto* bevel = Placed(new QFrame(this), QStringLiteral("Bevel%1").arg(q + 1), {left, top, QUARTER_WIDTH, QUARTER_HEIGHT});
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    Bevel[static_cast<size_t>(q + 1)] = bevel;
    Label[static_cast<size_t>(33 + q)] = NewLabel(this, QStringLiteral("Label%1").arg(33 + q),
                                                  QString::fromLatin1(headings[q]), {left + 8, top + 4, 160, 15});
    for (int line = 0; line < 8; ++line) {
      const int n = 8 * q + line + 1;
      QLabel* label = NewLabel(this, QStringLiteral("Label%1").arg(n), QStringLiteral("0000 0000-0000 0000-0000 0000"),
                               {left + 8, top + 22 + line * 18, LINE_WIDTH, 15});
      label->setFont(patternFont);
      Label[static_cast<size_t>(n)] = label;
    }
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  Binary = this;
}

TBinary::~TBinary() {
  // An older window destroyed late must not clear the pointer of a newer one.
  if (Binary == this) Binary = nullptr;
}

}  // namespace testprog
