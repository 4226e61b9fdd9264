#include "simcard/card_presets.h"

#include "simcard/processor_word.h"

namespace simcard {

namespace {

using namespace card_info;

// The date parts are stored as text, so they must fit their fields of 2, 2 and 4 characters. In
// group 0 the two bytes are the hardware revision: 3 and 1 stand for 3.1.
RevisionFields Revision(uint8_t byte0, uint8_t byte1, const char* day, const char* month, const char* year) {
  RevisionFields rev;
  rev.item1 = {0x01, 0x00};
  rev.item2 = {0x00, 0x01};
  rev.revision = {byte0, byte1};
  rev.date = {day, month, year};
  return rev;
}

// The calibration bytes of a card that left the factory adjusted, a little
// different each: potentiometers near the middle of 0..255; each DAC's fine
// gain in the lower half of the 0..32 the trim page steps it in, its offset
// near the middle of 0..255, and the unipolar range's pair (trims 2 and 3)
// equal to them, as the page's "Save" leaves it.
void FactoryCalibration(CardInfoFields& info, uint8_t seed) {
  for (size_t d = 0; d < 4; ++d) {
    const auto fineGain = static_cast<uint8_t>(12 + seed + 2 * d);
    const auto offset = static_cast<uint8_t>(0x78 + seed + 3 * d);
    info.daTrims[d] = {fineGain, offset, fineGain, offset};
  }
  for (size_t u = 0; u < 4; ++u) {
    for (size_t k = 0; k < 4; ++k) info.adPotis[u][k] = static_cast<uint16_t>(0x0080 + seed + 5 * u + 2 * k);
  }
}

// Fields the library only carries: filled so that a wrong offset shows.
void CarriedFields(CardInfoFields& info, uint8_t seed) {
  // The values include both sides of the 24-bit sign boundary, 0x7FFFFF and 0x800000, and the
  // largest number a BE24 field can hold.
  info.params[0] = {"PAR-A",
                    seed,
                    "V1",
                    static_cast<uint8_t>(seed + 1),
                    {0x000100, 0x000200, 0x001000, 0x7FFFFF, 0x800000, 0xFFFFFF}};
  info.params[1] = {"PAR-B", static_cast<uint8_t>(seed + 2), "V2", 0, {1, 2, 3, 4, 5, 6}};
  info.infoByte = seed;
  info.infoWord = static_cast<uint16_t>(0x1200 + seed);
  // Each byte of the number differs, so a swapped byte order is visible: seed 0x11 gives 0x123411.
  info.infoValue = 0x123400u + seed;
  info.extraGroup = {2, 1, 0x0102};
  info.infoText = "Werkstest";
  for (size_t i = 0; i < info.rawData1.size(); ++i) info.rawData1[i] = static_cast<uint8_t>(i + seed);
  for (size_t i = 0; i < info.rawData2.size(); ++i) info.rawData2[i] = static_cast<uint8_t>(0x80 + i);
  // As 7 is odd, 256 consecutive bytes all differ before the pattern repeats. With seed 0x11, byte
  // 37 is 259 + 17 = 276, stored as 0x14.
  for (size_t i = 0; i < info.rawData3.size(); ++i) info.rawData3[i] = static_cast<uint8_t>(i * 7 + seed);
  for (size_t i = 0; i < info.rawData4.size(); ++i) info.rawData4[i] = static_cast<uint8_t>(0xFF - i);
  for (size_t i = 0; i < info.values16.size(); ++i) info.values16[i] = static_cast<uint32_t>(0x010000 * i + seed);
  // Entries must fit in BE24. The largest one here, entry 1024 with seed 0x44, is 0xC0E444.
  for (size_t i = 0; i < info.lookupTable.size(); ++i)
    info.lookupTable[i] = static_cast<uint32_t>((i * 0x3039 + seed) & PROCESSOR_WORD_MASK);
}

// Sets only what the controller and driver report. The caller still has to fill in fpga, info and
// hardware, otherwise those keep their defaults.
SimCardConfig Controller(const std::string& serial, bool highSpeed, std::array<uint8_t, 3> firmware,
                         uint16_t driverBuild, uint32_t interfaceVersion) {
  SimCardConfig config;
  config.serial = serial;
  config.highSpeed = highSpeed;
  config.firmware = firmware;
  config.driverMajor = 6;
  config.driverMinor = 2;
  config.driverBuild = driverBuild;
  config.interfaceVersion = interfaceVersion;
  return config;
}

SimCardConfig Nimbo(const std::string& serial, const std::string& customer) {
  SimCardConfig config = Controller(serial, true, {5, 7, 1}, 19, 0x40004);
  config.fpga = {42, 0x080521, {}};
  CardInfoFields& info = config.info;
  info.revisions = {Revision(3, 1, "02", "11", "2016"), Revision(1, 0, "15", "08", "2016"),
                    Revision(0, 4, "03", "01", "2017")};
  info.adGroup = {16, 3, 0};
  info.daGroup = {4, 2, 0};
  info.ttlGroup = {24, 0, 0};
  info.counterGroupA = {3, 0, 0};
  info.counterGroupB = {2, 0, 0};
  info.modelName = "nimbo/USB";
  info.company1 = "Wendrasil GmbH";
  info.company2 = "Wendrasil GmbH Messsysteme";
  info.cardName = "nimbo USB 16/24";
  info.serialNumber = serial;
  info.customerName = customer;
  info.infoDate = {"14", "03", "07"};  // read as 2007
  SetExtensionBit(info.hwExtensions, HW_EXT_MORE_COUNTERS);
  SetExtensionBit(info.hwExtensions, HW_EXT_LOOKUP_TABLE_B);
  SetExtensionBit(info.swExtensions, 0);
  SetExtensionBit(info.swExtensions, 5);
  FactoryCalibration(info, 1);
  CarriedFields(info, 0x11);
  config.hardware.ttlGroups = 1;
  config.hardware.encoderCounters = (1u << 5) | (1u << 6);  // the second bank's first two
  return config;
}

SimCardConfig Ventrix() {
  SimCardConfig config = Controller("VXU-2002-0107", true, {5, 7, 2}, 19, 0x40004);
  config.fpga = {44, 0x150204, {}};
  CardInfoFields& info = config.info;
  info.revisions = {Revision(2, 1, "20", "02", "2020"), Revision(1, 1, "04", "02", "2020"), Revision(0, 0, "", "", "")};
  info.adGroup = {32, 2, 0};
  info.daGroup = {2, 1, 0};
  info.ttlGroup = {32, 0, 0};
  info.counterGroupA = {4, 0, 0};
  info.counterGroupB = {4, 0, 0};
  info.modelName = "VENTRIX/USB";
  info.company1 = "Wendrasil GmbH";
  info.company2 = "Wendrasil GmbH";
  info.cardName = "VENTRIX USB 32";
  info.serialNumber = config.serial;
  info.customerName = "Orbenholt Prueftechnik AG";
  info.infoDate = {"21", "02", "2020"};
  SetExtensionBit(info.hwExtensions, HW_EXT_EXTENDED_MODE);
  SetExtensionBit(info.hwExtensions, 2);
  SetExtensionBit(info.swExtensions, 1);
  FactoryCalibration(info, 4);
  CarriedFields(info, 0x22);
  config.hardware.ttlGroups = 2;
  config.hardware.ventrixFrontEnd = true;
  return config;
}

SimCardConfig KvTr() {
  SimCardConfig config = Controller("KVT-0905-0842", false, {5, 6, 6}, 17, 0x40003);
  config.fpga = {17, 0x060509, {}};
  CardInfoFields& info = config.info;
  info.revisions = {Revision(1, 2, "09", "05", "2009"), Revision(1, 0, "09", "05", "2009"), Revision(0, 0, "", "", "")};
  info.adGroup = {8, 1, 0};
  info.daGroup = {2, 3, 0};
  info.ttlGroup = {16, 0, 0};
  info.counterGroupA = {6, 0, 0};
  info.counterGroupB = {0, 0, 0};
  info.modelName = "KV_TR-8/16B/HS";
  info.company1 = "Wendrasil GmbH";
  info.company2 = "Wendrasil GmbH";
  info.cardName = "KV_TR 8 Kanal";
  info.serialNumber = config.serial;
  info.customerName = "Institut fuer Werkstoffpruefung";
  info.infoDate = {"28", "05", "98"};  // read as 1998
  FactoryCalibration(info, 7);
  CarriedFields(info, 0x33);
  config.hardware.ttlGroups = 1;
  return config;
}

SimCardConfig ZeInkr() {
  SimCardConfig config = Controller("ZEI-1811-0015", true, {5, 6, 7}, 18, 0x40004);
  config.fpga = {60, 0x021118, {}};
  CardInfoFields& info = config.info;
  info.revisions = {Revision(1, 1, "18", "11", "2018"), Revision(0, 0, "", "", ""), Revision(0, 0, "", "", "")};
  info.adGroup = {0, 0, 0};
  info.daGroup = {0, 0, 0};
  info.ttlGroup = {8, 0, 0};
  info.counterGroupA = {6, 0, 0};
  info.counterGroupB = {6, 0, 0};
  info.modelName = "ZE/Inkr6/USB";
  info.company1 = "Wendrasil GmbH";
  info.company2 = "Wendrasil GmbH";
  info.cardName = "Inkrementalzaehler 6";
  info.serialNumber = config.serial;
  info.customerName = "Lenvik Antriebe GmbH";
  info.infoDate = {"30", "11", "2018"};
  SetExtensionBit(info.hwExtensions, HW_EXT_MORE_COUNTERS);
  FactoryCalibration(info, 9);
  CarriedFields(info, 0x44);
  config.hardware.ttlGroups = 1;
  config.hardware.encoderCounters = 0x3F;  // six encoder inputs
  return config;
}

// The first string is the lookup key and must be unique, since the search stops at the first
// match. Both nimbo cards have the same model name, so the key tells them apart.
std::vector<CardPreset> MakePresets() {
  return {
      {"nimbo/USB", Nimbo("NBU-1703-0031", "Wendrasil Service")},
      {"nimbo/USB Halvorsk", Nimbo("NBU-1703-0058", "Halvorsk GmbH Messtechnik")},
      {"VENTRIX/USB", Ventrix()},
      {"KV_TR-8/16B/HS", KvTr()},
      {"ZE/Inkr6/USB", ZeInkr()},
  };
}

}  // namespace

// The table is built on first use and never changed afterwards, so pointers and references into it
// stay valid until the program's static objects are destroyed.
const std::vector<CardPreset>& CardPresets() {
  static const std::vector<CardPreset> presets = MakePresets();
  return presets;
}

// Compares the whole name, including upper and lower case.
const CardPreset* FindCardPreset(std::string_view name) {
  for (const CardPreset& preset : CardPresets()) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

// The order decides the card numbers, and each name must match a key in MakePresets exactly.
std::vector<std::string> DefaultCardSet() { return {"nimbo/USB", "VENTRIX/USB", "KV_TR-8/16B/HS"}; }

void PlugDefaultCards(SimBus& bus) {
  for (const std::string& name : DefaultCardSet()) {
    // A name without a preset is passed over and the remaining cards are still plugged.
    if (const CardPreset* preset = FindCardPreset(name)) bus.Plug(preset->config);
  }
}

}  // namespace simcard
