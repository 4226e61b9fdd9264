#pragma once
// One of the driver's value FIFOs (EP6 for A/D values, EP4 for counter values):
// its settings as the library sets them and the 32-bit values waiting in it.
// The reader side is the driver's FIFO read; the writer side (Push) is the
// acquisition stream, which the driver moves in while the reader is started.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace simcard {

struct FifoSettings {
  bool allocated = false;
  uint32_t capacity = 0;  // values
  uint32_t blockSize = 0;
  uint32_t frameSize = 0;
  uint32_t option = 0;
  bool started = false;
};

class DriverFifo {
 public:
  // Bit 31 of the status word: the reader is started.
  static constexpr uint32_t STATUS_RUNNING = 0x80000000u;

  void Allocate(uint32_t capacity);  // empties it
  void Release();                    // back to the state before Allocate
  void Reset();                      // empties it, settings kept
  void Start() { settings_.started = true; }
  void Stop() { settings_.started = false; }
  void SetBlockSize(uint32_t values) { settings_.blockSize = values; }
  void SetFrameSize(uint32_t words) { settings_.frameSize = words; }
  void SetOption(uint32_t value) { settings_.option = value; }

  // Moves in values of the stream, all or none. Values move only while the
  // FIFO is allocated and its reader started. When they do not fit, the reader
  // stops and the FIFO is marked overflowed: nothing is lost silently, what is
  // in it stays readable and is a prefix of the stream. True when the values
  // were taken.
  bool Push(const uint32_t* values, size_t count);
  // What a Push of values that do not fit does, for a writer that knows
  // beforehand: the reader stops and the FIFO is marked overflowed.
  void Overflow();
  // Takes up to `max` values, oldest first, and hands them out (nowhere when
  // `out` is nullptr); returns how many.
  size_t Read(uint32_t* out, size_t max);

  bool Accepting() const { return settings_.allocated && settings_.started; }
  uint32_t Waiting() const { return static_cast<uint32_t>(values_.size()); }
  // Values that still fit.
  uint32_t Room() const;
  // The reader stopped because the stream's next values did not fit.
  bool Overflowed() const { return overflowed_; }
  // Bits 0-30 the values waiting, bit 31 STATUS_RUNNING.
  uint32_t StatusWord() const;
  const FifoSettings& Settings() const { return settings_; }

 private:
  FifoSettings settings_;
  std::deque<uint32_t> values_;
  bool overflowed_ = false;
};

}  // namespace simcard
