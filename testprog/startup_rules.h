#pragma once
// The start-up's rules that need no window: the "-RESET" argument, the
// program's folder, the program file and load function of a model, the card
// list's entry for a card and the texts start-up shows.

#include <cstdint>
#include <string>
#include <vector>

#include "cardlib/card_info.h"

namespace testprog {

// Start-up looks at card indexes 0 .. LAST_STARTUP_CARD.
inline constexpr int32_t LAST_STARTUP_CARD = 3;

// True when the first argument, or else the second, is exactly "-RESET".
// Arguments is the command line without the program's name.
bool ResetRequested(const std::vector<std::string>& Arguments);

// The program's own file name cut back to the folder: characters are removed
// from the end (at least one) until the text ends with '/'.
std::string ProgramFolder(const std::string& ModuleFileName);

// How a booted card of a model gets its processor program.
struct TFirmwareChoice {
  bool SetsHostFlag = true;  // InitCardFirmware; otherwise InitCardFirmwareNoHostFlag
  std::string FileName;
};
TFirmwareChoice FirmwareFor(const std::string& ModelName);

// The card list's text for a card: a card start-up has just loaded is listed by
// its model; one whose processor already ran by its model and customer.
std::string ListEntryFor(const cardlib::TCardInfo& Info, bool AlreadyRunning);

// A card's text (bytes shown as Latin-1) in the program's own texts (UTF-8).
std::string Latin1ToUtf8(const std::string& Bytes);

std::string LoadPanelCaption(int32_t Card, const std::string& ModelName);  // "Lade Karte 0 (nimbo/USB)"
// A program file that could not be read to its end.
std::string ProgramFileErrorText(int32_t Card, const std::string& ModelName, const std::string& FileName);
// "Laden" that could not open the card again.
std::string ReopenFailedText(int32_t Card);

}  // namespace testprog
