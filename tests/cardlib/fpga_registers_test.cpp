// FPGA register access, the mode setters' results, the processor's running
// state, the registry settings and the firmware version, byte-level against the
// scripted fake driver.

#include "cardlib/fpga_registers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::LittleEndianWords;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordBytes;

constexpr int32_t CARD = 0;

class FpgaRegistersTest : public testsupport::ScriptedCardTest {
 protected:
  void OpenScripted() {
    testsupport::ScriptedCardConfig config;
    config.deviceNumber = CARD;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  }
  void QueueLockReply(uint32_t reply) { backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({reply}))); }
  // A register read on the combined path: its value comes back with the exchange.
  void QueueRegisterRead(uint32_t value) {
    QueueLockReply(0);
    backend_.Queue(IOCTL_RQ4_EXCHANGE, Success(WordBytes({value})));
    QueueLockReply(0);
  }
  // A register write: its status word comes back on the reply pipe.
  void QueueRegisterWrite(uint32_t status) {
    QueueLockReply(0);
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({status})));
    QueueLockReply(0);
  }
  void QueueHostRegisters(uint8_t control, uint8_t status) {
    backend_.Queue(IOCTL_RQ4_READ_HOST_REG, Success(LittleEndianWords({control})));
    backend_.Queue(IOCTL_RQ4_READ_HOST_REG, Success(LittleEndianWords({status})));
  }
};

// ---------------------------------------------------------------------------
// ReadRegister and WriteRegister

TEST_F(FpgaRegistersTest, ReadRegisterAsksForTheRegisterUnderTheLock) {
  OpenScripted();
  QueueRegisterRead(0x123456);
  EXPECT_EQ(ReadRegister(CARD, 30), 0x123456);

  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[1].in,
            (Bytes{0x02, 0x01, 0xC2, 0x00, 0x06, 0x05, 0x00, 0x01, 30, 0, 0, 0, 0x07, 0x05, 0x00, 0x01}));
  EXPECT_EQ(requests[1].outSize, 4u);
  EXPECT_EQ(requests[2].in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(FpgaRegistersTest, ReadRegisterGivesCardErrorWhenNoValueCanArrive) {
  EXPECT_EQ(ReadRegister(CARD, 0), CARD_ERROR);  // not open
  EXPECT_EQ(ReadRegister(16, 0), CARD_ERROR);
  EXPECT_TRUE(backend_.Requests().empty());
  OpenScripted();

  QueueLockReply(1);  // held by another program
  EXPECT_EQ(ReadRegister(CARD, 0), CARD_ERROR);
  EXPECT_EQ(backend_.Requests().size(), 1u);

  // The exchange fails on every try after the lock was granted; the lock is released.
  backend_.ClearRequests();
  QueueLockReply(0);
  for (int i = 0; i < 6; ++i) backend_.QueueFailure(IOCTL_RQ4_EXCHANGE, platform::ERROR_INVALID_PARAMETER);
  QueueLockReply(0);
  EXPECT_EQ(ReadRegister(CARD, 0), CARD_ERROR);
  EXPECT_EQ(backend_.Requests().back().in, LittleEndianWords({LOCK_RELEASE}));
  QueueRegisterRead(42);
  EXPECT_EQ(ReadRegister(CARD, 0), 42);

  // An exchange that succeeds but brings no reply byte: the buffer still holds
  // the packet's own bytes, which are no value.
  QueueLockReply(0);
  QueueLockReply(0);
  EXPECT_EQ(ReadRegister(CARD, 0), CARD_ERROR);
}

TEST_F(FpgaRegistersTest, WriteRegisterSendsRegisterValueAndReadsTheStatus) {
  OpenScripted();
  QueueRegisterWrite(0);
  EXPECT_EQ(WriteRegister(CARD, 40, 0x12ABCDEF), 1);

  const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].in, (Bytes{0x02, 0x01, 0xC3, 0x00, 0x06, 0x05, 0x00, 0x01, 40, 0, 0, 0}));
  EXPECT_EQ(exchanges[0].outSize, 0u);
  // The value's low 24 bits as three bytes, then the status read.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x06, 0x05, 0x00, 0x01, 0xEF, 0xCD, 0xAB}, {0x07, 0x05, 0x00, 0x01}}));
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests.front().in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[4].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests.back().in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(FpgaRegistersTest, WriteRegisterFailures) {
  EXPECT_EQ(WriteRegister(CARD, 40, 1), -1);  // not open
  OpenScripted();
  QueueRegisterWrite(1);
  EXPECT_EQ(WriteRegister(CARD, 40, 1), CARD_ERROR);
  QueueLockReply(1);  // held by another program
  backend_.ClearRequests();
  EXPECT_EQ(WriteRegister(CARD, 40, 2), CARD_ERROR);
  EXPECT_EQ(backend_.Requests().size(), 1u) << "nothing but the lock request";
}

// ---------------------------------------------------------------------------
// Results of the mode setters (their bits: tests/e2e/register_mode_bits_test.cpp)

TEST_F(FpgaRegistersTest, InputModeGivesTheLowByteOfTheWriteResult) {
  OpenScripted();
  // Card type 42, register 2 clear, and a write that answers status 5:
  // CARD_ERROR from WriteRegister, whose low byte is 0.
  QueueRegisterRead(42);
  QueueRegisterRead(0);
  QueueRegisterWrite(5);
  EXPECT_EQ(SetADInputMode(CARD, 1), 0);
  QueueRegisterRead(42);
  QueueRegisterRead(0);
  QueueRegisterWrite(5);
  EXPECT_EQ(SetADResolutionMode(CARD, 1), 0);  // the write's result is not examined
  // Both wrote register 2: bit 0, then bit 16, each followed by the status read.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x06, 0x05, 0x00, 0x01, 0x01, 0x00, 0x00},
                                                {0x07, 0x05, 0x00, 0x01},
                                                {0x06, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01},
                                                {0x07, 0x05, 0x00, 0x01}}));
}

// ---------------------------------------------------------------------------
// Processor state

TEST_F(FpgaRegistersTest, IsDSPRunningReadsTheHostFlagOfAnOpenCard) {
  EXPECT_EQ(IsDSPRunning(CARD), 1);  // not open
  EXPECT_EQ(IsDSPRunning(-1), 1);
  EXPECT_TRUE(backend_.Requests().empty());
  OpenScripted();
  struct Case {
    uint8_t control, status;
    int32_t running;
  };
  for (const Case& c : {Case{0x00, 0x00, 0}, Case{0x10, 0x00, 1}, Case{0x00, 0x10, 1}, Case{0xEF, 0xEF, 0}}) {
    backend_.ClearRequests();
    QueueHostRegisters(c.control, c.status);
    EXPECT_EQ(IsDSPRunning(CARD), c.running) << int(c.control) << " " << int(c.status);
    const auto reads = backend_.RequestsWithCode(IOCTL_RQ4_READ_HOST_REG);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].in, LittleEndianWords({HOST_REG_CONTROL}));
    EXPECT_EQ(reads[1].in, LittleEndianWords({HOST_REG_STATUS}));
  }
}

TEST_F(FpgaRegistersTest, StopDSPClearsTheHostFlagAndKeepsTheOtherControlBits) {
  OpenScripted();
  QueueHostRegisters(0x13, 0x00);
  backend_.Queue(IOCTL_RQ4_READ_HOST_REG, Success(LittleEndianWords({0x13})));  // control, read to be changed
  EXPECT_EQ(StopDSP(CARD), 0);
  const auto writes = backend_.RequestsWithCode(IOCTL_RQ4_WRITE_HOST_REG);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].in, LittleEndianWords({HOST_REG_CONTROL, 0x03}));

  backend_.ClearRequests();
  QueueHostRegisters(0x03, 0x00);
  EXPECT_EQ(StopDSP(CARD), 1);
  EXPECT_TRUE(backend_.RequestsWithCode(IOCTL_RQ4_WRITE_HOST_REG).empty());
}

// ---------------------------------------------------------------------------
// Registry settings and firmware version

TEST_F(FpgaRegistersTest, RegistryGettersReadTheirValuesOrGiveZero) {
  EXPECT_EQ(GetOverrideFX2Frequency(), 0);
  EXPECT_EQ(GetUseSWADTeil(0), 0);
  registry_.SetValue("Software\\Wendrasil\\RQ4USB", "ForcePacketSize0", int64_t{256});
  registry_.SetValue("Software\\Wendrasil\\RQ4PCI", "Other", int64_t{1});
  EXPECT_EQ(GetOverrideFX2Frequency(), 0);  // key present, value absent
  EXPECT_EQ(GetUseSWADTeil(3), 0);
  registry_.SetValue("SOFTWARE\\WENDRASIL\\RQ4USB", "OverrideFX2Frequency", int64_t{5000});
  registry_.SetValue("Software\\Wendrasil\\RQ4PCI", "UseSWADTeil", int64_t{1});
  EXPECT_EQ(GetOverrideFX2Frequency(), 5000);
  EXPECT_EQ(GetUseSWADTeil(3), 1);
  registry_.SetValue("Software\\Wendrasil\\RQ4USB", "UseSWADTeil", int64_t{7});  // the other key
  EXPECT_EQ(GetUseSWADTeil(0), 1);
}

TEST_F(FpgaRegistersTest, FirmwareVersionComesFromTheUsbController) {
  uint8_t b0 = 9, b1 = 9, b2 = 9;
  EXPECT_EQ(GetFX2Version(CARD, b0, b1, b2), -1);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), (std::vector<uint8_t>{0, 0, 0}));
  testsupport::ScriptedCardConfig config;
  config.firmware[0] = 5;
  config.firmware[1] = 8;
  config.firmware[2] = 3;
  ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  EXPECT_EQ(GetFX2Version(CARD, b0, b1, b2), 0);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), (std::vector<uint8_t>{5, 8, 3}));
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x10}}));
}

// The first six digits of register 11's hexadecimal text, pair by pair reversed.
TEST(FPGAVersionFromRegisterTest, ReversesThePairsOfTheFirstSixDigits) {
  struct Case {
    uint32_t reg;
    uint32_t version;
  };
  const Case cases[] = {
      {0x180202, 0x020218},    // the version at which register 55 takes the D/A range
      {0x170202, 0x020217},    // one day earlier
      {0x000001, 0x010000},    // short values are padded to six digits first
      {0x0, 0x0},
      {0x12345678, 0x563412},  // eight digits: only the first six count
      {0x55000000, 0x000055},  // a failed read's value reads as a version below 0x020218
  };
  for (const Case& c : cases) EXPECT_EQ(FPGAVersionFromRegister(c.reg), c.version) << std::hex << c.reg;
}

}  // namespace
