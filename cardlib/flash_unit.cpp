/*
 * Turns the flash image of a card's information block into the record the library works with.
 * Flash words are first squeezed to bytes by CompactFlashWords, which fills a TCardInfoBlock
 * through its BlockBytes view; ParseCardInfo then converts that block field by field. A single
 * byte can be patched through the same view and the block parsed again. Nothing here touches the
 * card or keeps state between calls.
 */
#include "cardlib/flash_unit.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace cardlib {

namespace {

// The field's length comes from its type, so a text that fills its field without a NUL still ends
// at the field's edge.
template <size_t N>
std::string TextOf(const std::array<uint8_t, N>& Field) {
  std::string text;
  BytesToString(text, Field.data(), static_cast<int32_t>(N));
  return text;
}

TChannelGroup ChannelGroupOf(const TStoredChannelGroup& Stored) {
  return TChannelGroup{Stored.Count, Stored.Kind, ReadBE16(Stored.Param.data())};
}

// A stored year of two digits gets its century: one starting with 9 becomes
// 19.., any other that does not start with 1 or 2 becomes 20..
void CompleteYear(std::array<uint8_t, 4>& Year) {
  const uint8_t c0 = Year[0];
  const uint8_t c1 = Year[1];
  if (c0 == '1' || c0 == '2') return;
  // The digits move to the back before the century takes their place: '9','8' becomes 1998 and
  // '0','5' becomes 2005.
  Year[2] = c0;
  Year[3] = c1;
  Year[0] = c0 == '9' ? '1' : '2';
  Year[1] = c0 == '9' ? '9' : '0';
}

}  // namespace

// A view, not a copy: writes through it change Block, and it must not outlive Block.
std::span<uint8_t, CARD_INFO_SIZE> BlockBytes(TCardInfoBlock& Block) {
  return std::span<uint8_t, CARD_INFO_SIZE>(reinterpret_cast<uint8_t*>(&Block), CARD_INFO_SIZE);
}

std::span<const uint8_t, CARD_INFO_SIZE> BlockBytes(const TCardInfoBlock& Block) {
  return std::span<const uint8_t, CARD_INFO_SIZE>(reinterpret_cast<const uint8_t*>(&Block), CARD_INFO_SIZE);
}

// Bytes 01 02 03 give 0x010203 = 66051; FF FF FF gives 16777215, not -1, because the top byte
// stays zero.
int32_t ReadBE24(const uint8_t* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) << 16 | static_cast<uint32_t>(P[1]) << 8 | P[2]);
}

uint16_t ReadBE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] << 8 | P[1]); }

void BytesToString(std::string& S, const uint8_t* P, int32_t MaxLen) {
  S.clear();
  if (MaxLen <= 0) return;
  const auto limit = static_cast<size_t>(MaxLen);
  // The search is bounded by limit, so bytes behind the field are never read.
  const void* nul = std::memchr(P, 0, limit);
  const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - P) : limit;
  try {
    S.assign(reinterpret_cast<const char*>(P), length);
  } catch (const std::bad_alloc&) {
    // Running out of memory yields an empty text instead of an exception.
    S.clear();
  }
}

std::string TrimTrailingBlanks(const std::string& S) {
  // A text of blanks only, or an empty one, finds no other character and comes back empty.
  const size_t end = S.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : S.substr(0, end + 1);
}

bool CompactFlashWords(const TFlashWords& Words, TCardInfoBlock& Raw) {
  auto bytes = BlockBytes(Raw);
  // Source and target both have CARD_INFO_SIZE elements, so the copy cannot overrun; the cast
  // drops bits 8..31.
  std::transform(Words.begin(), Words.end(), bytes.begin(), [](uint32_t w) { return static_cast<uint8_t>(w); });
  return true;
}

bool ParseCardInfo(TCardInfoBlock Raw, TCardInfo& Info) {
  for (size_t g = 0; g < Info.Revisions.size(); ++g) {
    const TStoredRevision& stored = Raw.Revisions[g];
    TRevisionBlock& revision = Info.Revisions[g];
    revision.Item1 = stored.Item1;
    revision.Item2 = stored.Item2;
    revision.Revision = stored.Revision;
    revision.Date = TDateText{TextOf(stored.Day), TextOf(stored.Month), TextOf(stored.Year)};
  }
  for (size_t g = 0; g < Info.ParamBlocks.size(); ++g) {
    const TStoredParams& stored = Raw.ParamBlocks[g];
    TParamBlock& params = Info.ParamBlocks[g];
    params.Text1 = TextOf(stored.Text1);
    params.Byte1 = stored.Byte1;
    params.Text2 = TextOf(stored.Text2);
    params.Byte2 = stored.Byte2;
    // Value i starts at byte 3 * i, so value 5 takes bytes 15..17, the last of the 18 stored.
    for (size_t i = 0; i < params.Values.size(); ++i) params.Values[i] = ReadBE24(&stored.Values[3 * i]);
  }
  Info.InfoByte = Raw.InfoByte;
  Info.InfoWord = ReadBE16(Raw.InfoWord.data());
  Info.InfoValue = ReadBE24(Raw.InfoValue.data());
  Info.ADGroup = ChannelGroupOf(Raw.ADGroup);
  Info.DAGroup = ChannelGroupOf(Raw.DAGroup);
  Info.TTLGroup = ChannelGroupOf(Raw.TTLGroup);
  Info.CounterGroupA = ChannelGroupOf(Raw.CounterGroupA);
  Info.CounterGroupB = ChannelGroupOf(Raw.CounterGroupB);
  Info.ExtraGroup = ChannelGroupOf(Raw.ExtraGroup);

  // A name padded with blanks loses them; a single blank after the last
  // character stays.
  Info.ModelName = TextOf(Raw.ModelName);
  const std::string& name = Info.ModelName;
  // Tests the last character but one: "AB" with one blank stays as it is, with two it becomes
  // "AB". "A B" passes the test too but has nothing to trim. Since one blank can remain,
  // SendLookupTable trims again before it compares the name.
  if (name.size() >= 2 && name[name.size() - 2] == ' ') Info.ModelName = TrimTrailingBlanks(name);

  Info.Company1 = TextOf(Raw.Company1);
  Info.Company2 = TextOf(Raw.Company2);
  Info.CardName = TextOf(Raw.CardName);
  Info.SerialNumber = TextOf(Raw.SerialNumber);
  Info.CustomerName = TextOf(Raw.CustomerName);
  Info.InfoText = TextOf(Raw.InfoText);
  // Has to run before the date is built below, which reads the completed bytes. The years of the
  // revision groups get no century and stay as stored.
  CompleteYear(Raw.InfoYear);
  Info.InfoDate = TDateText{TextOf(Raw.InfoDay), TextOf(Raw.InfoMonth), TextOf(Raw.InfoYear)};
  Info.SWExtensions = Raw.SWExtensions;
  Info.HWExtensions = Raw.HWExtensions;
  Info.RawData1 = Raw.RawData1;
  Info.RawData2 = Raw.RawData2;
  Info.RawData3 = Raw.RawData3;
  for (size_t d = 0; d < 4; ++d) {
    for (size_t t = 0; t < 4; ++t) Info.DATrims[d][t] = Raw.DATrims[4 * d + t];
  }
  for (size_t u = 0; u < 4; ++u) {
    // Each unit takes 8 bytes, two per poti: unit 3, poti 3 starts at byte 30 and ends the 32-byte
    // field.
    for (size_t k = 0; k < 4; ++k) Info.ADPotis[u][k] = ReadBE16(&Raw.ADPotis[8 * u + 2 * k]);
  }
  for (size_t i = 0; i < Info.Values16.size(); ++i) Info.Values16[i] = ReadBE24(&Raw.Values16[3 * i]);
  Info.RawData4 = Raw.RawData4;
  for (size_t i = 0; i < Info.LookupTable.size(); ++i) Info.LookupTable[i] = ReadBE24(&Raw.LookupTable[3 * i]);
  return true;
}

}  // namespace cardlib
