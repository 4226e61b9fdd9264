/*
 * Hands each windowing request to whatever implementation sits in one process-wide slot, which is
 * built around a recorder that opens no window. The recorder keeps a shared record per progress
 * window. The view it gives out writes into that record, and the recorder's queries copy it out,
 * all through the recorder's one mutex. Because a view refers back to its recorder for that mutex,
 * the recorder must outlive the views it created.
 */
#include "platform/window_services.h"

#include <algorithm>

namespace platform {

// The image area of the window as designed, above its 33-pixel info panel.
namespace {
constexpr int BUILT_IN_IMAGE_WIDTH = 295;
constexpr int BUILT_IN_IMAGE_HEIGHT = 220;

// The recorder is declared first, so it is built before the slot that takes it and destroyed after
// it.
ServiceSlot<WindowServices>& Slot() {
  static RecordingWindowServices headless;
  static ServiceSlot<WindowServices> slot(headless);
  return slot;
}
}  // namespace

class RecordingWindowServices::View final : public ProgressWindowView {
 public:
  View(RecordingWindowServices& owner, std::shared_ptr<ProgressWindowRecord> record)
      : owner_(owner), record_(std::move(record)) {
    record_->imageWidth = BUILT_IN_IMAGE_WIDTH;
    record_->imageHeight = BUILT_IN_IMAGE_HEIGHT;
  }
  // Leaves closed as it was, so a record tells a window that was closed from one that was just
  // deleted.
  ~View() override { Edit([](ProgressWindowRecord& r) { r.destroyed = true; r.visible = false; }); }

  void Show() override { Edit([](ProgressWindowRecord& r) { r.visible = true; }); }
  void BringToFront() override { Edit([](ProgressWindowRecord& r) { ++r.broughtToFront; }); }
  void Hide() override { Edit([](ProgressWindowRecord& r) { r.visible = false; }); }
  void Close() override { Edit([](ProgressWindowRecord& r) { r.closed = true; r.visible = false; }); }
  void SetClientSize(int width, int height) override {
    Edit([&](ProgressWindowRecord& r) { r.clientWidth = width; r.clientHeight = height; });
  }
  int ImageWidth() const override { return Read().imageWidth; }
  int ImageHeight() const override { return Read().imageHeight; }
  void SetImageSize(int width, int height) override {
    Edit([&](ProgressWindowRecord& r) { r.imageWidth = width; r.imageHeight = height; });
  }
  // The path is not opened: while loads are set to succeed, any path does. A failed load keeps the
  // picture recorded before.
  bool LoadPicture(const std::string& path) override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    if (owner_.failPictureLoads_) return false;
    record_->picture = path;
    return true;
  }
  void SetStatusText(const std::string& text) override {
    Edit([&](ProgressWindowRecord& r) { r.statusText = text; });
  }
  int Progress() const override { return Read().progress; }
  void SetProgress(int value) override {
    Edit([&](ProgressWindowRecord& r) {
      r.progress = std::clamp(value, 0, 100);  // a progress bar keeps its range
      // The history takes the clamped value, repeats included: 130 and then 100 append 100 twice.
      r.progressHistory.push_back(r.progress);
    });
  }

 private:
  // The change runs with the mutex held. As std::mutex is not recursive, it must not call the view
  // or the recorder.
  template <class F>
  void Edit(F&& change) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    change(*record_);
  }
  // Returns a copy, so the caller can read it after the lock is released.
  ProgressWindowRecord Read() const {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    return *record_;
  }

  RecordingWindowServices& owner_;
  std::shared_ptr<ProgressWindowRecord> record_;
};

void RecordingWindowServices::MessageBox(const std::string& text, const std::string& caption) {
  std::function<void()> whileShown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The box is listed before the action runs, so the action already finds it in MessageBoxes().
    boxes_.push_back({text, caption});
    // Taken as a copy, so the action may itself install another one. An action that opens a box is
    // run again for that box and must end this nesting itself.
    whileShown = whileShown_;
  }
  // As a modal box's event loop would run it: outside the lock, before the box is answered.
  if (whileShown) whileShown();
}

void RecordingWindowServices::WhileMessageBoxShows(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  whileShown_ = std::move(action);
}

void RecordingWindowServices::ProcessMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++processMessages_;
}

std::unique_ptr<ProgressWindowView> RecordingWindowServices::CreateProgressWindow() {
  auto record = std::make_shared<ProgressWindowRecord>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Windows stay listed in order of creation, since nothing removes them when a view dies.
    windows_.push_back(record);
  }
  return std::make_unique<View>(*this, record);
}

std::vector<RecordingWindowServices::Box> RecordingWindowServices::MessageBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

int RecordingWindowServices::ProcessMessagesCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return processMessages_;
}

// Copies the records themselves, not the shared pointers, so later window changes do not alter the
// result.
std::vector<ProgressWindowRecord> RecordingWindowServices::ProgressWindows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ProgressWindowRecord> copies;
  for (const auto& w : windows_) copies.push_back(*w);
  return copies;
}

WindowServices& CurrentWindowServices() { return Slot().Get(); }

WindowServices* InstallWindowServices(WindowServices* services) { return Slot().Set(services); }

void ShowMessageBox(const std::string& text, const std::string& caption) {
  CurrentWindowServices().MessageBox(text, caption);
}

void ProcessMessages() { CurrentWindowServices().ProcessMessages(); }

}  // namespace platform
