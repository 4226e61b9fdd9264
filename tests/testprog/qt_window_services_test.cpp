// The progress window in Qt, made by the card library's TSplashScreen: its
// look as designed, its progress and status text, and the hidden 0 x 0 window
// that "userlogo.off" asks for.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "cardlib/splash_screen.h"
#include "support/platform_fixture.h"
#include "testprog/progress_window_view.h"
#include "testprog/qt_window_services.h"

namespace testprog_test {
namespace {

// Checks the Qt progress window from outside: the card library's splash object is driven through
// its own calls, and the resulting form is then looked up among the application's top-level
// widgets and measured. Qt window services are in force for each test, so the library's request
// for a window ends in a real form. The library's base folder points into the test's own files,
// where a "userlogo" file decides how the window turns out. That file has to be written before the
// splash object or view is created.
class ProgressWindowTest : public testsupport::PlatformTest {
 protected:
  ProgressWindowTest() { cardlib::BaseFolder = files_.Folder() + "root"; }
  ~ProgressWindowTest() override { cardlib::BaseFolder.clear(); }

  // Returns the first matching form whether it is visible or not, which the hidden-window test
  // needs. With two splash objects alive the result would be ambiguous, so a test keeps one at a
  // time.
  static testprog::TSplashScreenForm* ShownForm() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* form = dynamic_cast<testprog::TSplashScreenForm*>(w)) return form;
    }
    return nullptr;
  }

  testprog::QtWindowServices qt_{QStringLiteral("Test")};
  // Declared after qt_, so it is destroyed first and the services it refers to outlive it.
  platform::ScopedWindowServices scopedQt_{qt_};
};

TEST_F(ProgressWindowTest, ABorderlessWindowOnTopWithPictureBarAndStatusLine) {
  cardlib::TSplashScreen splash;
  splash.Show();
  splash.SetStatusText("USB-Box 1 wird geladen");
  splash.SetProgress(40);

  testprog::TSplashScreenForm* form = ShownForm();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(295, 253));
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->Image->geometry(), QRect(0, 0, 295, 220));
  EXPECT_EQ(form->Image->pixmap().size(), QSize(288, 216));
  EXPECT_EQ(form->InfoPanel->geometry(), QRect(0, 220, 295, 33));
  EXPECT_EQ(form->ProgressBar->height(), 8);
  EXPECT_EQ(form->ProgressBar->width(), 293);
  EXPECT_EQ(form->StatusBar->height(), 23);
  EXPECT_EQ(form->StatusBar->text(), "USB-Box 1 wird geladen");
  EXPECT_EQ(splash.GetProgress(), 40);
  // Progress is capped at the top of its range: 250 reads back as 100.
  splash.SetProgress(250);
  EXPECT_EQ(splash.GetProgress(), 100);
}

TEST_F(ProgressWindowTest, UserlogoOffGivesAHiddenWindowOfNoSize) {
  // The fixture only names the folder. Without this step the stream would fail to open without an
  // error, and no "userlogo.off" would exist.
  std::filesystem::create_directories(cardlib::BaseFolder);
  std::ofstream(cardlib::BaseFolder + "/userlogo.off") << "";
  cardlib::TSplashScreen splash;
  splash.Show();
  splash.SetProgress(30);

  testprog::TSplashScreenForm* form = ShownForm();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(0, 0));
  EXPECT_EQ(splash.GetProgress(), 30) << "the bar of the hidden window still moves";
}

TEST_F(ProgressWindowTest, ALogoThatDoesNotLoadKeepsTheBuiltInPicture) {
  std::filesystem::create_directories(cardlib::BaseFolder);
  std::ofstream(cardlib::BaseFolder + "/userlogo.bmp") << "not a bitmap";
  testprog::QtProgressWindowView view;
  EXPECT_FALSE(view.LoadPicture(cardlib::BaseFolder + "/userlogo.bmp"));
  // The width is still the designed 295, so the failed load has not resized the view.
  EXPECT_EQ(view.ImageWidth(), 295);
}

TEST_F(ProgressWindowTest, AUserLogoReplacesThePicture) {
  std::filesystem::create_directories(cardlib::BaseFolder);
  QImage logo(120, 90, QImage::Format_RGB888);
  logo.fill(Qt::darkGreen);
  ASSERT_TRUE(logo.save(QString::fromStdString(cardlib::BaseFolder + "/userlogo.bmp"), "BMP"));
  cardlib::TSplashScreen splash;
  testprog::TSplashScreenForm* form = ShownForm();
  ASSERT_NE(form, nullptr);
  // The logo's own size, 120 x 90, is kept rather than the built-in 288 x 216. Show() was not
  // called: creating the splash object is enough to load the picture.
  EXPECT_EQ(form->Image->pixmap().size(), QSize(120, 90));
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

}  // namespace
}  // namespace testprog_test
