#pragma once
// The processor's host interface as the USB controller and the driver reach it:
// eight 8-bit registers, of which 0 (control), 1 (vector), 2 (status) and
// 5 (data) mean something, and the words passing through the data register.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "simcard/processor_port.h"
#include "simcard/processor_word.h"

namespace simcard {

inline constexpr uint8_t HOST_REG_CONTROL = 0;
inline constexpr uint8_t HOST_REG_VECTOR = 1;
inline constexpr uint8_t HOST_REG_STATUS = 2;
inline constexpr uint8_t HOST_REG_DATA = 5;
inline constexpr uint32_t HOST_REGISTER_COUNT = 8;

inline constexpr uint8_t HOST_FLAG = 0x10;
inline constexpr uint8_t HOST_COMMAND_START = 0x80;  // bit 7 of the vector register
inline constexpr uint8_t HOST_VECTOR_BITS = 0x7F;    // the vector itself

// What the host reads from the data register when the processor has produced
// no word: no 24-bit word can have this value.
inline constexpr uint32_t WORD_NOT_PRODUCED = 0x55000000u;

class HostInterface {
 public:
  static bool IsRegister(uint32_t reg) { return reg < HOST_REGISTER_COUNT; }

  // Connects the processor (not owned); nullptr leaves the interface without one.
  void Connect(ProcessorPort* processor);

  // Host side. `reg` must be a register number.
  uint8_t ReadRegister(uint8_t reg);
  void WriteRegister(uint8_t reg, uint8_t value);
  void WriteWord(uint32_t word);  // the low 24 bits go to the processor
  uint32_t ReadWord();            // WORD_NOT_PRODUCED when none waits

  // Processor side. A word beyond TO_HOST_LIMIT waiting ones is not taken (a
  // processor would wait for room that never comes).
  void PushWordToHost(uint32_t word);
  uint8_t ControlRegister() const { return control_; }
  // The control register as a card that kept running left it, without telling
  // the processor (a new program run finds it so).
  void RestoreControlRegister(uint8_t value) { control_ = value; }

  // Power cycle: registers cleared, queued words dropped, the processor told.
  void PowerCycle();

  // Inspection without side effects (register 5: the next word's low byte).
  uint8_t PeekRegister(uint8_t reg) const;
  size_t WordsWaitingForHost() const { return toHost_.size(); }
  // The most recent words written by the host, oldest first.
  std::vector<uint32_t> WordsWritten() const { return {written_.begin(), written_.end()}; }
  void ClearWordsWritten() { written_.clear(); }

  // How many written words are kept for inspection.
  static constexpr size_t WRITTEN_LOG_LIMIT = 1 << 16;
  // How many words can wait for the host.
  static constexpr size_t TO_HOST_LIMIT = 1 << 12;

 private:
  void StartHostCommand(uint8_t vector);

  ProcessorPort* processor_ = nullptr;
  uint8_t control_ = 0;
  uint8_t vector_ = 0;
  uint8_t latches_[HOST_REGISTER_COUNT] = {};  // registers without a function of their own
  std::deque<uint32_t> toHost_;
  std::deque<uint32_t> written_;
};

}  // namespace simcard
