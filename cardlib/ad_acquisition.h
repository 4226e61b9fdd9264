#pragma once
// Continuous A/D acquisition: ConfigMeasure prepares the processor and sizes
// the driver's EP6 FIFO, ConfigClock sends a clock configuration word,
// StartAD chooses packet and block sizes from the data rate and starts the
// USB controller, the FIFO and the processor, StopAD takes it all down again.
// The optional software A/D part of the processor kernel is switched on and
// sized here too. Each of them runs its requests under one device lock.

#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

// Values per packet: the largest bulk packet at USB high and at full speed.
inline constexpr int32_t MAX_PACKET_VALUES_HIGH_SPEED = 128;
inline constexpr int32_t MAX_PACKET_VALUES_FULL_SPEED = 16;
// What the USB controller's packet-size command can carry: 4 x P in 16 bits.
inline constexpr int32_t MAX_FORCED_PACKET_VALUES = 0xFFFF / 4;
// The largest block size that NextPowerOfTwo can still round up to.
inline constexpr int32_t MAX_POWER_OF_TWO = 1 << 30;
// The largest FIFO the driver allocates, in values (64 MiB).
inline constexpr int64_t MAX_DRIVER_FIFO_VALUES = 0x1000000;
// The processor's packet size after ConfigMeasure, by USB speed.
inline constexpr int32_t CONFIG_PACKET_SIZE_HIGH_SPEED = 171;
inline constexpr int32_t CONFIG_PACKET_SIZE_FULL_SPEED = 15;
// The USB controller's timer frequency unless the registry overrides it.
inline constexpr int32_t DEFAULT_FX2_FREQUENCY = 5000;
// Seconds of data the driver's FIFO holds unless the registry says otherwise.
inline constexpr int32_t DEFAULT_SECONDS_TO_BUFFER = 60;
// The shortest end-of-conversion delay StartAD and ConfigClock ask for.
inline constexpr int32_t MIN_EOC_DELAY_NS = 300;

// Bits of the clock word of ConfigClock.
inline constexpr uint32_t CLOCK_F0 = 1u << 0;
inline constexpr uint32_t CLOCK_F1 = 1u << 1;
inline constexpr uint32_t CLOCK_F2 = 1u << 2;
inline constexpr uint32_t CLOCK_B_AND_C = 1u << 22;
inline constexpr uint32_t CLOCK_B = 1u << 23;

// The smallest power of two not below N (1 for N <= 1). N above 2^30 gives
// 2^30, the largest an int32_t holds.
int32_t NextPowerOfTwo(int32_t N);

// 0 configured; CARD_ERROR when the card is not open, its lock is held
// elsewhere, or the processor did not accept (nothing else is configured then).
int32_t ConfigMeasure(int32_t Card);
// True when the processor accepted the clock word.
bool ConfigClock(int32_t Card, bool B, bool C, bool F0, bool F1, bool F2);
// True when the processor acknowledged the start. False, with nothing started,
// when the card is not open, its lock is held elsewhere, its list holds no
// value word or is not known to be the processor's (ADChannelListUnknown,
// cardlib/library_state.h). A start the processor did not acknowledge is
// taken down again as StopAD does, so no half-started stream stays behind.
bool StartAD(int32_t Card);
// True when the processor acknowledged the stop.
bool StopAD(int32_t Card);

// The software A/D part: 1, or -1 when the card is not open.
int32_t EnableSWADPart(int32_t Card);
int32_t SetSWADParam(int32_t Card, int32_t Value);
// 1 accepted, -1 otherwise (also when a reply did not arrive).
int32_t InitSWADPart(int32_t Card);
int32_t SetSWADBlockSize(int32_t Card, int32_t Value);

// "SecondsToBufferInKernel" + Card from the registry; 60 when absent. (The
// settings key always opens: it is created when missing.)
int32_t GetSecondsToBufferInKernel(int32_t Card);

}  // namespace cardlib
