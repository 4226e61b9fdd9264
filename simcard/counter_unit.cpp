/*
 * Works out counter values on demand instead of counting as time passes. A counter's stored state
 * is its origin, the time and preset of its last restart; Value combines that with the FPGA
 * registers and the world's signals at the asked time. ResetMask, RegisterWritten and PowerCycle
 * move the origins, and Value ends in Counted or Encoded, depending on layout and registers. Mode
 * bits are read at the query, so a changed mode applies to the whole span since the origin. A
 * select register must hold its value before its strobe is reported, because RegisterWritten reads
 * it back from the FPGA.
 */
#include "simcard/counter_unit.h"

#include <algorithm>

namespace simcard {

namespace {

__extension__ using Wide = __int128;

constexpr uint32_t TYPE_MASK = 0x3F;
constexpr uint32_t TYPE_42 = 42;
constexpr uint32_t SECOND_BANK_FIRST = 5;
constexpr uint32_t SECOND_BANK_OFFSET = 112;
constexpr uint32_t BANK_COUNTERS = 12;

constexpr uint32_t REG_MODE_A = 64;
constexpr uint32_t REG_MODE_B = 65;
constexpr uint32_t REG_CLEAR_SELECT = 66;
constexpr uint32_t REG_CLEAR_STROBE = 67;
constexpr uint32_t REG_LEVEL = 70;
constexpr uint32_t REG_EDGE = 71;
constexpr uint32_t REG_HW_RESET = 72;
constexpr uint32_t REG_INTERPOLATION = 74;
constexpr uint32_t REG_ENCODER4 = 75;
constexpr uint32_t REG_PRESET = 81;
constexpr uint32_t REG_COUNTER1_PRESET = 83;
constexpr uint32_t REG_MODE = 2;
constexpr uint32_t SECOND_BANK_STROBE = REG_CLEAR_STROBE + SECOND_BANK_OFFSET;
constexpr uint32_t SECOND_BANK_SELECT = REG_CLEAR_SELECT + SECOND_BANK_OFFSET;

constexpr uint32_t ENCODER2_ON = 0x100;
constexpr uint32_t ENCODER4_ON = 0x20;
constexpr uint32_t COUNTER1_TTL_BIT = 22;
constexpr uint32_t FIRST_TTL_COUNTER_BIT = 8;
constexpr uint32_t TTL_BITS = 32;
constexpr int32_t NO_TTL = -1;

// The mode of the fixed layout's two-bit field in bits 12-13.
uint32_t FieldMode(uint32_t word) {
  // Field codes 1 and 2 are swapped against the mode numbers Counted takes. Example: word 0x2000
  // has field 2, which gives mode 1, the frequency gate.
  switch ((word >> 12) & 3) {
    case 2:
      return 1;
    case 1:
      return 2;
    case 3:
      return 3;
    default:
      return 0;
  }
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -1 / 4 gives -1, not 0. Encoder positions may be negative, and truncation
// would make the step around zero twice as wide. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

CounterUnit::CounterUnit(const Fpga& fpga, const AnalogWorld& world, const CardHardware& hardware)
    : fpga_(fpga), world_(world), hardware_(hardware) {}

bool CounterUnit::BitPerCounter() const {
  const uint32_t type = fpga_.CardType() & TYPE_MASK;
  return type == 28 || type == 44 || type == 60 || type == TYPE_42;
}

void CounterUnit::Restart(uint32_t counter, uint32_t presetRegister, int64_t timeNs) {
  if (counter >= COUNTERS) return;
  // The preset is copied here, so a later write to its register changes the starting value only at
  // the next restart. Register 0 stands for no preset and starts the count at 0.
  origins_[counter] = Origin{timeNs, presetRegister != 0 ? Reg(presetRegister) : 0};
}

void CounterUnit::ResetMask(uint32_t mask, int64_t timeNs) {
  if (BitPerCounter()) {
    for (uint32_t c = 0; c < BANK_COUNTERS; ++c) {
      const bool second = c >= SECOND_BANK_FIRST && (fpga_.CardType() & TYPE_MASK) == TYPE_42;
      const uint32_t k = second ? c - SECOND_BANK_FIRST : c;
      if (((mask >> c) & 1) != 0) Restart(c, REG_PRESET + 2 * k, timeNs);
    }
    return;
  }
  // The fixed layout: bits 0-3 its counters 0-3, bit 4 the encoder of counter 2, bit 5 that of counter 4.
  static constexpr uint32_t COUNTER_OF_BIT[] = {0, 1, 2, 3, 2, 4};
  // Bits 2 and 4 both restart counter 2; with both set the second restart just stores the same
  // origin again.
  for (uint32_t bit = 0; bit < std::size(COUNTER_OF_BIT); ++bit) {
    if (((mask >> bit) & 1) == 0) continue;
    const uint32_t c = COUNTER_OF_BIT[bit];
    Restart(c, c == 0 ? REG_PRESET : c == 1 ? REG_COUNTER1_PRESET : 0, timeNs);
  }
}

void CounterUnit::RegisterWritten(uint32_t reg, uint32_t value, int64_t timeNs) {
  if (BitPerCounter()) {
    if (reg == REG_CLEAR_STROBE) {
      // A counter restarts only if its bit is set in both the select register and the strobe
      // value: select 0x06 with strobe 0x02 restarts counter 1 alone.
      const uint32_t selected = Reg(REG_CLEAR_SELECT) & value;
      for (uint32_t k = 0; k < BANK_COUNTERS; ++k) {
        if (((selected >> k) & 1) != 0) Restart(k, REG_PRESET + 2 * k, timeNs);
      }
    }
    if (reg == SECOND_BANK_STROBE && value != 0 && (fpga_.CardType() & TYPE_MASK) == TYPE_42) {
      const uint32_t selected = Reg(SECOND_BANK_SELECT);
      // Here a nonzero strobe value clears all selected counters, and bit 0 means counter 5. The
      // first bound keeps the counter index inside origins_.
      for (uint32_t k = 0; k + SECOND_BANK_FIRST < COUNTERS && k < BANK_COUNTERS; ++k) {
        if (((selected >> k) & 1) != 0) Restart(SECOND_BANK_FIRST + k, REG_PRESET + 2 * k, timeNs);
      }
    }
    return;
  }
  // The fixed layout's latch strobes after a preset.
  if (reg == REG_CLEAR_STROBE && value != 0) Restart(0, REG_PRESET, timeNs);
  // Register 75 is also the encoder word of counter 4. With bit 5 set, bit 0 belongs to the
  // interpolation code, so it is a latch strobe only while bit 5 is clear.
  if (reg == REG_ENCODER4 && (value & ENCODER4_ON) == 0 && (value & 1) != 0) Restart(1, REG_COUNTER1_PRESET, timeNs);
}

void CounterUnit::PowerCycle(int64_t timeNs) { origins_.fill(Origin{timeNs, 0}); }

uint64_t CounterUnit::Edges(uint32_t counter, bool rising, int32_t ttlBit, uint32_t ttlDirections, int64_t fromNs,
                            int64_t toNs) const {
  if (ttlBit == NO_TTL) return world_.CounterEdges(counter, rising, fromNs, toNs);
  // The remainder keeps the shift below the word width; shifting a 32-bit value by 32 or more is
  // undefined.
  const auto bit = static_cast<uint32_t>(ttlBit) % TTL_BITS;
  if (((ttlDirections >> bit) & 1) != 0) return 0;  // an output: no signal from outside
  return world_.TtlEdges(bit, rising, fromNs, toNs);
}

uint32_t CounterUnit::Counted(uint32_t counter, uint32_t mode, bool rising, uint32_t presetRegister,
                              int64_t timeNs, int32_t ttlBit, uint32_t ttlDirections) const {
  const Origin& origin = origins_[counter];
  // A query earlier than the origin counts as no time elapsed, so the gate and time modes never
  // see a negative span.
  const int64_t since = std::max<int64_t>(timeNs - origin.timeNs, 0);
  switch (mode) {
    case 1: {
      // The gate length comes from the live preset register, not from the origin, and 0 is taken
      // as one second. The product needs 64 bits: 5 seconds is already 5,000,000,000 ns.
      const int64_t gate = static_cast<int64_t>(std::max<uint32_t>(Reg(presetRegister), 1)) * 1'000'000'000;
      const int64_t gates = since / gate;
      if (gates == 0) return 0;
      // Until the first gate is complete the value is 0. Example: preset 2, origin at 0 and a
      // query at 5 s give 2 whole gates, so the edges from 2 s to 4 s are returned, without adding
      // the preset or dividing by the gate length.
      const int64_t end = origin.timeNs + gates * gate;
      return static_cast<uint32_t>(Edges(counter, rising, ttlBit, ttlDirections, end - gate, end));
    }
    case 2:
      // Whole microseconds are added and the sum wraps at 32 bits: preset 100 and 2,500,000 ns
      // give 2600.
      return origin.preset + static_cast<uint32_t>(since / TIME_BASE_NS);
    case 3:
      // The caller's ttlBit is ignored in this mode; counter 2, for example, counts TTL bit 10.
      return origin.preset + static_cast<uint32_t>(Edges(counter, rising, static_cast<int32_t>(
                                                             FIRST_TTL_COUNTER_BIT + counter),
                                                         ttlDirections, origin.timeNs, timeNs));
    default:
      return origin.preset +
             static_cast<uint32_t>(Edges(counter, rising, ttlBit, ttlDirections, origin.timeNs, timeNs));
  }
}

// The count is the difference of two encoder positions in quarter steps, four to a line; the
// origin supplies only the start time, and its preset is not added.
uint32_t CounterUnit::Encoded(uint32_t counter, const Encoder& encoder, int64_t timeNs) const {
  const Origin& origin = origins_[counter];
  const int64_t now = world_.EncoderQuarterSteps(counter, timeNs);
  int64_t from = world_.EncoderQuarterSteps(counter, origin.timeNs);
  if (encoder.indexReset) {
    // The last index mark passed since the clear: counting starts again there.
    const int64_t revolution = 4 * LINES_PER_REVOLUTION;
    const int64_t mark = encoder.indexRising ? 0 : 2;
    // The floor finds the last mark at or before the present position. With 4096 quarter steps a
    // revolution and position 9000, the rising mark is 8192 and the falling one 8194. A mark not
    // beyond the position at the clear leaves the start where it was.
    const int64_t lastIndex = FloorDiv(now - mark, revolution) * revolution + mark;
    if (lastIndex > from) from = lastIndex;
  }
  // The offset shifts where a count falls within a line. At 1x, going from 0 to 3 gives 1 on the
  // falling edge (5 / 4 less 2 / 4) but 0 on the rising one (3 / 4 less 0).
  const int64_t edge = encoder.rising ? 0 : 1;
  auto scaled = [&](int64_t q) {
    switch (encoder.interpolationCode) {
      case 2:
        return FloorDiv(q + 2 * edge, 4);
      case 1:
        return FloorDiv(q + edge, 2);
      default:
        return q;
    }
  };
  // Both ends are scaled before subtracting, so the result is the number of counting edges
  // crossed, whatever the phase at the start. Backward motion wraps: -1 reads as 0xFFFFFFFF.
  return static_cast<uint32_t>(scaled(now) - scaled(from));
}

uint32_t CounterUnit::Value(uint32_t counter, int64_t timeNs, uint32_t ttlDirections) const {
  if (counter >= COUNTERS) return 0;
  auto bit = [](uint32_t word, uint32_t n) { return ((word >> n) & 1) != 0; };
  if (BitPerCounter()) {
    const bool second = (fpga_.CardType() & TYPE_MASK) == TYPE_42 && counter >= SECOND_BANK_FIRST;
    const uint32_t k = second ? counter - SECOND_BANK_FIRST : counter;
    const uint32_t off = second ? SECOND_BANK_OFFSET : 0;
    if (k >= BANK_COUNTERS) return 0;
    // The build mask is indexed by the counter itself, while the control registers use the bit k
    // within its bank.
    if (bit(hardware_.encoderCounters, counter)) {
      const Encoder encoder{!bit(Reg(REG_EDGE + off), k), bit(Reg(REG_LEVEL + off), k),
                            !bit(Reg(REG_HW_RESET + off), k), (Reg(REG_INTERPOLATION + off) >> (2 * k)) & 3};
      return Encoded(counter, encoder, timeNs);
    }
    // Each register supplies one bit of the mode, 64 the low and 65 the high: clear in 64 and set
    // in 65 is mode 2.
    const uint32_t mode = (bit(Reg(REG_MODE_A + off), k) ? 1u : 0u) | (bit(Reg(REG_MODE_B + off), k) ? 2u : 0u);
    return Counted(counter, mode, bit(Reg(REG_LEVEL + off), k), REG_PRESET + 2 * k, timeNs, NO_TTL, ttlDirections);
  }
  switch (counter) {
    case 0: {
      // A held counter shows the preset register as it is now, not the value latched at its last
      // restart.
      if (bit(Reg(REG_MODE_A), 7)) return Reg(REG_PRESET);  // held
      const uint32_t mode = Reg(REG_MODE);
      return Counted(0, FieldMode(mode), bit(mode, 11), REG_PRESET, timeNs, NO_TTL, ttlDirections);
    }
    case 1: {
      const uint32_t r = Reg(REG_MODE_A);
      if (bit(r, 15)) return Reg(REG_COUNTER1_PRESET);  // held
      return Counted(1, FieldMode(r), bit(r, 11), REG_COUNTER1_PRESET, timeNs, COUNTER1_TTL_BIT, ttlDirections);
    }
    case 2: {
      const uint32_t w = Reg(REG_INTERPOLATION);
      if ((w & ENCODER2_ON) == 0) break;
      return Encoded(2, Encoder{!bit(w, 4), bit(w, 5), !bit(w, 6), (w >> 2) & 3}, timeNs);
    }
    case 4: {
      const uint32_t w = Reg(REG_ENCODER4);
      if ((w & ENCODER4_ON) == 0) break;
      return Encoded(4, Encoder{!bit(w, 2), bit(w, 3), !bit(w, 4), w & 3}, timeNs);
    }
    default:
      break;
  }
  // Counters 2 and 4 also arrive here while their encoder bit is clear, and then count rising
  // edges of their pulse input.
  return Counted(counter, 0, true, 0, timeNs, NO_TTL, ttlDirections);
}

}  // namespace simcard
