// The simulator's block writer and the library's parser are exact inverses:
// whatever fields a card is built with, the record the library makes of the
// stored block holds every one of them, with only the library's own model-name
// trim and year completion applied.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cardlib/card_info.h"
#include "cardlib/flash_unit.h"
#include "simcard/card_info_writer.h"
#include "simcard/card_presets.h"

namespace {

using cardlib::TCardInfo;
using simcard::CardInfoFields;

// A text of exactly `width` bytes, none of them NUL or blank, starting with `tag`.
std::string FullWidth(char tag, size_t width) {
  // The tag must come with a width of at least 1, as text[0] is written unconditionally.
  std::string text(width, ' ');
  text[0] = tag;
  // The letter run starts at a place set by the tag, so texts with different tags differ in more
  // than their first byte: 'M' is 77, and (77 + 1) % 26 = 0 gives "Mabc...", while 'C' is 67 and
  // gives "Cqrs...".
  for (size_t i = 1; i < width; ++i) text[i] = static_cast<char>('a' + (tag + i) % 26);
  return text;
}

// Every field different from every other, so that a field read from a
// neighbour's offset or in the wrong byte order shows.
CardInfoFields DistinctFields() {
  CardInfoFields f;
  for (size_t g = 0; g < 3; ++g) {
    const auto n = static_cast<uint8_t>(g);
    // In the revision bytes the high digit tells the item and its half, the low digit the group,
    // so a wrong value in a failure message shows where it was read from: 0x41 is the second byte
    // of item2 in group 1.
    f.revisions[g].item1 = {static_cast<uint8_t>(0x10 + n), static_cast<uint8_t>(0x20 + n)};
    f.revisions[g].item2 = {static_cast<uint8_t>(0x30 + n), static_cast<uint8_t>(0x40 + n)};
    f.revisions[g].revision = {static_cast<uint8_t>(0x50 + n), static_cast<uint8_t>(0x60 + n)};
    // The date texts are no real dates, since they must come back untouched. Group 0 has the
    // two-digit year "98", which would turn into "1998" if the completion of the info year were
    // applied here too.
    f.revisions[g].date = {std::string{'D', static_cast<char>('0' + g)}, std::string{'M', static_cast<char>('0' + g)},
                           g == 0 ? "98" : std::string{'Y', 'r', '0', static_cast<char>('0' + g)}};
  }
  for (size_t g = 0; g < 2; ++g) {
    const auto n = static_cast<uint8_t>(g);
    // "ParamA" and "Tx2A" have 6 and 4 characters, the same lengths MaximalFields uses for full
    // width, so no terminator lies between a text and the byte after it.
    f.params[g].text1 = std::string("Param") + static_cast<char>('A' + g);
    f.params[g].byte1 = static_cast<uint8_t>(0x70 + n);
    f.params[g].text2 = std::string("Tx2") + static_cast<char>('A' + g);
    f.params[g].byte2 = static_cast<uint8_t>(0x80 + n);
    // Each value stays within 24 bits and has its own top digit, counted 1 to 12 over both groups:
    // the last one, g = 1 and i = 5, is 0xC00000 + 0x0A0F + 1 = 0xC00A10.
    for (size_t i = 0; i < 6; ++i) f.params[g].values[i] = static_cast<uint32_t>(0x100000 * (6 * g + i + 1) + 0x0203 * i + 1);
  }
  f.infoByte = 0xA1;
  f.infoWord = 0xB2C3;
  f.infoValue = 0xD4E5F6;
  // The order is count, kind, param. The two bytes of param differ as well, so a swapped byte
  // order shows.
  f.adGroup = {0x11, 0x12, 0x1314};
  f.daGroup = {0x21, 0x22, 0x2324};
  f.ttlGroup = {0x31, 0x32, 0x3334};
  f.counterGroupA = {0x41, 0x42, 0x4344};
  f.counterGroupB = {0x51, 0x52, 0x5354};
  f.extraGroup = {0x61, 0x62, 0x6364};
  f.modelName = FullWidth('M', 32);
  f.company1 = FullWidth('C', 32);
  f.company2 = FullWidth('K', 32);
  f.cardName = FullWidth('N', 32);
  f.serialNumber = FullWidth('S', 20);
  f.customerName = FullWidth('U', 32);
  f.infoText = FullWidth('I', 10);
  // A four-digit year starting with 2 passes the completion unchanged, so the tests built on these
  // fields expect "2007" unless they set another year.
  f.infoDate = {"31", "12", "2007"};
  for (size_t i = 0; i < 10; ++i) {
    f.swExtensions[i] = static_cast<uint8_t>(0x01 + i);
    f.hwExtensions[i] = static_cast<uint8_t>(0xF1 + i);
  }
  for (size_t i = 0; i < f.rawData1.size(); ++i) f.rawData1[i] = static_cast<uint8_t>(3 * i + 1);
  for (size_t i = 0; i < f.rawData2.size(); ++i) f.rawData2[i] = static_cast<uint8_t>(0xFF - 2 * i);
  // 13 * i alone repeats after 256 bytes. The i / 256 term shifts each further run by one, so byte
  // 0 is 7 but byte 256 is 8, and a read that is off by a whole 256 bytes does not go unnoticed.
  for (size_t i = 0; i < f.rawData3.size(); ++i) f.rawData3[i] = static_cast<uint8_t>(13 * i + 7 + i / 256);
  for (size_t d = 0; d < 4; ++d) {
    for (size_t t = 0; t < 4; ++t) f.daTrims[d][t] = static_cast<uint8_t>(0x90 + 4 * d + t);
  }
  for (size_t u = 0; u < 4; ++u) {
    // Both bytes count up together but from different bases, so each word is unique and a byte
    // swap is visible: unit 3, potentiometer 3 gives 0xAF3F.
    for (size_t k = 0; k < 4; ++k) f.adPotis[u][k] = static_cast<uint16_t>((0xA0 + 4 * u + k) << 8 | (0x30 + 4 * u + k));
  }
  for (size_t i = 0; i < 16; ++i) f.values16[i] = static_cast<uint32_t>(0x0F0000 + 0x010203 * i);
  for (size_t i = 0; i < f.rawData4.size(); ++i) f.rawData4[i] = static_cast<uint8_t>(0x40 + i);
  // The mask keeps the entries within 24 bits, the range that MaximalFields takes as the top for
  // these values.
  for (size_t i = 0; i < f.lookupTable.size(); ++i) f.lookupTable[i] = static_cast<uint32_t>((0xB3C5 * i + 0x123) & 0xFFFFFF);
  // Entry 1024 leaves the formula and gets three distinct high bytes, so a table that ends one
  // entry early or is read shifted there shows.
  f.lookupTable[1024] = 0xFEDCBA;
  return f;
}

// Every number at the top of its range and every text of full width in bytes
// above 127, so that a sign extension or a narrowing shows.
CardInfoFields MaximalFields() {
  CardInfoFields f;
  // As a signed char, 0xFF is -1. Texts made of it show whether bytes pass through the writer and
  // the parser without being taken for a terminator or a negative number.
  const std::string high(32, '\xFF');
  for (auto& rev : f.revisions) {
    rev.item1 = rev.item2 = rev.revision = {0xFF, 0xFF};
    rev.date = {high.substr(0, 2), high.substr(0, 2), high.substr(0, 4)};
  }
  for (auto& params : f.params) {
    // The values are left empty in the braces and filled on the next line, as an array has no
    // short form for one repeated value.
    params = {high.substr(0, 6), 0xFF, high.substr(0, 4), 0xFF, {}};
    params.values.fill(0xFFFFFF);
  }
  f.infoByte = 0xFF;
  f.infoWord = 0xFFFF;
  f.infoValue = 0xFFFFFF;
  // The groups are separate members, so the loop goes over their addresses; a list of the groups
  // themselves would hold copies, and the assignment would not reach f.
  for (auto* group : {&f.adGroup, &f.daGroup, &f.ttlGroup, &f.counterGroupA, &f.counterGroupB, &f.extraGroup}) {
    *group = {0xFF, 0xFF, 0xFFFF};
  }
  f.modelName = f.company1 = f.company2 = f.cardName = f.customerName = high;
  f.serialNumber = high.substr(0, 20);
  f.infoText = high.substr(0, 10);
  f.infoDate = {high.substr(0, 2), high.substr(0, 2), high.substr(0, 4)};
  f.swExtensions.fill(0xFF);
  f.hwExtensions.fill(0xFF);
  f.rawData1.fill(0xFF);
  f.rawData2.fill(0xFF);
  f.rawData3.fill(0xFF);
  for (auto& trims : f.daTrims) trims.fill(0xFF);
  for (auto& potis : f.adPotis) potis.fill(0xFFFF);
  f.values16.fill(0xFFFFFF);
  f.rawData4.fill(0xFF);
  f.lookupTable.fill(0xFFFFFF);
  return f;
}

template <size_t N>
std::array<int32_t, N> Signed(const std::array<uint32_t, N>& values) {
  // The fields are unsigned and the record's values signed. 24-bit values keep their number in the
  // conversion: 0xFFFFFF must come out as 16777215, and a parser that took bit 23 for a sign would
  // give -1 instead.
  std::array<int32_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<int32_t>(values[i]);
  return out;
}

// Copies the year as stored, which is what the revision dates need; the info date is put together
// separately in ExpectedRecord.
cardlib::TDateText DateOf(const simcard::DateTextFields& date) { return {date.day, date.month, date.year}; }

cardlib::TChannelGroup GroupOf(const simcard::ChannelGroupFields& group) {
  return {group.count, group.kind, group.param};
}

// The record the fields must give, field by field. The fields' texts contain
// no NUL and fit their stored width; the two texts the library rewrites are
// given as they must come out.
TCardInfo ExpectedRecord(const CardInfoFields& f, const std::string& modelName, const std::string& infoYear) {
  // Built without the parser, so that the two can disagree. A field added to the record needs a
  // line here as well: without it, Prefilled and the expected record would both hold the default,
  // and a parse that skips the field would pass.
  TCardInfo info;
  for (size_t g = 0; g < 3; ++g) {
    info.Revisions[g] = {f.revisions[g].item1, f.revisions[g].item2, f.revisions[g].revision,
                         DateOf(f.revisions[g].date)};
  }
  for (size_t g = 0; g < 2; ++g) {
    const simcard::ParamFields& p = f.params[g];
    info.ParamBlocks[g] = {p.text1, p.byte1, p.text2, p.byte2, Signed(p.values)};
  }
  info.InfoByte = f.infoByte;
  info.InfoWord = f.infoWord;
  info.InfoValue = static_cast<int32_t>(f.infoValue);
  info.ADGroup = GroupOf(f.adGroup);
  info.DAGroup = GroupOf(f.daGroup);
  info.TTLGroup = GroupOf(f.ttlGroup);
  info.CounterGroupA = GroupOf(f.counterGroupA);
  info.CounterGroupB = GroupOf(f.counterGroupB);
  info.ExtraGroup = GroupOf(f.extraGroup);
  info.ModelName = modelName;
  info.Company1 = f.company1;
  info.Company2 = f.company2;
  info.CardName = f.cardName;
  info.SerialNumber = f.serialNumber;
  info.CustomerName = f.customerName;
  info.InfoText = f.infoText;
  info.InfoDate = {f.infoDate.day, f.infoDate.month, infoYear};
  info.SWExtensions = f.swExtensions;
  info.HWExtensions = f.hwExtensions;
  info.RawData1 = f.rawData1;
  info.RawData2 = f.rawData2;
  info.RawData3 = f.rawData3;
  info.DATrims = f.daTrims;
  info.ADPotis = f.adPotis;
  info.Values16 = Signed(f.values16);
  info.RawData4 = f.rawData4;
  info.LookupTable = Signed(f.lookupTable);
  return info;
}

// Into the record that `start` held: what the processor delivers for the block
// (one byte in the low bits of each word, the high bits left as they came),
// compacted and parsed as GetCardInfo does.
TCardInfo RoundTrip(const CardInfoFields& fields, TCardInfo start) {
  // The start record is taken by value, so the parse changes only this copy. The checks are EXPECT
  // and not ASSERT because a fatal assertion cannot be used in a function that returns a value.
  const simcard::CardInfoBlock block = simcard::WriteCardInfo(fields);
  cardlib::TFlashWords words{};
  // The multiplier fills the upper 24 bits with a pattern that changes from word to word, and the
  // mask clears the low byte for the data: word 1 is 0x9E377900 | block[1]. Compaction that let
  // the upper bits through would spoil the bytes.
  for (size_t i = 0; i < words.size(); ++i) words[i] = (static_cast<uint32_t>(i) * 0x9E3779B1u & ~0xFFu) | block[i];
  cardlib::TCardInfoBlock raw{};
  EXPECT_TRUE(cardlib::CompactFlashWords(words, raw));
  const auto bytes = cardlib::BlockBytes(raw);
  // Compared before parsing, so that a fault in the compaction is told apart from one in the
  // parser.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block.begin()));
  EXPECT_TRUE(cardlib::ParseCardInfo(raw, start));
  return start;
}

// The single comparisons name the field that differs, which the comparison of whole records at the
// end cannot do.
void ExpectSameRecord(const TCardInfo& actual, const TCardInfo& expected) {
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE("revision group " + std::to_string(g));
    EXPECT_EQ(actual.Revisions[g].Item1, expected.Revisions[g].Item1);
    EXPECT_EQ(actual.Revisions[g].Item2, expected.Revisions[g].Item2);
    EXPECT_EQ(actual.Revisions[g].Revision, expected.Revisions[g].Revision);
    EXPECT_EQ(actual.Revisions[g].Date.Day, expected.Revisions[g].Date.Day);
    EXPECT_EQ(actual.Revisions[g].Date.Month, expected.Revisions[g].Date.Month);
    EXPECT_EQ(actual.Revisions[g].Date.Year, expected.Revisions[g].Date.Year);
  }
  for (size_t g = 0; g < 2; ++g) {
    SCOPED_TRACE("parameter group " + std::to_string(g));
    EXPECT_EQ(actual.ParamBlocks[g].Text1, expected.ParamBlocks[g].Text1);
    EXPECT_EQ(actual.ParamBlocks[g].Byte1, expected.ParamBlocks[g].Byte1);
    EXPECT_EQ(actual.ParamBlocks[g].Text2, expected.ParamBlocks[g].Text2);
    EXPECT_EQ(actual.ParamBlocks[g].Byte2, expected.ParamBlocks[g].Byte2);
    EXPECT_EQ(actual.ParamBlocks[g].Values, expected.ParamBlocks[g].Values);
  }
  EXPECT_EQ(actual.InfoByte, expected.InfoByte);
  EXPECT_EQ(actual.InfoWord, expected.InfoWord);
  EXPECT_EQ(actual.InfoValue, expected.InfoValue);
  EXPECT_EQ(actual.ADGroup, expected.ADGroup);
  EXPECT_EQ(actual.DAGroup, expected.DAGroup);
  EXPECT_EQ(actual.TTLGroup, expected.TTLGroup);
  EXPECT_EQ(actual.CounterGroupA, expected.CounterGroupA);
  EXPECT_EQ(actual.CounterGroupB, expected.CounterGroupB);
  EXPECT_EQ(actual.ExtraGroup, expected.ExtraGroup);
  EXPECT_EQ(actual.ModelName, expected.ModelName);
  EXPECT_EQ(actual.Company1, expected.Company1);
  EXPECT_EQ(actual.Company2, expected.Company2);
  EXPECT_EQ(actual.CardName, expected.CardName);
  EXPECT_EQ(actual.SerialNumber, expected.SerialNumber);
  EXPECT_EQ(actual.CustomerName, expected.CustomerName);
  EXPECT_EQ(actual.InfoText, expected.InfoText);
  EXPECT_EQ(actual.InfoDate.Day, expected.InfoDate.Day);
  EXPECT_EQ(actual.InfoDate.Month, expected.InfoDate.Month);
  EXPECT_EQ(actual.InfoDate.Year, expected.InfoDate.Year);
  EXPECT_EQ(actual.SWExtensions, expected.SWExtensions);
  EXPECT_EQ(actual.HWExtensions, expected.HWExtensions);
  EXPECT_EQ(actual.RawData1, expected.RawData1);
  EXPECT_EQ(actual.RawData2, expected.RawData2);
  EXPECT_EQ(actual.RawData3, expected.RawData3);
  EXPECT_EQ(actual.DATrims, expected.DATrims);
  EXPECT_EQ(actual.ADPotis, expected.ADPotis);
  EXPECT_EQ(actual.Values16, expected.Values16);
  EXPECT_EQ(actual.RawData4, expected.RawData4);
  EXPECT_EQ(actual.LookupTable, expected.LookupTable);
  // Nothing beyond the fields above may differ either.
  EXPECT_TRUE(actual == expected);
}

// A record whose every field differs from what the parse must give, so that a
// field the parse leaves alone shows.
TCardInfo Prefilled() {
  // Going through ExpectedRecord fills the same fields that the tests later compare.
  CardInfoFields other = MaximalFields();
  other.modelName = "not parsed";
  return ExpectedRecord(other, other.modelName, "----");
}

TEST(CardInfoRoundTripTest, EveryPresetComesBackFieldForField) {
  // The info years as the library completes them.
  const std::map<std::string, std::string> infoYears = {
      {"nimbo/USB", "2007"}, {"nimbo/USB Halvorsk", "2007"}, {"VENTRIX/USB", "2020"},
      {"KV_TR-8/16B/HS", "1998"}, {"ZE/Inkr6/USB", "2018"}};
  for (const simcard::CardPreset& preset : simcard::CardPresets()) {
    SCOPED_TRACE(preset.name);
    // A preset missing from the map must stop the test here, since the end iterator may not be
    // dereferenced below.
    const auto year = infoYears.find(preset.name);
    ASSERT_NE(year, infoYears.end()) << "a preset without an expected info year";
    const CardInfoFields& fields = preset.config.info;
    // The model name is expected as stored, so a preset whose name ends in two blanks would fail
    // here.
    ExpectSameRecord(RoundTrip(fields, Prefilled()), ExpectedRecord(fields, fields.modelName, year->second));
  }
}

TEST(CardInfoRoundTripTest, DistinctAndMaximalFieldsComeBackWhole) {
  const CardInfoFields distinct = DistinctFields();
  {
    SCOPED_TRACE("distinct");
    ExpectSameRecord(RoundTrip(distinct, Prefilled()), ExpectedRecord(distinct, distinct.modelName, "2007"));
  }
  {
    SCOPED_TRACE("distinct, into the default record");
    // The same result is expected from another start record: what the record held before must not
    // matter.
    ExpectSameRecord(RoundTrip(distinct, cardlib::DefaultCardInfo()),
                     ExpectedRecord(distinct, distinct.modelName, "2007"));
  }
  {
    // The year's first byte is no digit 1 or 2: it moves back and "20" comes first.
    SCOPED_TRACE("maximal");
    const CardInfoFields maximal = MaximalFields();
    // Starts from an empty record and not from Prefilled, which is built from these same maximal
    // values and would hide a field the parse skips.
    ExpectSameRecord(RoundTrip(maximal, cardlib::TCardInfo{}),
                     ExpectedRecord(maximal, maximal.modelName, std::string("20\xFF\xFF")));
  }
}

TEST(CardInfoRoundTripTest, TheInfoYearIsCompletedAndNoOtherDate) {
  struct Case {
    std::string stored;
    std::string read;
  };
  // A year starting with 1 or 2 stays as it is, even with two digits ("17"). Otherwise its first
  // two characters move behind a century, "19" where the first is a 9 and "20" in the other rows.
  // The text stays at four characters, so "3012" loses its "12" and becomes "2030"; an empty year
  // leaves just "20".
  const Case cases[] = {
      {"98", "1998"}, {"05", "2005"}, {"2007", "2007"}, {"1999", "1999"}, {"", "20"},
      {"5", "205"},   {"9", "199"},   {"3012", "2030"}, {"9999", "1999"}, {"17", "17"}, {"21", "21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored year \"" + c.stored + "\"");
    CardInfoFields fields = DistinctFields();
    fields.infoDate.year = c.stored;
    // The revision dates carry the same year unchanged.
    for (auto& rev : fields.revisions) rev.date.year = c.stored;
    // Only the info year is expected as c.read. ExpectedRecord takes the revision years from the
    // fields, so the same call also checks that they kept c.stored.
    ExpectSameRecord(RoundTrip(fields, Prefilled()), ExpectedRecord(fields, fields.modelName, c.read));
  }
}

TEST(CardInfoRoundTripTest, AModelNameLosesItsPaddingButNotASingleBlank) {
  struct Case {
    std::string stored;
    std::string read;
  };
  // 30 letters and two more characters fill the 32 bytes of the name, so the last rows test the
  // trim where no terminator follows the text.
  const std::string letters30 = FullWidth('L', 30);
  // Two blanks at the end are cut together with the rest of the padding, one blank is kept: "AB  "
  // becomes "AB", but "AB " stays. A name of two blanks becomes empty.
  const Case cases[] = {
      {"AB", "AB"},
      {"AB ", "AB "},
      {"AB  ", "AB"},
      {"nimbo/USB   ", "nimbo/USB"},
      {"A B", "A B"},
      {"A", "A"},
      {" ", " "},
      {"  ", ""},
      {letters30 + "  ", letters30},
      {letters30 + "X ", letters30 + "X "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored model name \"" + c.stored + "\"");
    CardInfoFields fields = DistinctFields();
    fields.modelName = c.stored;
    // No other text is trimmed.
    fields.cardName = c.stored;
    // With two more blanks even "AB" ends in what the model name would lose, and the customer name
    // must keep it. The cut to 32 holds the longest rows to the field's width, as ExpectedRecord
    // needs texts that fit.
    fields.customerName = (c.stored + "  ").substr(0, 32);
    ExpectSameRecord(RoundTrip(fields, Prefilled()), ExpectedRecord(fields, c.read, "2007"));
  }
}

}  // namespace
