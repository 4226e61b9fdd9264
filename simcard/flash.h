#pragma once
// The card's flash as far as the host reaches it: the card information block,
// 7174 bytes that the processor serves from address 0xD01000 on and changes one
// byte at a time. Flash outside the block reads as erased.

#include <cstdint>

#include "simcard/card_info_writer.h"

namespace simcard {

inline constexpr uint32_t CARD_INFO_ADDRESS = 0xD01000;
inline constexpr uint8_t FLASH_ERASED = 0xFF;

class Flash {
 public:
  explicit Flash(const CardInfoBlock& block);

  // The byte at `offset` from the start of the block; 0xFF beyond it.
  uint8_t ReadByte(uint32_t offset) const;
  // False (and nothing changes) for an offset beyond the block.
  bool WriteByte(uint32_t offset, uint8_t value);

  const CardInfoBlock& Block() const { return block_; }
  void Replace(const CardInfoBlock& block);

  // Fields of the block that the kernel acts on.
  bool HwExtensionBit(unsigned bit) const { return BlockHwExtensionBit(block_, bit); }
  bool ExtendedMode() const { return HwExtensionBit(card_info::HW_EXT_EXTENDED_MODE); }
  uint8_t GroupCount(size_t groupOffset) const { return block_[groupOffset]; }
  uint8_t GroupKind(size_t groupOffset) const { return block_[groupOffset + 1]; }

  // Counts the changes, so that a change can be saved.
  uint64_t Revision() const { return revision_; }

 private:
  CardInfoBlock block_;
  uint64_t revision_ = 0;
};

}  // namespace simcard
