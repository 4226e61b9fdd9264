#pragma once
// The card information block as it lies in the card's flash: 7174 bytes of
// identity texts, revisions, channel groups, extension masks, calibration
// bytes and a lookup table. CardInfoFields holds every stored field; the
// writer turns it into the block, byte for byte at the field's offset.
//
// Texts are held in their stored form: the writer copies a text's bytes and
// fills the rest of its field with NUL (a text as long as its field has no NUL).
// Readers cut a text at its first NUL, trim a model name whose next-to-last
// character is a blank, and complete an info-date year that does not start with
// the digit 1 or 2 ("07" reads as 2007, "98" as 1998; "21" stays "21"): a field
// set to "07" is stored as "07".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace simcard {

inline constexpr size_t CARD_INFO_SIZE = 7174;
using CardInfoBlock = std::array<uint8_t, CARD_INFO_SIZE>;

// Offsets of the stored fields, in bytes from the start of the block.
namespace card_info {
inline constexpr size_t REVISION_GROUPS = 0;  // 3 x 14 bytes
inline constexpr size_t REVISION_GROUP_SIZE = 14;
inline constexpr size_t PARAM_GROUPS = 42;  // 2 x 30 bytes
inline constexpr size_t PARAM_GROUP_SIZE = 30;
inline constexpr size_t INFO_BYTE = 102;
inline constexpr size_t INFO_WORD = 103;   // BE16
inline constexpr size_t INFO_VALUE = 105;  // BE24
inline constexpr size_t AD_GROUP = 108;    // channel groups of 4 bytes each
inline constexpr size_t DA_GROUP = 112;
inline constexpr size_t TTL_GROUP = 116;
inline constexpr size_t COUNTER_GROUP_A = 120;
inline constexpr size_t COUNTER_GROUP_B = 124;
inline constexpr size_t EXTRA_GROUP = 128;
inline constexpr size_t MODEL_NAME = 132;      // Text(32)
inline constexpr size_t COMPANY1 = 164;        // Text(32)
inline constexpr size_t COMPANY2 = 196;        // Text(32)
inline constexpr size_t CARD_NAME = 228;       // Text(32)
inline constexpr size_t SERIAL_NUMBER = 260;   // Text(20)
inline constexpr size_t CUSTOMER_NAME = 280;   // Text(32)
inline constexpr size_t INFO_TEXT = 312;       // Text(10)
inline constexpr size_t INFO_DAY = 322;        // Text(2)
inline constexpr size_t INFO_MONTH = 324;      // Text(2)
inline constexpr size_t INFO_YEAR = 326;       // Text(4)
inline constexpr size_t SW_EXTENSIONS = 330;   // 10 bytes, 0..3 a little-endian mask
inline constexpr size_t HW_EXTENSIONS = 340;   // 10 bytes, 0..3 a little-endian mask
inline constexpr size_t RAW_DATA1 = 350;       // 34 bytes
inline constexpr size_t RAW_DATA2 = 384;       // 128 bytes
inline constexpr size_t RAW_DATA3 = 512;       // 3072 bytes
inline constexpr size_t DA_TRIMS = 3584;       // trim t of DAC d at 3584 + 4d + t
inline constexpr size_t RESERVED_3600 = 3600;  // 128 bytes
inline constexpr size_t AD_POTIS = 3728;       // BE16, potentiometer k of unit u at 3728 + 8u + 2k
inline constexpr size_t RESERVED_3760 = 3760;  // 112 bytes
inline constexpr size_t VALUES16 = 3872;       // 16 x BE24
inline constexpr size_t RAW_DATA4 = 3920;      // 166 bytes
inline constexpr size_t RESERVED_4086 = 4086;  // 10 bytes
inline constexpr size_t LOOKUP_TABLE = 4096;   // 1025 x BE24
inline constexpr size_t RESERVED_7171 = 7171;  // 3 bytes

inline constexpr size_t MODEL_NAME_LENGTH = 32;
inline constexpr size_t COMPANY_LENGTH = 32;
inline constexpr size_t CARD_NAME_LENGTH = 32;
inline constexpr size_t SERIAL_NUMBER_LENGTH = 20;
inline constexpr size_t CUSTOMER_NAME_LENGTH = 32;
inline constexpr size_t INFO_TEXT_LENGTH = 10;
inline constexpr size_t LOOKUP_TABLE_ENTRIES = 1025;

// Hardware extension bits the library acts on.
inline constexpr unsigned HW_EXT_MORE_COUNTERS = 13;   // two more counters on newer FPGAs
inline constexpr unsigned HW_EXT_LOOKUP_TABLE_B = 15;  // lookup table B
inline constexpr unsigned HW_EXT_EXTENDED_MODE = 18;   // two-word values

// Reserved stretches are never programmed: they keep the erased value.
inline constexpr uint8_t ERASED = 0xFF;
}  // namespace card_info

struct DateTextFields {
  std::string day;    // Text(2)
  std::string month;  // Text(2)
  std::string year;   // Text(4)
};

struct RevisionFields {
  std::array<uint8_t, 2> item1{};
  std::array<uint8_t, 2> item2{};
  std::array<uint8_t, 2> revision{};  // group 0: the hardware revision bytes
  DateTextFields date;
};

struct ParamFields {
  std::string text1;  // Text(6)
  uint8_t byte1 = 0;
  std::string text2;  // Text(4)
  uint8_t byte2 = 0;
  std::array<uint32_t, 6> values{};  // BE24 each
};

struct ChannelGroupFields {
  uint8_t count = 0;
  uint8_t kind = 0;  // A/D: 1 = 12, 2 = 16, 3 = 24 bit; D/A: 1 = 12, 2 = 16 bit, 3 = one range
  uint16_t param = 0;
};

struct CardInfoFields {
  std::array<RevisionFields, 3> revisions;
  std::array<ParamFields, 2> params;
  uint8_t infoByte = 0;
  uint16_t infoWord = 0;
  uint32_t infoValue = 0;  // BE24
  ChannelGroupFields adGroup;
  ChannelGroupFields daGroup;
  ChannelGroupFields ttlGroup;
  ChannelGroupFields counterGroupA;
  ChannelGroupFields counterGroupB;
  ChannelGroupFields extraGroup;
  std::string modelName;
  std::string company1;
  std::string company2;
  std::string cardName;
  std::string serialNumber;
  std::string customerName;
  std::string infoText;
  DateTextFields infoDate;
  std::array<uint8_t, 10> swExtensions{};
  std::array<uint8_t, 10> hwExtensions{};
  std::array<uint8_t, 34> rawData1{};
  std::array<uint8_t, 128> rawData2{};
  std::array<uint8_t, 3072> rawData3{};
  std::array<std::array<uint8_t, 4>, 4> daTrims{};   // [DAC][trim]
  std::array<std::array<uint16_t, 4>, 4> adPotis{};  // [ADC unit][potentiometer]
  std::array<uint32_t, 16> values16{};               // BE24 each
  std::array<uint8_t, 166> rawData4{};
  std::array<uint32_t, card_info::LOOKUP_TABLE_ENTRIES> lookupTable{};  // BE24 each
};

// Sets or reads bit `bit` (0..31) of the mask in bytes 0..3 of an extension field.
void SetExtensionBit(std::array<uint8_t, 10>& extensions, unsigned bit, bool on = true);
bool ExtensionBit(const std::array<uint8_t, 10>& extensions, unsigned bit);

CardInfoBlock WriteCardInfo(const CardInfoFields& fields);

// Reading helpers on a stored block (bounds are the caller's).
uint16_t LoadBe16(const uint8_t* p);
uint32_t LoadBe24(const uint8_t* p);
// Bit `bit` of the hardware extension mask of a stored block.
bool BlockHwExtensionBit(const CardInfoBlock& block, unsigned bit);

}  // namespace simcard
