/*
 * Serves the platform layer with message boxes, event processing and the progress window.
 * UserInputHold objects raise a shared count while they live, and ProcessMessages leaves user
 * input out as long as it is above 0, so holds may nest.
 */
#include "testprog/qt_window_services.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>

#include "testprog/progress_window_view.h"
#include "testprog/vcl_controls.h"

namespace testprog {

namespace {
int holds = 0;  // window thread only
}  // namespace

UserInputHold::UserInputHold() { ++holds; }
UserInputHold::~UserInputHold() { --holds; }
bool UserInputHeld() { return holds > 0; }

QtWindowServices::QtWindowServices(QString title) : FTitle(std::move(title)) {}

void QtWindowServices::MessageBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption.empty() ? FTitle : Text(caption), Text(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void QtWindowServices::ProcessMessages() {
  // Excluded input is not lost: Qt keeps it queued and delivers it in a later round without the
  // flag.
  QCoreApplication::processEvents(UserInputHeld() ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
}

std::unique_ptr<platform::ProgressWindowView> QtWindowServices::CreateProgressWindow() {
  return std::make_unique<QtProgressWindowView>();
}

}  // namespace testprog
