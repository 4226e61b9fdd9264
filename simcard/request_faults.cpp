/*
 * Turns a raw driver call into a view that fault predicates can read, and picks the armed fault,
 * if one applies, for that call. Watches is a cheap first check by code; ViewOfRequest then
 * decodes the buffers and Take decides. Take changes the counters, so a request must go through it
 * just once. A view points into the caller's buffers and is valid only as long as they are.
 */
#include "simcard/request_faults.h"

#include "simcard/byte_order.h"
#include "simcard/driver_protocol.h"
#include "simcard/host_interface.h"
#include "simcard/usb_controller.h"

namespace simcard {

namespace {

std::optional<uint32_t> InWord(const uint8_t* in, uint32_t inSize, uint32_t index) {
  // The whole word must fit: index 1 needs at least 8 bytes, so a 7-byte buffer gives no value.
  if (in == nullptr || inSize < 4 * (index + 1)) return std::nullopt;
  return LoadLe32(in + 4 * index);
}

}  // namespace

RequestView ViewOfRequest(uint32_t code, const uint8_t* in, uint32_t inSize, const uint8_t* out, uint32_t outSize) {
  RequestView view;
  view.code = code;
  view.in = in;
  view.inSize = in != nullptr ? inSize : 0;
  switch (code) {
    case IOCTL_RQ4_BULK_WRITE:
      view.pipe = InWord(in, inSize, 0);
      if (out != nullptr) {
        // With a null out buffer, data stays null and dataSize 0 whatever outSize says, so the
        // vector search below gets an empty range.
        view.data = out;
        view.dataSize = outSize;
      }
      if (view.pipe == PIPE_COMMAND) view.hostVector = UsbController::StartedHostCommand(view.data, view.dataSize);
      break;
    case IOCTL_RQ4_EXCHANGE:
      view.data = view.in;
      view.dataSize = view.inSize;
      view.hostVector = UsbController::StartedHostCommand(view.data, view.dataSize);
      break;
    case IOCTL_RQ4_BULK_READ:
    case IOCTL_RQ4_ABORT_PIPE:
    case IOCTL_RQ4_RESET_PIPE:
      view.pipe = InWord(in, inSize, 0);
      break;
    case IOCTL_RQ4_WRITE_HOST_REG: {
      const std::optional<uint32_t> reg = InWord(in, inSize, 0);
      const std::optional<uint32_t> value = InWord(in, inSize, 1);
      // A value above 0xFF starts nothing here: 0x92 gives vector 0x12, 0x192 gives none.
      // SET_INTERRUPT_VECTOR below has no such check and just masks.
      if (reg == HOST_REG_VECTOR && value && *value <= 0xFF && (*value & HOST_COMMAND_START) != 0) {
        view.hostVector = static_cast<uint8_t>(*value & HOST_VECTOR_BITS);
      }
      break;
    }
    case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
      if (const std::optional<uint32_t> vector = InWord(in, inSize, 0)) {
        view.hostVector = static_cast<uint8_t>(*vector & HOST_VECTOR_BITS);
      }
      break;
    default:
      break;
  }
  return view;
}

RequestPredicate OnPipe(uint32_t pipe) {
  return [pipe](const RequestView& request) { return request.pipe == pipe; };
}

RequestPredicate StartsHostCommand(uint8_t vector) {
  return [vector](const RequestView& request) { return request.hostVector == vector; };
}

void RequestFaults::Arm(const RequestFault& fault) { armed_.push_back(Armed{fault, 0}); }

bool RequestFaults::Watches(uint32_t code) const {
  for (const Armed& armed : armed_) {
    if (armed.fault.code == code) return true;
  }
  return false;
}

std::optional<RequestFault> RequestFaults::Take(const RequestView& request) {
  std::optional<RequestFault> applied;
  for (auto it = armed_.begin(); it != armed_.end();) {
    const RequestFault& fault = it->fault;
    if (fault.code != request.code || (fault.match && !fault.match(request))) {
      ++it;
      continue;
    }
    ++it->matches;
    // The count rises even when an earlier fault has won. With two matching faults of nth 1, the
    // first request takes the first fault and the second request, counted as 2, takes the other.
    if (applied || it->matches < fault.nth) {
      ++it;
      continue;
    }
    // Copied before the erase below, which ends the life of what `fault` refers to.
    applied = fault;
    it = fault.mode == FailureMode::Once ? armed_.erase(it) : it + 1;
  }
  return applied;
}

}  // namespace simcard
