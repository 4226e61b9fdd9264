#pragma once
// What a card's record means for the main window's layout, without a widget:
// the identity texts, the hardware id that allows calibration, the encoder and
// two-group TTL rules, the channel scaling, the potentiometer labels and the
// D/A voltage ranges.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/card_info.h"

namespace testprog {

// What the window has room for.
inline constexpr int32_t AD_VALUE_BOXES = 32;
inline constexpr int32_t DA_TRACK_BARS = 8;
inline constexpr int32_t COUNTER_BOXES = 5;
inline constexpr int32_t TTL_BITS = 32;
// Only the boxes of ports PA and PB are ever enabled.
inline constexpr int32_t TTL_USABLE_BITS = 16;
// Per-card tables of the window: card slots and A/D channels of each.
inline constexpr int32_t CARD_SLOTS = 16;
// A card index that has a slot in the window's per-card tables.
inline bool IsCardSlot(int32_t Card) { return Card >= 0 && Card < CARD_SLOTS; }
inline constexpr int32_t CHANNELS_PER_CARD = 64;

// Resolution kinds of the record's A/D and D/A groups.
inline constexpr uint8_t AD_KIND_12_BIT = 1;
inline constexpr uint8_t AD_KIND_16_BIT = 2;
inline constexpr uint8_t AD_KIND_24_BIT = 3;
inline constexpr uint8_t DA_KIND_12_BIT = 1;
inline constexpr uint8_t DA_KIND_16_BIT = 2;
inline constexpr uint8_t DA_KIND_ONE_RANGE = 3;

// The hardware revision bytes: byte 0 and byte 1 of the first revision entry.
inline uint8_t RevisionByte0(const cardlib::TCardInfo& Info) { return Info.Revisions[0].Revision[0]; }
inline uint8_t RevisionByte1(const cardlib::TCardInfo& Info) { return Info.Revisions[0].Revision[1]; }

// "HW Rev.: " and the smaller, then the larger of the two bytes.
std::string HardwareRevisionText(uint8_t Byte0, uint8_t Byte1);
// Byte 0 or (byte 1 shifted left by 4).
int32_t HardwareId(uint8_t Byte0, uint8_t Byte1);
// The hardware ids (revisions 1.2 and 1.3, bytes 2,1 and 3,1) whose calibration may be changed.
bool CalibrationAllowed(int32_t Id);

std::string FirmwareText(uint8_t B0, uint8_t B1, uint8_t B2);   // "Firmware: 5.7.1"
std::string AlteraText(int32_t FpgaVersion);                     // "Altera: 00080521"
std::string KernelText(const std::string& DriverVersion);        // "Kernel: 6.2.19"
// The 32-bit mask of bytes 0..3 as eight upper-case digits, byte 3 first.
std::string ExtensionMaskText(const std::array<uint8_t, 10>& Extensions);

// Hardware extension bit 13, "Incremental Counter".
inline constexpr uint32_t HW_EXT_INCREMENTAL_COUNTER = 1u << 13;
// Whether the encoder options apply to a card of this model with Count counters
// (before any limit) and this hardware extension mask.
bool EncoderOptionsUsable(const std::string& ModelName, int32_t Count, uint32_t HWExtensionMask);
// "VENTRIX/PCI" and "VENTRIX/USB".
bool IsVentrixModel(const std::string& ModelName);
// The incremental-encoder models ("ZE/Inkr/4" ... "ZE/Inkr6/USB").
bool IsEncoderModel(const std::string& ModelName);
// The models whose 32 TTL bits work as two 16-bit groups.
bool HasTwoTTLGroups(const std::string& ModelName);
// The larger of the two counter groups' counts.
int32_t CounterCount(const cardlib::TCardInfo& Info);

// Display factor and offset of an A/D channel with this gain and range
// (range 0 unipolar, 1 bipolar).
struct TChannelScale {
  double Factor = 1.0;
  double Offset = 0.0;
};
TChannelScale ChannelScale(int32_t Gain, int32_t Range);

// The labels of potentiometers 0..3 for an A/D resolution kind; nullopt for a
// kind that keeps the labels as they are. OrderA picks the first of the two
// orders of the 12- and 16-bit kinds.
std::optional<std::array<std::string, 4>> PotiLabels(uint8_t ADKind, bool OrderA);
// The sample rate the rate box gets for an A/D resolution kind ("" for none).
std::string DefaultSampleRateText(uint8_t ADKind);

// The D/A voltage ranges of a card and the one selected; nullopt for a kind
// that keeps the range list as it is.
struct TDARanges {
  std::vector<std::string> Items;
  int Selected = 0;
};
std::optional<TDARanges> DARanges(uint8_t DAKind, uint8_t RevisionByte0, uint8_t RevisionByte1);

}  // namespace testprog
