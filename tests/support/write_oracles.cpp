/*
 * Sets the result a write reported against what the simulated card holds afterwards, and returns
 * the first contradiction as text, or an empty text.
 */
#include "support/write_oracles.h"

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/library_state.h"
#include "support/card_records.h"

namespace testsupport {

// Only a result of 1 demands the new value. After a failure the old and the new value both pass,
// but the result must be one of the two failure codes.
std::string JudgeRegisterWrite(const simcard::SimCard& card, int32_t reg, int32_t before, int32_t after,
                               int32_t result) {
  const auto held = static_cast<int32_t>(card.FpgaUnit().Read(static_cast<uint32_t>(reg)));
  if (result == 1) return held == after ? std::string() : "written but not in the FPGA";
  if (held != before && held != after) return "the register holds " + std::to_string(held);
  if (result != cardlib::CARD_ERROR && result != -1) return "the result " + std::to_string(result);
  return {};
}

std::string JudgeFlashByteWrite(int32_t card, const simcard::SimCard& sim, uint16_t offset, uint8_t old,
                                uint8_t wanted, int32_t result) {
  const uint8_t stored = sim.FlashUnit().ReadByte(offset);
  if (stored != old && stored != wanted) return "a byte that is neither old nor new";
  if (result == 0 && stored != wanted) return "a write reported that the flash does not hold";
  // With old 5 and wanted 9, a result of -1 and a stored 9 is wrong while the card is open, and
  // accepted once it is not.
  if (result == -1 && stored != old && cardlib::IsCardOpen(card)) return "a stored byte reported as failed";
  if (result != 0 && result != -1) return "the result " + std::to_string(result);
  const cardlib::TLibraryState& library = cardlib::Library();
  const auto c = static_cast<size_t>(card);
  // Without a cached record there is nothing that could disagree with the flash.
  if (library.CardInfoCached[c] && library.CardInfoCache[c] != RecordInFlash(sim)) {
    return "the kept record is not the one the flash holds";
  }
  return {};
}

}  // namespace testsupport
