/*
 * Queues stream values for a reader within a set capacity; a Push that does not fit stops the
 * intake until Start is called again.
 */
#include "simcard/driver_fifo.h"

#include <algorithm>

namespace simcard {

void DriverFifo::Allocate(uint32_t capacity) {
  settings_.allocated = true;
  settings_.capacity = capacity;
  Reset();
}

void DriverFifo::Release() {
  settings_ = FifoSettings{};
  Reset();
}

void DriverFifo::Reset() {
  values_.clear();
  overflowed_ = false;
}

uint32_t DriverFifo::Room() const {
  // The clamp keeps the unsigned subtraction from wrapping.
  return settings_.capacity - std::min<uint32_t>(settings_.capacity, Waiting());
}

bool DriverFifo::Push(const uint32_t* values, size_t count) {
  if (!Accepting()) return false;
  if (count > Room()) {
    Overflow();
    return false;
  }
  values_.insert(values_.end(), values, values + count);
  return true;
}

void DriverFifo::Overflow() {
  settings_.started = false;
  // Start leaves this mark in place; Reset clears it.
  overflowed_ = true;
}

size_t DriverFifo::Read(uint32_t* out, size_t max) {
  const size_t n = std::min(max, values_.size());
  if (out != nullptr) std::copy_n(values_.begin(), n, out);
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

uint32_t DriverFifo::StatusWord() const {
  // The count is capped at 0x7FFFFFFF to stay out of bit 31. Five values waiting while started
  // read 0x80000005.
  const uint32_t waiting = std::min<uint32_t>(Waiting(), ~STATUS_RUNNING);
  return waiting | (settings_.started ? STATUS_RUNNING : 0);
}

}  // namespace simcard
