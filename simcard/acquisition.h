#pragma once
// The processor's continuous acquisition: its channel list, scan rate and packet
// size as the kernel requests set them, and the FIFO words it produces per scan
// while it runs. The driver's EP6 FIFO pulls the words lazily: whenever the host
// asks for the FIFO's status or values, it takes the scans produced since the
// last pull (see ScansProducedBy / ScanWords).

#include <array>
#include <cstdint>
#include <vector>

#include "simcard/analog_world.h"

namespace simcard {

// Descriptor word 0, bit 22: the channel's value travels as two FIFO words.
inline constexpr uint32_t DESCRIPTOR_TWO_WORD = 0x400000;
// FPGA version from which a two-word value is split into 16-bit halves.
inline constexpr uint32_t FPGA_VERSION_HALF_WORDS = 0x080521;
// Marks, in the first word of a split into halves, that it carries the upper half.
inline constexpr uint32_t TWO_WORD_UPPER_FIRST = 0x800000;

class Acquisition {
 public:
  static constexpr double BASE_CLOCK_HZ = 75'000'000.0;
  // Unit B's channel n converts A/D input UNIT_B_FIRST_INPUT + n.
  static constexpr uint32_t UNIT_B_FIRST_INPUT = 16;
  // List entries the processor holds (a two-word channel takes two).
  static constexpr uint32_t LIST_LIMIT = 2048;
  // The rate until a divider is set and after the list is cleared: 10 Hz.
  static constexpr uint32_t DEFAULT_DIVIDER = 7'499'999;
  // Reply word of a request that was refused.
  static constexpr uint32_t REPLY_REFUSED = 1;

  // Which word of a two-word value a list entry gives.
  enum class Half { None, First, Second };

  struct Entry {
    uint32_t input = 0;      // A/D input number of the analogue world
    uint32_t gainWord = 0;   // bits 0-1 gain index, bit 2 unipolar
    uint32_t oversampling = 0;
    Half half = Half::None;
    uint32_t modeWord = 0;   // as requested, to pair the two halves
    std::array<uint32_t, 5> descriptor{};
  };

  explicit Acquisition(const AnalogWorld& world) : world_(world) {}

  // Kernel requests. Return the processor's reply word (0 = accepted).
  uint32_t ClearList();
  // One list entry: mode word (bits 5-6 gain, bit 7 unipolar on unit A, bit 9
  // unipolar on unit B), the five descriptor words (word 0: channel number; bit
  // 22 two-word half on a card in extended mode), the oversampling word.
  uint32_t AddChannel(uint32_t modeWord, const std::array<uint32_t, 5>& descriptor, uint32_t oversampling,
                      bool unitB, bool extendedMode);
  uint32_t SetRateDivider(uint32_t divider, uint32_t prescaler);  // rate = 75 MHz / ((divider + 1) * 2^bits(prescaler))
  void SetPacketSize(uint32_t values);
  uint32_t Start(int64_t nowNs, uint32_t fpgaVersion);  // fpgaVersion as 0xYYMMDD (two-word format)
  uint32_t Stop(int64_t nowNs);

  // Power went away: stopped, list empty, rate and packet size as at start.
  void PowerCycle();

  bool Running() const;
  double ScanRate() const;       // scans per second
  uint32_t WordsPerScan() const; // FIFO words per scan (list entries)
  // Scans completed from Start up to `nowNs` (stops counting at Stop).
  uint64_t ScansProducedBy(int64_t nowNs) const;
  // Appends the FIFO words of scan `index` (0 = the first scan after Start).
  void ScanWords(uint64_t index, std::vector<uint32_t>& out) const;

  // Inspection.
  const std::vector<Entry>& List() const { return list_; }
  uint32_t Divider() const { return divider_; }
  uint32_t Prescaler() const { return prescaler_; }
  uint32_t PacketSize() const { return packetSize_; }
  uint32_t FpgaVersion() const { return fpgaVersion_; }
  // Counts the Starts; a new number means the scans count from 0 again.
  uint64_t RunNumber() const { return runNumber_; }
  // When scan `index` of the current run is converted: start + index / rate.
  int64_t ScanTimeNs(uint64_t index) const;

  // The two FIFO words of a 32-bit value, as the host combines them for the FPGA
  // version: below 0x080521 w1 the lower 24 bits and w2 the upper 8; from it on
  // w1 the upper half with bit 23 set and w2 the lower half.
  static std::array<uint32_t, 2> SplitTwoWord(uint32_t value, uint32_t fpgaVersion);

 private:
  const AnalogWorld& world_;
  std::vector<Entry> list_;
  uint32_t divider_ = DEFAULT_DIVIDER;
  uint32_t prescaler_ = 0;
  uint32_t packetSize_ = 0;
  uint32_t fpgaVersion_ = 0;
  bool running_ = false;
  int64_t startNs_ = 0;
  int64_t stopNs_ = 0;
  uint64_t runNumber_ = 0;
};

}  // namespace simcard
