/*
 * Plain functions that turn arguments, paths and card data into decisions and message texts; they
 * keep no state and touch no card, so their order of call does not matter.
 */
#include "testprog/startup_rules.h"

namespace testprog {

bool ResetRequested(const std::vector<std::string>& Arguments) {
  if (Arguments.empty()) return false;
  if (Arguments[0] == "-RESET") return true;
  return Arguments.size() >= 2 && Arguments[1] == "-RESET";
}

std::string ProgramFolder(const std::string& ModuleFileName) {
  std::string folder = ModuleFileName;
  // "/opt/app/prog" becomes "/opt/app/", but "/opt/app/" becomes "/opt/", as one character goes
  // before the first test. Without a '/' the result is empty.
  do {
    if (!folder.empty()) folder.pop_back();
  } while (!folder.empty() && folder.back() != '/');
  return folder;
}

TFirmwareChoice FirmwareFor(const std::string& ModelName) {
  if (ModelName == "VENTRIX/PCI" || ModelName == "VENTRIX/USB") return {false, "RQ4VENTRIX.WPCI"};
  if (ModelName == "nimbo/USB") return {true, "RQ4USB.WPCI"};
  // A model not named above, an empty name included, ends up here.
  return {true, "RQ4KRNL.WPCI"};
}

std::string ListEntryFor(const cardlib::TCardInfo& Info, bool AlreadyRunning) {
  if (AlreadyRunning && Info.ModelName == "nimbo/USB" && Info.CustomerName == "Halvorsk GmbH Messtechnik") {
    return "TARVEX/USB";
  }
  return Info.ModelName;
}

std::string Latin1ToUtf8(const std::string& Bytes) {
  std::string text;
  for (const char c : Bytes) {
    // Where char is signed, a byte such as 0xFC would be negative and pass as below 0x80; as
    // unsigned it becomes 0xC3 0xBC.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string LoadPanelCaption(int32_t Card, const std::string& ModelName) {
  return "Lade Karte " + std::to_string(Card) + " (" + Latin1ToUtf8(ModelName) + ")";
}

std::string ProgramFileErrorText(int32_t Card, const std::string& ModelName, const std::string& FileName) {
  return "Karte " + std::to_string(Card) + " (" + Latin1ToUtf8(ModelName) + "): die Programmdatei " + FileName +
         " ist fehlerhaft, die Karte wird nicht verwendet";
}

std::string ReopenFailedText(int32_t Card) {
  // A negative index stands for no selection, so there is no card number to show.
  if (Card < 0) return "Keine Messkarte gewählt";
  return "Karte " + std::to_string(Card) + " lässt sich nicht wieder öffnen";
}

}  // namespace testprog
