// The writer of the card information block: each field at the offset, width
// and encoding of the stored layout (offsets written out here as numbers).

#include "simcard/flash.h"

#include <gtest/gtest.h>

#include <string>

#include "simcard/card_info_writer.h"

namespace simtest {
namespace {

using namespace simcard;

// Returns the stretch as a string, so that NULs inside it take part in the comparison. Expected
// texts containing NULs need an explicit length, because a bare literal would end at the first
// one. The stretch must lie inside the block; nothing checks it.
std::string Bytes(const CardInfoBlock& block, size_t offset, size_t length) {
  return std::string(block.begin() + static_cast<std::ptrdiff_t>(offset),
                     block.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

TEST(CardInfoWriter, TextsFillTheirFieldsWithNulAndAreCutToThem) {
  CardInfoFields f;
  f.modelName = "AB";
  f.company1 = std::string(32, 'C');  // exactly the field: no NUL
  f.company2 = std::string(40, 'D');  // cut to the field
  f.cardName = "Karte";
  f.serialNumber = "12345678901234567890";
  f.customerName = "Kunde";
  f.infoText = "Info";
  f.infoDate = {"7", "03", "98"};
  f.revisions[2].date = {"01", "12", "2019"};
  const CardInfoBlock b = WriteCardInfo(f);
  EXPECT_EQ(Bytes(b, 132, 32), std::string("AB") + std::string(30, '\0'));
  EXPECT_EQ(Bytes(b, 164, 32), std::string(32, 'C'));
  EXPECT_EQ(Bytes(b, 196, 32), std::string(32, 'D'));
  // The sixth byte is compared too and shows the NUL after the text.
  EXPECT_EQ(Bytes(b, 228, 6), std::string("Karte\0", 6));
  EXPECT_EQ(Bytes(b, 260, 20), "12345678901234567890");
  EXPECT_EQ(Bytes(b, 280, 6), std::string("Kunde\0", 6));
  EXPECT_EQ(Bytes(b, 312, 10), std::string("Info\0\0\0\0\0\0", 10));
  // Day and month take 2 bytes each, the year 4, padded with NUL. The literal is split after \0
  // because an octal escape takes up to three digits: \0 directly followed by 03 would be read as
  // \003.
  EXPECT_EQ(Bytes(b, 322, 8), std::string("7\0"
                                          "0398\0\0",
                                          8))
      << "the stored year, completed only by the reader";
  // A revision entry takes 14 bytes, 6 for its items and revision number and 8 for the date. Entry
  // 2 starts at 2 * 14 = 28, with its date 6 bytes further on.
  EXPECT_EQ(Bytes(b, 28 + 6, 8), "01122019");
}

TEST(CardInfoWriter, NumbersAreBigEndianMasksLittleEndian) {
  CardInfoFields f;
  f.infoByte = 0x7E;
  f.infoWord = 0x0102;
  f.infoValue = 0x1123456;  // 24 bits are stored
  f.adGroup = {16, 3, 0xA1B2};
  f.daGroup = {4, 2, 0};
  f.ttlGroup = {24, 0, 0};
  f.counterGroupA = {3, 0, 0};
  f.counterGroupB = {2, 0, 0};
  f.extraGroup = {9, 8, 0x0706};
  f.revisions[1].item1 = {0x11, 0x12};
  f.revisions[1].item2 = {0x13, 0x14};
  f.revisions[1].revision = {3, 1};
  f.params[1] = {"ABCDEF", 0x55, "WXYZ", 0x66, {0x123456, 0, 0, 0, 0, 0xFFFFFF}};
  SetExtensionBit(f.hwExtensions, 13);
  SetExtensionBit(f.hwExtensions, 15);
  SetExtensionBit(f.hwExtensions, 18);
  SetExtensionBit(f.swExtensions, 31);
  f.hwExtensions[9] = 0x99;
  f.values16[15] = 0xABCDEF;
  const CardInfoBlock b = WriteCardInfo(f);

  EXPECT_EQ(b[102], 0x7E);
  // The word fills bytes 103 and 104, the value 105 to 107; of 0x1123456 the top digit is dropped,
  // leaving 12 34 56.
  EXPECT_EQ(Bytes(b, 103, 5), "\x01\x02\x12\x34\x56");
  // Six groups of 4 bytes in a row: two single bytes, then a 16-bit value with its high byte
  // first. The length is given because the literal contains NULs.
  EXPECT_EQ(Bytes(b, 108, 24),
            std::string("\x10\x03\xA1\xB2\x04\x02\0\0\x18\0\0\0\x03\0\0\0\x02\0\0\0\x09\x08\x07\x06", 24));
  EXPECT_EQ(Bytes(b, 14, 6), "\x11\x12\x13\x14\x03\x01");
  // Entry 1 of the parameters: 6 characters, a byte, 4 characters and another byte, 12 in all.
  EXPECT_EQ(Bytes(b, 72, 12), "ABCDEF\x55WXYZ\x66");
  EXPECT_EQ(Bytes(b, 84, 3), "\x12\x34\x56");
  // Six 24-bit values follow the texts from byte 84 on, so the last lies at 84 + 5 * 3 = 99.
  EXPECT_EQ(Bytes(b, 99, 3), "\xFF\xFF\xFF");
  // Bits 13, 15 and 18 are 0x2000 + 0x8000 + 0x40000 = 0x4A000, stored lowest byte first, unlike
  // the numbers above. Bit n therefore lies in byte 340 + n / 8.
  EXPECT_EQ(Bytes(b, 340, 4), std::string("\x00\xA0\x04\x00", 4)) << "mask 0x0004A000";
  EXPECT_EQ(b[349], 0x99);
  EXPECT_EQ(Bytes(b, 330, 4), std::string("\0\0\0\x80", 4));
  // Entries are 3 bytes wide, so number 15 lies 45 bytes into the table.
  EXPECT_EQ(Bytes(b, 3872 + 45, 3), "\xAB\xCD\xEF");
  EXPECT_TRUE(BlockHwExtensionBit(b, 18));
  EXPECT_FALSE(BlockHwExtensionBit(b, 17));
}

TEST(CardInfoWriter, CalibrationBytesLieWhereTheCalibrationPagesWriteThem) {
  CardInfoFields f;
  f.daTrims[2][1] = 0x5A;
  f.daTrims[3][3] = 0x33;
  f.adPotis[1][3] = 0xABCD;
  f.adPotis[0][0] = 0x0102;
  const CardInfoBlock b = WriteCardInfo(f);
  // Four trims to a row, one byte each, from 3584 on: [2][1] is 3584 + 2 * 4 + 1.
  EXPECT_EQ(b[3593], 0x5A);
  EXPECT_EQ(b[3599], 0x33);
  // Potentiometer values take 2 bytes each, four to a row, from 3728 on: [1][3] is 3728 + 2 * (4 +
  // 3) = 3742.
  EXPECT_EQ(b[3742], 0xAB) << "high byte first";
  EXPECT_EQ(b[3743], 0xCD);
  EXPECT_EQ(Bytes(b, 3728, 2), "\x01\x02");
}

TEST(CardInfoWriter, RawStretchesLookupTableAndErasedReservedBytes) {
  CardInfoFields f;
  f.rawData1.fill(1);
  f.rawData2.fill(2);
  f.rawData3.fill(3);
  f.rawData4.fill(4);
  f.lookupTable[0] = 0x010203;
  f.lookupTable[1024] = 0x123456;
  const CardInfoBlock b = WriteCardInfo(f);
  EXPECT_EQ(Bytes(b, 350, 34), std::string(34, '\1'));
  EXPECT_EQ(Bytes(b, 384, 128), std::string(128, '\2'));
  EXPECT_EQ(Bytes(b, 512, 3072), std::string(3072, '\3'));
  EXPECT_EQ(Bytes(b, 3920, 166), std::string(166, '\4'));
  EXPECT_EQ(Bytes(b, 4096, 3), "\x01\x02\x03");
  // The table has 3 bytes per entry, so entry 1024 begins at 4096 + 3072 = 7168.
  EXPECT_EQ(Bytes(b, 7168, 3), "\x12\x34\x56");
  const std::string erased(1, '\xFF');
  // The gaps between the fields, as offset and length. The writer must leave them at 0xFF, the
  // value of erased flash, and not at zero; the last pair ends the block at byte 7173.
  for (const auto& [offset, length] :
       {std::pair{3600, 128}, std::pair{3760, 112}, std::pair{4086, 10}, std::pair{7171, 3}}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(Bytes(b, offset, length), std::string(length, '\xFF'));
  }
}

TEST(Flash, ReadsErasedBeyondTheBlockAndIgnoresWritesThere) {
  CardInfoBlock block{};
  block[7173] = 0x42;
  Flash flash(block);
  EXPECT_EQ(flash.ReadByte(7173), 0x42);
  EXPECT_EQ(flash.ReadByte(7174), 0xFF);
  // The revision tells whether there is something to save, so a refused write beyond the block
  // must leave it unchanged.
  const uint64_t revision = flash.Revision();
  EXPECT_FALSE(flash.WriteByte(7174, 1));
  EXPECT_EQ(flash.Revision(), revision);
  EXPECT_TRUE(flash.WriteByte(0, 9));
  EXPECT_EQ(flash.ReadByte(0), 9);
  EXPECT_NE(flash.Revision(), revision) << "a change to save";
}

}  // namespace
}  // namespace simtest
