#pragma once
// How the acquisition's words reach the driver: the processor hands them to
// the USB controller in packets of its packet size; the driver moves them into
// its FIFO a block at a time (its EP6 block size); the controller's timer
// commits a packet that is not full yet at every tick, and such a short packet
// ends the driver's block, so at each tick everything converted so far is
// handed over. At the end of a run the kernel commits its last words. So the
// FIFO level moves in blocks and ticks, and need not be a whole number of
// scans.

#include <cstdint>

#include "simcard/acquisition.h"

namespace simcard {

struct StreamLink {
  uint32_t packetValues = 0;  // the processor's packet size; 0 counts as 1
  uint32_t blockValues = 0;   // the driver's block size; 0 counts as one packet
  int64_t timerPeriodNs = 0;  // the controller's timer; 0: none
};

// The controller's timer period for a reload value (two counts a microsecond
// below 65535); 0 for a reload of 65535.
int64_t TimerPeriodNs(uint16_t reload);

// The words of the acquisition's current run handed to the driver by nowNs.
uint64_t WordsDeliveredBy(const Acquisition& acquisition, const StreamLink& link, int64_t nowNs);

}  // namespace simcard
