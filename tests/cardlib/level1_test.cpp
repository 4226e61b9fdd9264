// Byte-level tests of the level-1 transport functions against the scripted fake driver.

#include "cardlib/level1.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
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
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordPacket;
using testsupport::WordBytes;
using testsupport::Sequence;
using testsupport::ScriptedCardConfig;

// The card most tests here work on. Tests of unopened, out-of-range or special slots use their own
// numbers.
constexpr int32_t CARD = 0;

// The line for vector 115, which is 0x73. The two escaped bytes are the UTF-8 form of the o
// umlaut, so the comparison does not depend on the encoding of the source.
const std::string kIrqLine73 = "Fehler: IRQ 0x73 konnte nicht ausgel\xC3\xB6st werden";

// The two routes to the host registers. It also serves as the parameter of the suites that run
// each test once per route.
enum class HostPath { Registers, BulkPackets };

// A driver of 6.2.19 takes the register requests; 6.2.18 with interface version
// 0x40003 reaches the host registers only through bulk packets.
ScriptedCardConfig ConfigFor(HostPath path) {
  // The register route uses the unchanged defaults of the scripted card; only the bulk route
  // overrides the build and the interface version.
  ScriptedCardConfig config;
  if (path == HostPath::BulkPackets) {
    config.driverBuild = 18;
    config.interfaceVersion = 0x40003;
  }
  return config;
}

// Gives the parameterized tests a readable suffix in place of an index. GoogleTest accepts only
// letters, digits and underscores here, and the names have to be unique.
std::string PathName(const ::testing::TestParamInfo<HostPath>& info) {
  return info.param == HostPath::Registers ? "RegisterRequests" : "BulkPackets";
}

class Level1Test : public testsupport::ScriptedCardTest {
 protected:
  // Opens the card and then checks that its interface version falls on the expected side of the
  // limit. Without that check a changed default could let both runs of a suite test the same route
  // unnoticed. A failed ASSERT leaves just this helper.
  void OpenCard(HostPath path = HostPath::Registers) {
    ASSERT_EQ(OpenScriptedCard(CARD, ConfigFor(path)), 0u);
    ASSERT_TRUE(IsCardOpen(CARD));
    ASSERT_EQ(OpenAdapter(CARD)->FInterfaceVersion >= INTERFACE_VERSION_REGISTERS,
              path == HostPath::Registers);
  }

  std::vector<DeviceRequest> Requests(uint32_t code) const { return backend_.RequestsWithCode(code); }
};

// ---------------------------------------------------------------------------
// Device lock

TEST_F(Level1Test, LockRequestsCarryTheRequestWordAndANonZeroReplyPreset) {
  OpenCard();
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({0})));
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({0})));
  EXPECT_EQ(LockCard(CARD), 0);
  EXPECT_EQ(UnlockCard(CARD), 0);

  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  // The reply buffer is filled with a non-zero word before the request, because 0 means granted. A
  // driver that succeeds without filling it in then cannot be mistaken for one that grants the
  // lock.
  EXPECT_EQ(requests[0].outOnEntry, LittleEndianWords({LOCK_REPLY_PRESET}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests[1].in, LittleEndianWords({LOCK_RELEASE}));
  EXPECT_EQ(requests[1].outOnEntry, LittleEndianWords({LOCK_REPLY_PRESET}));
}

TEST_F(Level1Test, LockCardGrantsOnlyOnAReplyOfZero) {
  OpenCard();
  // What UnlockCard returns when the driver leaves the reply word as it was.
  const int32_t preset = static_cast<int32_t>(LOCK_REPLY_PRESET);
  struct Case {
    const char* name;
    DeviceReply reply;
    int32_t lock;
    int32_t unlock;
  };
  // LockCard reduces each reply other than 0 to 1, while UnlockCard passes the word on: a reply of
  // 7 gives 1 from the first and 7 from the second. A failed or unfilled request leaves the preset
  // in place, which counts as not granted.
  const Case cases[] = {
      {"granted", Success(LittleEndianWords({0})), 0, 0},
      {"held elsewhere", Success(LittleEndianWords({1})), 1, 1},
      {"other reply is not granted", Success(LittleEndianWords({7})), 1, 7},
      {"reply left unfilled", Success(), 1, preset},
      {"request fails", DeviceReply{platform::ERROR_BUSY, {}, std::nullopt}, 1, preset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, c.reply);
    EXPECT_EQ(LockCard(CARD), c.lock);
    // Each queued reply serves one request, so the same one is queued again for the unlock.
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, c.reply);
    EXPECT_EQ(UnlockCard(CARD), c.unlock);
    EXPECT_TRUE(IsCardOpen(CARD));
  }
}

// ---------------------------------------------------------------------------
// Cards that are not open

TEST_F(Level1Test, CardsThatAreNotOpenGetFailureValuesAndNothingIsSent) {
  // A slot holding an adapter without an open device, as opposed to 16, whose device was not
  // opened in this test, and to -1 and 17, which are outside the table.
  Library().AdapterTable[5] = std::make_unique<TUSBAdapter>();  // created, never opened
  for (const int32_t card : {-1, 17, 16, 5}) {
    SCOPED_TRACE(card);
    std::array<uint8_t, 4> bytes{0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(LockCard(card), -1);
    EXPECT_EQ(UnlockCard(card), -1);
    EXPECT_EQ(BulkWrite(card, 0, bytes.data(), 4), -1);
    EXPECT_EQ(BulkRead(card, 1, bytes.data(), 4), -1);
    // The buffer keeps its marks: a card that is not open is refused before the buffer is touched,
    // whereas a read that fails on an open card fills it with zeros.
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0xCC, 0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(AbortPipe(card, 4), CARD_ERROR);
    EXPECT_EQ(WriteHostPort(card, 0, HOST_REG_CONTROL, 0x10), CARD_ERROR);
    uint8_t value = 0x77;
    EXPECT_EQ(ReadHostPort(card, 0, HOST_REG_CONTROL, value), CARD_ERROR);
    // Unlike the bulk buffer above, the register value is cleared even when the card is not open.
    EXPECT_EQ(value, 0);
    // Returns nothing, so the test can check no more than that the call comes back and that no
    // request was sent.
    TriggerIRQ(card, 0x73);
    EXPECT_EQ(CheckDeviceLost(card), 0);

    // The calls above may have written lines of their own; the comparison below is meant for the
    // two word functions.
    debug_.Clear();
    EXPECT_EQ(DSP_To_Long(card), CARD_ERROR);  // no word could be asked for
    // Reports 0 although nothing was sent. The debug line is the sole sign of the failure.
    EXPECT_EQ(Long_To_DSP(card, 1), 0);
    EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: IRQ DSP_To_Long fehlgeschlagen",
                                                      "Fehler: WriteHostPortMultiple fehlgeschlagen"}));
  }
  EXPECT_TRUE(backend_.Requests().empty());
}

// Card 16 has an adapter slot but no Library().ChunkSizes entry: the word-array functions
// treat it as a card that is not open, even while its adapter is open.
TEST_F(Level1Test, WordArraysOnCard16BehaveAsOnACardThatIsNotOpen) {
  ScriptedCardConfig config;
  config.deviceNumber = 16;
  ASSERT_EQ(OpenScriptedCard(16, config), 0u);
  ASSERT_TRUE(IsCardOpen(16));

  const std::vector<uint32_t> words = Sequence(0x100, 31);
  // Filled with the failure mark, so that a chunk which is skipped can be told from one that was
  // zeroed.
  std::vector<uint32_t> buf(20, static_cast<uint32_t>(CARD_ERROR));

  // Both functions return their usual results, 0 and the word count, although no word was moved.
  EXPECT_EQ(Array_To_DSP(16, words.data(), 31), 0);
  EXPECT_EQ(DSP_To_Array(16, buf.data(), 20), 20);
  const std::vector<std::string> card16Lines = DebugLines();
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_EQ(buf, std::vector<uint32_t>(20, static_cast<uint32_t>(CARD_ERROR)));
  EXPECT_TRUE(IsCardOpen(16));

  // The lines show the split into chunks of 15: 31 words make three packets (15, 15, 1) with one
  // line each, and 20 words make two chunks (15, 5) with a write line and a read line each.
  const std::vector<std::string> expected = {
      "Fehler: Array_To_DSP fehlgeschlagen",           "Fehler: Array_To_DSP fehlgeschlagen",
      "Fehler: Array_To_DSP fehlgeschlagen",           "Fehler: DSP_To_Array: BulkWrite fehlgeschlagen",
      "Fehler: DSP_To_Array: BulkRead fehlgeschlagen", "Fehler: DSP_To_Array: BulkWrite fehlgeschlagen",
      "Fehler: DSP_To_Array: BulkRead fehlgeschlagen"};
  EXPECT_EQ(card16Lines, expected);

  // The same as card 3, which is not open at all; and -1 and 17 stay in bounds.
  for (const int32_t card : {3, -1, 17}) {
    SCOPED_TRACE(card);
    debug_.Clear();
    EXPECT_EQ(Array_To_DSP(card, words.data(), 31), 0);
    EXPECT_EQ(DSP_To_Array(card, buf.data(), 20), 20);
    EXPECT_EQ(DebugLines(), expected);
  }
  EXPECT_TRUE(backend_.Requests().empty());
}

// ---------------------------------------------------------------------------
// Bulk transfers and the device-lost rule

TEST_F(Level1Test, BulkWriteSendsThePipeAsInputAndTheDataAsOutBuffer) {
  OpenCard();
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(BulkWrite(CARD, 2, data.data(), 8), 0);
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_BULK_WRITE);
  // The request input holds just the pipe number as a word. The data travels in the buffer that is
  // normally meant for output, which is why it is looked up as the content on entry.
  EXPECT_EQ(requests[0].in, LittleEndianWords({2}));
  EXPECT_EQ(requests[0].outOnEntry, data);
}

TEST_F(Level1Test, BulkReadReportsTheBytesReadButNeverMoreThanLen) {
  OpenCard();
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success({0xA1, 0xA2}));
  // The reply claims 4096 bytes while the caller gave room for 4. The result has to be limited to
  // 4, or the caller would go on to use memory behind its buffer.
  backend_.Queue(IOCTL_RQ4_BULK_READ, DeviceReply{0, {1, 2, 3, 4}, 4096});
  std::array<uint8_t, 4> buf{};

  // A short read is not an error; the result tells how many bytes arrived.
  EXPECT_EQ(BulkRead(CARD, 1, buf.data(), 4), 2);
  EXPECT_EQ(BulkRead(CARD, 1, buf.data(), 4), 4);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{1, 2, 3, 4}));

  const auto reads = Requests(IOCTL_RQ4_BULK_READ);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].in, LittleEndianWords({1}));
  EXPECT_EQ(reads[0].outSize, 4u);
}

TEST_F(Level1Test, FailedBulkReadZeroFillsTheBuffer) {
  OpenCard();
  backend_.QueueFailure(IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  std::array<uint8_t, 6> buf;
  // A non-zero fill makes the zeros after the failure visible, since zeros beforehand would prove
  // nothing.
  buf.fill(0xCC);
  EXPECT_EQ(BulkRead(CARD, 1, buf.data(), 6), ERR_TRANSFER_FAILED);
  EXPECT_EQ(buf, (std::array<uint8_t, 6>{}));
  EXPECT_TRUE(IsCardOpen(CARD));
}

TEST_F(Level1Test, BulkFailureClosesTheCardOnlyWhenTheDeviceIsGone) {
  struct Case {
    bool read;
    uint32_t error;
    bool staysOpen;
  };
  // Busy and invalid parameter are treated as passing failures. A disconnected device and a
  // general failure mean that the device is gone, so the library closes the card by itself.
  const Case cases[] = {
      {false, platform::ERROR_BUSY, true},
      {false, platform::ERROR_INVALID_PARAMETER, true},
      {false, platform::ERROR_DEVICE_NOT_CONNECTED, false},
      {false, platform::ERROR_GEN_FAILURE, false},
      {true, platform::ERROR_BUSY, true},
      {true, platform::ERROR_DEVICE_NOT_CONNECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.read ? "read " : "write ") + std::to_string(c.error));
    OpenCard();
    uint8_t byte = 0;
    if (c.read) {
      backend_.QueueFailure(IOCTL_RQ4_BULK_READ, c.error);
      // The result is the same for both kinds of failure; whether the card was closed shows only
      // in the calls that follow.
      EXPECT_EQ(BulkRead(CARD, 1, &byte, 1), ERR_TRANSFER_FAILED);
    } else {
      backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, c.error);
      EXPECT_EQ(BulkWrite(CARD, 0, &byte, 1), ERR_TRANSFER_FAILED);
    }
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({0})));
    // Locking serves as the probe: with a granting reply queued it gives 0 on an open card and -1
    // on a closed one.
    EXPECT_EQ(LockCard(CARD), c.staysOpen ? 0 : -1);
    if (c.staysOpen) {
      backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({0})));
      EXPECT_EQ(UnlockCard(CARD), 0);
      // Closes the card by hand so that each case starts with a fresh open.
      OpenAdapter(CARD)->ForceClose();
    } else {
      // Removes the failed transfer from the record, so that the check below sees whether a closed
      // card sends anything.
      backend_.ClearRequests();
      EXPECT_EQ(LockCard(CARD), -1);
      EXPECT_TRUE(backend_.Requests().empty());
    }
  }
}

TEST_F(Level1Test, AbortPipeGoesThroughTheAdapter) {
  OpenCard();
  EXPECT_EQ(AbortPipe(CARD, 4), 0);
  // Only the second abort fails. A request that was carried out gives 0, a refused one CARD_ERROR,
  // and both carry the pipe number as their single input word.
  backend_.QueueFailure(IOCTL_RQ4_ABORT_PIPE, platform::ERROR_BUSY);
  EXPECT_EQ(AbortPipe(CARD, 4), CARD_ERROR);
  const auto requests = Requests(IOCTL_RQ4_ABORT_PIPE);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].in, LittleEndianWords({4}));
}

// ---------------------------------------------------------------------------
// Host registers

TEST_F(Level1Test, HostRegistersThroughRegisterRequests) {
  OpenCard(HostPath::Registers);
  EXPECT_EQ(WriteHostPort(CARD, 0, HOST_REG_CONTROL, 0xAB), 0);
  // The driver answers with a whole word of which the lowest byte is the register: 0x123456CD is
  // delivered as 0xCD.
  backend_.Queue(IOCTL_RQ4_READ_HOST_REG, Success(LittleEndianWords({0x123456CD})));
  uint8_t value = 0;
  EXPECT_EQ(ReadHostPort(CARD, 1, HOST_REG_STATUS, value), 0);
  EXPECT_EQ(value, 0xCD);

  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_WRITE_HOST_REG);
  // Register number and value, each as a full word. The second argument of the call does not
  // appear in the request.
  EXPECT_EQ(requests[0].in, LittleEndianWords({HOST_REG_CONTROL, 0xAB}));
  EXPECT_EQ(requests[0].outSize, 0u);
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_READ_HOST_REG);
  EXPECT_EQ(requests[1].in, LittleEndianWords({HOST_REG_STATUS}));
  EXPECT_EQ(requests[1].outSize, 4u);

  backend_.QueueFailure(IOCTL_RQ4_WRITE_HOST_REG, platform::ERROR_BUSY);
  EXPECT_EQ(WriteHostPort(CARD, 0, HOST_REG_CONTROL, 0xAB), CARD_ERROR);
  backend_.QueueFailure(IOCTL_RQ4_READ_HOST_REG, platform::ERROR_BUSY);
  // The preset shows that a failed read stores 0 instead of leaving the old value in place.
  value = 0x77;
  EXPECT_EQ(ReadHostPort(CARD, 0, HOST_REG_CONTROL, value), CARD_ERROR);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(IsCardOpen(CARD));

  // The rule for lost devices holds for register requests too: this error closes the card, the
  // busy errors above did not.
  backend_.QueueFailure(IOCTL_RQ4_WRITE_HOST_REG, platform::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(WriteHostPort(CARD, 0, HOST_REG_CONTROL, 0xAB), CARD_ERROR);
  EXPECT_FALSE(IsCardOpen(CARD));
}

TEST_F(Level1Test, HostRegistersThroughBulkPackets) {
  OpenCard(HostPath::BulkPackets);
  EXPECT_EQ(WriteHostPort(CARD, 0, HOST_REG_CONTROL, 0xAB), 0);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success({0xCD}));
  uint8_t value = 0;
  // On this route the result is the number of bytes read, 1, where the register route gives 0.
  // Code that has to work with both must not test for equality with 0.
  EXPECT_EQ(ReadHostPort(CARD, 0, HOST_REG_STATUS, value), 1);
  EXPECT_EQ(value, 0xCD);
  // A write is one packet of command, register and value. A read takes two steps: a packet with
  // command and register, then a one-byte read from pipe 1.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x02, HOST_REG_CONTROL, 0xAB}, {0x03, HOST_REG_STATUS}}));
  const auto reads = Requests(IOCTL_RQ4_BULK_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].in, LittleEndianWords({1}));
  EXPECT_EQ(reads[0].outSize, 1u);
  EXPECT_TRUE(Requests(IOCTL_RQ4_WRITE_HOST_REG).empty());
  EXPECT_TRUE(Requests(IOCTL_RQ4_READ_HOST_REG).empty());

  backend_.ClearRequests();
  // Failures on this route come back as ERR_TRANSFER_FAILED, the result of the bulk transfer, and
  // not as CARD_ERROR.
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  EXPECT_EQ(WriteHostPort(CARD, 0, HOST_REG_CONTROL, 0xAB), ERR_TRANSFER_FAILED);

  // A command packet that does not go out is not followed by its read.
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  value = 0x77;
  EXPECT_EQ(ReadHostPort(CARD, 0, HOST_REG_STATUS, value), ERR_TRANSFER_FAILED);
  EXPECT_EQ(value, 0);
  // Reading without a command that went out would wait for an answer nobody prepared, or take one
  // that belongs to something else.
  EXPECT_TRUE(Requests(IOCTL_RQ4_BULK_READ).empty());

  // Here the command goes out and the answer is lost. The value is cleared in this case as well.
  backend_.QueueFailure(IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  value = 0x77;
  EXPECT_EQ(ReadHostPort(CARD, 0, HOST_REG_STATUS, value), ERR_TRANSFER_FAILED);
  EXPECT_EQ(value, 0);
}

// The host-interface registers of a card as the driver and the USB controller
// reach them, on either path; records every register write.
class HostFlagTest : public Level1Test, public ::testing::WithParamInterface<HostPath> {
 protected:
  // Opens the card before the responder is set, so opening still gets the scripted replies. From
  // then on each request goes through Answer.
  void SetUp() override {
    OpenCard(GetParam());
    backend_.SetResponder([this](const DeviceRequest& r) { return Answer(r); });
  }

  // Puts the registers into a known state and forgets earlier writes, so that writes_ holds just
  // what the next call does.
  void SetRegisters(uint8_t control, uint8_t status) {
    regs_.fill(0);
    regs_[HOST_REG_CONTROL] = control;
    regs_[HOST_REG_STATUS] = status;
    writes_.clear();
  }

  // The one set of registers behind both routes, which lets the same expectations hold for either.
  std::array<uint8_t, 8> regs_{};
  // Register and value of each write, in order of arrival.
  std::vector<std::pair<uint8_t, uint8_t>> writes_;

 private:
  // Serves both routes from regs_. Register requests are answered at once, while a read by bulk
  // packets spans two requests: the command stores the byte in pending_ and the following bulk
  // read collects it.
  std::optional<DeviceReply> Answer(const DeviceRequest& r) {
    switch (r.code) {
      case IOCTL_RQ4_READ_HOST_REG:
        // The mask keeps the index inside the eight registers.
        return Success(LittleEndianWords({regs_[LittleEndianWordAt(r.in, 0) & 7]}));
      case IOCTL_RQ4_WRITE_HOST_REG:
        Write(static_cast<uint8_t>(LittleEndianWordAt(r.in, 0)), static_cast<uint8_t>(LittleEndianWordAt(r.in, 4)));
        return Success();
      case IOCTL_RQ4_BULK_WRITE: {
        const Bytes& packet = r.outOnEntry;
        // Length and command byte together identify the packet. Other packets are accepted without
        // effect.
        if (packet.size() == 3 && packet[0] == FX2_CMD_WRITE_HOST_REG) Write(packet[1], packet[2]);
        if (packet.size() == 2 && packet[0] == FX2_CMD_READ_HOST_REG) pending_ = Bytes{regs_[packet[1] & 7]};
        return Success();
      }
      case IOCTL_RQ4_BULK_READ: {
        // Moved out and cleared, so one command yields one answer; a second read without a new
        // command gets an empty reply.
        Bytes reply = std::move(pending_);
        pending_.clear();
        return Success(std::move(reply));
      }
      default:
        return std::nullopt;
    }
  }

  // Stores the value under the masked index but records the register number as it was sent, so a
  // wrong number shows up in the comparison.
  void Write(uint8_t reg, uint8_t value) {
    regs_[reg & 7] = value;
    writes_.emplace_back(reg, value);
  }

  // The answer waiting for the next bulk read; empty if no read command came before.
  Bytes pending_;
};

TEST_P(HostFlagTest, FlagInEitherRegisterCountsAsSet) {
  using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
  struct Case {
    const char* name;
    uint8_t control, status;
    int32_t get, set;
    Writes setWrites;
    int32_t clear;
    Writes clearWrites;
  };
  // The flag is bit 0x10 in either register, but changes go to the control register alone. Setting
  // turns 0x03 into 0x13 and returns 0; if the flag is already seen, it returns 1 and writes
  // nothing. Clearing turns 0xFF into 0xEF and returns 0, or returns 1 when there was nothing to
  // clear. With the flag in status only, control is written back with its value unchanged.
  const Case cases[] = {
      {"neither", 0x03, 0xEF, 0, 0, {{HOST_REG_CONTROL, 0x13}}, 1, {}},
      {"control", 0x13, 0x00, 1, 1, {}, 0, {{HOST_REG_CONTROL, 0x03}}},
      {"only status", 0x05, 0x10, 1, 1, {}, 0, {{HOST_REG_CONTROL, 0x05}}},
      {"both", 0xFF, 0xFF, 1, 1, {}, 0, {{HOST_REG_CONTROL, 0xEF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRegisters(c.control, c.status);
    EXPECT_EQ(GetHostFlags(CARD), c.get);
    // Looking at the flag must not alter the card.
    EXPECT_TRUE(writes_.empty());

    SetRegisters(c.control, c.status);
    EXPECT_EQ(SetHostFlag(CARD), c.set);
    EXPECT_EQ(writes_, c.setWrites);
    EXPECT_EQ(GetHostFlags(CARD), 1);  // the flag is read back from the card

    // Restored because the set above may have changed the control register; each call is judged
    // from the same starting state.
    SetRegisters(c.control, c.status);
    EXPECT_EQ(ClearHostFlag(CARD), c.clear);
    EXPECT_EQ(writes_, c.clearWrites);
  }
}

// Runs the flag tests once per route. Both must show the same results and the same register
// writes.
INSTANTIATE_TEST_SUITE_P(BothPaths, HostFlagTest, ::testing::Values(HostPath::Registers, HostPath::BulkPackets),
                         PathName);

// ---------------------------------------------------------------------------
// Host-command start

class TriggerIrqTest : public Level1Test, public ::testing::WithParamInterface<HostPath> {};

TEST_P(TriggerIrqTest, WritesTheVectorWithTheStartBit) {
  OpenCard(GetParam());
  // The start bit is 0x80: 115 is 0x73 and becomes 0xF3. A vector that already contains the bit
  // stays 0xF3, since the bit is set and not added.
  for (const uint8_t vector : {uint8_t{115}, uint8_t{0xF3}}) {
    SCOPED_TRACE(static_cast<int>(vector));
    backend_.ClearRequests();
    TriggerIRQ(CARD, vector);
    if (GetParam() == HostPath::Registers) {
      const auto requests = backend_.Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].code, IOCTL_RQ4_WRITE_HOST_REG);
      EXPECT_EQ(requests[0].in, LittleEndianWords({HOST_REG_VECTOR, 0xF3}));
    } else {
      EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x02, HOST_REG_VECTOR, 0xF3}}));
      // The packet is the only request; no answer is read back after it.
      EXPECT_EQ(backend_.Requests().size(), 1u);
    }
  }
  EXPECT_TRUE(DebugLines().empty());
}

TEST_P(TriggerIrqTest, FailureWritesALineOnlyOnTheBulkPath) {
  OpenCard(GetParam());
  // The failure has to be queued for the request this route really sends, otherwise the call would
  // simply succeed.
  const uint32_t code = GetParam() == HostPath::Registers ? IOCTL_RQ4_WRITE_HOST_REG : IOCTL_RQ4_BULK_WRITE;
  backend_.QueueFailure(code, platform::ERROR_BUSY);
  TriggerIRQ(CARD, 115);
  backend_.QueueFailure(code, platform::ERROR_BUSY);
  TriggerIRQ(CARD, 0xF3);
  if (GetParam() == HostPath::Registers) {
    EXPECT_TRUE(DebugLines().empty());
  } else {
    // The line names the vector as the caller passed it, without the start bit: 0x73 for the first
    // call, 0xF3 for the second.
    EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                                kIrqLine73, "Fehler: IRQ 0xF3 konnte nicht ausgel\xC3\xB6st werden"}));
  }
  // A busy error does not close the card, which the second call above depends on to reach the
  // driver.
  EXPECT_TRUE(IsCardOpen(CARD));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TriggerIrqTest, ::testing::Values(HostPath::Registers, HostPath::BulkPackets),
                         PathName);

TEST_F(Level1Test, TriggerBootIrqStartsVector5AndPauses100ms) {
  OpenCard();
  const int64_t before = clock_.NowNanoseconds();
  TriggerBootIRQ(CARD);
  // The pause runs on the test clock, so it can be compared exactly: 100 ms are 100000000 ns.
  EXPECT_EQ(clock_.NowNanoseconds() - before, 100'000'000);
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_WRITE_HOST_REG);
  // Vector 5 with the start bit 0x80 is 0x85.
  EXPECT_EQ(requests[0].in, LittleEndianWords({HOST_REG_VECTOR, 0x85}));
}

// ---------------------------------------------------------------------------
// Processor words

TEST_F(Level1Test, LongToDspSendsTheLowThreeBytes) {
  OpenCard();
  EXPECT_EQ(Long_To_DSP(CARD, 0x123456), 0);
  EXPECT_EQ(Long_To_DSP(CARD, static_cast<int32_t>(0xAB123456u)), 0);
  // Four leading bytes, the last of them the word count, then the word lowest byte first. The top
  // byte 0xAB of the second value is dropped, so both calls send the same packet.
  const Bytes expected{6, 5, 0, 1, 0x56, 0x34, 0x12};
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{expected, expected}));
  EXPECT_TRUE(DebugLines().empty());

  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  // The result stays 0 after a failed write; callers can tell only from the debug line.
  EXPECT_EQ(Long_To_DSP(CARD, 0x123456), 0);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: WriteHostPortMultiple fehlgeschlagen"}));
}

TEST_F(Level1Test, WriteHostPortMultipleWithFourBytesSendsWholeWords) {
  OpenCard();
  const std::vector<uint32_t> words{0x11223344, 0xAABBCCDD};
  // A width of 4 keeps all four bytes of each word, so 0xAABBCCDD goes out complete, whereas the
  // three-byte form above loses the top byte.
  EXPECT_EQ(WriteHostPortMultiple(CARD, 0, HOST_REG_DATA, 4, words.data(), 2), 0);
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{WordPacket(words)}));
}

TEST_F(Level1Test, ArrayToDspSplitsIntoChunksOfTheCardsEntry) {
  OpenCard();
  const std::vector<uint32_t> words = Sequence(0x00A00000, 31);
  EXPECT_EQ(Array_To_DSP(CARD, words.data(), 31), 0);
  const std::vector<Bytes> packets = Pipe0Packets();
  // 31 words with the default of 15 per packet give 15, 15 and 1. A full packet is 4 leading bytes
  // plus 15 * 4, which makes the 64 bytes checked below.
  EXPECT_EQ(packets, (std::vector<Bytes>{WordPacket({words.begin(), words.begin() + 15}),
                                         WordPacket({words.begin() + 15, words.begin() + 30}),
                                         WordPacket({words[30]})}));
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].size(), 64u);

  backend_.ClearRequests();
  // A count of zero still sends one packet, with a count byte of 0 and no words. The null pointer
  // is therefore allowed in this case.
  EXPECT_EQ(Array_To_DSP(CARD, nullptr, 0), 0);
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{6, 5, 0, 0}}));

  backend_.ClearRequests();
  // The chunk size is read per card at each call: with 4 words per packet, 9 words are sent as 4,
  // 4 and 1.
  Library().ChunkSizes[CARD] = 4;
  EXPECT_EQ(Array_To_DSP(CARD, words.data(), 9), 0);
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{WordPacket(Sequence(0x00A00000, 4)),
                                                WordPacket(Sequence(0x00A00004, 4)),
                                                WordPacket({0x00A00008})}));
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(Level1Test, ArrayToDspGoesOnAfterAFailedPacket) {
  OpenCard();
  // The replies are used in order: the first packet succeeds, the second fails and the third gets
  // the default success.
  backend_.Queue(IOCTL_RQ4_BULK_WRITE, Success());
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  const std::vector<uint32_t> words = Sequence(1, 31);
  EXPECT_EQ(Array_To_DSP(CARD, words.data(), 31), 0);
  EXPECT_EQ(Pipe0Packets().size(), 3u);
  // The last packet carries word 31, so the failed one was neither repeated nor did it shift the
  // words after it.
  EXPECT_EQ(Pipe0Packets()[2], WordPacket({31}));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: Array_To_DSP fehlgeschlagen"}));
}

TEST_F(Level1Test, DspToArrayReadsChunksWithoutSignExtension) {
  OpenCard();
  std::vector<uint32_t> words = Sequence(0x00B00000, 20);
  // Words 0 and 15 are the first of their chunks, the position at which ReadHostPortMultiple
  // extends the sign. With bit 23 set they would come back as 0xFF800000 and 0xFFFFFFFF if that
  // happened here.
  words[0] = 0x00800000;
  words[15] = 0x00FFFFFF;
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({words.begin(), words.begin() + 15})));
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({words.begin() + 15, words.end()})));
  std::vector<uint32_t> buf(20, 0);

  EXPECT_EQ(DSP_To_Array(CARD, buf.data(), 20), 20);
  EXPECT_EQ(buf, words);
  // The command names the count in its last byte: 15 words, then the remaining 5. The reads that
  // follow offer four bytes per word, 60 and 20.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{7, 5, 0, 15}, {7, 5, 0, 5}}));
  const auto reads = Requests(IOCTL_RQ4_BULK_READ);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].in, LittleEndianWords({1}));
  EXPECT_EQ(reads[0].outSize, 60u);
  EXPECT_EQ(reads[1].outSize, 20u);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(Level1Test, DspToArrayWithCountZeroSendsOneEmptyRequest) {
  OpenCard();
  EXPECT_EQ(DSP_To_Array(CARD, nullptr, 0), 0);
  // As with writing, zero words still cause one command and one read of no bytes, so the null
  // buffer is not written to.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{7, 5, 0, 0}}));
  const auto reads = Requests(IOCTL_RQ4_BULK_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].outSize, 0u);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(Level1Test, DspToArrayGoesOnAfterAFailedChunk) {
  OpenCard();
  // Marks words that were not touched; a zero would look the same as a failed read.
  const uint32_t mark = static_cast<uint32_t>(CARD_ERROR);
  const std::vector<uint32_t> tail = Sequence(0x300, 5);

  // The first command packet fails: no read for it, both lines, its words untouched.
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  // One reply is enough, because the first chunk does not get as far as reading and the reply goes
  // to the second.
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes(tail)));
  std::vector<uint32_t> buf(20, mark);
  // The full count is returned although 15 of the 20 words did not arrive. Callers have to look at
  // the contents or at the debug lines.
  EXPECT_EQ(DSP_To_Array(CARD, buf.data(), 20), 20);
  EXPECT_EQ(Requests(IOCTL_RQ4_BULK_READ).size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(buf.begin(), buf.begin() + 15), std::vector<uint32_t>(15, mark));
  EXPECT_EQ(std::vector<uint32_t>(buf.begin() + 15, buf.end()), tail);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: DSP_To_Array: BulkWrite fehlgeschlagen",
                                                    "Fehler: DSP_To_Array: BulkRead fehlgeschlagen"}));

  // The first read fails: one line, its words zero.
  debug_.Clear();
  backend_.QueueFailure(IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes(tail)));
  buf.assign(20, mark);
  EXPECT_EQ(DSP_To_Array(CARD, buf.data(), 20), 20);
  // Zeros and not the mark: the command went out, and the failed bulk read cleared its part of the
  // buffer.
  EXPECT_EQ(std::vector<uint32_t>(buf.begin(), buf.begin() + 15), std::vector<uint32_t>(15, 0));
  EXPECT_EQ(std::vector<uint32_t>(buf.begin() + 15, buf.end()), tail);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: DSP_To_Array: BulkRead fehlgeschlagen"}));
}

TEST_F(Level1Test, DspToLongSignExtendsBit23) {
  OpenCard();
  struct Case {
    uint32_t word;
    int32_t expected;
  };
  // The word has 24 bits with bit 23 as the sign. 0x800000 becomes 0xFF800000, which is -8388608,
  // and 0x7FFFFF remains the largest positive value, 8388607.
  const Case cases[] = {{0x800000, -8388608}, {0x7FFFFF, 8388607}, {0xFFFFFF, -1}, {0x000001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    backend_.ClearRequests();
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(LittleEndianWords({c.word})));
    EXPECT_EQ(DSP_To_Long(CARD), c.expected);
    EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{7, 5, 0, 1}}));
    const auto reads = Requests(IOCTL_RQ4_BULK_READ);
    ASSERT_EQ(reads.size(), 1u);
    // The read takes four bytes even though just three of them carry the number.
    EXPECT_EQ(reads[0].outSize, 4u);
  }
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(Level1Test, DspToLongFailures) {
  OpenCard();
  backend_.QueueFailure(IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(DSP_To_Long(CARD), 0);  // a failed read leaves the word zero

  backend_.ClearRequests();
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  EXPECT_EQ(DSP_To_Long(CARD), CARD_ERROR);  // never asked: the failure mark
  EXPECT_TRUE(Requests(IOCTL_RQ4_BULK_READ).empty());

  // Both failures write the same text, so only the result tells them apart; a 0 may also be a
  // genuine word.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Fehler: IRQ DSP_To_Long fehlgeschlagen",
                                                    "Fehler: IRQ DSP_To_Long fehlgeschlagen"}));
}

TEST_F(Level1Test, ReadHostPortMultipleSignExtendsOnlyTheFirstWord) {
  OpenCard();
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(LittleEndianWords({0x800000, 0x800000})));
  std::array<uint32_t, 2> buf{};
  // The result counts bytes, 2 words * 4 = 8. With a width of 3 the first word is sign-extended
  // and the second stays as it arrived, so callers reading several words must not expect uniform
  // treatment.
  EXPECT_EQ(ReadHostPortMultiple(CARD, 1, HOST_REG_DATA, 3, buf.data(), 2), 8);
  EXPECT_EQ(buf, (std::array<uint32_t, 2>{0xFF800000u, 0x00800000u}));
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{7, 5, 0, 2}}));
}

}  // namespace
