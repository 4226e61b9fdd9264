/*
 * Drives a continuous acquisition through the library's calls and compares the outcome with both
 * the set-up the library reported and the list the simulated card holds. BuildList fills a SetUp,
 * Run hands it to JudgeStart and then to ReadBlock, and RunCompletely joins the two halves. Faults
 * come back as text, empty when nothing was wrong. A library call that merely reports failure is
 * accepted and noted; RunCompletely alone turns it into a fault. The oracle keeps a reference to
 * the card, so the card must outlive it.
 */
#include "support/acquisition_oracle.h"

#include <utility>

#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/card_errors.h"
#include "platform/clock.h"
#include "simcard/analog_world.h"

namespace testsupport {

namespace {

constexpr int64_t WAIT_MS = 20;  // some 20 scans at the oracle's rate

}  // namespace

std::string InputList(const std::vector<uint32_t>& inputs) {
  std::string text(1, '[');
  for (const uint32_t input : inputs) {
    // A size of one means only the bracket is there, so the first number gets no space: 3 and 5
    // give "[3 5]", no inputs "[]".
    if (text.size() > 1) text += ' ';
    text += std::to_string(input);
  }
  text += ']';
  return text;
}

AcquisitionOracle::AcquisitionOracle(simcard::SimCard& card, std::vector<ConstantChannel> channels)
    : card_(card), channels_(std::move(channels)) {
  for (const ConstantChannel& c : channels_) {
    card_.World().SetInput(c.input, {simcard::WaveKind::Constant, c.code / simcard::CODES_PER_VOLT});
  }
}

int32_t AcquisitionOracle::CodeOf(uint32_t input) const {
  for (const ConstantChannel& c : channels_) {
    if (c.input == input) return c.code;
  }
  return cardlib::CARD_ERROR;
}

std::string AcquisitionOracle::BuildList(int32_t card, SetUp& setUp) const {
  using namespace cardlib;
  setUp = SetUp{};
  StopAD(card);
  setUp.cleared = ClearADChannelList(card);
  for (size_t i = 0; i < channels_.size(); ++i) {
    const int32_t input = static_cast<int32_t>(channels_[i].input);
    const TChannelDescriptor descriptor{input, 0x200000, 1024, 0x10 + static_cast<int32_t>(i), 0x800000};
    // A refused add is no fault here. The input is just left out, so place k of the accepted list
    // stays place k of each scan.
    if (AddADChannel(card, &descriptor, 0, 0, 1)) setUp.accepted.push_back(channels_[i].input);
  }
  const int32_t divider = SetADRateDivider(card, RATE_HZ);
  // Zero and CARD_ERROR pass as a reported failure and leave `rate` false; another divider, say
  // 74998, is a wrong result.
  if (divider != DIVIDER && divider != 0 && divider != CARD_ERROR) return "the rate divider " + std::to_string(divider);
  setUp.rate = divider == DIVIDER;
  const int32_t configured = ConfigMeasure(card);
  if (configured != 0 && configured != CARD_ERROR) return "ConfigMeasure gave " + std::to_string(configured);
  setUp.configured = configured == 0;
  return {};
}

bool AcquisitionOracle::Complete(const SetUp& setUp) const {
  return setUp.cleared && setUp.accepted.size() == channels_.size() && setUp.rate && setUp.configured;
}

std::string AcquisitionOracle::JudgeStart(bool started, const SetUp& setUp) const {
  if (!started) return {};
  std::vector<uint32_t> held;
  for (const simcard::Acquisition::Entry& entry : card_.AcquisitionUnit().List()) held.push_back(entry.input);
  // Order counts as well as content: [3 5] against [5 3] is a fault, since values are matched to
  // inputs by place.
  if (held != setUp.accepted) {
    return "a run started on the list " + InputList(setUp.accepted) + " while the card holds " + InputList(held);
  }
  return setUp.accepted.empty() ? "a run started on an empty list" : std::string();
}

std::string AcquisitionOracle::ReadBlock(int32_t card, bool started, const SetUp& setUp, uint32_t& scans) const {
  using namespace cardlib;
  platform::Sleep(WAIT_MS);
  TADStatus status;
  GetADStatus(status, card);
  if (status.Valid != 0 && status.Valid != 1) return "a status marked " + std::to_string(status.Valid);
  if (status.Valid == 1 && (status.ScansAvailable < 0 || status.Running > 1)) return "a bad status";
  // Sized for every channel, not only the accepted ones, and filled with a pattern no 12-bit code
  // has, so a value counted but never written shows up.
  std::vector<int32_t> values(channels_.size() * BLOCK_SCANS, 0x5A5A5A5A);
  scans = BLOCK_SCANS;
  const int32_t perScan = ReadADBlock(card, values.data(), scans);
  // Has to come before the values are looked at: `scans` bounds the loop below and would lead it
  // past the buffer.
  if (scans > BLOCK_SCANS) return "a block of " + std::to_string(scans) + " scans";
  if (!started) {
    return scans == 0 ? std::string() : "a run that did not start gave " + std::to_string(scans) + " scans";
  }
  const size_t n = setUp.accepted.size();
  if (scans > 0 && perScan != static_cast<int32_t>(n)) {
    return "a block of " + std::to_string(perScan) + " values a scan from a list of " + std::to_string(n);
  }
  // Values lie scan after scan: with three inputs, value 7 belongs to place 1 of the third scan.
  // An empty list makes the bound zero, so the modulo is never reached.
  for (size_t i = 0; i < n * scans; ++i) {
    const uint32_t input = setUp.accepted[i % n];
    if (values[i] != CodeOf(input)) {
      return "value " + std::to_string(i) + " of input " + std::to_string(input) + " is " + std::to_string(values[i]);
    }
  }
  return {};
}

std::string AcquisitionOracle::Run(int32_t card, const SetUp& setUp, bool& done) const {
  const bool started = cardlib::StartAD(card);
  std::string wrong = JudgeStart(started, setUp);
  bool blocks = true;
  for (int block = 0; block < 2 && wrong.empty(); ++block) {
    uint32_t scans = 0;
    wrong = ReadBlock(card, started, setUp, scans);
    blocks = blocks && scans > 0;
  }
  // The stop is sent even after a fault, so the card is not left running; the first fault's text
  // is kept.
  const bool stopped = cardlib::StopAD(card);
  if (wrong.empty() && stopped && card_.AcquisitionUnit().Running()) wrong = "a stop reported while the card runs on";
  // Meaningful only with an empty text, because a fault in the start skips the blocks and leaves
  // `blocks` true.
  done = started && blocks && stopped;
  return wrong;
}

std::string AcquisitionOracle::RunCompletely(int32_t card, SetUp& setUp) const {
  std::string wrong = BuildList(card, setUp);
  if (!wrong.empty()) return wrong;
  if (!Complete(setUp)) return "a set-up not done";
  bool done = false;
  wrong = Run(card, setUp, done);
  return wrong.empty() && !done ? "a run not done" : wrong;
}

}  // namespace testsupport
