// The stored information block: the field conversions and the parse of a whole
// block, built byte by byte at the stored offsets.

#include "cardlib/flash_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cardlib/card_info.h"

namespace {

using namespace cardlib;
using Bytes = std::vector<uint8_t>;

// A block written the way a flash tool writes it: bytes at offsets, numbers
// big-endian, texts NUL-padded. Independent of the TCardInfoBlock declaration.
class StoredBlock {
 public:
  // A std::array member starts with indeterminate bytes. Zeros make every text a test leaves out
  // empty and every number 0.
  StoredBlock() { bytes_.fill(0); }

  // Uses at(), so an offset beyond the block throws instead of writing outside it. Later calls
  // overwrite earlier ones, and the returned reference lets calls be chained.
  StoredBlock& Put(size_t offset, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes_.at(offset + i) = bytes[i];
    return *this;
  }
  // Writes no terminator: a shorter text ends at the zeros already there, and one that fills its
  // field runs straight into the next field.
  StoredBlock& Text(size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) bytes_.at(offset + i) = static_cast<uint8_t>(text[i]);
    return *this;
  }
  // Keeps the low 16 bits, high byte first: 0xBEEF becomes BE EF.
  StoredBlock& BE16(size_t offset, uint32_t value) {
    return Put(offset, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  }
  // Keeps the low 24 bits, high byte first: 0xFEDCBA becomes FE DC BA.
  StoredBlock& BE24(size_t offset, uint32_t value) {
    return Put(offset, {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value)});
  }
  StoredBlock& Fill(size_t offset, size_t length, uint8_t value) {
    for (size_t i = 0; i < length; ++i) bytes_.at(offset + i) = value;
    return *this;
  }

  // Copies the raw bytes over the struct, so TCardInfoBlock must be trivially copyable and at
  // least CARD_INFO_SIZE bytes long.
  TCardInfoBlock Block() const {
    TCardInfoBlock block;
    std::memcpy(&block, bytes_.data(), bytes_.size());
    return block;
  }
  // The record is taken by value, filled and returned, so the caller's own stays as it was. A
  // failed parse is reported, but the test goes on.
  TCardInfo Parse(TCardInfo start = TCardInfo{}) const {
    EXPECT_TRUE(ParseCardInfo(Block(), start));
    return start;
  }

 private:
  std::array<uint8_t, CARD_INFO_SIZE> bytes_;
};

// A distinct byte for each offset, so that a field read from the wrong place shows.
uint8_t PatternByte(size_t offset) { return static_cast<uint8_t>(offset * 7 + 3); }

// The offset is the field's place in the block, so the result equals what was stored there. Byte
// 330, for example, is 330 * 7 + 3 = 2313, which leaves 9 modulo 256.
template <size_t N>
std::array<uint8_t, N> Pattern(size_t offset) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = PatternByte(offset + i);
  return bytes;
}

// ---------------------------------------------------------------------------
// Field conversions

TEST(FlashUnitConversions, NumbersAreBigEndianAndNeverSignExtended) {
  const uint8_t be24[] = {0x12, 0x34, 0x56};
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF};
  const uint8_t be16[] = {0x01, 0x02};
  const uint8_t high16[] = {0xFF, 0xFE};
  EXPECT_EQ(ReadBE24(be24), 0x123456);
  // All bits set must give 16777215; sign extension would give -1.
  EXPECT_EQ(ReadBE24(ones), 16777215);
  EXPECT_EQ(ReadBE16(be16), 258);
  EXPECT_EQ(ReadBE16(high16), 0xFFFE);
}

TEST(FlashUnitConversions, TextsEndAtTheFirstNulOrTheFieldEnd) {
  struct Case {
    Bytes field;  // the field and one byte beyond it
    int32_t maxLen;
    std::string text;
  };
  const Case cases[] = {
      {{0, 'A', 'B', 'C'}, 3, ""},
      {{'A', 'B', 'C', 'D'}, 3, "ABC"},  // no NUL: exactly MaxLen, nothing beyond
      {{'A', 0, 'B', 'C'}, 3, "A"},      // printable bytes after the NUL are ignored
      {{0xE4, 0xDF, 0, 'x'}, 3, "\xE4\xDF"},
      {{'A', 'B'}, 0, ""},
  };
  for (const Case& c : cases) {
    // The old text shows that the result replaces the string's contents, even when the field is
    // empty.
    std::string s = "old";
    BytesToString(s, c.field.data(), c.maxLen);
    EXPECT_EQ(s, c.text);
  }
}

TEST(FlashUnitConversions, TrimTrailingBlanksRemovesOnlyTrailingBlanks) {
  EXPECT_EQ(TrimTrailingBlanks(""), "");
  EXPECT_EQ(TrimTrailingBlanks("  "), "");
  EXPECT_EQ(TrimTrailingBlanks("RQ4-USB  "), "RQ4-USB");
  EXPECT_EQ(TrimTrailingBlanks("RQ4 USB "), "RQ4 USB");
  // Only the space counts as a blank: the tab stays, and so does the leading space.
  EXPECT_EQ(TrimTrailingBlanks(" A\t"), " A\t");
}

TEST(FlashUnitConversions, CompactFlashWordsKeepsTheLowByteOfEachWord) {
  TFlashWords words{};
  // From index 256 on, the sum carries into the second byte, as in 0xABCE00, and the low byte
  // starts again at 0.
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0xABCD00u + static_cast<uint32_t>(i);
  // Only the top byte is set here, so byte 5 must become 0 and not 0x55 or the 5 its neighbours
  // suggest.
  words[5] = 0x55000000;
  TCardInfoBlock raw{};
  EXPECT_TRUE(CompactFlashWords(words, raw));
  const auto bytes = BlockBytes(raw);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[5], 0x00);
  EXPECT_EQ(bytes[255], 0xFF);
  EXPECT_EQ(bytes[256], 0x00);
  EXPECT_EQ(bytes[CARD_INFO_SIZE - 1], static_cast<uint8_t>(CARD_INFO_SIZE - 1));
}

// ---------------------------------------------------------------------------
// The whole block

TEST(ParseCardInfo, EveryStoredFieldLandsInItsRecordField) {
  StoredBlock stored;
  // Three revision groups of 14 bytes each: six single bytes, then day, month and a four-byte
  // year. They end at offset 42.
  for (size_t g = 0; g < 3; ++g) {
    const size_t at = 14 * g;
    stored.Put(at, {uint8_t(0x10 + g), uint8_t(0x20 + g), uint8_t(0x30 + g), uint8_t(0x40 + g), uint8_t(3),
                    uint8_t(1 + g)});
    stored.Text(at + 6, "1" + std::to_string(g)).Text(at + 8, "0" + std::to_string(g + 1));
    stored.Text(at + 10, "0" + std::to_string(g + 5));  // revision years stay as stored
  }
  // Two parameter groups of 30 bytes from 42 to 101. "PAR0XY" fills its six bytes without a NUL,
  // so reading too far would pick up the byte 0xA0 behind it.
  for (size_t g = 0; g < 2; ++g) {
    const size_t at = 42 + 30 * g;
    stored.Text(at, "PAR" + std::to_string(g) + "XY").Put(at + 6, {uint8_t(0xA0 + g)});
    stored.Text(at + 7, "T" + std::to_string(g)).Put(at + 11, {uint8_t(0xB0 + g)});
    // The values have their top bit set, so a sign-extended read would come out negative.
    for (size_t i = 0; i < 6; ++i) stored.BE24(at + 12 + 3 * i, 0xF00000 + 0x1000 * g + i);
  }
  stored.Put(102, {0x99}).BE16(103, 0xBEEF).BE24(105, 0xFEDCBA);
  // Each group takes four bytes: two single bytes and a big-endian word, again with its top bit
  // set.
  const size_t groups[] = {108, 112, 116, 120, 124, 128};
  for (size_t i = 0; i < 6; ++i) {
    stored.Put(groups[i], {uint8_t(8 + i), uint8_t(1 + i)}).BE16(groups[i] + 2, 0x8000 + i);
  }
  stored.Text(132, "Model X").Text(164, "Company One").Text(196, "Company Two");
  stored.Text(228, "Card Name").Text(260, "SN-0123456789").Text(280, "Customer GmbH");
  stored.Text(312, "Info Text!").Text(322, "24").Text(324, "12").Text(326, "2003");
  const auto software = Pattern<10>(330);
  stored.Put(330, Bytes(software.begin(), software.end()));
  // The first four bytes form the extension mask, lowest byte first; the other six only have to be
  // carried over.
  stored.Put(340, {0x00, 0xA0, 0x04, 0x00, 9, 8, 7, 6, 5, 4});
  // One run of pattern bytes covers the three raw stretches, which start at 350, 384 and 512 and
  // end before 3584.
  for (size_t at = 350; at < 3584; ++at) stored.Put(at, {PatternByte(at)});
  for (size_t i = 0; i < 16; ++i) stored.Put(3584 + i, {uint8_t(0xD0 + i)});
  // Marks the stretches that belong to no field, so a read that strays into one brings 0xEE into
  // the record.
  stored.Fill(3600, 128, 0xEE).Fill(3760, 112, 0xEE).Fill(4086, 10, 0xEE).Fill(7171, 3, 0xEE);
  for (size_t i = 0; i < 16; ++i) stored.BE16(3728 + 2 * i, 0xC100 + i);
  for (size_t i = 0; i < 16; ++i) stored.BE24(3872 + 3 * i, 0xE00000 + i);
  for (size_t at = 3920; at < 4086; ++at) stored.Put(at, {PatternByte(at)});
  // The largest entry still fits in 24 bits, and the step of 17 makes every entry different.
  for (size_t i = 0; i < LOOKUP_TABLE_SIZE; ++i) stored.BE24(4096 + 3 * i, 0x800000 + 17 * i);

  const TCardInfo info = stored.Parse();

  for (size_t g = 0; g < 3; ++g) {
    const TRevisionBlock& r = info.Revisions[g];
    EXPECT_EQ(r.Item1, (std::array<uint8_t, 2>{uint8_t(0x10 + g), uint8_t(0x20 + g)}));
    EXPECT_EQ(r.Item2, (std::array<uint8_t, 2>{uint8_t(0x30 + g), uint8_t(0x40 + g)}));
    EXPECT_EQ(r.Revision, (std::array<uint8_t, 2>{3, uint8_t(1 + g)}));
    // The year stays at two digits here, "05" for the first group, unlike the year of InfoDate.
    EXPECT_EQ(r.Date, (TDateText{"1" + std::to_string(g), "0" + std::to_string(g + 1), "0" + std::to_string(g + 5)}));
  }
  for (size_t g = 0; g < 2; ++g) {
    const TParamBlock& p = info.ParamBlocks[g];
    EXPECT_EQ(p.Text1, "PAR" + std::to_string(g) + "XY");
    EXPECT_EQ(p.Byte1, 0xA0 + g);
    EXPECT_EQ(p.Text2, "T" + std::to_string(g));
    EXPECT_EQ(p.Byte2, 0xB0 + g);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.Values[i], int32_t(0xF00000 + 0x1000 * g + i));
  }
  EXPECT_EQ(info.InfoByte, 0x99);
  EXPECT_EQ(info.InfoWord, 0xBEEF);
  EXPECT_EQ(info.InfoValue, 0xFEDCBA);
  // Listed in the order of the stored offsets, so index i matches groups[i] above.
  const TChannelGroup* records[] = {&info.ADGroup,       &info.DAGroup,       &info.TTLGroup,
                                    &info.CounterGroupA, &info.CounterGroupB, &info.ExtraGroup};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*records[i], (TChannelGroup{uint8_t(8 + i), uint8_t(1 + i), uint16_t(0x8000 + i)})) << "group " << i;
  }
  EXPECT_EQ(info.ModelName, "Model X");
  EXPECT_EQ(info.Company1, "Company One");
  EXPECT_EQ(info.Company2, "Company Two");
  EXPECT_EQ(info.CardName, "Card Name");
  EXPECT_EQ(info.SerialNumber, "SN-0123456789");
  EXPECT_EQ(info.CustomerName, "Customer GmbH");
  EXPECT_EQ(info.InfoText, "Info Text!");
  EXPECT_EQ(info.InfoDate, (TDateText{"24", "12", "2003"}));
  EXPECT_EQ(info.SWExtensions, Pattern<10>(330));
  EXPECT_EQ(info.HWExtensions, (std::array<uint8_t, 10>{0x00, 0xA0, 0x04, 0x00, 9, 8, 7, 6, 5, 4}));
  // 00 A0 04 00 read lowest byte first gives 0x0004A000.
  EXPECT_EQ(ExtensionMask(info.HWExtensions), 0x0004A000u);
  // The mask has bits 13, 15 and 18 set, and the three named flags together must cover all of
  // them.
  EXPECT_EQ(ExtensionMask(info.HWExtensions) & (HW_EXT_TWO_MORE_COUNTERS | HW_EXT_LOOKUP_TABLE_B |
                                                HW_EXT_EXTENDED_MODE),
            0x0004A000u);
  EXPECT_EQ(info.RawData1, Pattern<34>(350));
  EXPECT_EQ(info.RawData2, Pattern<128>(384));
  EXPECT_EQ(info.RawData3, Pattern<3072>(512));
  EXPECT_EQ(info.DATrims[0][0], 0xD0);
  // Four trims per DAC: 3584 + 4 * 2 + 1 = 3593.
  EXPECT_EQ(info.DATrims[2][1], 0xD0 + 9);  // offset 3593
  EXPECT_EQ(info.DATrims[3][3], 0xDF);
  EXPECT_EQ(info.ADPotis[0][0], 0xC100);
  // Four words per unit: 3728 + 2 * (4 * 1 + 3) = 3742.
  EXPECT_EQ(info.ADPotis[1][3], 0xC107);  // high byte at 3742, low byte at 3743
  EXPECT_EQ(info.ADPotis[3][3], 0xC10F);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(info.Values16[i], int32_t(0xE00000 + i));
  EXPECT_EQ(info.RawData4, Pattern<166>(3920));
  for (size_t i = 0; i < LOOKUP_TABLE_SIZE; ++i) EXPECT_EQ(info.LookupTable[i], int32_t(0x800000 + 17 * i));
}

TEST(ParseCardInfo, CalibrationBytesSitAtTheirDocumentedOffsets) {
  // All other bytes are zero, so each expected value can come only from the offset written here.
  StoredBlock stored;
  stored.Put(3593, {0x5A});        // DAC 2, trim 1
  stored.Put(3742, {0x12, 0x34});  // unit 1, potentiometer 3: high, low
  // The first and the last trim byte, 3584 and 3599 in decimal.
  stored.Put(0xE00, {0x01}).Put(0xE0F, {0x0F});
  stored.Put(0xE90, {0xAB, 0xCD});
  const TCardInfo info = stored.Parse();
  EXPECT_EQ(info.DATrims[2][1], 0x5A);
  EXPECT_EQ(info.DATrims[0][0], 0x01);
  EXPECT_EQ(info.DATrims[3][3], 0x0F);
  EXPECT_EQ(info.ADPotis[1][3], 0x1234);
  EXPECT_EQ(info.ADPotis[0][0], 0xABCD);
}

TEST(ParseCardInfo, TextFieldsAreCutToTheirLengthAndAtTheirFirstNul) {
  StoredBlock stored;
  // 32 letters fill offsets 132 to 163, so only the field length separates them from the text at
  // 164.
  stored.Text(132, std::string(32, 'M')).Text(164, "next field");  // model name without NUL
  stored.Text(260, std::string(20, 'S')).Text(280, "C");
  stored.Put(228, {0, 'X', 'Y'});  // card name starting with NUL
  const TCardInfo info = stored.Parse();
  EXPECT_EQ(info.ModelName, std::string(32, 'M'));
  EXPECT_EQ(info.Company1, "next field");
  EXPECT_EQ(info.SerialNumber, std::string(20, 'S'));
  EXPECT_EQ(info.CardName, "");
}

TEST(ParseCardInfo, ModelNameLosesPaddingBlanksButKeepsASingleTrailingBlank) {
  struct Case {
    Bytes stored;
    std::string name;
  };
  // A run of two or more blanks at the end goes completely, while a single one stays. The zeros
  // behind the stored bytes end the text, so the run is counted from there.
  const Case cases[] = {
      {{'A', 'B', ' ', ' '}, "AB"},
      {{'A', 'B', ' '}, "AB "},
      {{'A'}, "A"},
      {{' '}, " "},
      {{' ', ' '}, ""},
      {{'A', ' ', 'B'}, "A B"},
      {{'R', 'Q', ' ', ' ', ' ', ' ', ' '}, "RQ"},
  };
  for (const Case& c : cases) {
    StoredBlock stored;
    stored.Put(132, c.stored).Text(228, "AB  ");  // other texts keep their blanks
    const TCardInfo info = stored.Parse();
    EXPECT_EQ(info.ModelName, c.name);
    EXPECT_EQ(info.CardName, "AB  ");
  }
}

TEST(ParseCardInfo, InfoYearGetsItsCenturyAndRevisionYearsDoNot) {
  struct Case {
    Bytes stored;
    std::string year;
  };
  // By these cases a year starting with 9 gets "19" in front, and one starting with 0 or 5, or an
  // empty one, gets "20". Four-digit years starting with 1 or 2 stay as they are.
  const Case cases[] = {
      {{'9', '8'}, "1998"}, {{'0', '5'}, "2005"}, {{'2', '0', '0', '7'}, "2007"},
      {{'1', '9', '9', '9'}, "1999"}, {{}, "20"}, {{'5'}, "205"},
      {{'9', '8', 'x', 'y'}, "1998"},  // bytes 328..329 are replaced
  };
  for (const Case& c : cases) {
    StoredBlock stored;
    // The same bytes go into the information year and the first revision's year, so the two
    // treatments are compared on equal input.
    stored.Put(326, c.stored).Put(10, c.stored);
    const TCardInfoBlock block = stored.Block();
    TCardInfo info;
    ParseCardInfo(block, info);
    EXPECT_EQ(info.InfoDate.Year, c.year);
    EXPECT_EQ(info.Revisions[0].Date.Year, std::string(c.stored.begin(), c.stored.end()));
    EXPECT_EQ(block, stored.Block());  // the caller's block is not changed
  }
}

TEST(ParseCardInfo, ReservedStretchesAreNotRead) {
  StoredBlock plain;
  StoredBlock reserved;
  reserved.Fill(3600, 128, 0xEE).Fill(3760, 112, 0xEE).Fill(4086, 10, 0xEE).Fill(7171, 3, 0xEE);
  // The two blocks differ only in the reserved bytes, so equal records show that none of these
  // reach a field.
  EXPECT_EQ(plain.Parse(), reserved.Parse());

  StoredBlock last;
  // Entry 1024 sits at 4096 + 3 * 1024 = 7168, directly before the reserved bytes at 7171, and
  // must still be read.
  last.BE24(7168, 0xFFFFFF);
  EXPECT_EQ(last.Parse().LookupTable[1024], 16777215);
}

TEST(ParseCardInfo, FillsEveryFieldWhateverTheRecordHeldBefore) {
  StoredBlock stored;
  stored.Text(132, "RQ4");
  // Starts from a record that already holds data, so a field the parser skipped would keep its old
  // value and fail the comparison.
  TCardInfo start = DefaultCardInfo();
  start.RawData3.fill(0x77);
  const TCardInfo info = stored.Parse(start);
  TCardInfo expected;
  expected.ModelName = "RQ4";
  // An empty stored year still gets its century, so this field is not empty even in a block of
  // zeros.
  expected.InfoDate.Year = "20";
  EXPECT_EQ(info, expected);
}

}  // namespace
