#pragma once
// The platform's window services in Qt: the modal message box, event
// processing (Application.ProcessMessages) and the progress window
// (progress_window_view.h).

#include <QString>
#include <memory>
#include <string>

#include "platform/window_services.h"

namespace testprog {

// While one exists, event processing repaints the windows and runs timers but
// takes no user input: the input waits for the next processing without a hold.
class UserInputHold {
 public:
  UserInputHold();
  ~UserInputHold();
  UserInputHold(const UserInputHold&) = delete;
  UserInputHold& operator=(const UserInputHold&) = delete;
};
bool UserInputHeld();

class QtWindowServices final : public platform::WindowServices {
 public:
  // Title: the caption of a message box that has none of its own.
  explicit QtWindowServices(QString title);

  void MessageBox(const std::string& text, const std::string& caption) override;
  void ProcessMessages() override;
  std::unique_ptr<platform::ProgressWindowView> CreateProgressWindow() override;

 private:
  QString FTitle;
};

}  // namespace testprog
