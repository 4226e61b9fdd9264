// TUSBAdapter's processor commands against the scripted fake driver: the three
// modes, the busy and lock refusals, the report and WriteRegister.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWordAt;
using platform::LittleEndianWords;
using testsupport::ScriptedCardConfig;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordPacket;
using Step = std::pair<uint32_t, Bytes>;  // request code and its data

// Drives the adapter's command path from the lock query to the reply read and compares every
// request sent with an expected list of steps. The fixture's responder plays the driver's lock
// through two flags, and a hook lets a test act in the middle of a request. OS_ProcessCommand
// expects the lock to be held already and only queries it, while LockedProcessCommand and
// WriteRegister acquire and release it themselves. Tests therefore set the held flag by hand
// before calling the unlocked form.
const Step kQuery{IOCTL_RQ4_DEVICE_LOCK, LittleEndianWords({LOCK_QUERY})};
const Step kAcquire{IOCTL_RQ4_DEVICE_LOCK, LittleEndianWords({LOCK_ACQUIRE})};
const Step kRelease{IOCTL_RQ4_DEVICE_LOCK, LittleEndianWords({LOCK_RELEASE})};
Step Vector(uint32_t v) { return {IOCTL_RQ4_SET_INTERRUPT_VECTOR, LittleEndianWords({v})}; }
// A write step holds the packet itself, whereas a read or abort step holds the word with the pipe
// number.
Step Words(const std::vector<uint32_t>& words) { return {IOCTL_RQ4_BULK_WRITE, WordPacket(words)}; }
// The word count travels in a single byte, so this helper can describe reads of at most 255 words.
Step ReadCommand(uint8_t n) { return {IOCTL_RQ4_BULK_WRITE, {FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, n}}; }
const Step kRead{IOCTL_RQ4_BULK_READ, LittleEndianWords({PIPE_REPLY})};
const Step kDropReplies{IOCTL_RQ4_ABORT_PIPE, LittleEndianWords({PIPE_REPLY})};

// Builds the whole report, since tests compare the complete list of debug lines. The two lengths
// are the word counts the caller asked for, not what was transferred before the failure.
std::vector<std::string> Report(int card, int vector, int command, unsigned out, unsigned in) {
  return {"[ADAPTER" + std::to_string(card) + "]:OS_ProcessCommand::",
          "    InterruptVector=" + std::to_string(vector),
          "    InterruptCommand=" + std::to_string(command),
          "    CommandOutLength=" + std::to_string(out),
          "    CommandInLength=" + std::to_string(in),
          "-------------------------------"};
}

// The driver's device lock as one handle sees it, and a hook that runs inside
// every request (the fake's responder runs without its own lock, so the hook
// may call the adapter again).
class CommandTest : public testsupport::ScriptedCardTest {
 protected:
  void Open(int32_t card = 0) {
    ScriptedCardConfig config;
    config.deviceNumber = card;
    // The open runs before the responder is installed, so its own probes get the fixture's answers
    // and not the zero words or lock states simulated below.
    ASSERT_EQ(OpenScriptedCard(card, config), 0u);
    adapter_ = Library().AdapterTable[static_cast<size_t>(card)].get();
    backend_.SetResponder([this](const DeviceRequest& r) -> std::optional<DeviceReply> {
      // The hook runs before the lock state changes, so it sees the adapter as it was when the
      // request was made.
      if (hook_) hook_(r);
      // A reply read gets as many bytes as it asks for (zero words) unless a test queued its own.
      if (r.code == IOCTL_RQ4_BULK_READ) return Success(Bytes(r.outSize, 0));
      if (r.code != IOCTL_RQ4_DEVICE_LOCK) return std::nullopt;
      switch (LittleEndianWordAt(r.in, 0)) {
        case LOCK_ACQUIRE:
          // A refusal leaves held_ alone, so a later query still answers 0 for this handle.
          if (otherHolds_) return Success(LittleEndianWords({1}));
          held_ = true;
          return Success(LittleEndianWords({0}));
        case LOCK_RELEASE:
          held_ = false;
          return Success(LittleEndianWords({0}));
        default:
          // This answers LOCK_QUERY, where 1 means held. For an acquire the same 1 means refused,
          // so the two replies must not be mixed up.
          return Success(LittleEndianWords({held_ ? 1u : 0u}));
      }
    });
  }
  // Lists what was sent since the last ClearRequests, in order, so a comparison also catches extra
  // or reordered requests.
  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    for (const DeviceRequest& r : backend_.Requests()) steps.emplace_back(r.code, Payload(r));
    return steps;
  }

  TUSBAdapter* adapter_ = nullptr;
  // Set directly by tests that call OS_ProcessCommand without acquiring first. A release clears
  // it, so it must be set again after any locked call.
  bool held_ = false;
  bool otherHolds_ = false;
  // A hook that captures a test's locals must be cleared before those locals go out of scope.
  std::function<void(const DeviceRequest&)> hook_;
};

TEST_F(CommandTest, TheThreeModesSendVectorCommandWordParameterWordsAndReadTheReply) {
  Open();
  struct Case {
    const char* name;
    int32_t vector, command;
    std::vector<uint32_t> out;
    uint32_t in;
    std::vector<Step> steps;
  };
  // A vector of 0 or more may come with a command or with -1 for none, and -1/-1 sends words only.
  // With 116/4 and {7, 8} the command word goes in a packet of its own, ahead of the parameters.
  const Case cases[] = {
      {"register write: 67/-1, two out, one in", 67, -1, {242, 0x1234}, 1,
       {kQuery, Vector(67), Words({242, 0x1234}), ReadCommand(1), kRead}},
      {"acquisition start: 116/4, one in", 116, 4, {}, 1, {kQuery, Vector(116), Words({4}), ReadCommand(1), kRead}},
      {"vector and command with parameters", 116, 4, {7, 8}, 0, {kQuery, Vector(116), Words({4}), Words({7, 8})}},
      {"vector alone", 20, -1, {}, 0, {kQuery, Vector(20)}},
      {"words only: -1/-1", -1, -1, {9}, 2, {kQuery, Words({9}), ReadCommand(2), kRead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    held_ = true;
    // Cases that read nothing leave this reply queued for a later case. That does no harm because
    // every case queues the same two words.
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(LittleEndianWords({0x00ABCDEF, 0x00123456})));
    // One word more than the command may fill. The last one must keep its pattern, which shows
    // that nothing is written past the requested length, even when that length is 0.
    std::vector<uint32_t> in(c.in + 1, 0xEEEEEEEE);
    EXPECT_EQ(adapter_->OS_ProcessCommand(c.vector, c.command, c.out.empty() ? nullptr : c.out.data(),
                                          static_cast<uint32_t>(c.out.size()), in.data(), c.in),
              0u);
    EXPECT_EQ(Steps(), c.steps);
    if (c.in > 0) {
      EXPECT_EQ(in[0], 0x00ABCDEFu);
    }
    EXPECT_EQ(in[c.in], 0xEEEEEEEEu);
    EXPECT_EQ(adapter_->FBusy, 0);
  }
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(CommandTest, APairOutsideTheModesSendsNothingAndIsReported) {
  Open();
  // Each pair breaks the modes differently: a command without a vector, a vector below -1, a
  // command below -1, and a vector below -1 with a valid command.
  const std::pair<int32_t, int32_t> pairs[] = {{-1, 5}, {-2, -1}, {5, -2}, {-3, 4}};
  const uint32_t out[2] = {1, 2};
  uint32_t in = 0;
  for (const auto& [vector, command] : pairs) {
    SCOPED_TRACE(std::to_string(vector) + "/" + std::to_string(command));
    backend_.ClearRequests();
    debug_.Clear();
    held_ = true;
    EXPECT_EQ(adapter_->OS_ProcessCommand(vector, command, out, 2, &in, 1), platform::ERROR_INVALID_ACCESS);
    // The query is still sent, so the lock is checked before the pair is judged. That is why held_
    // has to be true here, or the report would start with the lock message.
    EXPECT_EQ(Steps(), std::vector<Step>{kQuery});
    EXPECT_EQ(DebugLines(), Report(0, vector, command, 2, 1));
  }
}

TEST_F(CommandTest, WithoutTheDeviceLockNothingIsSentAndTheReportNamesTheCard) {
  Open(3);
  uint32_t in = 0;
  const uint32_t out = 5;
  // The card was opened but nobody took the lock, so the query answers 0 and the command stops
  // there.
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, &out, 1, &in, 1), platform::ERROR_INVALID_ACCESS);
  EXPECT_EQ(Steps(), std::vector<Step>{kQuery});
  std::vector<std::string> expected{"!!!! device not locked !!!!"};
  const std::vector<std::string> report = Report(3, 67, -1, 1, 1);
  expected.insert(expected.end(), report.begin(), report.end());
  EXPECT_EQ(DebugLines(), expected);
  EXPECT_TRUE(adapter_->FErrorFlag);
  EXPECT_EQ(adapter_->FBusy, 0);

  // A query reply left as the preset reads as not held either.
  backend_.ClearRequests();
  debug_.Clear();
  // A success without data leaves the output buffer as the adapter filled it. With held_ true, the
  // refusal can only come from that unchanged word.
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success());
  held_ = true;
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, &out, 1, &in, 1), platform::ERROR_INVALID_ACCESS);
  EXPECT_EQ(DebugLines(), expected);
}

TEST_F(CommandTest, AMissingBufferIsRefusedAtOnceWithoutReportOrStuckBusyFlag) {
  Open();
  held_ = true;
  const uint32_t out[2] = {1, 2};
  uint32_t in = 0;
  // The buffers are checked before the lock query, so these two calls send nothing at all.
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, out, 2, nullptr, 1), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, nullptr, 2, &in, 1), platform::ERROR_INVALID_PARAMETER);
  // Here the lock is taken before the inner check refuses the buffer, so the release must still
  // follow.
  EXPECT_EQ(adapter_->LockedProcessCommand(67, -1, out, 2, nullptr, 1), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Steps(), (std::vector<Step>{kAcquire, kRelease}));  // only the lock of the locked call
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(adapter_->FBusy, 0);

  backend_.ClearRequests();
  // The release just above cleared the flag.
  held_ = true;
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, out, 2, &in, 1), 0u);
  // Null pointers are fine as long as both lengths are 0, which leaves a command that only sets
  // the vector.
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, nullptr, 0, nullptr, 0), 0u);
}

TEST_F(CommandTest, ASecondCommandWhileOneRunsIsRefusedAsBusy) {
  Open();
  held_ = true;
  std::vector<uint32_t> nestedResults;
  int busyInside = -1;
  hook_ = [&](const DeviceRequest& r) {
    // Acts only on the vector request, a point where the outer command has passed its checks and
    // is not finished. The nested calls are refused before sending one, so the hook does not
    // recurse.
    if (r.code != IOCTL_RQ4_SET_INTERRUPT_VECTOR) return;
    busyInside = adapter_->FBusy;
    uint32_t word = 0;
    nestedResults.push_back(adapter_->OS_ProcessCommand(116, 4, nullptr, 0, &word, 1));
    // The pair -1/5 would give ERROR_INVALID_ACCESS on an idle adapter. Getting
    // ERROR_ACCESS_DENIED shows that the busy check comes before the mode check.
    nestedResults.push_back(adapter_->OS_ProcessCommand(-1, 5, nullptr, 0, nullptr, 0));
  };
  const uint32_t out[2] = {242, 1};
  uint32_t in = 0;
  EXPECT_EQ(adapter_->OS_ProcessCommand(67, -1, out, 2, &in, 1), 0u);
  // The lambda holds references to locals of this test, so it is dropped as soon as the command is
  // done.
  hook_ = nullptr;

  EXPECT_EQ(nestedResults, (std::vector<uint32_t>{platform::ERROR_ACCESS_DENIED, platform::ERROR_ACCESS_DENIED}));
  EXPECT_EQ(busyInside, 1);
  // The refused calls sent nothing and wrote nothing; the running one went on.
  EXPECT_EQ(Steps(), (std::vector<Step>{kQuery, Vector(67), Words({242, 1}), ReadCommand(1), kRead}));
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(adapter_->FBusy, 0);
}

TEST_F(CommandTest, AFailedStepGives12WithTheReportAndTheLockIsReleased) {
  Open();
  struct Case {
    const char* name;
    uint32_t code;
    int skip;  // requests of that code that succeed first
    bool errorFlag;
    std::vector<Step> steps;
  };
  // FErrorFlag is expected only when the word packet fails. The same adapter runs all the cases,
  // so the false in the second one also shows that a new command clears the flag left by the
  // first.
  const Case cases[] = {
      {"word packet fails", IOCTL_RQ4_BULK_WRITE, 0, true, {kAcquire, kQuery, Vector(67), Words({242, 3}), kRelease}},
      // A reply that was asked for and not read whole is dropped from the pipe.
      {"read command fails", IOCTL_RQ4_BULK_WRITE, 1, false,
       {kAcquire, kQuery, Vector(67), Words({242, 3}), ReadCommand(1), kDropReplies, kRelease}},
      {"reply read fails", IOCTL_RQ4_BULK_READ, 0, false,
       {kAcquire, kQuery, Vector(67), Words({242, 3}), ReadCommand(1), kRead, kDropReplies, kRelease}},
      {"vector request fails", IOCTL_RQ4_SET_INTERRUPT_VECTOR, 0, false, {kAcquire, kQuery, Vector(67), kRelease}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    debug_.Clear();
    // The parameter packet and the read command are both bulk writes. One success queued first
    // makes the failure hit the second of them.
    for (int i = 0; i < c.skip; ++i) backend_.Queue(c.code, Success());
    // ERROR_BUSY is one of the errors that keep the device open. An error that closes it would
    // make the release impossible to send.
    backend_.QueueFailure(c.code, platform::ERROR_BUSY);
    const uint32_t out[2] = {242, 3};
    uint32_t in = 0;
    // The driver's own error is not passed on: whichever step fails, the caller gets 12.
    EXPECT_EQ(adapter_->LockedProcessCommand(67, -1, out, 2, &in, 1), platform::ERROR_INVALID_ACCESS);
    EXPECT_EQ(Steps(), c.steps);
    EXPECT_EQ(DebugLines(), Report(0, 67, -1, 2, 1));
    EXPECT_EQ(adapter_->FErrorFlag, c.errorFlag);
    EXPECT_EQ(adapter_->FBusy, 0);
    EXPECT_FALSE(held_);
  }
}

TEST_F(CommandTest, ALockedCommandTakesAndReleasesTheLockAroundTheCommand) {
  Open();
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(LittleEndianWords({0x00000042})));
  uint32_t in = 0;
  EXPECT_EQ(adapter_->LockedProcessCommand(116, 4, nullptr, 0, &in, 1), 0u);
  EXPECT_EQ(in, 0x42u);
  // The query comes even right after the acquire, because the locked form runs the ordinary
  // command inside its lock.
  EXPECT_EQ(Steps(), (std::vector<Step>{kAcquire, kQuery, Vector(116), Words({4}), ReadCommand(1), kRead, kRelease}));
  EXPECT_FALSE(held_);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(CommandTest, ALockedCommandWhileTheLockIsHeldElsewhereGives6AndSendsNothing) {
  Open();
  otherHolds_ = true;
  uint32_t in = 0;
  EXPECT_EQ(adapter_->LockedProcessCommand(116, 4, nullptr, 0, &in, 1), platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(adapter_->WriteRegister(242, 1), platform::ERROR_INVALID_HANDLE);
  // One acquire for each call and no release, since a lock held by someone else is not ours to let
  // go.
  EXPECT_EQ(Steps(), (std::vector<Step>{kAcquire, kAcquire}));

  // A lock request that fails is a refusal as well.
  backend_.ClearRequests();
  otherHolds_ = false;
  // Unlike reply 1, a failed request does not say whether the lock was granted, and so the two
  // cases end differently.
  backend_.QueueFailure(IOCTL_RQ4_DEVICE_LOCK, platform::ERROR_BUSY);
  EXPECT_EQ(adapter_->LockedProcessCommand(116, 4, nullptr, 0, &in, 1), platform::ERROR_INVALID_HANDLE);
  // It may have been granted all the same: the lock is let go, nothing else sent.
  EXPECT_EQ(Steps(), (std::vector<Step>{kAcquire, kRelease}));
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(CommandTest, WriteRegisterSendsRegisterAndValueAndChecksTheReplyWord) {
  Open();
  struct Case {
    uint32_t reply;
    uint32_t result;
  };
  // A reply word of CARD_ERROR is one the controller could not fetch: the command failed.
  const Case cases[] = {{0, 0}, {1, platform::ERROR_WRITE_FAULT}, {0x55000000, platform::ERROR_INVALID_ACCESS}};
  // Reply 0 is success. Reply 1 means the command ran but the write was refused, giving
  // ERROR_WRITE_FAULT. 0x55000000 counts as a failed command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    backend_.ClearRequests();
    debug_.Clear();
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(LittleEndianWords({c.reply})));
    EXPECT_EQ(adapter_->WriteRegister(242, 0x00ABCDEF), c.result);
    EXPECT_EQ(Steps(), (std::vector<Step>{kAcquire, kQuery, Vector(67), Words({242, 0x00ABCDEF}), ReadCommand(1),
                                          kRead, kRelease}));
    // Only the failed command prints the report; a refused write is told by the return value
    // alone.
    EXPECT_EQ(DebugLines().empty(), c.result != platform::ERROR_INVALID_ACCESS);
  }
}

}  // namespace
