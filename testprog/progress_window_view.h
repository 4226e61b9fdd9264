#pragma once
// The progress window's widgets in Qt: a borderless window that stays on top,
// centred on the screen, with the picture above an info panel that holds an
// 8-pixel progress bar (0 to 100) and a one-line status text. The window's own
// logic (logo, sizes, staying hidden) is TSplashScreen's in the card library.

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/window_services.h"

namespace testprog {

class TSplashScreenForm final : public QWidget {
 public:
  TSplashScreenForm();

  QLabel* Image = nullptr;
  QLabel* InfoPanel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QLabel* StatusBar = nullptr;

  // Lays the parts out for a client area of this size and centres the window.
  void SetClientSize(int width, int height);
  void SetImageSize(int width, int height);
  int ImageWidth() const { return FImageWidth; }
  int ImageHeight() const { return FImageHeight; }

 private:
  void Arrange();

  int FImageWidth;
  int FImageHeight;
};

class QtProgressWindowView final : public platform::ProgressWindowView {
 public:
  QtProgressWindowView();
  ~QtProgressWindowView() override;

  void Show() override;
  void BringToFront() override;
  void Hide() override;
  void Close() override;
  void SetClientSize(int width, int height) override;
  int ImageWidth() const override;
  int ImageHeight() const override;
  void SetImageSize(int width, int height) override;
  bool LoadPicture(const std::string& path) override;
  void SetStatusText(const std::string& text) override;
  int Progress() const override;
  void SetProgress(int value) override;

 private:
  std::unique_ptr<TSplashScreenForm> FForm;
};

}  // namespace testprog
