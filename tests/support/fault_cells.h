#pragma once
// The cells of a fault matrix: a clean run of a request sequence writes down
// every driver request it sends; each cell then runs the sequence again with
// one of those requests failed in one of the ways a card on a busy hub fails
// it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_backend.h"
#include "simcard/request_faults.h"

namespace testsupport {

// What makes two requests alike: the same code, buffer sizes, pipe, host
// command and first bytes of what they carry (the packets of one long word
// transfer are alike; a lock and its release, or a packet that starts a host
// command and the words behind it, are not).
struct RequestLikeness {
  uint32_t code = 0;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  std::optional<uint32_t> pipe;
  std::optional<uint8_t> hostVector;
  uint32_t head = 0;  // the first four bytes of the data sent, or of the in buffer
  friend bool operator==(const RequestLikeness&, const RequestLikeness&) = default;
};

// The driver in between: while it records, it writes down every request that
// passes it on to the driver behind it.
class RequestLog final : public platform::DeviceBackend {
 public:
  explicit RequestLog(platform::DeviceBackend& inner) : inner_(inner) {}
  bool EnumerationAvailable() override { return inner_.EnumerationAvailable(); }
  std::optional<std::vector<std::string>> PresentInterfacePaths(const platform::Guid& g) override {
    return inner_.PresentInterfacePaths(g);
  }
  uint32_t Open(const std::string& path, platform::DeviceHandle& handle) override { return inner_.Open(path, handle); }
  uint32_t IoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesReturned) override;
  void Close(platform::DeviceHandle handle) override { inner_.Close(handle); }

  void Record(bool on) { recording_ = on; }
  const std::vector<RequestLikeness>& Requests() const { return requests_; }
  // Requests of `code` written down so far.
  uint32_t CountOf(uint32_t code) const;
  void Clear() { requests_.clear(); }

 private:
  platform::DeviceBackend& inner_;
  bool recording_ = false;
  std::vector<RequestLikeness> requests_;
};

// One way a request fails.
struct FaultWay {
  const char* name;
  simcard::FaultKind kind;
  uint32_t error;
};

// 87 and 170 (the card keeps its handle), 31 and 1167 of a card that stays
// plugged (the library closes it), a short reply, a reply lost after the
// request took effect (with 170, and with 31 as a stalled transfer reports it),
// and the card unplugged as the request arrives (31 or 1167 on every later
// request).
const std::vector<FaultWay>& FaultWays();

// One request of a clean run to fail: the n-th of its code.
struct FaultPlace {
  uint32_t code = 0;
  uint32_t nth = 0;
  uint32_t of = 0;  // requests of the code in the clean run
};

// The requests to fail, code by code in the order of the run: every one,
// except in a run of more than sixteen alike requests one after the other
// among those of its code (the packets of one long word transfer - the
// information block's read, a program block, a lookup table - which all take
// the same path): of those the first three, the last three and three spread
// between them.
std::vector<FaultPlace> PlacesToFail(const std::vector<RequestLikeness>& requests);

// The fault of a cell; a short reply hands out two bytes (half a word).
simcard::RequestFault FaultAt(const FaultPlace& place, const FaultWay& way);

std::string CellName(const FaultPlace& place, const FaultWay& way);

// What one cell found wrong; empty when nothing was.
using Cell = std::function<std::string(const FaultPlace& place, const FaultWay& way)>;
// Runs `cell` in every way at every place, each time on the library's tables
// as at program start, and reports each cell that found something wrong. A
// fault the library mishandles shows in many cells: after ten the run stops.
// The cells run.
size_t RunCells(const std::vector<FaultPlace>& places, const Cell& cell);

}  // namespace testsupport
