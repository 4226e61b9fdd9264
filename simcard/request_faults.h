#pragma once
// What a test can do to one driver request of a card: fail it, cut its reply
// short, lose its reply after it took effect, or unplug the card as it
// arrives. A fault picks its request by code, an optional predicate and its
// place among the requests that match.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "simcard/failure_mode.h"

namespace simcard {

enum class FaultKind {
  Fail,        // the request fails with `error` and has no effect
  ShortReply,  // the request takes effect and succeeds, but hands out only `replyBytes` bytes of its reply
               // (bulk read on pipe 1: the rest stays waiting in the pipe, as after a short USB packet;
               //  exchange: the rest of the reply is lost; FIFO read: `replyBytes` bytes worth of values,
               //  the rest stays in the FIFO). On a request without reply data it acts like a plain success.
  ReplyLost,   // the request takes effect, then fails with `error`: nothing reaches the caller's out buffer,
               // bytes returned 0 (a bulk read's bytes are gone from the pipe; a lock request was granted)
  Unplug,      // the card is unplugged (SimCard::Unplug(error)) as this request arrives; it fails with `error`
};

// What a predicate sees of a request.
struct RequestView {
  uint32_t code = 0;
  const uint8_t* in = nullptr;
  uint32_t inSize = 0;
  const uint8_t* data = nullptr;  // bulk write: the bytes sent (the out buffer); exchange: the packet (the in buffer)
  uint32_t dataSize = 0;
  std::optional<uint32_t> pipe;  // bulk read/write, abort/reset pipe: the pipe number
  // The host-command vector this request starts (0-127), if it starts one: a
  // pipe-0 packet (bulk write or exchange) with the register write 0x02,1,v
  // (3-byte or 4-byte form, anywhere in a combined packet; the first one
  // counts), WRITE_HOST_REG of register 1 with bit 7 set, or SET_INTERRUPT_VECTOR.
  std::optional<uint8_t> hostVector;
};

// The view of a request with the caller's buffers of the driver call.
RequestView ViewOfRequest(uint32_t code, const uint8_t* in, uint32_t inSize, const uint8_t* out, uint32_t outSize);

using RequestPredicate = std::function<bool(const RequestView&)>;
RequestPredicate OnPipe(uint32_t pipe);
RequestPredicate StartsHostCommand(uint8_t vector);

struct RequestFault {
  uint32_t code = 0;              // the I/O control code
  RequestPredicate match;         // empty: every request of the code
  uint32_t nth = 1;               // the n-th matching request from now (1 = the next one)
  FaultKind kind = FaultKind::Fail;
  uint32_t error = 0;             // for Fail, ReplyLost, Unplug (Unplug: 31 or 1167)
  uint32_t replyBytes = 0;        // for ShortReply
  FailureMode mode = FailureMode::Once;  // FromNowOn: the n-th and every later matching request
};

// The faults armed on one card. Every armed fault counts the requests that
// match it (code and predicate) from the moment it is armed. A request gets the
// first armed fault whose count has reached its n-th; the others that match
// still count it, so one passed over gets the next request it matches.
class RequestFaults {
 public:
  void Arm(const RequestFault& fault);
  void Clear() { armed_.clear(); }
  // Whether any armed fault looks at requests of this code.
  bool Watches(uint32_t code) const;
  // Counts the request; the fault that applies to it, if any.
  std::optional<RequestFault> Take(const RequestView& request);

 private:
  struct Armed {
    RequestFault fault;
    uint64_t matches = 0;
  };
  std::vector<Armed> armed_;
};

}  // namespace simcard
