/*
 * Paints the picture from back to front with one QPainter: gradient, grid, card, signal curve,
 * then two centred text lines. Later steps cover earlier ones, so their order matters. The drawing
 * helpers set their own pens and brushes and leave them changed for whatever follows. Coordinates
 * are fixed pixels that fit the 288 x 216 image and do not scale with its size constants.
 */
#include "testprog/builtin_picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace testprog {

namespace {

constexpr double PI = 3.14159265358979323846;

void DrawCard(QPainter& painter) {
  // The board with its edge connector.
  const QRectF board(34, 34, 220, 96);
  painter.setPen(QPen(QColor(18, 70, 40), 2));
  painter.setBrush(QColor(36, 122, 70));
  painter.drawRoundedRect(board, 6, 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(214, 176, 64));
  // The contacts hang from the board's lower edge (34 + 96 = 130) and run from x = 52 to 228,
  // within the board's 34 to 254.
  for (int i = 0; i < 18; ++i) painter.drawRect(QRectF(52 + i * 10, 130, 6, 9));

  // Processor, FPGA and flash.
  painter.setBrush(QColor(30, 30, 34));
  painter.drawRect(QRectF(58, 52, 46, 46));
  painter.drawRect(QRectF(124, 56, 38, 38));
  painter.drawRect(QRectF(180, 60, 22, 14));
  painter.drawRect(QRectF(180, 80, 22, 14));
  painter.setPen(QPen(QColor(190, 190, 196), 1));
  // The pins start 2 pixels clear of the processor's body, above and below; the last pair is at x
  // = 100.5, still inside its right edge at 104.
  for (int i = 0; i < 8; ++i) {
    painter.drawLine(QPointF(62 + i * 5.5, 50), QPointF(62 + i * 5.5, 46));
    painter.drawLine(QPointF(62 + i * 5.5, 100), QPointF(62 + i * 5.5, 104));
  }

  // The connector at the right end: the card's inputs.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(170, 170, 178));
  painter.drawRect(QRectF(222, 48, 24, 68));
  painter.setBrush(QColor(60, 60, 66));
  for (int i = 0; i < 4; ++i) painter.drawEllipse(QPointF(234, 58 + i * 16), 4, 4);
}

void DrawSignal(QPainter& painter) {
  QPainterPath wave;
  for (int x = 0; x <= 240; ++x) {
    // One period is 80 pixels, so three fit. The minus sign makes positive values go up, as y
    // grows downwards: x = 20 gives about 146.9. The swing decays from 14 pixels to about 6.3 at x
    // = 240.
    const double y = 160 - 14 * std::sin(x * 2 * PI / 80.0) * std::exp(-x / 300.0);
    // The path must begin with a move; a line first would draw a stroke from the origin.
    if (x == 0) {
      wave.moveTo(24 + x, y);
    } else {
      wave.lineTo(24 + x, y);
    }
  }
  painter.setPen(QPen(QColor(255, 214, 90), 2));
  // DrawCard leaves a solid brush behind, which would fill the area under the curve.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(wave);
}

}  // namespace

QImage BuiltinPicture() {
  QImage picture(BUILTIN_PICTURE_WIDTH, BUILTIN_PICTURE_HEIGHT, QImage::Format_RGB888);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, BUILTIN_PICTURE_HEIGHT);
  sky.setColorAt(0.0, QColor(18, 38, 84));
  sky.setColorAt(1.0, QColor(6, 14, 36));
  // A new QImage has undefined pixels, so this fill has to cover all of it before anything
  // translucent is drawn.
  painter.fillRect(picture.rect(), sky);

  // A fine measuring grid.
  painter.setPen(QPen(QColor(255, 255, 255, 24), 1));
  for (int x = 0; x < BUILTIN_PICTURE_WIDTH; x += 16) painter.drawLine(x, 0, x, BUILTIN_PICTURE_HEIGHT);
  for (int y = 0; y < BUILTIN_PICTURE_HEIGHT; y += 16) painter.drawLine(0, y, BUILTIN_PICTURE_WIDTH, y);

  DrawCard(painter);
  DrawSignal(painter);

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(24);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 176, BUILTIN_PICTURE_WIDTH, 26), Qt::AlignCenter, QStringLiteral("Tessivarion"));
  QFont series(QStringLiteral("DejaVu Sans"));
  series.setPixelSize(11);
  painter.setFont(series);
  painter.setPen(QColor(170, 190, 230));
  painter.drawText(QRectF(0, 200, BUILTIN_PICTURE_WIDTH, 14), Qt::AlignCenter, QStringLiteral("PCI/USB-Serie"));
  // Painting has to finish before the image is handed out, because the painter still refers to it.
  painter.end();
  return picture;
}

}  // namespace testprog
