#pragma once
// Named cards to plug into a bus: each preset is a whole card - its USB
// controller and driver, its FPGA, the information block in its flash and the
// build of its ports - chosen so that between them they take every branch the
// library and the test program take by model name, card type, resolution kind,
// extension bit and hardware revision.
//
//   preset                 model           type  A/D kind  D/A kind  revision  extension bits  FPGA
//   "nimbo/USB"            nimbo/USB        42      3         2        3.1     13, 15          0x080521
//   "nimbo/USB Halvorsk"   nimbo/USB        42      3         2        3.1     13, 15          0x080521
//   "VENTRIX/USB"          VENTRIX/USB      44      2         1        2.1     18 (extended)   0x150204
//   "KV_TR-8/16B/HS"       KV_TR-8/16B/HS   17      1         3        1.2     -               0x060509
//   "ZE/Inkr6/USB"         ZE/Inkr6/USB     60      0         0        1.1     13              0x021118
//
// "nimbo/USB Halvorsk" carries the customer name under which the test program
// lists a running nimbo card as "TARVEX/USB". "KV_TR-8/16B/HS" sits on an older
// controller and driver (full speed, firmware 5.6.6, driver 6.2.17, interface
// version 0x40003), so its requests take the step-by-step and bulk paths.
// Encoders: "nimbo/USB" on counters 5 and 6 (the second counter bank), "ZE/Inkr6/USB"
// on counters 0..5; "KV_TR-8/16B/HS" has the fixed layout's encoders on counters 2
// and 4. "VENTRIX/USB" has the VENTRIX front end (register 4); the others' FPGAs
// take the D/A range from register 55. The D/A trims and A/D potentiometers
// stored in every card lie inside the calibration pages' limits.

#include <string>
#include <string_view>
#include <vector>

#include "simcard/sim_bus.h"
#include "simcard/sim_card.h"

namespace simcard {

struct CardPreset {
  std::string name;
  SimCardConfig config;
};

const std::vector<CardPreset>& CardPresets();
// nullptr for a name no preset has.
const CardPreset* FindCardPreset(std::string_view name);

// The program's cards: card 0 "nimbo/USB", card 1 "VENTRIX/USB", card 2 "KV_TR-8/16B/HS".
std::vector<std::string> DefaultCardSet();
void PlugDefaultCards(SimBus& bus);

}  // namespace simcard
