#pragma once
// The kernel driver's side of the protocol as the library speaks it: the device
// interface class, the I/O control codes with their buffers, the device-lock
// words and the version numbers that select optional requests.

#include <cstdint>

#include "platform/device_backend.h"

namespace cardlib {

// {36FC9E60-C465-11CF-8056-444553540000}
inline constexpr platform::Guid RQ4_INTERFACE_GUID{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// All numbers in the buffers are 32-bit little-endian.
inline constexpr uint32_t IOCTL_RQ4_RESET_PIPE = 0x222035;            // in: pipe
inline constexpr uint32_t IOCTL_RQ4_ABORT_PIPE = 0x22203D;            // in: pipe
inline constexpr uint32_t IOCTL_RQ4_EXCHANGE = 0x222048;              // in: packet; out: reply
inline constexpr uint32_t IOCTL_RQ4_BULK_READ = 0x22204E;             // in: pipe; out: data read
inline constexpr uint32_t IOCTL_RQ4_BULK_WRITE = 0x222051;            // in: pipe; out: data to send
inline constexpr uint32_t IOCTL_RQ4_GET_DRIVER_VERSION = 0x222074;    // out: 3 x 16 bits
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_INIT = 0x2220C8;         // in: size in values
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_DEINIT = 0x2220CC;
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_READ = 0x2220DE;         // in: values; out: 4 per value
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_STATUS = 0x2220E0;       // out: status word
inline constexpr uint32_t IOCTL_RQ4_EP6_OPTION = 0x2220F0;            // in: value
inline constexpr uint32_t IOCTL_RQ4_EP6_START = 0x2220F4;
inline constexpr uint32_t IOCTL_RQ4_EP6_STOP = 0x2220F8;
inline constexpr uint32_t IOCTL_RQ4_EP6_SET_BLOCK_SIZE = 0x222106;    // in: block size
inline constexpr uint32_t IOCTL_RQ4_EP6_FIFO_RESET = 0x22211C;
inline constexpr uint32_t IOCTL_RQ4_EP6_SET_FRAME_SIZE = 0x222120;    // in: words per scan
inline constexpr uint32_t IOCTL_RQ4_DEVICE_LOCK = 0x222130;           // in: request; out: reply
inline constexpr uint32_t IOCTL_RQ4_EP4_OPTION = 0x222144;            // in: value
inline constexpr uint32_t IOCTL_RQ4_EP4_SET_BLOCK_SIZE = 0x222152;    // in: block size
inline constexpr uint32_t IOCTL_RQ4_EP4_FIFO_ALLOC = 0x222158;        // in: size in values
inline constexpr uint32_t IOCTL_RQ4_EP4_SET_FRAME_SIZE = 0x22216C;    // in: words per set
inline constexpr uint32_t IOCTL_RQ4_GET_PARAMETER = 0x222258;         // in: selector; out: value
inline constexpr uint32_t IOCTL_RQ4_GET_INTERFACE_VERSION = 0x222E00; // out: version
inline constexpr uint32_t IOCTL_RQ4_READ_HOST_REG = 0x222E04;         // in: register; out: value
inline constexpr uint32_t IOCTL_RQ4_WRITE_HOST_REG = 0x222E08;        // in: register, value
inline constexpr uint32_t IOCTL_RQ4_SET_INTERRUPT_VECTOR = 0x222E28;  // in: vector

// Selectors of IOCTL_RQ4_GET_PARAMETER.
inline constexpr uint32_t PARAM_FEATURE_PROBE = 1;
inline constexpr uint32_t PARAM_DEVICE_NUMBER = 3;

// Device-lock request words and the preset of the reply word.
inline constexpr uint32_t LOCK_ACQUIRE = 0x80000000u;  // reply 0 granted, 1 held elsewhere
inline constexpr uint32_t LOCK_RELEASE = 0x40000000u;
inline constexpr uint32_t LOCK_QUERY = 0x20000000u;    // reply 1 held by this handle
inline constexpr uint32_t LOCK_REPLY_PRESET = 0xAA55AA55u;

// Pipes of the USB controller.
inline constexpr int32_t PIPE_COMMAND = 0;  // command packets to the controller
inline constexpr int32_t PIPE_REPLY = 1;    // its replies
inline constexpr int32_t PIPE_DA = 2;       // D/A values
inline constexpr int32_t PIPE_STREAM = 4;   // aborted and reset when acquisition stops

// Versions that select optional requests (unsigned comparisons).
inline constexpr uint32_t DRIVER_VERSION_EXCHANGE = 0x060212;   // IOCTL_RQ4_EXCHANGE
inline constexpr uint32_t DRIVER_VERSION_REGISTERS = 0x060213;  // register requests assumed
inline constexpr uint32_t INTERFACE_VERSION_REGISTERS = 0x40004;

}  // namespace cardlib
