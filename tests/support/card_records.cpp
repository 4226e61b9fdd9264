/*
 * Fetches card information records from a preset's fields, from the simulated flash or from the
 * library's own copy, so that tests can compare them. The first two go through the same library
 * parse, starting from the same defaults, so a difference between them comes from the block's
 * bytes. FlashReadCounts instead works from the packets the card has logged.
 */
#include "support/card_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/request_codes.h"

namespace testsupport {

const simcard::CardPreset& PresetNamed(const std::string& name) {
  // Static because a reference to it is returned. ADD_FAILURE does not end the test, so the caller
  // goes on with this blank preset.
  static const simcard::CardPreset blank{};
  const simcard::CardPreset* preset = simcard::FindCardPreset(name);
  if (preset == nullptr) ADD_FAILURE() << "no preset " << name;
  return preset != nullptr ? *preset : blank;
}

cardlib::TCardInfo StoredRecord(const simcard::CardInfoFields& fields) {
  const simcard::CardInfoBlock block = simcard::WriteCardInfo(fields);
  cardlib::TCardInfoBlock raw{};
  std::copy(block.begin(), block.end(), cardlib::BlockBytes(raw).begin());
  cardlib::TCardInfo info = cardlib::DefaultCardInfo();
  cardlib::ParseCardInfo(raw, info);
  return info;
}

cardlib::TCardInfo RecordInFlash(const simcard::SimCard& sim) {
  cardlib::TCardInfoBlock block{};
  const std::span<uint8_t, cardlib::CARD_INFO_SIZE> bytes = cardlib::BlockBytes(block);
  for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = sim.FlashUnit().ReadByte(i);
  cardlib::TCardInfo info = cardlib::DefaultCardInfo();
  cardlib::ParseCardInfo(block, info);
  return info;
}

cardlib::TCardInfo CardInfoOf(int32_t card) {
  cardlib::TCardInfo info;
  cardlib::GetCardInfo(info, card);
  return info;
}

std::vector<uint32_t> FlashReadCounts(const simcard::SimCard& sim) {
  std::vector<uint32_t> counts;
  for (const std::vector<uint8_t>& p : sim.Pipe0Packets()) {
    if (p.size() == 16 && p[0] == cardlib::FX2_CMD_WRITE_HOST_REG && p[1] == cardlib::HOST_REG_VECTOR &&
        p[2] == (cardlib::HC_READ_FLASH | cardlib::HOST_COMMAND_START)) {
      // The count lies lowest byte first in bytes 12 to 15: 00 02 00 00 gives 512.
      counts.push_back(static_cast<uint32_t>(p[12] | p[13] << 8 | p[14] << 16 | p[15] << 24));
    }
  }
  return counts;
}

}  // namespace testsupport
