/*
 * Carries register accesses and words between the host and one attached processor. Host words go
 * straight to the processor and into a bounded log, while its replies wait in toHost_ until the
 * host reads them. Without a processor, writes are still stored but nothing answers, and the
 * status register reads 0.
 */
#include "simcard/host_interface.h"

namespace simcard {

void HostInterface::Connect(ProcessorPort* processor) {
  processor_ = processor;
  if (processor_ != nullptr) processor_->AttachHost(*this);
}

uint8_t HostInterface::ReadRegister(uint8_t reg) {
  // Reading the data register takes a whole word off the queue though only its low byte is
  // returned; PeekRegister shows that byte without taking the word.
  if (reg == HOST_REG_DATA) return static_cast<uint8_t>(ReadWord());
  return PeekRegister(reg);
}

void HostInterface::WriteRegister(uint8_t reg, uint8_t value) {
  switch (reg) {
    case HOST_REG_CONTROL:
      control_ = value;
      if (processor_ != nullptr) processor_->ControlWritten(value);
      break;
    case HOST_REG_VECTOR:
      // The start bit clears once the processor has taken the command.
      vector_ = static_cast<uint8_t>(value & ~HOST_COMMAND_START);
      if ((value & HOST_COMMAND_START) != 0) StartHostCommand(vector_);
      break;
    case HOST_REG_STATUS:
      break;  // the processor's register: the host cannot write it
    case HOST_REG_DATA:
      WriteWord(value);
      break;
    default:
      latches_[reg] = value;
      break;
  }
}

void HostInterface::WriteWord(uint32_t word) {
  word &= PROCESSOR_WORD_MASK;
  written_.push_back(word);
  if (written_.size() > WRITTEN_LOG_LIMIT) written_.pop_front();
  if (processor_ != nullptr) processor_->WordFromHost(word);
}

uint32_t HostInterface::ReadWord() {
  if (toHost_.empty()) return WORD_NOT_PRODUCED;
  const uint32_t word = toHost_.front();
  toHost_.pop_front();
  // The word is removed first, so a reply pushed from this call finds its place already free.
  if (processor_ != nullptr) processor_->HostTookWord();
  return word;
}

void HostInterface::PushWordToHost(uint32_t word) {
  // When the queue is full the new word is dropped and the waiting ones stay.
  if (toHost_.size() < TO_HOST_LIMIT) toHost_.push_back(word & PROCESSOR_WORD_MASK);
}

void HostInterface::StartHostCommand(uint8_t vector) {
  // Words of the previous command that the host never read are stale now.
  toHost_.clear();
  // Called after the clearing, so words the processor pushes while handling the command are kept.
  if (processor_ != nullptr) processor_->HostCommand(vector);
}

void HostInterface::PowerCycle() {
  control_ = 0;
  vector_ = 0;
  for (uint8_t& latch : latches_) latch = 0;
  toHost_.clear();
  if (processor_ != nullptr) processor_->PowerCycle();
}

uint8_t HostInterface::PeekRegister(uint8_t reg) const {
  switch (reg) {
    case HOST_REG_CONTROL:
      return control_;
    case HOST_REG_VECTOR:
      return vector_;
    case HOST_REG_STATUS:
      return processor_ != nullptr ? processor_->StatusFlags() : 0;
    case HOST_REG_DATA:
      return static_cast<uint8_t>(toHost_.empty() ? WORD_NOT_PRODUCED : toHost_.front());
    default:
      return reg < HOST_REGISTER_COUNT ? latches_[reg] : 0;
  }
}

}  // namespace simcard
