// The window rules that need no widget: identity texts, hardware id,
// encoder, two-group TTL, channel scaling, potentiometer labels, D/A ranges,
// and the start-up's argument, folder, program file and list entry rules, and
// the simulated-card setting.

#include <gtest/gtest.h>

#include <sstream>

#include "simcard/card_presets.h"
#include "simcard/sim_bus.h"
#include "testprog/card_layout_rules.h"
#include "testprog/simulated_cards.h"
#include "testprog/startup_rules.h"

namespace testprog_test {
namespace {

using namespace testprog;

TEST(CardLayoutRules, RevisionTextAndHardwareIdUseTheByteOrderDifferently) {
  struct Case {
    uint8_t byte0, byte1;
    const char* text;
    bool calibration;
  };
  // The text puts the smaller byte first, so 2,1 and 1,2 both read 1.2. The hardware id keeps the
  // order: calibration is allowed for 2,1 but not for 1,2.
  const Case cases[] = {{2, 1, "HW Rev.: 1.2", true},  {1, 2, "HW Rev.: 1.2", false}, {3, 1, "HW Rev.: 1.3", true},
                        {1, 3, "HW Rev.: 1.3", false}, {1, 1, "HW Rev.: 1.1", false}, {12, 0, "HW Rev.: 0.12", false},
                        {18, 0, "HW Rev.: 0.18", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HardwareRevisionText(c.byte0, c.byte1), c.text);
    EXPECT_EQ(CalibrationAllowed(HardwareId(c.byte0, c.byte1)), c.calibration);
  }
}

TEST(CardLayoutRules, IdentityTexts) {
  // The first four bytes are read lowest first, giving 80 00 20 01 in print order; the fifth byte,
  // FF, must not show.
  EXPECT_EQ(ExtensionMaskText({0x01, 0x20, 0x00, 0x80, 0xFF}), "80002001");
  EXPECT_EQ(FirmwareText(5, 10, 255), "Firmware: 5.10.255");
  EXPECT_EQ(AlteraText(0x55000000), "Altera: 55000000");
  EXPECT_EQ(AlteraText(-1), "Altera: FFFFFFFF");
}

TEST(CardLayoutRules, EncoderOptionsByModelCountAndExtension) {
  struct Case {
    const char* model;
    int32_t count;
    uint32_t mask;
    bool usable;
  };
  // Counts 3 and 4 mark the limit for nimboPCI/HS, while nimboPCI/DA stays unusable even at 8.
  // With mask bit 13 set, nimboPCI/ODA is usable at count 0, but nimbo/USB at 3 is not.
  // ZE/Inkr6/USB needs no count, yet its name must match exactly: a trailing blank or lower case
  // fails even at 6.
  const Case cases[] = {
      {"nimboPCI/HS", 3, 0, false},        {"nimboPCI/HS", 4, 0, true},          {"nimbo/USB", 5, 0, true},
      {"nimboPCI/DA", 8, 0, false},        {"nimboPCI/ODA", 0, 1u << 13, true},  {"nimbo/USB", 3, 1u << 13, false},
      {"ZE/Inkr6/USB", 0, 0, true},        {"ZE/Inkr6/USB ", 6, 0, false},       {"ze/inkr6/usb", 6, 0, false},
      {"ZE/Inkr/8/HS", 0, 0, true},        {"Uninstalled Device", 16, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.count));
    EXPECT_EQ(EncoderOptionsUsable(c.model, c.count, c.mask), c.usable);
  }
  EXPECT_TRUE(HasTwoTTLGroups("VENTRIX/PCI"));
  EXPECT_FALSE(HasTwoTTLGroups("VENTRIX/usb"));
}

TEST(CardLayoutRules, ChannelScaleByGainAndRange) {
  struct Case {
    int32_t gain, range;
    double factor, offset;
  };
  // Each gain step from 0 to 3 halves the factor; range 0 halves it once more and sets the offset
  // to 10. Gain 3 with range 0 thus gives 0.125 / 2 = 0.0625. Gains outside 0 to 3, here 7 and -1,
  // count as gain 0.
  const Case cases[] = {{0, 1, 1.0, 0.0},  {1, 1, 0.5, 0.0},   {2, 1, 0.25, 0.0}, {3, 1, 0.125, 0.0},
                        {0, 0, 0.5, 10.0}, {3, 0, 0.0625, 10.0}, {7, 1, 1.0, 0.0},  {-1, 0, 0.5, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + "/" + std::to_string(c.range));
    const TChannelScale scale = ChannelScale(c.gain, c.range);
    // Exact comparison works because the factors are powers of two, which a double holds without
    // rounding.
    EXPECT_EQ(scale.Factor, c.factor);
    EXPECT_EQ(scale.Offset, c.offset);
  }
}

TEST(CardLayoutRules, PotiLabelsAndDARangesByKind) {
  EXPECT_EQ(PotiLabels(1, true)->at(0), "Bi-Offset");
  EXPECT_EQ(PotiLabels(2, true)->at(3), "Bi-Gain");
  EXPECT_EQ(*PotiLabels(3, true), *PotiLabels(3, false));
  // Kinds without labels return an empty optional, so callers have to test it before reading.
  EXPECT_FALSE(PotiLabels(0, false));
  EXPECT_FALSE(PotiLabels(4, false));

  // For kind 2 the order of the last two arguments matters: 3,1 offers four ranges and 1,3 only
  // two. Kind 1 stays at two even with 3,1.
  EXPECT_EQ(DARanges(2, 3, 1)->Items.size(), 4u);
  EXPECT_EQ(DARanges(2, 1, 3)->Items.size(), 2u);
  EXPECT_EQ(DARanges(1, 3, 1)->Items.size(), 2u);
  EXPECT_EQ(DARanges(1, 0, 0)->Items[0], "  0,00..+10,00 V");
  EXPECT_EQ(DARanges(3, 0, 0)->Items, std::vector<std::string>{"-10,00..+10,00 V"});
  EXPECT_EQ(DARanges(3, 0, 0)->Selected, 0);
  EXPECT_FALSE(DARanges(0, 3, 1));
}

TEST(StartupRules, ResetOnlyAsTheFirstOrSecondArgumentExactly) {
  struct Case {
    std::vector<std::string> arguments;
    bool reset;
  };
  // The match is exact, so lower case, a trailing blank or a slash does not count, nor does the
  // right text in third place.
  const Case cases[] = {{{}, false},           {{"-RESET"}, true},         {{"x", "-RESET"}, true},
                        {{"-RESET", "x"}, true}, {{"x", "y", "-RESET"}, false}, {{"-reset"}, false},
                        {{"-RESET "}, false},  {{"/RESET"}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ResetRequested(c.arguments), c.reset) << ::testing::PrintToString(c.arguments);
  }
}

TEST(StartupRules, ProgramFolderCutsAtLeastOneCharacter) {
  EXPECT_EQ(ProgramFolder("/opt/tessivarion/bin/TestRQ4"), "/opt/tessivarion/bin/");
  // The last character is dropped before the search for a slash, so a path that already ends in
  // one loses its last folder.
  EXPECT_EQ(ProgramFolder("/opt/bin/"), "/opt/");
  EXPECT_EQ(ProgramFolder("TestRQ4"), "");
  EXPECT_EQ(ProgramFolder(""), "");
}

TEST(StartupRules, ProgramFileAndListEntryByModel) {
  struct Case {
    const char* model;
    bool hostFlag;
    const char* file;
  };
  // Only the exact nimbo/USB gets its own file; nimbo/usb and an empty name fall back to
  // RQ4KRNL.WPCI. The VENTRIX models have no host flag set for them, as their kernel raises it
  // itself.
  const Case cases[] = {{"VENTRIX/PCI", false, "RQ4VENTRIX.WPCI"}, {"VENTRIX/USB", false, "RQ4VENTRIX.WPCI"},
                        {"nimbo/USB", true, "RQ4USB.WPCI"},        {"nimbo/usb", true, "RQ4KRNL.WPCI"},
                        {"", true, "RQ4KRNL.WPCI"},                {"KV_TR-8/16B/HS", true, "RQ4KRNL.WPCI"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(FirmwareFor(c.model).SetsHostFlag, c.hostFlag);
    EXPECT_EQ(FirmwareFor(c.model).FileName, c.file);
  }

  cardlib::TCardInfo info;
  info.ModelName = "nimbo/USB";
  info.CustomerName = "Halvorsk GmbH Messtechnik";
  // The other name appears only with the flag on and the full customer text; switching the flag
  // off or shortening the text leaves the model name.
  EXPECT_EQ(ListEntryFor(info, true), "TARVEX/USB");
  EXPECT_EQ(ListEntryFor(info, false), "nimbo/USB");
  info.CustomerName = "Halvorsk GmbH";
  EXPECT_EQ(ListEntryFor(info, true), "nimbo/USB");
  EXPECT_EQ(LoadPanelCaption(3, "Z\xE4hler"), "Lade Karte 3 (Zähler)");
}

TEST(SimulatedCardSetting, NamesInPluggingOrder) {
  // A null setting means the default cards, whereas an empty one means no cards at all.
  EXPECT_EQ(CardSetFromSetting(nullptr), simcard::DefaultCardSet());
  EXPECT_TRUE(CardSetFromSetting("").empty());
  // Blanks around a name are trimmed and empty pieces between commas dropped, but the blank inside
  // a name stays.
  EXPECT_EQ(CardSetFromSetting(" ZE/Inkr6/USB , nimbo/USB Halvorsk,,"),
            (std::vector<std::string>{"ZE/Inkr6/USB", "nimbo/USB Halvorsk"}));
}

TEST(SimulatedCardSetting, AnUnknownNameIsReportedInOneLineAndSkipped) {
  simcard::SimBus bus;
  std::ostringstream errors;
  // The unknown name stands in the middle, so a result of 2 shows that plugging goes on after it.
  EXPECT_EQ(PlugCardSet(bus, {"VENTRIX/USB", "VENTRIX/USB2", "KV_TR-8/16B/HS"}, errors), 2u);
  EXPECT_EQ(bus.CardCount(), 2u);
  const std::string report = errors.str();
  EXPECT_NE(report.find("\"VENTRIX/USB2\""), std::string::npos) << report;
  // The first line break must be the last character, which means exactly one line. An empty report
  // would also pass here, since both sides would wrap to the same value; the check for the name
  // rules that out.
  EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
}

}  // namespace
}  // namespace testprog_test
