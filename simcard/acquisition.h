#pragma once
// The processor's continuous acquisition: its channel list, scan clock and
// packet size as the kernel requests set them, and the FIFO words it produces
// while it runs. Conversions of one scan follow each other evenly over the
// scan period: conversion i of n is sampled at i/n of the period and done at
// (i + 1)/n, so a word exists from the moment its conversion is done and the
// words of a scan arrive one by one. A run takes every scan whose period began
// before the stop, whole.
//
// The scan clock is the 75 MHz base clock over the divider and prescaler, or
// - when the kernel's clock word selects it - the external clock, taken at the
// start of a run. Values come from the card's front end (resolution, gains,
// ranges, input mode, oversampling, trims).
//
// A one-word channel gives its code sign-extended to 32 bits, as the driver
// delivers it: -1.0 V reads 0xFFFF3333, not the 24-bit word 0x00FF3333.
// A two-word channel (descriptor word 0 bit 22, on a card in extended mode)
// is announced twice and converts once, into two FIFO words. Below FPGA
// version 0x080521 they carry the lower 24 bits, then the upper 8; from it on
// 16-bit halves, the upper half first (marked by bit 23) when bit 23 of
// descriptor word 4 is set, else the lower half first.

#include <array>
#include <cstdint>
#include <vector>

#include "simcard/card_front_end.h"

namespace simcard {

// Descriptor word 0, bit 22: the channel's value travels as two FIFO words.
inline constexpr uint32_t DESCRIPTOR_TWO_WORD = 0x400000;
// Descriptor word 4, bit 23: of a value in halves, the upper one first.
inline constexpr uint32_t DESCRIPTOR_UPPER_FIRST = 0x800000;
// FPGA version from which a two-word value is split into 16-bit halves.
inline constexpr uint32_t FPGA_VERSION_HALF_WORDS = 0x080521;
// Marks, in the first word of a split into halves, that it carries the upper half.
inline constexpr uint32_t TWO_WORD_UPPER_FIRST = 0x800000;

class Acquisition {
 public:
  static constexpr double BASE_CLOCK_HZ = 75'000'000.0;
  // Unit B's channel n converts A/D input UNIT_B_FIRST_INPUT + n.
  static constexpr uint32_t UNIT_B_FIRST_INPUT = CardFrontEnd::UNIT_B_FIRST_INPUT;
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

  explicit Acquisition(const CardFrontEnd& frontEnd) : frontEnd_(frontEnd) {}

  // Kernel requests. Return the processor's reply word (0 = accepted).
  uint32_t ClearList();
  // One list entry: mode word (bits 5-6 gain, bit 7 unipolar on unit A, bit 9
  // unipolar on unit B), the five descriptor words (word 0: channel number),
  // the oversampling word. A channel the card does not have is refused.
  uint32_t AddChannel(uint32_t modeWord, const std::array<uint32_t, 5>& descriptor, uint32_t oversampling,
                      bool unitB);
  uint32_t SetRateDivider(uint32_t divider, uint32_t prescaler);  // rate = 75 MHz / ((divider + 1) * 2^bits(prescaler))
  void SetPacketSize(uint32_t values);
  uint32_t Start(int64_t nowNs);
  uint32_t Stop(int64_t nowNs);

  // Power went away: stopped, list empty, rate and packet size as at start.
  void PowerCycle();

  bool Running() const;
  double ScanRate() const;        // of the divider, scans per second
  double RunScanRate() const;     // of the current (or last) run
  uint32_t WordsPerScan() const;  // FIFO words per scan (list entries)
  uint32_t Conversions() const;   // conversions per scan

  // Complete scans and words from the start of the run up to `nowNs`.
  uint64_t ScansProducedBy(int64_t nowNs) const;
  uint64_t WordsProducedBy(int64_t nowNs) const;
  // The words of the run once it has stopped, and when its last one was done.
  uint64_t WordsOfRun() const;
  int64_t LastWordDoneNs() const;
  // Appends words first .. first + count - 1 of the run.
  void AppendWords(uint64_t first, uint64_t count, std::vector<uint32_t>& out) const;
  // Appends the words of scan `index`.
  void ScanWords(uint64_t index, std::vector<uint32_t>& out) const;

  // When scan `index` of the current run begins; when its conversion `i`
  // (0 .. Conversions() - 1) is sampled, and when that one is done.
  int64_t ScanTimeNs(uint64_t index) const;
  int64_t SampleTimeNs(uint64_t index, uint32_t conversion) const;
  int64_t DoneTimeNs(uint64_t index, uint32_t conversion) const;
  int64_t StartNs() const { return startNs_; }
  int64_t StopNs() const { return stopNs_; }  // of a run that has stopped

  // Inspection.
  const std::vector<Entry>& List() const { return list_; }
  uint32_t Divider() const { return divider_; }
  uint32_t Prescaler() const { return prescaler_; }
  uint32_t PacketSize() const { return packetSize_; }
  uint32_t FpgaVersion() const { return fpgaVersion_; }
  // Counts the Starts; a new number means the scans count from 0 again.
  uint64_t RunNumber() const { return runNumber_; }

  // The two FIFO words of a 32-bit value for the FPGA version (see above).
  static std::array<uint32_t, 2> SplitTwoWord(uint32_t value, uint32_t fpgaVersion, bool upperFirst = true);

 private:
  // One conversion of a scan: its list entry and the first of its words.
  struct Slot {
    uint32_t entry = 0;
    uint32_t firstWord = 0;
    bool twoWords = false;
  };
  void Layout();
  uint64_t ConversionsDoneBy(int64_t nowNs) const;
  uint64_t ScansOfRun() const;
  uint64_t CountScansOfRun() const;
  int64_t ConversionTimeNs(uint64_t conversion) const;  // from the start
  void AppendConversion(uint64_t scan, uint32_t slot, std::vector<uint32_t>& out) const;

  const CardFrontEnd& frontEnd_;
  std::vector<Entry> list_;
  uint32_t divider_ = DEFAULT_DIVIDER;
  uint32_t prescaler_ = 0;
  uint32_t packetSize_ = 0;
  uint32_t fpgaVersion_ = 0;
  bool running_ = false;
  int64_t startNs_ = 0;
  int64_t stopNs_ = 0;
  uint64_t runNumber_ = 0;
  // The run's scan period: periodNum_ / periodDen_ ns; its conversions.
  uint64_t periodNum_ = 1;
  uint64_t periodDen_ = 1;
  // Of a stopped run: its scans and when its last word was done.
  uint64_t scansOfRun_ = 0;
  int64_t lastWordDoneNs_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint32_t> slotOfWord_;
};

}  // namespace simcard
