#pragma once
// Short ways to the simulated cards' presets and the records the card library
// makes of them, for the end-to-end tests.

#include <cstdint>
#include <string>
#include <vector>

#include "cardlib/card_info.h"
#include "simcard/card_info_writer.h"
#include "simcard/card_presets.h"
#include "simcard/sim_card.h"

namespace testsupport {

// The preset of that name; a test failure, and a blank card, when there is none.
const simcard::CardPreset& PresetNamed(const std::string& name);
// What the library's parse makes of the block a card is built with. That the
// parse gives back every field is shown by the writer's round-trip test.
cardlib::TCardInfo StoredRecord(const simcard::CardInfoFields& fields);
// What the library's parse makes of the block in a card's flash as it is now.
cardlib::TCardInfo RecordInFlash(const simcard::SimCard& sim);
// The copy GetCardInfo hands out for a card.
cardlib::TCardInfo CardInfoOf(int32_t card);
// The word counts of the flash reads a card was asked for, from the combined
// packets that start them.
std::vector<uint32_t> FlashReadCounts(const simcard::SimCard& sim);

}  // namespace testsupport
