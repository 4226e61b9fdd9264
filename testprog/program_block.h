#pragma once
// The program block of TestRQ4: "-RESET", the four windows in their order, the
// main window shown and painted, then the main window's start-up. The
// application object and the platform's services exist before it runs; the
// message loop runs after it.

#include <memory>
#include <string>
#include <vector>

#include "testprog/binary_window.h"
#include "testprog/channel_settings.h"
#include "testprog/form_help.h"
#include "testprog/main_window.h"

namespace testprog {

inline constexpr char APPLICATION_TITLE[] = "Testprogramm für Tessivarion PCI/USB-Serie";

// The program's windows; the first is the main window.
struct TProgramWindows {
  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TFormHelp> FormHelp;
  std::unique_ptr<TBinary> Binary;
  std::unique_ptr<TChannelSettings> ChannelSettings;
};

// Arguments: the command line without the program's name, as it was before Qt
// took its own options.
TProgramWindows RunProgramBlock(const std::vector<std::string>& Arguments);

}  // namespace testprog
