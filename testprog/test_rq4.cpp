// TestRQ4: the test program on the simulated cards. The command line is read
// before Qt takes its own options; the platform's real services are installed,
// the simulated cards plugged in as the program's settings say
// (testprog/simulated_cards.h), and the program block runs before the message loop.

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device_backend.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "simcard/sim_bus.h"
#include "testprog/program_block.h"
#include "testprog/qt_window_services.h"
#include "testprog/simulated_cards.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  platform::SteadyClock clock;
  platform::StderrDebugOutput debugOutput;
  platform::IniFileRegistry registry(platform::DefaultRegistryPath());
  platform::ProcessFiles files;
  platform::ScopedClock scopedClock(clock);
  platform::ScopedDebugOutput scopedDebugOutput(debugOutput);
  platform::ScopedRegistry scopedRegistry(registry);
  platform::ScopedFiles scopedFiles(files);

  simcard::SimBus bus(testprog::ProgramBusOptions());
  testprog::PlugCardSet(bus, testprog::CardSetFromSetting(std::getenv(testprog::SIMCARDS_SETTING)), std::cerr);
  platform::ScopedDeviceBackend scopedBackend(bus);

  QApplication application(argc, argv);
  // The main window's close ends the program, whatever other windows are open.
  QApplication::setQuitOnLastWindowClosed(false);
  testprog::QtWindowServices windowServices(QString::fromUtf8(testprog::APPLICATION_TITLE));
  platform::ScopedWindowServices scopedWindowServices(windowServices);

  testprog::TProgramWindows windows = testprog::RunProgramBlock(arguments);
  QObject::connect(windows.Form1.get(), &testprog::TForm1::Closed, &application, &QCoreApplication::quit);
  return QApplication::exec();
}
