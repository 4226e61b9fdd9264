/*
 * Turns short test calls into device requests and gathers each outcome in a Reply. Words and
 * LeBytes build the little-endian input, Io sends it, and BulkRead, Exchange and LockRequest go
 * through Io, while BulkWrite makes its own device call. The last error is cleared before each
 * request, so a code from an earlier call cannot pass for a new one.
 */
#include "sim_fixture.h"

#include "platform/last_error.h"
#include "simcard/byte_order.h"
#include "simcard/driver_protocol.h"

namespace simtest {

// Goes by the size of the buffer, not by the bytes returned: a word the driver left alone reads
// 0xEEEEEEEE, and one past the end 0xDEADBEEF.
uint32_t Reply::Word(size_t index) const {
  return out.size() >= 4 * (index + 1) ? simcard::LoadLe32(out.data() + 4 * index) : 0xDEADBEEF;
}

std::vector<uint8_t> LeBytes(uint32_t word) {
  std::vector<uint8_t> bytes(4);
  simcard::StoreLe32(bytes.data(), word);
  return bytes;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    const std::vector<uint8_t> b = LeBytes(w);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

// Each call opens a handle of its own, so a test can have several on one card.
platform::DeviceHandle SimBusTest::Open(const simcard::SimCard& card) {
  return platform::OpenDevice(card.InterfacePath());
}

Reply SimBusTest::Io(platform::DeviceHandle handle, uint32_t code, const std::vector<uint8_t>& in,
                     uint32_t outSize) {
  Reply reply;
  reply.out.assign(outSize, 0xEE);
  platform::SetLastError(0);
  const bool ok = platform::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(),
                                            static_cast<uint32_t>(in.size()),
                                            outSize == 0 ? nullptr : reply.out.data(), outSize, reply.bytes);
  reply.error = ok ? 0 : platform::GetLastError();
  return reply;
}

Reply SimBusTest::BulkWrite(platform::DeviceHandle handle, uint32_t pipe, const std::vector<uint8_t>& data) {
  Reply reply;
  std::vector<uint8_t> in = LeBytes(pipe);
  // A copy, because the call takes its out buffer as writable memory.
  std::vector<uint8_t> buffer = data;
  platform::SetLastError(0);
  const bool ok = platform::DeviceIoControl(handle, simcard::IOCTL_RQ4_BULK_WRITE, in.data(), 4,
                                            buffer.empty() ? nullptr : buffer.data(),
                                            static_cast<uint32_t>(buffer.size()), reply.bytes);
  reply.error = ok ? 0 : platform::GetLastError();
  return reply;
}

Reply SimBusTest::BulkRead(platform::DeviceHandle handle, uint32_t pipe, uint32_t size) {
  Reply reply = Io(handle, simcard::IOCTL_RQ4_BULK_READ, LeBytes(pipe), size);
  return reply;
}

Reply SimBusTest::Exchange(platform::DeviceHandle handle, const std::vector<uint8_t>& packet,
                           uint32_t replySize) {
  return Io(handle, simcard::IOCTL_RQ4_EXCHANGE, packet, replySize);
}

uint32_t SimBusTest::LockRequest(platform::DeviceHandle handle, uint32_t word) {
  const Reply reply = IoWords(handle, simcard::IOCTL_RQ4_DEVICE_LOCK, {word}, 4);
  // A failed request is reported here, so callers only compare the reply word.
  EXPECT_EQ(reply.error, 0u);
  return reply.Word();
}

}  // namespace simtest
