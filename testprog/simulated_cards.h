#pragma once
// Which simulated cards the program plugs in, and where they keep their state.
//
//   TESSIVARION_SIMCARDS   preset names of simcard/card_presets.h, separated by
//                          commas, in plugging order (card index 0 first); set
//                          but empty plugs none; unset plugs the default set
//   TESSIVARION_SIMSTATE   the cards' state file (simcard::DefaultStateFilePath)

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "simcard/sim_bus.h"

namespace testprog {

inline constexpr char SIMCARDS_SETTING[] = "TESSIVARION_SIMCARDS";

// The preset names of a setting's value; nullptr (not set) gives the default set.
// Blanks around a name do not count, and an empty name is no card.
std::vector<std::string> CardSetFromSetting(const char* Setting);

// Plugs the named presets into the bus in order. A name that no preset has is
// reported on Errors in one line and skipped. Returns the number plugged.
size_t PlugCardSet(simcard::SimBus& Bus, const std::vector<std::string>& Names, std::ostream& Errors);

// The program's bus: its state file. Output changes the bus has not written
// yet (it writes them at most a few times a second) go to the file when the
// bus goes away, so the bus must live until the message loop has ended: main's
// own, destroyed when main returns.
simcard::SimBusOptions ProgramBusOptions();

}  // namespace testprog
