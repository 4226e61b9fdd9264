// The card presets: each one's block carries its fields at their offsets, and
// between them they cover the models, card types, resolution kinds, extension
// bits and hardware revisions that the library and the test program tell apart.

#include "simcard/card_presets.h"

#include <set>

#include "processor_fixture.h"

namespace simtest {
namespace {

using namespace simcard;

// Checks the presets as plain data first and then on simulated cards. The table test looks each
// row up by name, serializes its info with WriteCardInfo and compares bytes at fixed offsets,
// using Text for zero-padded text fields; the coverage test gathers values over the whole list.
// DefaultCards and PresetCard then plug presets into the fixture's bus and compare what the cards
// hold or serve with the same configurations. A new preset needs a row in PRESETS, or the size
// check fails, and its name in the PresetCard list to be served there.
std::string Text(const CardInfoBlock& b, size_t offset, size_t length) {
  std::string text;
  for (size_t i = 0; i < length && b[offset + i] != 0; ++i) text.push_back(static_cast<char>(b[offset + i]));
  return text;
}

struct Expected {
  const char* preset;
  const char* model;
  uint32_t cardType;
  uint32_t fpgaVersion;
  uint8_t adKind;
  uint8_t daKind;
  uint8_t rev0;
  uint8_t rev1;
  uint32_t hwMask;
  uint32_t ttlGroups;
};

// The first column is the lookup name and the second the model text in the block. They differ for
// "nimbo/USB Halvorsk", a customer's variant that reports the plain model name.
const Expected PRESETS[] = {
    {"nimbo/USB", "nimbo/USB", 42, 0x080521, 3, 2, 3, 1, (1u << 13) | (1u << 15), 1},
    {"nimbo/USB Halvorsk", "nimbo/USB", 42, 0x080521, 3, 2, 3, 1, (1u << 13) | (1u << 15), 1},
    {"VENTRIX/USB", "VENTRIX/USB", 44, 0x150204, 2, 1, 2, 1, (1u << 18) | (1u << 2), 2},
    {"KV_TR-8/16B/HS", "KV_TR-8/16B/HS", 17, 0x060509, 1, 3, 1, 2, 0, 1},
    {"ZE/Inkr6/USB", "ZE/Inkr6/USB", 60, 0x021118, 0, 0, 1, 1, 1u << 13, 1},
};

TEST(CardPresets, EachPresetWritesItsFieldsAtTheirOffsets) {
  ASSERT_EQ(CardPresets().size(), std::size(PRESETS));
  for (const Expected& e : PRESETS) {
    SCOPED_TRACE(e.preset);
    const CardPreset* preset = FindCardPreset(e.preset);
    ASSERT_NE(preset, nullptr);
    const SimCardConfig& config = preset->config;
    const CardInfoBlock b = WriteCardInfo(config.info);
    EXPECT_EQ(Text(b, 132, 32), e.model);
    EXPECT_EQ(Text(b, 164, 32), "Wendrasil GmbH");
    // The block is written from config.info alone, so this ties the serial number in it to the
    // separate one in config.serial.
    EXPECT_EQ(Text(b, 260, 20), config.serial) << "the flash carries the card's serial number";
    EXPECT_FALSE(Text(b, 228, 32).empty()) << "card name";
    EXPECT_FALSE(Text(b, 280, 32).empty()) << "customer name";
    EXPECT_EQ(Text(b, 322, 2).size(), 2u) << "day";
    EXPECT_EQ(b[4], e.rev0);
    EXPECT_EQ(b[5], e.rev1);
    EXPECT_EQ(b[109], e.adKind);
    EXPECT_EQ(b[113], e.daKind);
    EXPECT_EQ(b[108], config.info.adGroup.count);
    EXPECT_EQ(b[112], config.info.daGroup.count);
    EXPECT_EQ(b[116], config.info.ttlGroup.count);
    EXPECT_EQ(b[120], config.info.counterGroupA.count);
    EXPECT_EQ(b[124], config.info.counterGroupB.count);
    // Little-endian: a mask of bits 13 and 15 is 0xA000 and lies in the block as 00 A0 00 00. The
    // top byte is widened to unsigned before its shift, which keeps bit 31 out of a signed int.
    EXPECT_EQ(b[340] | (b[341] << 8) | (b[342] << 16) | (static_cast<uint32_t>(b[343]) << 24), e.hwMask);
    EXPECT_EQ(config.fpga.cardType, e.cardType);
    EXPECT_EQ(config.fpga.version, e.fpgaVersion);
    EXPECT_EQ(config.hardware.ttlGroups, e.ttlGroups);
    // Counts that fit the window and the card: at most 32 A/D, 8 D/A, 32 TTL bits.
    EXPECT_LE(b[108], 32);
    EXPECT_LE(b[112], 8);
    EXPECT_LE(b[116], e.ttlGroups == 1 ? 24 : 32) << "one group carries all bits in one 24-bit word";
  }
}

TEST(CardPresets, CoverTheBranchesTakenByCardTypeKindAndRevision) {
  std::set<uint32_t> types;
  std::set<uint8_t> adKinds;
  std::set<std::string> serials;
  bool stepByStepFirmware = false;
  bool halvorsk = false;
  for (const CardPreset& preset : CardPresets()) {
    types.insert(preset.config.fpga.cardType);
    adKinds.insert(preset.config.info.adGroup.kind);
    serials.insert(preset.config.serial);
    const auto& fw = preset.config.firmware;
    // Packing the three numbers with the first on top lets one comparison order them: 5, 6, 6
    // gives 0x50606 and counts, 5, 6, 7 gives 0x50607 and does not.
    stepByStepFirmware |= ((fw[0] << 16) | (fw[1] << 8) | fw[2]) < 0x50607;
    halvorsk |=
        preset.config.info.modelName == "nimbo/USB" && preset.config.info.customerName == "Halvorsk GmbH Messtechnik";
  }
  EXPECT_TRUE(types.count(42));
  EXPECT_TRUE(types.count(28) || types.count(44) || types.count(60));
  EXPECT_TRUE(types.count(17)) << "a type with the fixed counter layout";
  for (uint8_t kind : {1, 2, 3}) EXPECT_TRUE(adKinds.count(kind)) << int(kind);
  // The set drops duplicates, so equal sizes mean that no two presets share a serial number.
  EXPECT_EQ(serials.size(), CardPresets().size()) << "the state file tells cards apart by serial number";
  EXPECT_TRUE(stepByStepFirmware);
  EXPECT_TRUE(halvorsk);
}

class DefaultCards : public SimBusTest {};

TEST_F(DefaultCards, ShowAtLeastTwoModelsInOrder) {
  PlugDefaultCards(bus_);
  const std::vector<std::string> names = DefaultCardSet();
  ASSERT_EQ(bus_.CardCount(), names.size());
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "nimbo/USB");
  EXPECT_EQ(names[1], "VENTRIX/USB");
  std::set<std::string> models;
  for (size_t i = 0; i < names.size(); ++i) {
    const SimCard& card = bus_.Card(i);
    // Serial numbers differ between presets, so this shows that slot i holds the i-th named
    // preset, even where two presets share a model name.
    EXPECT_EQ(card.Config().serial, FindCardPreset(names[i])->config.serial);
    models.insert(card.Config().info.modelName);
  }
  EXPECT_GE(models.size(), 2u);
}

// A plugged preset card serves its own block and FPGA through the processor.
class PresetCard : public SimBusTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PresetCard, ServesItsBlockAndFpgaRegisters) {
  const CardPreset& preset = Preset(GetParam());
  CardHost host(Plug(preset.config));
  host.Boot();
  const CardInfoBlock block = WriteCardInfo(preset.config.info);
  const std::vector<uint32_t> words = host.ReadFlash(0xD01000 + 100, 200);
  // Each word read carries one flash byte. The block starts at 0xD01000, so the 200 words from 100
  // on are its bytes 100 to 299.
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], block[100 + i]) << i;
  EXPECT_EQ(host.ReadRegister(0), preset.config.fpga.cardType);
  const uint32_t v = preset.config.fpga.version;
  // The register holds the version with its three bytes reversed: 0x080521 reads as 0x210508.
  EXPECT_EQ(host.ReadRegister(11), ((v & 0xFF) << 16) | (v & 0xFF00) | (v >> 16));
}

INSTANTIATE_TEST_SUITE_P(All, PresetCard,
                         ::testing::Values("nimbo/USB", "nimbo/USB Halvorsk", "VENTRIX/USB", "KV_TR-8/16B/HS",
                                           "ZE/Inkr6/USB"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "KV_TR-8/16B/HS" becomes KV_TR_8_16B_HS. Two presets must not become
                           // the same name.
                           for (const char* c = p.param; *c; ++c)
                             name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return name;
                         });

}  // namespace
}  // namespace simtest
