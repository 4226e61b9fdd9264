/*
 * Turns the text of a setting into preset names and plugs the matching presets into a bus;
 * CardSetFromSetting comes first and PlugCardSet takes its result.
 */
#include "testprog/simulated_cards.h"

#include <sstream>

#include "simcard/card_presets.h"
#include "simcard/card_state_file.h"

namespace testprog {

namespace {

std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t");
  // Text made of blanks alone ends here; substr with npos as its start would throw.
  if (first == std::string::npos) return {};
  const size_t last = Text.find_last_not_of(" \t");
  return Text.substr(first, last - first + 1);
}

std::string KnownPresets() {
  std::string names;
  for (const simcard::CardPreset& preset : simcard::CardPresets()) {
    if (!names.empty()) names += ", ";
    names += '"' + preset.name + '"';
  }
  return names;
}

}  // namespace

std::vector<std::string> CardSetFromSetting(const char* Setting) {
  if (Setting == nullptr) return simcard::DefaultCardSet();
  std::vector<std::string> names;
  std::istringstream items{std::string(Setting)};
  std::string item;
  // "a, ,b" gives "a" and "b". An empty Setting yields no item, hence an empty list and not the
  // default set.
  while (std::getline(items, item, ',')) {
    std::string name = Trimmed(item);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

size_t PlugCardSet(simcard::SimBus& Bus, const std::vector<std::string>& Names, std::ostream& Errors) {
  size_t plugged = 0;
  for (const std::string& name : Names) {
    const simcard::CardPreset* preset = simcard::FindCardPreset(name);
    if (preset == nullptr) {
      // The next known name is plugged directly after the last one plugged, so an unknown name
      // leaves no gap in the order.
      Errors << SIMCARDS_SETTING << ": no simulated card \"" << name << "\" (known: " << KnownPresets() << ")\n";
      continue;
    }
    Bus.Plug(preset->config);
    ++plugged;
  }
  return plugged;
}

simcard::SimBusOptions ProgramBusOptions() {
  simcard::SimBusOptions options;
  options.stateFile = simcard::DefaultStateFilePath();
  return options;
}

}  // namespace testprog
