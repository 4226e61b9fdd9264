#include "testprog/window_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <filesystem>

#include "cardlib/fpga_registers.h"
#include "cardlib/library_state.h"
#include "support/card_records.h"

namespace testprog_test {

void Type(QWidget* Control, const QString& Text) {
  for (const QChar c : Text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(Control, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(Control, &release);
  }
}

WindowTest::WindowTest() {
  for (const char* name : {"RQ4USB.WPCI", "RQ4KRNL.WPCI", "RQ4VENTRIX.WPCI"}) {
    std::filesystem::copy_file(std::string(PROGRAM_FILE_FOLDER) + name, files_.Folder() + name);
  }
}

WindowTest::~WindowTest() { form_.reset(); }

simcard::SimCard& WindowTest::PlugPreset(const std::string& Name, std::optional<uint32_t> DeviceNumber) {
  simcard::SimCardConfig config = testsupport::PresetNamed(Name).config;
  if (DeviceNumber) config.deviceNumber = DeviceNumber;
  return Plug(config);
}

void WindowTest::PlugPresets(const std::vector<std::string>& Names) {
  for (const std::string& name : Names) PlugPreset(name);
}

testprog::TForm1& WindowTest::Form() {
  if (!form_) form_ = std::make_unique<testprog::TForm1>();
  return *form_;
}

void WindowTest::NewRun() {
  form_.reset();
  cardlib::ResetProcessState();
}

std::vector<QString> WindowTest::ListEntries() {
  std::vector<QString> entries;
  for (int i = 0; i < Form().RadioGroup1->Count(); ++i) entries.push_back(Form().RadioGroup1->Item(i));
  return entries;
}

std::vector<std::string> WindowTest::MessageBoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : windows_.MessageBoxes()) texts.push_back(box.text);
  return texts;
}

int32_t WindowTest::OpenCount(int32_t Card) {
  // Card must be a valid table index; the cast would turn a negative one into a huge index.
  const auto& adapter = cardlib::Library().AdapterTable[static_cast<size_t>(Card)];
  return adapter ? adapter->FOpenCount : 0;
}

bool WindowTest::ProcessorRunning(int32_t Card) { return cardlib::IsDSPRunning(Card) != 0; }

}  // namespace testprog_test
