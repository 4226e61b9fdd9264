#pragma once
// The card's FPGA as the processor reaches it: a file of 24-bit registers.
// Register 0 holds the card type, register 11 the FPGA version; both are
// read-only. Every other register keeps what was written last; register 2
// and the D/A range register power on with the card's native modes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "simcard/processor_word.h"

namespace simcard {

inline constexpr uint32_t FPGA_REGISTER_COUNT = 256;
inline constexpr uint32_t FPGA_REG_CARD_TYPE = 0;
inline constexpr uint32_t FPGA_REG_MODE = 2;
inline constexpr uint32_t FPGA_REG_VERSION = 11;

// Status words of a register write, as the processor hands them on.
inline constexpr uint32_t FPGA_WRITE_DONE = 0;
inline constexpr uint32_t FPGA_WRITE_READ_ONLY = 1;
inline constexpr uint32_t FPGA_WRITE_NO_REGISTER = 2;

struct FpgaConfig {
  uint32_t cardType = 0;  // the type code in register 0 (the library looks at bits 0-5)
  uint32_t version = 0;   // 0xYYMMDD
  std::map<uint32_t, uint32_t> atPowerOn;  // registers other than 0 after power-on, by number
};

class Fpga {
 public:
  explicit Fpga(const FpgaConfig& config = {});

  // 24-bit value; a register number beyond the file reads 0.
  uint32_t Read(uint32_t reg) const;
  // FPGA_WRITE_DONE, or the reason the value was not taken.
  uint32_t Write(uint32_t reg, uint32_t value);

  uint32_t CardType() const { return config_.cardType & PROCESSOR_WORD_MASK; }
  uint32_t Version() const { return config_.version & PROCESSOR_WORD_MASK; }  // 0xYYMMDD

  // Power-on: every writable register back to its power-on value, else 0.
  void PowerCycle();

  // Register 11 stores the version with its bytes 0 and 2 exchanged.
  static uint32_t StoredVersion(uint32_t version);

  // The most recent writes that were taken, oldest first: register and value.
  using RegisterWrite = std::pair<uint32_t, uint32_t>;
  const std::deque<RegisterWrite>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  static constexpr size_t WRITE_LOG_LIMIT = 4096;

 private:
  FpgaConfig config_;
  std::array<uint32_t, FPGA_REGISTER_COUNT> registers_{};
  std::deque<RegisterWrite> writes_;
};

}  // namespace simcard
