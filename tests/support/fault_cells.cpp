/*
 * Turns the requests logged in a clean run into a matrix of faults and runs a test's cell for
 * every combination. RequestLog reduces each request to a RequestLikeness, PlacesToFail groups
 * those by code and thins out long runs of equal ones, and RunCells pairs each place left with
 * each entry of FaultWays. A cell can build its fault with FaultAt. Since a place is the n-th
 * request of its code, it only fits a sequence that sends the same requests up to there as the
 * clean run did.
 */
#include "support/fault_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "cardlib/library_state.h"
#include "platform/win_errors.h"

namespace testsupport {

namespace {

// A run of alike requests longer than this is failed at a few places only.
constexpr size_t LONG_RUN = 16;
constexpr size_t RUN_ENDS = 3;
constexpr int MAX_FAILED_CELLS = 10;

RequestLikeness LikenessOf(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
  const auto* inBytes = static_cast<const uint8_t*>(in);
  const simcard::RequestView view =
      simcard::ViewOfRequest(code, inBytes, inSize, static_cast<const uint8_t*>(out), outSize);
  RequestLikeness likeness{code, inSize, outSize, view.pipe, view.hostVector, 0};
  const uint8_t* head = view.data != nullptr ? view.data : inBytes;
  const uint32_t headSize = view.data != nullptr ? view.dataSize : (inBytes != nullptr ? inSize : 0);
  // Copies at most four bytes; shorter data leaves the rest of `head` zero, and a request without
  // data keeps it zero.
  if (head != nullptr) std::memcpy(&likeness.head, head, std::min<size_t>(headSize, sizeof likeness.head));
  return likeness;
}

// The places of one run of alike requests, counted from 0.
std::vector<size_t> PlacesInRun(size_t length) {
  std::vector<size_t> places;
  for (size_t i = 0; i < length; ++i) {
    // Adding to `i` rather than subtracting from `length` keeps the unsigned arithmetic from
    // wrapping on short runs. A run of 100 gives 0, 1, 2, 25, 50, 75, 97, 98 and 99.
    const bool atEnd = i < RUN_ENDS || i + RUN_ENDS >= length;
    const bool between = i == length / 4 || i == length / 2 || i == 3 * length / 4;
    if (length <= LONG_RUN || atEnd || between) places.push_back(i);
  }
  return places;
}

}  // namespace

uint32_t RequestLog::IoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                               void* out, uint32_t outSize, uint32_t& bytesReturned) {
  // Written down before the request is passed on, because the out buffer may carry data to send
  // and a reply could overwrite it.
  if (recording_) requests_.push_back(LikenessOf(code, in, inSize, out, outSize));
  return inner_.IoControl(handle, code, in, inSize, out, outSize, bytesReturned);
}

uint32_t RequestLog::CountOf(uint32_t code) const {
  return static_cast<uint32_t>(
      std::count_if(requests_.begin(), requests_.end(), [code](const RequestLikeness& r) { return r.code == code; }));
}

const std::vector<FaultWay>& FaultWays() {
  using simcard::FaultKind;
  static const std::vector<FaultWay> ways = {
      {"87", FaultKind::Fail, platform::ERROR_INVALID_PARAMETER},
      {"170", FaultKind::Fail, platform::ERROR_BUSY},
      {"31", FaultKind::Fail, platform::ERROR_GEN_FAILURE},
      {"1167", FaultKind::Fail, platform::ERROR_DEVICE_NOT_CONNECTED},
      {"short reply", FaultKind::ShortReply, 0},
      {"reply lost", FaultKind::ReplyLost, platform::ERROR_BUSY},
      {"reply lost 31", FaultKind::ReplyLost, platform::ERROR_GEN_FAILURE},
      {"unplug 31", FaultKind::Unplug, platform::ERROR_GEN_FAILURE},
      {"unplug 1167", FaultKind::Unplug, platform::ERROR_DEVICE_NOT_CONNECTED},
  };
  return ways;
}

std::vector<FaultPlace> PlacesToFail(const std::vector<RequestLikeness>& requests) {
  // The requests of each code in the order they were sent.
  std::vector<uint32_t> codes;
  std::map<uint32_t, std::vector<const RequestLikeness*>> byCode;
  for (const RequestLikeness& r : requests) {
    // The map sorts by code, so `codes` keeps the order of first appearance. The lookup must
    // precede the line below, which inserts the code.
    if (byCode.find(r.code) == byCode.end()) codes.push_back(r.code);
    byCode[r.code].push_back(&r);
  }
  std::vector<FaultPlace> places;
  for (const uint32_t code : codes) {
    const std::vector<const RequestLikeness*>& sent = byCode[code];
    const auto of = static_cast<uint32_t>(sent.size());
    // Runs are found within one code's requests, so requests of other codes sent in between do not
    // break them.
    for (size_t start = 0; start < sent.size();) {
      size_t end = start + 1;
      while (end < sent.size() && *sent[end] == *sent[start]) ++end;
      for (const size_t i : PlacesInRun(end - start)) {
        // `nth` counts from 1 over all requests of the code: place 2 of a run starting at index 5
        // is request 8.
        places.push_back({code, static_cast<uint32_t>(start + i + 1), of});
      }
      start = end;
    }
  }
  return places;
}

simcard::RequestFault FaultAt(const FaultPlace& place, const FaultWay& way) {
  simcard::RequestFault fault;
  fault.code = place.code;
  fault.nth = place.nth;
  fault.kind = way.kind;
  fault.error = way.error;
  fault.replyBytes = 2;
  return fault;
}

std::string CellName(const FaultPlace& place, const FaultWay& way) {
  std::ostringstream name;
  // Hex stays set on a stream, so without the switch back to decimal request 16 would be named
  // #10.
  name << "request 0x" << std::hex << place.code << std::dec << " #" << place.nth << " of " << place.of << ", "
       << way.name;
  return name.str();
}

size_t RunCells(const std::vector<FaultPlace>& places, const Cell& cell) {
  size_t cells = 0;
  int failed = 0;
  for (const FaultPlace& place : places) {
    for (const FaultWay& way : FaultWays()) {
      // Tables and adapters left by the previous cell, perhaps with its card unplugged, would
      // otherwise change how this one runs.
      cardlib::ResetProcessState();
      const std::string wrong = cell(place, way);
      ++cells;
      if (::testing::Test::HasFatalFailure()) return cells;  // the card was not even brought to the start
      if (wrong.empty()) continue;
      ADD_FAILURE() << CellName(place, way) << ": " << wrong;
      // Stopping early returns fewer cells than places times ways, so a caller can tell from the
      // count that the matrix was cut short.
      if (++failed == MAX_FAILED_CELLS) return cells;
    }
  }
  return cells;
}

}  // namespace testsupport
