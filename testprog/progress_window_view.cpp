/*
 * Builds a frameless progress window and drives it through a thin view class. The view owns the
 * form and forwards its calls to it; the form keeps the picture's size and places its parts by
 * hand. Both size setters end in Arrange, which computes the positions from the window's current
 * size and the stored picture size.
 */
#include "testprog/progress_window_view.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

#include "testprog/builtin_picture.h"
#include "testprog/vcl_controls.h"

namespace testprog {

namespace {

// The window as designed: the picture area above the info panel, which holds
// the progress bar at its top and the status text below it, inside a 1-pixel bevel.
constexpr int DESIGN_IMAGE_WIDTH = 295;
constexpr int DESIGN_IMAGE_HEIGHT = 220;
constexpr int INFO_PANEL_HEIGHT = 33;
constexpr int PANEL_BEVEL = 1;
constexpr int PROGRESS_BAR_HEIGHT = 8;

}  // namespace

TSplashScreenForm::TSplashScreenForm() : FImageWidth(DESIGN_IMAGE_WIDTH), FImageHeight(DESIGN_IMAGE_HEIGHT) {
  setObjectName(QStringLiteral("SplashScreen"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Tessivarion wird geladen"));
  setFont(DesignFont());
  setCursor(Qt::PointingHandCursor);

  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setAlignment(Qt::AlignCenter);
  Image->setPixmap(QPixmap::fromImage(BuiltinPicture()));

  InfoPanel = new QLabel(this);
  InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
  InfoPanel->setFrameShape(QFrame::Panel);
  InfoPanel->setFrameShadow(QFrame::Raised);

  ProgressBar = new QProgressBar(InfoPanel);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);

  StatusBar = new QLabel(InfoPanel);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setFrameShape(QFrame::Panel);
  StatusBar->setFrameShadow(QFrame::Sunken);
  StatusBar->setContentsMargins(2, 0, 2, 0);
  StatusBar->setCursor(Qt::PointingHandCursor);

  // This has to come last: it runs Arrange, which uses all four child widgets. The start size is
  // 295 by 253.
  SetClientSize(DESIGN_IMAGE_WIDTH, DESIGN_IMAGE_HEIGHT + INFO_PANEL_HEIGHT);
}

// Only the picture's area changes; the window keeps its size until SetClientSize is called.
void TSplashScreenForm::SetImageSize(int width, int height) {
  FImageWidth = width;
  FImageHeight = height;
  Arrange();
}

void TSplashScreenForm::SetClientSize(int width, int height) {
  // The size is set before Arrange, which reads width() and height(). Negative sizes become 0.
  setFixedSize(std::max(width, 0), std::max(height, 0));
  Arrange();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - QPoint(width / 2, height / 2));
  }
}

// The panel keeps to the bottom edge; the picture fills the area above it.
void TSplashScreenForm::Arrange() {
  // At the design height of 253 the panel starts at 220. A taller picture area is cut off there,
  // and in a window lower than 33 pixels the panel takes the whole height and the picture none.
  const int panelTop = std::max(height() - INFO_PANEL_HEIGHT, 0);
  Image->setGeometry(0, 0, FImageWidth, std::min(FImageHeight, panelTop));
  InfoPanel->setGeometry(0, panelTop, width(), std::min(INFO_PANEL_HEIGHT, height()));
  const int inner = std::max(width() - 2 * PANEL_BEVEL, 0);
  ProgressBar->setGeometry(PANEL_BEVEL, PANEL_BEVEL, inner, PROGRESS_BAR_HEIGHT);
  // The status text gets what the bar and the two bevels leave: 33 - 2 - 8 = 23 pixels, from y = 9
  // on.
  StatusBar->setGeometry(PANEL_BEVEL, PANEL_BEVEL + PROGRESS_BAR_HEIGHT, inner,
                         INFO_PANEL_HEIGHT - 2 * PANEL_BEVEL - PROGRESS_BAR_HEIGHT);
}

QtProgressWindowView::QtProgressWindowView() : FForm(std::make_unique<TSplashScreenForm>()) {}

QtProgressWindowView::~QtProgressWindowView() = default;

void QtProgressWindowView::Show() {
  FForm->show();
  FForm->raise();
}

void QtProgressWindowView::BringToFront() { FForm->raise(); }

void QtProgressWindowView::Hide() { FForm->hide(); }

// Closing only hides the form, as it is not set to delete itself; it lives until the view is
// destroyed.
void QtProgressWindowView::Close() { FForm->close(); }

void QtProgressWindowView::SetClientSize(int width, int height) { FForm->SetClientSize(width, height); }

int QtProgressWindowView::ImageWidth() const { return FForm->ImageWidth(); }

int QtProgressWindowView::ImageHeight() const { return FForm->ImageHeight(); }

void QtProgressWindowView::SetImageSize(int width, int height) { FForm->SetImageSize(width, height); }

bool QtProgressWindowView::LoadPicture(const std::string& path) {
  QImage picture;
  // A file that cannot be loaded leaves the present picture in place. A loaded one is neither
  // scaled nor does it change the stored picture size.
  if (!picture.load(QString::fromStdString(path))) return false;
  FForm->Image->setPixmap(QPixmap::fromImage(picture));
  return true;
}

void QtProgressWindowView::SetStatusText(const std::string& text) { FForm->StatusBar->setText(Text(text)); }

int QtProgressWindowView::Progress() const { return FForm->ProgressBar->value(); }

// A progress bar keeps its range.
void QtProgressWindowView::SetProgress(int value) {
  // QProgressBar ignores a value outside its range, so without the clamp 120 would leave the bar
  // where it was instead of filling it.
  FForm->ProgressBar->setValue(std::clamp(value, FForm->ProgressBar->minimum(), FForm->ProgressBar->maximum()));
}

}  // namespace testprog
