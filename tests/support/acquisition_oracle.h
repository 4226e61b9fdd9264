#pragma once
// A continuous acquisition judged by the channels the library accepted. Each
// channel's input carries a constant of its own, so a block tells which input
// every value came from: a shifted, doubled or missing channel shows. A run
// may start only on the list the card holds (its processor's list is the
// simulated card's own); every value of a block must be that of the channel
// the library has at its place.

#include <cstdint>
#include <string>
#include <vector>

#include "simcard/sim_card.h"

namespace testsupport {

struct ConstantChannel {
  uint32_t input;
  int32_t code;  // what the input converts to: whole 12-bit steps, alike on every card
};

class AcquisitionOracle {
 public:
  static constexpr double RATE_HZ = 1000.0;
  static constexpr int32_t DIVIDER = 74999;  // of RATE_HZ
  static constexpr uint32_t BLOCK_SCANS = 64;

  // Gives every channel's input its constant.
  AcquisitionOracle(simcard::SimCard& card, std::vector<ConstantChannel> channels);

  // What a set-up reported.
  struct SetUp {
    bool cleared = false;
    std::vector<uint32_t> accepted;  // the inputs whose add the library reported done, in list order
    bool rate = false;
    bool configured = false;
  };
  // Start's set-up as the test program runs it: StopAD, ClearADChannelList,
  // AddADChannel for every channel, SetADRateDivider and ConfigMeasure. An
  // empty text, or what was wrong with a result.
  std::string BuildList(int32_t card, SetUp& setUp) const;
  // A set-up with everything reported done.
  bool Complete(const SetUp& setUp) const;

  // StartAD's result against the card's list.
  std::string JudgeStart(bool started, const SetUp& setUp) const;
  // Waits 20 ms, reads the status and one block of at most BLOCK_SCANS scans
  // and judges it; `scans` is what the block held.
  std::string ReadBlock(int32_t card, bool started, const SetUp& setUp, uint32_t& scans) const;
  // StartAD, two blocks and StopAD on the list of `setUp`, judged; `done`
  // tells whether the start, both blocks and the stop were reported done.
  std::string Run(int32_t card, const SetUp& setUp, bool& done) const;
  // A set-up and a run with everything reported done and the right values.
  std::string RunCompletely(int32_t card, SetUp& setUp) const;

 private:
  int32_t CodeOf(uint32_t input) const;

  simcard::SimCard& card_;
  std::vector<ConstantChannel> channels_;
};

std::string InputList(const std::vector<uint32_t>& inputs);

}  // namespace testsupport
