/*
 * Resets all cards before any window exists if the arguments ask for it, then creates the windows,
 * and runs FormInit only after the main one has been shown and its events processed twice. The
 * caller owns the returned windows.
 */
#include "testprog/program_block.h"

#include "platform/window_services.h"
#include "testprog/startup_rules.h"
#include "testprog/vcl_controls.h"

namespace testprog {

TProgramWindows RunProgramBlock(const std::vector<std::string>& Arguments) {
  if (ResetRequested(Arguments)) TForm1::ResetAllCards();

  TProgramWindows windows;
  windows.Form1 = std::make_unique<TForm1>();
  windows.FormHelp = std::make_unique<TFormHelp>();
  windows.Binary = std::make_unique<TBinary>();
  windows.ChannelSettings = std::make_unique<TChannelSettings>();

  windows.Form1->show();
  platform::ProcessMessages();
  windows.Form1->repaint();
  platform::ProcessMessages();

  TForm1* form = windows.Form1.get();
  RunHandler([form] { form->FormInit(); });
  return windows;
}

}  // namespace testprog
