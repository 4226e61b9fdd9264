#pragma once
// The kernel driver's own definitions: the device-interface class it publishes,
// its I/O control codes, the device-lock words and the parameter selectors.
// Codes are built the way the driver's headers build them, with CTL_CODE.

#include <cstdint>

#include "platform/device_backend.h"

namespace simcard {

inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr uint32_t FILE_ANY_ACCESS = 0;
inline constexpr uint32_t METHOD_BUFFERED = 0;
inline constexpr uint32_t METHOD_IN_DIRECT = 1;
inline constexpr uint32_t METHOD_OUT_DIRECT = 2;

constexpr uint32_t CtlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr uint32_t Rq4Code(uint32_t function, uint32_t method) {
  return CtlCode(FILE_DEVICE_UNKNOWN, function, method, FILE_ANY_ACCESS);
}

// {36FC9E60-C465-11CF-8056-444553540000}
inline constexpr platform::Guid RQ4_INTERFACE_GUID{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

inline constexpr uint32_t IOCTL_RQ4_RESET_PIPE = Rq4Code(0x80D, METHOD_IN_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_ABORT_PIPE = Rq4Code(0x80F, METHOD_IN_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_EXCHANGE = Rq4Code(0x812, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_BULK_READ = Rq4Code(0x813, METHOD_OUT_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_BULK_WRITE = Rq4Code(0x814, METHOD_IN_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_GET_DRIVER_VERSION = Rq4Code(0x81D, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_INIT = Rq4Code(0x832, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_DEINIT = Rq4Code(0x833, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_READ = Rq4Code(0x837, METHOD_OUT_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_STATUS = Rq4Code(0x838, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_OPTION = Rq4Code(0x83C, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_START = Rq4Code(0x83D, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_STOP = Rq4Code(0x83E, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_SET_BLOCK_SIZE = Rq4Code(0x841, METHOD_OUT_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_RESET = Rq4Code(0x847, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP6_SET_FRAME_SIZE = Rq4Code(0x848, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_DEVICE_LOCK = Rq4Code(0x84C, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP4_OPTION = Rq4Code(0x851, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP4_SET_BLOCK_SIZE = Rq4Code(0x854, METHOD_OUT_DIRECT);
inline constexpr uint32_t IOCTL_RQ4_EP4_FIFO_ALLOC = Rq4Code(0x856, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_EP4_SET_FRAME_SIZE = Rq4Code(0x85B, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_GET_PARAMETER = Rq4Code(0x896, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_GET_INTERFACE_VERSION = Rq4Code(0xB80, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_READ_HOST_REG = Rq4Code(0xB81, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_WRITE_HOST_REG = Rq4Code(0xB82, METHOD_BUFFERED);
inline constexpr uint32_t IOCTL_RQ4_SET_INTERRUPT_VECTOR = Rq4Code(0xB8A, METHOD_BUFFERED);

// Device-lock request words; the reply is one word.
inline constexpr uint32_t LOCK_ACQUIRE = 0x80000000u;  // 0 granted, 1 held by another handle
inline constexpr uint32_t LOCK_RELEASE = 0x40000000u;  // 0
inline constexpr uint32_t LOCK_QUERY = 0x20000000u;    // 1 this handle holds it, else 0
inline constexpr uint32_t LOCK_REPLY_GRANTED = 0;
inline constexpr uint32_t LOCK_REPLY_HELD_ELSEWHERE = 1;

// Selectors of IOCTL_RQ4_GET_PARAMETER.
inline constexpr uint32_t PARAM_FEATURE_PROBE = 1;
inline constexpr uint32_t PARAM_DEVICE_NUMBER = 3;

// Bulk pipes of the USB controller.
inline constexpr uint32_t PIPE_COMMAND = 0;  // command packets to the controller
inline constexpr uint32_t PIPE_REPLY = 1;    // the controller's replies
inline constexpr uint32_t PIPE_DA = 2;       // D/A packets
inline constexpr uint32_t PIPE_LAST = 4;     // pipes 0..4 exist

// Largest packet the exchange request takes.
inline constexpr uint32_t EXCHANGE_MAX_PACKET = 256;
// Most bytes one bulk write takes: a word write of 65535 words with its header.
inline constexpr uint32_t BULK_WRITE_MAX_BYTES = 4 + 4 * 0xFFFF;
// Most values one FIFO read hands out.
inline constexpr uint32_t FIFO_READ_MAX_VALUES = 16384;
// Most values a FIFO can be given (64 MiB); the driver's allocation of a
// larger one fails.
inline constexpr uint32_t FIFO_MAX_VALUES = 0x1000000;
// Largest block size the FIFO readers move, by USB speed.
inline constexpr uint32_t BLOCK_SIZE_MAX_HIGH_SPEED = 4096;
inline constexpr uint32_t BLOCK_SIZE_MAX_FULL_SPEED = 64;

// Versions from which the driver offers the optional requests (unsigned comparisons).
inline constexpr uint32_t DRIVER_VERSION_EXCHANGE = 0x060212;
inline constexpr uint32_t DRIVER_VERSION_HOST_REGISTERS = 0x060213;
inline constexpr uint32_t INTERFACE_VERSION_HOST_REGISTERS = 0x40004;

constexpr uint32_t DriverVersionNumber(uint16_t major, uint16_t minor, uint16_t build) {
  return (static_cast<uint32_t>(major) << 16) | ((static_cast<uint32_t>(minor) & 0xFF) << 8) |
         (static_cast<uint32_t>(build) & 0xFF);
}

}  // namespace simcard
