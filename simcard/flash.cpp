/*
 * Holds the card information block in memory and numbers its changes.
 */
#include "simcard/flash.h"

namespace simcard {

Flash::Flash(const CardInfoBlock& block) : block_(block) {}

uint8_t Flash::ReadByte(uint32_t offset) const { return offset < block_.size() ? block_[offset] : FLASH_ERASED; }

bool Flash::WriteByte(uint32_t offset, uint8_t value) {
  if (offset >= block_.size()) return false;
  // Rewriting the same value still succeeds but leaves the revision alone, so it does not look
  // like a change.
  if (block_[offset] != value) {
    block_[offset] = value;
    ++revision_;
  }
  return true;
}

void Flash::Replace(const CardInfoBlock& block) {
  if (block_ == block) return;
  block_ = block;
  ++revision_;
}

}  // namespace simcard
