#pragma once
// The processor's side of the host interface: what a processor model must offer
// so that the host interface can hand it host commands and words.

#include <cstdint>

namespace simcard {

class HostInterface;

class ProcessorPort {
 public:
  virtual ~ProcessorPort() = default;

  // The host interface the processor answers through (PushWordToHost). Called
  // once when the processor is placed on a card; the interface outlives it.
  virtual void AttachHost(HostInterface& host) = 0;
  // The host started a host command (bits 0-6 of the vector register).
  virtual void HostCommand(uint8_t vector) = 0;
  // A 24-bit word the host wrote into the data register.
  virtual void WordFromHost(uint32_t word) = 0;
  // The host took a word from the data register: a processor that sends a long
  // reply word by word, as the host takes them, sends its next one.
  virtual void HostTookWord() {}
  // The processor's bits of the status register (bit 4: its host flag).
  virtual uint8_t StatusFlags() const = 0;
  // The host wrote the control register.
  virtual void ControlWritten(uint8_t /*value*/) {}
  // Power went away and came back (the card was unplugged and plugged in).
  virtual void PowerCycle() = 0;
};

}  // namespace simcard
