#pragma once
// The card's counter unit as its FPGA registers program it. Each counter counts
// from its last clear or reset, starting at the preset it had then; what it
// counts follows its mode:
//   0  pulses: edges of its input signal (a square wave of the world), rising
//      when its level bit is set, else falling;
//   1  frequency: the edges of the last complete gate of (preset) seconds, at
//      least one;
//   2  time: a 1 MHz time base;
//   3  TTL edges: edges of TTL input bit 8 + c;
//   an encoder counter: its encoder's quadrature steps with 1x, 2x or 4x
//   interpolation, the edge bit choosing the counting edge, and - where its
//   hardware-reset bit is clear - reset by the encoder's index once a
//   revolution (the level bit choosing the index's edge).
// Layouts by card type (register 0, bits 0-5), as the library programs them:
//   28, 44, 60 and 42 for counters 0..4: bit c of registers 64/65 (mode), 70
//   (level), 71 (edge), 72 (hardware reset), two bits of 74 (interpolation),
//   preset 81 + 2c; clear: the counters selected in 66 by a write to 67.
//   42 for counters 5..9: the same 112 registers higher, bit c - 5, cleared
//   by a write to 179 of the counters selected in 178.
//   any other type, counters 0..5: counter 0 mode bits 12-13 and level bit 11
//   of register 2, held by bit 7 of 64, preset 81, latched by a write to 67;
//   counter 1 the same bits of 64, held by bit 15, preset 83, counting TTL
//   bit 22, latched by a write of 1 to 75; counters 2 and 4 encoders when
//   bit 8 of 74 or bit 5 of 75 is set (their words carry interpolation, edge,
//   level and hardware-reset bits); counters 3 and 5 count pulses.
// Which counters are encoders in the bit-per-counter layouts is the card's build.

#include <array>
#include <cstdint>

#include "simcard/analog_world.h"
#include "simcard/card_hardware.h"
#include "simcard/fpga.h"

namespace simcard {

class CounterUnit {
 public:
  static constexpr uint32_t COUNTERS = 16;
  // Lines of an encoder per revolution, one index pulse each.
  static constexpr int64_t LINES_PER_REVOLUTION = 1024;
  static constexpr int64_t TIME_BASE_NS = 1000;  // 1 MHz

  CounterUnit(const Fpga& fpga, const AnalogWorld& world, const CardHardware& hardware);

  // The value of counter c at t (TTL bits counted only while they are inputs).
  uint32_t Value(uint32_t counter, int64_t timeNs, uint32_t ttlDirections) const;
  // The kernel's reset: the counters of the mask start again from their presets.
  void ResetMask(uint32_t mask, int64_t timeNs);
  // A register the FPGA took: clear strobes and preset latches act at once.
  void RegisterWritten(uint32_t reg, uint32_t value, int64_t timeNs);
  void PowerCycle(int64_t timeNs);

  // The layout by card type.
  bool BitPerCounter() const;

 private:
  struct Origin {
    int64_t timeNs = 0;
    uint32_t preset = 0;
  };
  struct Encoder {
    bool rising;         // the edge bit clear
    bool indexRising;    // the level bit set
    bool indexReset;     // the hardware-reset bit clear
    uint32_t interpolationCode;  // 2: 1x, 1: 2x, else 4x
  };
  uint32_t Reg(uint32_t reg) const { return fpga_.Read(reg); }
  void Restart(uint32_t counter, uint32_t presetRegister, int64_t timeNs);
  uint32_t Counted(uint32_t counter, uint32_t mode, bool rising, uint32_t presetRegister, int64_t timeNs,
                   int32_t ttlBit, uint32_t ttlDirections) const;
  uint32_t Encoded(uint32_t counter, const Encoder& encoder, int64_t timeNs) const;
  uint64_t Edges(uint32_t counter, bool rising, int32_t ttlBit, uint32_t ttlDirections, int64_t fromNs,
                 int64_t toNs) const;

  const Fpga& fpga_;
  const AnalogWorld& world_;
  CardHardware hardware_;
  std::array<Origin, COUNTERS> origins_{};
};

}  // namespace simcard
