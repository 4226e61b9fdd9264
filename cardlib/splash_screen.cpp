/*
 * Sets up the progress window from files and registry settings, then passes status, progress and
 * visibility calls to the platform view it owns. The constructor creates the view and runs
 * FormCreate, which chooses the picture first because the client size is derived from it.
 * FShowLogo, settled there, later decides whether Show and BringToFront reach the view.
 */
#include "cardlib/splash_screen.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/files.h"
#include "platform/registry.h"

namespace cardlib {

std::string BaseFolder;

namespace {

const char* const PCI_SETTINGS_KEY = "Software\\Wendrasil\\RQ4PCI";
const char* const LOGO_FILE = "/userlogo.bmp";
const char* const NO_WINDOW_FILE = "/userlogo.off";

// The picture formats the window can show, by file extension.
constexpr std::array<const char*, 4> PICTURE_EXTENSIONS = {".bmp", ".ico", ".emf", ".wmf"};

// Folds only A to Z, so the result does not depend on the locale and other bytes pass unchanged.
std::string LowerCase(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return Text;
}

bool IsPictureFile(const std::string& FileName) {
  const std::string name = LowerCase(FileName);
  return std::any_of(PICTURE_EXTENSIONS.begin(), PICTURE_EXTENSIONS.end(), [&](const char* extension) {
    const std::string e(extension);
    // The strict size test refuses a string that is nothing but the extension: ".bmp" fails,
    // "a.bmp" passes.
    return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  });
}

// Zero, negative and unreadable settings count as missing, so the caller leaves that dimension
// alone.
std::optional<int32_t> PositiveSetting(const char* Name) {
  const std::optional<int32_t> value = platform::ReadRegistryInteger(PCI_SETTINGS_KEY, Name);
  if (value && *value > 0) return value;
  return std::nullopt;
}

}  // namespace

TSplashScreen::TSplashScreen() : FView(platform::CurrentWindowServices().CreateProgressWindow()) { FormCreate(); }

TSplashScreen::~TSplashScreen() = default;

void TSplashScreen::FormCreate() {
  FInitialClientHeight = SPLASH_CLIENT_HEIGHT;
  FInitialClientWidth = SPLASH_CLIENT_WIDTH;
  FShowLogo = true;
  FSpareFlag = true;
  FEscPressed = false;

  const std::string logoFile = BaseFolder + LOGO_FILE;
  if (platform::FileExists(logoFile)) {
    LoadLogo(logoFile);
  } else {
    LoadLogoFromRegistry();
  }

  // Tested after the picture step, so a picture that fails to load is reported even when the
  // window stays hidden.
  if (platform::FileExists(BaseFolder + NO_WINDOW_FILE)) FShowLogo = false;

  if (FShowLogo) {
    // A picture 295 wide and 220 high gives a client area of 295 by 253.
    FView->SetClientSize(FView->ImageWidth(), FView->ImageHeight() + INFO_PANEL_HEIGHT);
  } else {
    FView->SetClientSize(0, 0);
    FView->Hide();
  }
}

void TSplashScreen::LoadLogoFromRegistry() {
  const std::optional<std::string> userLogo = platform::ReadRegistryString(PCI_SETTINGS_KEY, "UserLogo");
  if (!userLogo) return;
  if (platform::FileExists(*userLogo)) LoadLogo(*userLogo);
  // The sizes apply also when the named file is not there.
  if (const std::optional<int32_t> height = PositiveSetting("LogoHeight")) {
    FView->SetImageSize(FView->ImageWidth(), *height);
  }
  // The height is read back from the view here, so a "LogoHeight" applied just before is kept.
  if (const std::optional<int32_t> width = PositiveSetting("LogoWidth")) {
    FView->SetImageSize(*width, FView->ImageHeight());
  }
}

bool TSplashScreen::LoadLogo(const std::string& FileName) {
  // The extension is tested first; a file with another ending never reaches the view.
  if (IsPictureFile(FileName) && FView->LoadPicture(FileName)) return true;
  platform::ShowMessageBox("Logo " + FileName + " kann nicht geladen werden");
  return false;
}

void TSplashScreen::FormKeyPress(char& Key) {
  if (Key == KEY_ESCAPE) FEscPressed = true;
}

void TSplashScreen::SetStatusText(const std::string& Text) { FView->SetStatusText(Text); }

int32_t TSplashScreen::GetProgress() const { return FView->Progress(); }

// Values below the range are raised too: -5 becomes 0, 140 becomes 100.
void TSplashScreen::SetProgress(int32_t Value) { FView->SetProgress(std::clamp(Value, 0, PROGRESS_MAX)); }

void TSplashScreen::Show() {
  if (FShowLogo) FView->Show();
}

void TSplashScreen::BringToFront() {
  if (FShowLogo) FView->BringToFront();
}

void TSplashScreen::Hide() { FView->Hide(); }

void TSplashScreen::Close() { FView->Close(); }

}  // namespace cardlib
