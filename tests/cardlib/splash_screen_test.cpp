// The progress window's logo rules against the window recorder: the logo file,
// the registry's logo and sizes, the switch that keeps the window hidden, and
// pictures that cannot be loaded.

#include "cardlib/splash_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/window_services.h"
#include "support/platform_fixture.h"

namespace {

using cardlib::TSplashScreen;

// The tests write UserLogo, LogoHeight and LogoWidth under this key; it must match the key the
// splash screen reads, or the registry cases would see no values.
const char* const PCI_KEY = "Software\\Wendrasil\\RQ4PCI";

// Each test gets its own folder, which stands in as the library's base folder while the test runs,
// so the logo and switch files it puts there are the ones the splash screen finds.
class SplashScreenTest : public testsupport::PlatformTest {
 protected:
  SplashScreenTest() {
    const std::string& folder = files_.Folder();
    // Folder() ends in a separator, which PathOf relies on when it appends a name; BaseFolder
    // takes the path without it, so the last character is cut off.
    cardlib::BaseFolder = folder.substr(0, folder.size() - 1);
  }
  // BaseFolder is global and would otherwise still name this test's folder in later tests.
  ~SplashScreenTest() override { cardlib::BaseFolder.clear(); }

  std::string PathOf(const std::string& name) const { return files_.Folder() + name; }
  // The content is no real bitmap: whether a picture loads is settled by its extension and
  // FailPictureLoads. The temporary stream closes at the end of the statement, so the file is
  // complete before a window looks for it.
  void Put(const std::string& name) const { std::ofstream(PathOf(name)) << "picture"; }
  void Remove(const std::string& name) const { std::filesystem::remove(PathOf(name)); }

  // Creates a window as a load does, shows it and returns what it went through.
  platform::ProgressWindowRecord CreateAndShow() {
    {
      TSplashScreen splash;
      splash.Show();
      splash.BringToFront();
      // Copied while the splash object still lives, so the record shows the window before its
      // destruction.
      shown_ = windows_.ProgressWindows().back();
    }
    return shown_;
  }

 private:
  platform::ProgressWindowRecord shown_;
};

TEST_F(SplashScreenTest, TheLogoComesFromTheFileOrTheRegistryAndTheSizesFromTheRegistry) {
  struct Case {
    const char* name;
    bool logoFile;                       // userlogo.bmp in the base folder
    std::optional<std::string> userLogo;  // "UserLogo", a file in the test's folder
    bool userLogoExists;
    // An empty optional leaves the value out of the registry, which is a different case from a
    // stored 0.
    std::optional<int64_t> height, width;  // "LogoHeight", "LogoWidth"
    bool picturesFail;
    std::string picture;  // the file shown; empty: the built-in picture
    int clientWidth, clientHeight;
    std::vector<std::string> unloadable;  // files named in a message box
  };
  // The default client area is 295 x 253. A LogoWidth is taken as it is (160 gives 160), while the
  // client height is LogoHeight plus 33: 120 gives 153, 50 gives 83.
  const Case cases[] = {
      {"nothing set: the built-in picture", false, {}, false, {}, {}, false, "", 295, 253, {}},
      {"the logo file", true, {}, false, {}, {}, false, "userlogo.bmp", 295, 253, {}},
      {"the logo file wins; the registry is not read", true, "firma.bmp", true, 100, 100, false, "userlogo.bmp",
       295, 253, {}},
      {"a logo file that does not load", true, {}, false, {}, {}, true, "", 295, 253, {"userlogo.bmp"}},
      {"the registry's logo and sizes", false, "firma.bmp", true, 120, 160, false, "firma.bmp", 160, 153, {}},
      {"a registry logo that is not there: no message, the sizes still count", false, "fehlt.bmp", false, 120, {},
       false, "", 295, 153, {}},
      {"sizes of 0 and below change nothing", false, "firma.ico", true, 0, -5, false, "firma.ico", 295, 253, {}},
      {"sizes without a registry logo count for nothing", false, {}, false, 120, 160, false, "", 295, 253, {}},
      {"a picture extension in capitals", false, "FIRMA.WMF", true, {}, {}, false, "FIRMA.WMF", 295, 253, {}},
      {"a file that is no picture format", false, "firma.png", true, {}, {}, false, "", 295, 253, {"firma.png"}},
      {"a registry logo that does not load", false, "firma.emf", true, 50, {}, true, "", 295, 83, {"firma.emf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryRegistry registry;
    // Declared after the registry, so it is destroyed first and never outlives what it refers to.
    // A new pair per case keeps values from carrying over.
    platform::ScopedRegistry installed(registry);
    if (c.logoFile) Put("userlogo.bmp");
    if (c.userLogo) {
      registry.SetValue(PCI_KEY, "UserLogo", PathOf(*c.userLogo));
      if (c.userLogoExists) Put(*c.userLogo);
    }
    if (c.height) registry.SetValue(PCI_KEY, "LogoHeight", *c.height);
    if (c.width) registry.SetValue(PCI_KEY, "LogoWidth", *c.width);
    windows_.FailPictureLoads(c.picturesFail);
    // Message boxes pile up over the cases, so only those from this index on belong to the current
    // one.
    const size_t boxesBefore = windows_.MessageBoxes().size();

    const platform::ProgressWindowRecord window = CreateAndShow();
    EXPECT_EQ(window.picture, c.picture.empty() ? "" : PathOf(c.picture));
    EXPECT_EQ(window.clientWidth, c.clientWidth);
    EXPECT_EQ(window.clientHeight, c.clientHeight);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.broughtToFront, 1);
    std::vector<std::string> boxes;
    const auto all = windows_.MessageBoxes();
    for (size_t i = boxesBefore; i < all.size(); ++i) boxes.push_back(all[i].text);
    std::vector<std::string> expected;
    for (const std::string& name : c.unloadable) {
      expected.push_back("Logo " + PathOf(name) + " kann nicht geladen werden");
    }
    // Comparing whole lists also catches a surplus message where none is expected.
    EXPECT_EQ(boxes, expected);

    // The folder outlasts the case: a userlogo.bmp left behind would win over the registry logo in
    // the cases that follow.
    Remove("userlogo.bmp");
    if (c.userLogo) Remove(*c.userLogo);
  }
}

TEST_F(SplashScreenTest, TheSwitchFileKeepsTheWindowHiddenAndEmptyButItStillWorks) {
  Put("userlogo.off");
  Put("userlogo.bmp");
  TSplashScreen splash;
  splash.Show();
  splash.BringToFront();
  splash.SetProgress(40);
  splash.SetStatusText("USB-Box 1 wird geladen");

  const platform::ProgressWindowRecord window = windows_.ProgressWindows().back();
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(window.broughtToFront, 0);
  EXPECT_EQ(window.clientWidth, 0);
  EXPECT_EQ(window.clientHeight, 0);
  // The switch suppresses showing and sizing only; the logo is still looked up and recorded.
  EXPECT_EQ(window.picture, PathOf("userlogo.bmp"));
  EXPECT_EQ(splash.GetProgress(), 40);
  EXPECT_EQ(window.statusText, "USB-Box 1 wird geladen");
}

}  // namespace
