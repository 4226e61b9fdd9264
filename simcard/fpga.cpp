/*
 * Writes are checked, cut to 24 bits, stored and logged; construction and power cycles share one
 * path that rebuilds the registers from the configuration.
 */
#include "simcard/fpga.h"

#include "simcard/processor_word.h"

namespace simcard {

Fpga::Fpga(const FpgaConfig& config) : config_(config) { PowerCycle(); }

uint32_t Fpga::StoredVersion(uint32_t version) {
  // 0x080521 becomes 0x210508; a second exchange gives the version back.
  return ((version & 0xFF) << 16) | (version & 0xFF00) | ((version >> 16) & 0xFF);
}

uint32_t Fpga::Read(uint32_t reg) const { return reg < FPGA_REGISTER_COUNT ? registers_[reg] : 0; }

uint32_t Fpga::Write(uint32_t reg, uint32_t value) {
  if (reg >= FPGA_REGISTER_COUNT) return FPGA_WRITE_NO_REGISTER;
  if (reg == FPGA_REG_CARD_TYPE || reg == FPGA_REG_VERSION) return FPGA_WRITE_READ_ONLY;
  registers_[reg] = value & PROCESSOR_WORD_MASK;
  writes_.emplace_back(reg, registers_[reg]);
  if (writes_.size() > WRITE_LOG_LIMIT) writes_.pop_front();
  return FPGA_WRITE_DONE;
}

// The write log is kept across this.
void Fpga::PowerCycle() {
  registers_.fill(0);
  for (const auto& [reg, value] : config_.atPowerOn) {
    if (reg < FPGA_REGISTER_COUNT) registers_[reg] = value & PROCESSOR_WORD_MASK;
  }
  // Set last, so a configured power-on value for register 0 or 11 cannot replace them.
  registers_[FPGA_REG_CARD_TYPE] = CardType();
  registers_[FPGA_REG_VERSION] = StoredVersion(Version());
}

}  // namespace simcard
