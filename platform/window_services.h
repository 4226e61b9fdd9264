#pragma once
// What the card library needs of a windowing system: a modal message box, event
// processing during long work, and the view of its progress window. The test
// program installs Qt implementations; without them (and in tests) a recorder
// stands in: no window, every box answered at once and listed.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_slot.h"

namespace platform {

// The progress window's widgets: a picture, a progress bar (0 to 100) and a
// one-line status text. Destroying the object destroys the window.
class ProgressWindowView {
 public:
  virtual ~ProgressWindowView() = default;
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
  virtual void Hide() = 0;
  virtual void Close() = 0;
  virtual void SetClientSize(int width, int height) = 0;
  virtual int ImageWidth() const = 0;
  virtual int ImageHeight() const = 0;
  virtual void SetImageSize(int width, int height) = 0;
  // Loads a picture file in place of the built-in one; false when it cannot be loaded.
  virtual bool LoadPicture(const std::string& path) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual int Progress() const = 0;
  virtual void SetProgress(int value) = 0;
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  virtual void ProcessMessages() = 0;
  virtual std::unique_ptr<ProgressWindowView> CreateProgressWindow() = 0;
};

// What a recorded progress window went through, kept after the window is gone.
struct ProgressWindowRecord {
  bool visible = false;
  bool closed = false;
  bool destroyed = false;
  int broughtToFront = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  int imageWidth = 0;
  int imageHeight = 0;
  std::string picture;  // path of a loaded picture; empty for the built-in one
  std::string statusText;
  int progress = 0;
  std::vector<int> progressHistory;
};

class RecordingWindowServices final : public WindowServices {
 public:
  void MessageBox(const std::string& text, const std::string& caption) override;
  void ProcessMessages() override;
  std::unique_ptr<ProgressWindowView> CreateProgressWindow() override;

  // Picture files whose load fails, as a broken bitmap would.
  void FailPictureLoads(bool fail) { failPictureLoads_ = fail; }
  // Runs while each message box is up, as what the user does before answering it.
  void WhileMessageBoxShows(std::function<void()> action);

  struct Box {
    std::string text;
    std::string caption;
  };
  std::vector<Box> MessageBoxes() const;
  int ProcessMessagesCalls() const;
  std::vector<ProgressWindowRecord> ProgressWindows() const;

 private:
  class View;
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  int processMessages_ = 0;
  bool failPictureLoads_ = false;
  std::function<void()> whileShown_;
  std::vector<std::shared_ptr<ProgressWindowRecord>> windows_;
};

WindowServices& CurrentWindowServices();
WindowServices* InstallWindowServices(WindowServices* services);
using ScopedWindowServices = ScopedInstall<WindowServices, InstallWindowServices>;

void ShowMessageBox(const std::string& text, const std::string& caption = std::string());
void ProcessMessages();

}  // namespace platform
