// A picture of the main window after start-up on the default simulated cards,
// and of the progress window, written to the build folder for a look by eye.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "simcard/card_presets.h"
#include "testprog/builtin_picture.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

class ScreenshotTest : public WindowTest {};

TEST_F(ScreenshotTest, MainWindowAfterStartUp) {
  PlugPresets(simcard::DefaultCardSet());
  StartUp();
  Form().show();
  const QPixmap shot = Form().grab();
  EXPECT_EQ(shot.size(), QSize(736, 711));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_FOLDER "main_window.png")));
}

TEST_F(ScreenshotTest, BuiltInPicture) {
  const QImage picture = testprog::BuiltinPicture();
  EXPECT_EQ(picture.size(), QSize(288, 216));
  EXPECT_EQ(picture.depth(), 24);
  EXPECT_TRUE(picture.save(QStringLiteral(SCREENSHOT_FOLDER "progress_window_picture.png")));
}

}  // namespace
}  // namespace testprog_test
