#pragma once
// TSplashScreen: the small borderless window that stays on top while a
// processor program file is loaded: a picture, below it a thin progress bar
// (0 to 100) and a one-line status text. The widgets are drawn by the
// platform's progress-window view; this class holds the window's own logic:
// the user's logo, the sizes and the "no window at all" switch.
//
// Logo settings, read each time a window is created:
//   BaseFolder + "/userlogo.bmp"  used as the picture when it exists (then the
//                                 registry is not read)
//   registry "Software\Wendrasil\RQ4PCI": "UserLogo" (a picture file),
//                                 "LogoHeight", "LogoWidth" (picture size, used
//                                 when above 0, only together with "UserLogo")
//   BaseFolder + "/userlogo.off"  when it exists the window stays hidden, 0 x 0
// A picture is a Windows bitmap, icon or metafile (".bmp", ".ico", ".emf",
// ".wmf"); one that cannot be loaded is reported in a message box and the
// built-in picture stays.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_services.h"

namespace cardlib {

// The folder in front of the logo files; empty at program start, which puts
// them at the root of the file system.
extern std::string BaseFolder;

// The window as designed: the client area, the picture above the info panel
// that holds the progress bar and the status bar.
inline constexpr int32_t SPLASH_CLIENT_WIDTH = 295;
inline constexpr int32_t SPLASH_CLIENT_HEIGHT = 253;
inline constexpr int32_t INFO_PANEL_HEIGHT = 33;
inline constexpr int32_t PROGRESS_MAX = 100;

inline constexpr char KEY_ESCAPE = 27;

class TSplashScreen {
 public:
  // Creates the window through the platform's window services and runs FormCreate.
  TSplashScreen();
  // Destroys the window.
  ~TSplashScreen();
  TSplashScreen(const TSplashScreen&) = delete;
  TSplashScreen& operator=(const TSplashScreen&) = delete;

  // The window's creation: picture, size and whether it is shown at all.
  void FormCreate();
  // Esc marks the window; nothing reads the mark, a load cannot be cancelled.
  void FormKeyPress(char& Key);
  void SetStatusText(const std::string& Text);
  int32_t GetProgress() const;
  // The bar keeps its range: a value above PROGRESS_MAX leaves it full.
  void SetProgress(int32_t Value);

  // A window that FormCreate hid ("userlogo.off") stays hidden.
  void Show();
  void BringToFront();
  void Hide();
  void Close();

 private:
  // Loads a picture file, reporting one that cannot be loaded; true when loaded.
  bool LoadLogo(const std::string& FileName);
  void LoadLogoFromRegistry();

  std::unique_ptr<platform::ProgressWindowView> FView;
  int32_t FInitialClientHeight = 0;
  int32_t FInitialClientWidth = 0;
  bool FShowLogo = true;
  bool FSpareFlag = true;
  bool FEscPressed = false;
};

}  // namespace cardlib
