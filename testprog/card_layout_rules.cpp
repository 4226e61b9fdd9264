/*
 * Turns what is read from a card into texts, choices and permissions for the window. The functions
 * depend on their arguments alone and keep no state, so they can be called in any order. Model
 * names are compared whole, and a group kind that is not known gives no value or an empty text,
 * which leaves the decision to the caller.
 */
#include "testprog/card_layout_rules.h"

#include <algorithm>
#include <cstdio>

namespace testprog {

namespace {

// The two leading blanks make this text as long as the bipolar one.
const char* const UNIPOLAR_RANGE = "  0,00..+10,00 V";
const char* const BIPOLAR_RANGE = "-10,00..+10,00 V";

// The match is exact and case-sensitive: "nimboPCI/HS" does not cover "nimboPCI/HS_1", so each
// variant must be listed.
bool OneOf(const std::string& Text, std::initializer_list<const char*> Names) {
  return std::any_of(Names.begin(), Names.end(), [&](const char* name) { return Text == name; });
}

}  // namespace

std::string HardwareRevisionText(uint8_t Byte0, uint8_t Byte1) {
  // The smaller byte comes first, so 3 and 1 read "1.3" in either order.
  return "HW Rev.: " + std::to_string(std::min(Byte0, Byte1)) + "." + std::to_string(std::max(Byte0, Byte1));
}

// Here the order matters: bytes 2 and 1 give 2 + 16 = 18, but 1 and 2 give 33.
int32_t HardwareId(uint8_t Byte0, uint8_t Byte1) { return Byte0 | (Byte1 << 4); }

bool CalibrationAllowed(int32_t Id) { return Id == 18 || Id == 19; }

std::string FirmwareText(uint8_t B0, uint8_t B1, uint8_t B2) {
  return "Firmware: " + std::to_string(B0) + "." + std::to_string(B1) + "." + std::to_string(B2);
}

std::string AlteraText(int32_t FpgaVersion) {
  // Eight digits and the terminating zero.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<uint32_t>(FpgaVersion));
  return std::string("Altera: ") + digits;
}

std::string KernelText(const std::string& DriverVersion) { return "Kernel: " + DriverVersion; }

std::string ExtensionMaskText(const std::array<uint8_t, 10>& Extensions) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", cardlib::ExtensionMask(Extensions));
  return digits;
}

bool EncoderOptionsUsable(const std::string& ModelName, int32_t Count, uint32_t HWExtensionMask) {
  // These models need at least four counters; the D/A models below need the extension bit instead,
  // whatever their count.
  if (OneOf(ModelName, {"nimbo/USB", "nimboPCI/HS", "nimboPCI/HS_1", "nimboPCI/16/20", "nimboPCI/16/20/B",
                        "nimboPCI/HS/16/20"}) &&
      Count > 3) {
    return true;
  }
  if (OneOf(ModelName, {"nimboPCI/DA", "nimboPCI/ODA"}) && (HWExtensionMask & HW_EXT_INCREMENTAL_COUNTER) != 0) {
    return true;
  }
  return IsEncoderModel(ModelName);
}

bool IsVentrixModel(const std::string& ModelName) { return OneOf(ModelName, {"VENTRIX/PCI", "VENTRIX/USB"}); }

bool IsEncoderModel(const std::string& ModelName) {
  return OneOf(ModelName,
               {"ZE/Inkr/4", "ZE/Inkr/4/S", "ZE/Inkr/4/HS", "ZE/Inkr/6/HS", "ZE/Inkr/8/HS", "ZE/Inkr4/USB", "ZE/Inkr6/USB"});
}

bool HasTwoTTLGroups(const std::string& ModelName) { return IsVentrixModel(ModelName); }

int32_t CounterCount(const cardlib::TCardInfo& Info) {
  // The larger group counts, not the sum: 4 and 6 give 6.
  return std::max(Info.CounterGroupA.Count, Info.CounterGroupB.Count);
}

// Gain 2 with range 0 gives a factor of 1/4 / 2 = 0.125 and an offset of 10.
TChannelScale ChannelScale(int32_t Gain, int32_t Range) {
  TChannelScale scale;
  switch (Gain) {
    case 1: scale.Factor = 1.0 / 2; break;
    case 2: scale.Factor = 1.0 / 4; break;
    case 3: scale.Factor = 1.0 / 8; break;
    default: break;
  }
  if (Range == 0) {
    scale.Offset = 10.0;
    // Must follow the switch, which assigns the factor and would overwrite the halving.
    scale.Factor /= 2;
  }
  return scale;
}

std::optional<std::array<std::string, 4>> PotiLabels(uint8_t ADKind, bool OrderA) {
  switch (ADKind) {
    case AD_KIND_12_BIT:
      // The order flag changes the labels of the 12-bit and 16-bit kinds only.
      if (OrderA) return std::array<std::string, 4>{"Bi-Offset", "Bi-Gain", "Uni-Offset", "Uni-Gain"};
      return std::array<std::string, 4>{"Bi-Gain", "Bi-Offset", "Uni-Offset", "Uni-Gain"};
    case AD_KIND_16_BIT:
      if (OrderA) return std::array<std::string, 4>{"n/a", "Bi-Offset", "Uni-Offset", "Bi-Gain"};
      return std::array<std::string, 4>{"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"};
    case AD_KIND_24_BIT:
      return std::array<std::string, 4>{"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"};
    default:
      return std::nullopt;
  }
}

std::string DefaultSampleRateText(uint8_t ADKind) {
  switch (ADKind) {
    case AD_KIND_12_BIT:
    case AD_KIND_16_BIT: return "1000";
    case AD_KIND_24_BIT: return "48000";
    default: return "";
  }
}

std::optional<TDARanges> DARanges(uint8_t DAKind, uint8_t RevisionByte0, uint8_t RevisionByte1) {
  switch (DAKind) {
    case DA_KIND_12_BIT:
      // The number is the index of the item to preselect, which is the bipolar range for each
      // kind.
      return TDARanges{{UNIPOLAR_RANGE, BIPOLAR_RANGE}, 1};
    case DA_KIND_16_BIT: {
      TDARanges ranges{{UNIPOLAR_RANGE, BIPOLAR_RANGE}, 1};
      // Only byte 0 = 3 with byte 1 = 1 qualifies, not the reverse. The wider ranges go at the
      // end, so index 1 stays valid.
      if (RevisionByte0 == 3 && RevisionByte1 == 1) {
        ranges.Items.push_back("-10,25..+10,25 V");
        ranges.Items.push_back("-10,50..+10,50 V");
      }
      return ranges;
    }
    case DA_KIND_ONE_RANGE:
      return TDARanges{{BIPOLAR_RANGE}, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace testprog
