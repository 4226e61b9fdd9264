/*
 * Reads and writes single FPGA registers over the locked request path and builds the A/D and D/A
 * mode switches on top of that. Each switch reads the card type and the mode register, changes one
 * bit chosen by the type, and writes the whole word back, so the other settings survive. A failed
 * read ends a switch before anything is written. The remaining functions reorder a version number,
 * handle the host flag and look up two registry settings.
 */
#include "cardlib/fpga_registers.h"

#include <cstdio>
#include <string>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_info.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/flash_access.h"
#include "cardlib/level1.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/request_codes.h"
#include "platform/registry.h"

namespace cardlib {

namespace {

const char* const USB_SETTINGS_KEY = "SOFTWARE\\WENDRASIL\\RQ4USB";
const char* const PCI_SETTINGS_KEY = "Software\\Wendrasil\\RQ4PCI";

constexpr uint32_t PROCESSOR_WORD_MASK = 0xFFFFFF;

// Cards of this type have their own set of mode bits, so the setters ask here before they pick a
// bit. Bits outside the mask do not affect the answer.
bool IsType42(int32_t CardType) { return (CardType & FPGA_CARD_TYPE_MASK) == CARD_TYPE_42; }

// Card type and register 2, or false when either read failed.
bool ReadTypeAndMode(int32_t Card, int32_t& CardType, uint32_t& Mode) {
  CardType = ReadRegister(Card, FPGA_REG_CARD_TYPE);
  const int32_t mode = ReadRegister(Card, FPGA_REG_MODE);
  // On failure Mode stays untouched but CardType may already hold CARD_ERROR, so callers use the
  // two only after true.
  if (CardType == CARD_ERROR || mode == CARD_ERROR) return false;
  Mode = static_cast<uint32_t>(mode);
  return true;
}

uint32_t WithBit(uint32_t Value, uint32_t Bit, bool On) { return On ? (Value | Bit) : (Value & ~Bit); }

}  // namespace

uint32_t FPGAVersionFromRegister(uint32_t Register11) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(Register11));
  const uint32_t first6 = static_cast<uint32_t>(std::stoul(std::string(text, 6), nullptr, 16));
  // Swaps the outer two bytes and keeps the middle one: 0x150324 becomes 0x240315, so that later
  // dates compare as larger numbers.
  return ((first6 & 0xFF) << 16) | (first6 & 0xFF00) | ((first6 >> 16) & 0xFF);
}

int32_t ReadRegister(int32_t Card, int32_t Reg) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  if (LockCard(Card) != 0) return CARD_ERROR;
  // A register that really holds the CARD_ERROR pattern cannot be told from a failed read.
  uint32_t value = static_cast<uint32_t>(CARD_ERROR);
  const uint32_t words[1] = {static_cast<uint32_t>(Reg)};
  int32_t replyCount = 1;
  const bool arrived = SendRequest(Card, HC_READ_REGISTER, words, 1, &value, 1, replyCount);
  UnlockCard(Card);
  return arrived ? static_cast<int32_t>(value) : CARD_ERROR;
}

int32_t WriteRegister(int32_t Card, int32_t Reg, int32_t Value) {
  if (!IsCardOpen(Card)) return -1;
  if (LockCard(Card) != 0) return CARD_ERROR;
  const uint32_t words[1] = {static_cast<uint32_t>(Reg)};
  int32_t replyCount = 0;
  // A status word that never arrived is no "done". A step that fails ends the
  // sequence, so the value cannot land in some other request.
  int32_t status = CARD_ERROR;
  // The register number travels with the request, the value follows as a separate word, and the
  // status word comes last, with 0 for done. The && chain keeps this order.
  const bool done = SendRequest(Card, HC_WRITE_REGISTER, words, 1, nullptr, 0, replyCount) &&
                    SendWord(Card, Value) && ReceiveWord(Card, status) && status == 0;
  UnlockCard(Card);
  return done ? 1 : CARD_ERROR;
}

uint8_t SetADInputMode(int32_t Card, int32_t Differential) {
  int32_t type = 0;
  uint32_t mode = 0;
  if (!ReadTypeAndMode(Card, type, mode)) return 0;
  // Only bit 0 of the argument counts. This setter also drops bits 24-31 of the
  // word read, keeping the 24 bits of a processor word.
  const uint32_t bit = IsType42(type) ? MODE42_DIFFERENTIAL : MODE_DIFFERENTIAL;
  mode = WithBit(mode & PROCESSOR_WORD_MASK, bit, (Differential & 1) != 0);
  return static_cast<uint8_t>(WriteRegister(Card, FPGA_REG_MODE, static_cast<int32_t>(mode)));
}

int32_t SetADResolutionMode(int32_t Card, int32_t Flag) {
  int32_t type = 0;
  uint32_t mode = 0;
  if (!ReadTypeAndMode(Card, type, mode)) return CARD_ERROR;
  // Any nonzero Flag sets the bit, so 2 sets it here, while SetADInputMode would clear its bit for
  // 2.
  mode = WithBit(mode, IsType42(type) ? MODE42_AD_RESOLUTION : MODE_AD_RESOLUTION, Flag != 0);
  WriteRegister(Card, FPGA_REG_MODE, static_cast<int32_t>(mode));
  return 0;
}

int32_t SetDARangeMode(int32_t Card, int32_t Channel, uint8_t Range) {
  // Only the card's D/A kind decides register 2; channel and range are not sent.
  static_cast<void>(Channel);
  static_cast<void>(Range);
  TCardInfo info;
  GetCardInfo(info, Card);
  int32_t type = 0;
  uint32_t mode = 0;
  if (!ReadTypeAndMode(Card, type, mode)) return CARD_ERROR;
  // Kind 1 clears the bit and every other kind sets it. When the card's record cannot be read,
  // GetCardInfo supplies the default record, whose kind then decides.
  mode = WithBit(mode, IsType42(type) ? MODE42_DA_RANGE : MODE_DA_RANGE, info.DAGroup.Kind != 1);
  WriteRegister(Card, FPGA_REG_MODE, static_cast<int32_t>(mode));
  return 0;
}

// The answer comes from the host flag, which InitCardFirmware raises after a successful load and
// StopDSP lowers. A card that is not open answers 1.
int32_t IsDSPRunning(int32_t Card) {
  if (!IsCardOpen(Card)) return 1;
  return GetHostFlags(Card);
}

int32_t StopDSP(int32_t Card) { return ClearHostFlag(Card); }

int32_t GetOverrideFX2Frequency() {
  // A missing setting gives 0, the same as a stored 0.
  return platform::ReadRegistryInteger(USB_SETTINGS_KEY, "OverrideFX2Frequency").value_or(0);
}

int32_t GetUseSWADTeil(int32_t Unused) {
  static_cast<void>(Unused);
  return platform::ReadRegistryInteger(PCI_SETTINGS_KEY, "UseSWADTeil").value_or(0);
}

int32_t GetFX2Version(int32_t Card, uint8_t& B0, uint8_t& B1, uint8_t& B2) {
  return ReadFX2Version(Card, B0, B1, B2);
}

}  // namespace cardlib
