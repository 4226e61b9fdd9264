// FPGA register access, the mode bits of register 2, the processor's running
// state, the registry settings and the firmware version, byte-level against the
// scripted fake driver with a fake processor behind it.

#include "cardlib/fpga_registers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/flash_access.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "tests/cardlib/fake_card_processor.h"

namespace {

using namespace cardlib;
using cardtest::FakeCardProcessor;
using platform::LittleEndianWords;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kCard = 0;
constexpr size_t kDAGroupKind = 113;  // stored offset of the D/A resolution kind

class FpgaRegistersTest : public cardtest::FakeProcessorCardTest {
 protected:
  void OpenCardWithProcessor() { FakeProcessorCardTest::OpenCardWithProcessor(kCard); }
  // Register writes the processor received, as [register, value].
  std::vector<std::vector<uint32_t>> Writes() const {
    std::vector<std::vector<uint32_t>> writes;
    for (const auto& r : processor_.RequestsWithVector(cardtest::VEC_WRITE_REGISTER)) writes.push_back(r.words);
    return writes;
  }

};

// ---------------------------------------------------------------------------
// ReadRegister and WriteRegister

TEST_F(FpgaRegistersTest, ReadRegisterAsksForTheRegisterUnderTheLock) {
  OpenCardWithProcessor();
  processor_.registers[30] = 0x123456;
  EXPECT_EQ(ReadRegister(kCard, 30), 0x123456);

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
  EXPECT_EQ(ReadRegister(kCard, 0), CARD_ERROR);  // not open
  EXPECT_EQ(ReadRegister(16, 0), CARD_ERROR);
  OpenCardWithProcessor();
  EXPECT_TRUE(backend_.Requests().empty());

  processor_.lockReply = 1;
  EXPECT_EQ(ReadRegister(kCard, 0), CARD_ERROR);
  EXPECT_EQ(backend_.Requests().size(), 1u);
  EXPECT_TRUE(processor_.requests.empty());
  processor_.lockReply = 0;

  processor_.registers[0] = 42;
  for (int i = 0; i < 6; ++i) backend_.QueueFailure(IOCTL_RQ4_EXCHANGE, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadRegister(kCard, 0), CARD_ERROR);  // the exchange failed after the lock
  EXPECT_EQ(processor_.unlocks, 1);
  EXPECT_EQ(ReadRegister(kCard, 0), 42);

  processor_.answerRegisterReads = false;
  EXPECT_EQ(ReadRegister(kCard, 0), CARD_ERROR);
}

TEST_F(FpgaRegistersTest, WriteRegisterSendsRegisterValueAndReadsTheStatus) {
  OpenCardWithProcessor();
  EXPECT_EQ(WriteRegister(kCard, 40, 0x12ABCDEF), 1);
  EXPECT_EQ(processor_.registers[40], 0xABCDEFu);

  const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].in, (Bytes{0x02, 0x01, 0xC3, 0x00, 0x06, 0x05, 0x00, 0x01, 40, 0, 0, 0}));
  EXPECT_EQ(exchanges[0].outSize, 0u);
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x06, 0x05, 0x00, 0x01, 0xEF, 0xCD, 0xAB}, {0x07, 0x05, 0x00, 0x01}}));
  EXPECT_TRUE(processor_.AllUnderLock());
  EXPECT_EQ(processor_.unlocks, 1);
}

TEST_F(FpgaRegistersTest, WriteRegisterFailures) {
  EXPECT_EQ(WriteRegister(kCard, 40, 1), -1);  // not open
  OpenCardWithProcessor();
  processor_.writeStatus = 1;
  EXPECT_EQ(WriteRegister(kCard, 40, 1), CARD_ERROR);
  processor_.writeStatus = 0;
  processor_.lockReply = 1;
  backend_.ClearRequests();
  EXPECT_EQ(WriteRegister(kCard, 40, 2), CARD_ERROR);
  EXPECT_EQ(backend_.Requests().size(), 1u);
  EXPECT_EQ(processor_.registers[40], 1u);
}

// ---------------------------------------------------------------------------
// Mode bits of register 2

struct TypeCase {
  uint32_t cardType;
  uint32_t differential, resolution, daRange;  // the bits of register 2 on that type
};

class ModeBitsTest : public FpgaRegistersTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void SetUp() override {
    OpenCardWithProcessor();
    processor_.registers[0] = GetParam().cardType;
  }
  uint32_t Mode() { return processor_.registers[2]; }
};

TEST_P(ModeBitsTest, InputModeUsesOnlyBit0OfTheArgument) {
  processor_.registers[2] = 0x000000;
  EXPECT_EQ(SetADInputMode(kCard, 1), 1);
  EXPECT_EQ(Mode(), GetParam().differential);
  processor_.registers[2] = 0xFFFFFF;
  EXPECT_EQ(SetADInputMode(kCard, 2), 1);
  EXPECT_EQ(Mode(), 0xFFFFFF & ~GetParam().differential);
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_EQ(Writes()[0][0], 2u);
}

TEST_P(ModeBitsTest, ResolutionModeSetsItsBitForAnyNonZeroFlag) {
  processor_.registers[2] = 0x000000;
  EXPECT_EQ(SetADResolutionMode(kCard, 7), 0);
  EXPECT_EQ(Mode(), GetParam().resolution);
  processor_.registers[2] = 0xFFFFFF;
  EXPECT_EQ(SetADResolutionMode(kCard, 0), 0);
  EXPECT_EQ(Mode(), 0xFFFFFF & ~GetParam().resolution);
}

TEST_P(ModeBitsTest, DaRangeModeFollowsTheDaKindAlone) {
  struct Case {
    uint8_t kind;
    int32_t channel;
    uint8_t range;
    bool bitSet;
  };
  const Case cases[] = {{1, -1, 0, false}, {1, 0, 3, false}, {2, -1, 0, true}, {2, 3, 1, true}, {3, -1, 2, true}};
  for (const Case& c : cases) {
    Library().CardInfoCached.fill(false);
    processor_.flash[kDAGroupKind] = c.kind;
    processor_.registers[2] = c.bitSet ? 0x000000 : 0xFFFFFF;
    EXPECT_EQ(SetDARangeMode(kCard, c.channel, c.range), 0);
    EXPECT_EQ(Mode(), c.bitSet ? GetParam().daRange : 0xFFFFFF & ~GetParam().daRange) << int(c.kind);
  }
}

TEST_P(ModeBitsTest, NothingIsWrittenWhenARegisterCannotBeRead) {
  processor_.lockReply = 1;
  EXPECT_EQ(SetADInputMode(kCard, 1), 0);
  EXPECT_EQ(SetADResolutionMode(kCard, 1), CARD_ERROR);
  EXPECT_EQ(SetDARangeMode(kCard, -1, 0), CARD_ERROR);
  EXPECT_TRUE(processor_.requests.empty());

  processor_.lockReply = 0;
  processor_.answerRegisterReads = false;
  EXPECT_EQ(SetADInputMode(kCard, 1), 0);
  EXPECT_EQ(SetADResolutionMode(kCard, 1), CARD_ERROR);
  EXPECT_TRUE(Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(CardTypes, ModeBitsTest,
                         ::testing::Values(TypeCase{42, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{106, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{170, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{43, 1u << 19, 1u << 22, 1u << 23},
                                           TypeCase{28, 1u << 19, 1u << 22, 1u << 23}),
                         [](const auto& typeCase) { return "Type" + std::to_string(typeCase.param.cardType); });

TEST_F(FpgaRegistersTest, InputModeGivesTheLowByteOfTheWriteResult) {
  OpenCardWithProcessor();
  processor_.writeStatus = 5;  // CARD_ERROR from WriteRegister, low byte 0
  EXPECT_EQ(SetADInputMode(kCard, 1), 0);
  EXPECT_EQ(SetADResolutionMode(kCard, 1), 0);  // the write's result is not examined
}

// ---------------------------------------------------------------------------
// Processor state

TEST_F(FpgaRegistersTest, IsDSPRunningReadsTheHostFlagOfAnOpenCard) {
  EXPECT_EQ(IsDSPRunning(kCard), 1);  // not open
  EXPECT_EQ(IsDSPRunning(-1), 1);
  OpenCardWithProcessor();
  EXPECT_TRUE(backend_.Requests().empty());
  struct Case {
    uint8_t control, status;
    int32_t running;
  };
  for (const Case& c : {Case{0x00, 0x00, 0}, Case{0x10, 0x00, 1}, Case{0x00, 0x10, 1}, Case{0xEF, 0xEF, 0}}) {
    processor_.control = c.control;
    processor_.status = c.status;
    EXPECT_EQ(IsDSPRunning(kCard), c.running) << int(c.control) << " " << int(c.status);
  }
}

TEST_F(FpgaRegistersTest, StopDSPClearsTheHostFlag) {
  OpenCardWithProcessor();
  processor_.control = 0x13;
  EXPECT_EQ(StopDSP(kCard), 0);
  EXPECT_EQ(processor_.control, 0x03);
  EXPECT_EQ(IsDSPRunning(kCard), 0);
  backend_.ClearRequests();
  EXPECT_EQ(StopDSP(kCard), 1);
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
  EXPECT_EQ(GetFX2Version(kCard, b0, b1, b2), -1);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), (std::vector<uint8_t>{0, 0, 0}));
  testsupport::ScriptedCardConfig config;
  config.firmware[0] = 5;
  config.firmware[1] = 8;
  config.firmware[2] = 3;
  ASSERT_EQ(OpenScriptedCard(kCard, config), 0u);
  EXPECT_EQ(GetFX2Version(kCard, b0, b1, b2), 0);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), (std::vector<uint8_t>{5, 8, 3}));
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x10}}));
}

}  // namespace
