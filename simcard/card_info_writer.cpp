/*
 * Lays the card's information out as the fixed byte block kept in its flash, and reads single
 * numbers and extension bits back from that layout. WriteCardInfo sends each field through a
 * BlockWriter to an absolute offset, with multi-byte numbers high byte first. The loaders and bit
 * tests mirror those writers, so a change to one side needs the same change on the other.
 */
#include "simcard/card_info_writer.h"

#include <algorithm>

namespace simcard {

namespace {

using namespace card_info;

class BlockWriter {
 public:
  // Bytes that no field covers keep the ERASED value.
  BlockWriter() { block_.fill(ERASED); }

  // Offsets must lie inside the block, and longer writes must also end inside it; the writers do
  // no checking.
  void Byte(size_t offset, uint8_t value) { block_[offset] = value; }
  template <size_t N>
  void Bytes(size_t offset, const std::array<uint8_t, N>& bytes) {
    std::copy(bytes.begin(), bytes.end(), block_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  void Be16(size_t offset, uint16_t value) {
    block_[offset] = static_cast<uint8_t>(value >> 8);
    block_[offset + 1] = static_cast<uint8_t>(value);
  }
  // Bits above 23 are dropped: 0x01020304 is stored as 02 03 04.
  void Be24(size_t offset, uint32_t value) {
    block_[offset] = static_cast<uint8_t>(value >> 16);
    block_[offset + 1] = static_cast<uint8_t>(value >> 8);
    block_[offset + 2] = static_cast<uint8_t>(value);
  }
  // The text's bytes, cut to the field, the rest NUL.
  void Text(size_t offset, size_t length, const std::string& text) {
    // A text that fills its field gets no closing NUL, so a reader must stop at the field's
    // length: "ABC" in two bytes leaves "AB".
    for (size_t i = 0; i < length; ++i) {
      block_[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    }
  }
  // Takes eight bytes, day, month, then year; a short part is padded with NUL, not with a leading
  // zero.
  void Date(size_t offset, const DateTextFields& date) {
    Text(offset, 2, date.day);
    Text(offset + 2, 2, date.month);
    Text(offset + 4, 4, date.year);
  }
  void Group(size_t offset, const ChannelGroupFields& group) {
    Byte(offset, group.count);
    Byte(offset + 1, group.kind);
    Be16(offset + 2, group.param);
  }

  const CardInfoBlock& Block() const { return block_; }

 private:
  CardInfoBlock block_{};
};

}  // namespace

void SetExtensionBit(std::array<uint8_t, 10>& extensions, unsigned bit, bool on) {
  // Only the first four of the ten bytes hold numbered bits, lowest bit first: bit 10 is mask 0x04
  // in byte 1. Higher numbers change nothing here and read as false in ExtensionBit.
  if (bit >= 32) return;
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  uint8_t& byte = extensions[bit / 8];
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool ExtensionBit(const std::array<uint8_t, 10>& extensions, unsigned bit) {
  return bit < 32 && (extensions[bit / 8] & (1u << (bit % 8))) != 0;
}

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t LoadBe24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Uses the same bit order as SetExtensionBit, but on the finished block, where WriteCardInfo
// copies the hardware extensions to HW_EXTENSIONS.
bool BlockHwExtensionBit(const CardInfoBlock& block, unsigned bit) {
  return bit < 32 && (block[HW_EXTENSIONS + bit / 8] & (1u << (bit % 8))) != 0;
}

CardInfoBlock WriteCardInfo(const CardInfoFields& fields) {
  BlockWriter w;
  for (size_t g = 0; g < fields.revisions.size(); ++g) {
    const RevisionFields& rev = fields.revisions[g];
    const size_t base = REVISION_GROUPS + g * REVISION_GROUP_SIZE;
    w.Bytes(base, rev.item1);
    w.Bytes(base + 2, rev.item2);
    w.Bytes(base + 4, rev.revision);
    w.Date(base + 6, rev.date);
  }
  for (size_t g = 0; g < fields.params.size(); ++g) {
    const ParamFields& param = fields.params[g];
    // Offsets within a group are fixed: text at 0 and 7, single bytes at 6 and 11, then three
    // bytes per value, so value 2 starts at 18.
    const size_t base = PARAM_GROUPS + g * PARAM_GROUP_SIZE;
    w.Text(base, 6, param.text1);
    w.Byte(base + 6, param.byte1);
    w.Text(base + 7, 4, param.text2);
    w.Byte(base + 11, param.byte2);
    for (size_t i = 0; i < param.values.size(); ++i) w.Be24(base + 12 + 3 * i, param.values[i]);
  }
  w.Byte(INFO_BYTE, fields.infoByte);
  w.Be16(INFO_WORD, fields.infoWord);
  w.Be24(INFO_VALUE, fields.infoValue);
  w.Group(AD_GROUP, fields.adGroup);
  w.Group(DA_GROUP, fields.daGroup);
  w.Group(TTL_GROUP, fields.ttlGroup);
  w.Group(COUNTER_GROUP_A, fields.counterGroupA);
  w.Group(COUNTER_GROUP_B, fields.counterGroupB);
  w.Group(EXTRA_GROUP, fields.extraGroup);
  w.Text(MODEL_NAME, MODEL_NAME_LENGTH, fields.modelName);
  w.Text(COMPANY1, COMPANY_LENGTH, fields.company1);
  w.Text(COMPANY2, COMPANY_LENGTH, fields.company2);
  w.Text(CARD_NAME, CARD_NAME_LENGTH, fields.cardName);
  w.Text(SERIAL_NUMBER, SERIAL_NUMBER_LENGTH, fields.serialNumber);
  w.Text(CUSTOMER_NAME, CUSTOMER_NAME_LENGTH, fields.customerName);
  w.Text(INFO_TEXT, INFO_TEXT_LENGTH, fields.infoText);
  w.Date(INFO_DAY, fields.infoDate);
  w.Bytes(SW_EXTENSIONS, fields.swExtensions);
  w.Bytes(HW_EXTENSIONS, fields.hwExtensions);
  w.Bytes(RAW_DATA1, fields.rawData1);
  w.Bytes(RAW_DATA2, fields.rawData2);
  w.Bytes(RAW_DATA3, fields.rawData3);
  for (size_t d = 0; d < 4; ++d) {
    // One byte per trim, four per row: d = 2, t = 1 lands at offset 9.
    for (size_t t = 0; t < 4; ++t) w.Byte(DA_TRIMS + 4 * d + t, fields.daTrims[d][t]);
  }
  for (size_t u = 0; u < 4; ++u) {
    // Two bytes per potentiometer, eight per unit: u = 1, k = 3 lands at offset 14.
    for (size_t k = 0; k < 4; ++k) w.Be16(AD_POTIS + 8 * u + 2 * k, fields.adPotis[u][k]);
  }
  // Entries take three bytes each despite the name, so entry 5 starts at offset 15.
  for (size_t i = 0; i < fields.values16.size(); ++i) w.Be24(VALUES16 + 3 * i, fields.values16[i]);
  w.Bytes(RAW_DATA4, fields.rawData4);
  for (size_t i = 0; i < fields.lookupTable.size(); ++i) w.Be24(LOOKUP_TABLE + 3 * i, fields.lookupTable[i]);
  // Block() refers into the local writer; returning by value copies the block before the writer
  // goes away.
  return w.Block();
}

}  // namespace simcard
