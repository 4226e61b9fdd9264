#pragma once
// What the card's build gives it beyond its FPGA and the groups of its
// information block: how its TTL bits are grouped and which counters are wired
// to incremental encoders.

#include <cstdint>

namespace simcard {

struct CardHardware {
  uint32_t ttlGroups = 1;        // 1: all TTL bits in group 0; 2: ports A/B in group 0, C/D in group 1
  uint32_t encoderCounters = 0;  // bit c: counter c counts an encoder's A/B signals
};

}  // namespace simcard
