#pragma once
// What the card's build gives it beyond its FPGA and the groups of its
// information block: how its TTL bits are grouped, which counters are wired
// to incremental encoders and whether its FPGA is the VENTRIX one, which wires
// the inputs and sets the D/A range through a register of its own (register 4).

#include <cstdint>

namespace simcard {

struct CardHardware {
  uint32_t ttlGroups = 1;        // 1: all TTL bits in group 0; 2: ports A/B in group 0, C/D in group 1
  uint32_t encoderCounters = 0;  // bit c: counter c counts an encoder's A/B signals
  bool ventrixFrontEnd = false;  // register 4: bit 2 differential inputs, bits 0 and 1 the D/A range
};

}  // namespace simcard
