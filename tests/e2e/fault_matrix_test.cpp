// Every driver request that the open, the information read, a single value, a
// register write, a flash byte write, a short acquisition from the level-1
// functions, an acquisition run of the library (set-up, start, status, block,
// stop), a D/A write, the TTL direction, write and read and a counter read
// send, each operation alone on a fresh card, failed one at a time in every
// way a card on a busy hub fails it, on both ways a request travels. Whatever
// the fault: no crash and no hang, a result that is either the right one or a
// failure (never a success with wrong data), a run started only on the list
// the card holds and giving its channels' values, a flash byte that is the old
// or the new one as the result says, the device lock free afterwards, and -
// unless the card was unplugged - the card usable again by the very next
// request. The session matrix (session_fault_matrix_test.cpp) carries the
// state from one operation to the next.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_single.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/counters.h"
#include "cardlib/da_ttl.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/clock.h"
#include "platform/device_backend.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "simcard/sim_bus.h"
#include "support/acquisition_oracle.h"
#include "support/card_records.h"
#include "support/fault_cells.h"
#include "support/kernel_loader.h"
#include "support/platform_fixture.h"
#include "support/write_oracles.h"

namespace {

using cardlib::CARD_ERROR;
using simcard::FaultKind;
using testsupport::StoredRecord;

cardlib::TCardInfo Info() { return testsupport::CardInfoOf(0); }

constexpr int32_t CARD = 0;
// Two constants of whole 12-bit steps, so that every card reads them alike.
constexpr int32_t CONSTANT_INPUT = 2;
constexpr int32_t HALF_VOLT_CODE = 102 * 256;
constexpr int32_t SECOND_CONSTANT_INPUT = 6;
constexpr int32_t ONE_VOLT_CODE = 205 * 256;
constexpr int32_t DA_CODE = 96 * 256;
constexpr uint32_t TTL_OUTPUT_BIT = 3;
constexpr int32_t TTL_WORD = 0x5A;
constexpr uint32_t TTL_INPUTS = 0x00C3A5F0;
constexpr int32_t STILL_COUNTER = 0;
constexpr uint32_t COUNTER_PRESET = 1234;
constexpr int32_t SCRATCH_REGISTER = 40;
constexpr int32_t REGISTER_BEFORE = 0x0A0A0A;
constexpr int32_t REGISTER_AFTER = 0x123456;
constexpr uint16_t TRIM_OFFSET = 3585;  // DAC 0, trim 1

// One card on a bus of its own, brought to where an operation starts.
struct World {
  explicit World(const simcard::CardPreset& preset)
      : card(bus.Plug(preset.config)),
        log(bus),
        installed(log),
        oracle(card, {{CONSTANT_INPUT, HALF_VOLT_CODE}, {SECOND_CONSTANT_INPUT, ONE_VOLT_CODE}}) {
    card.World().SetTtlInputs({TTL_INPUTS, 0});
    // Counter 0 still at its preset.
    card.World().SetCounterInputHz(STILL_COUNTER, 0);
    card.FpgaUnit().Write(81, COUNTER_PRESET);
    card.FrontEnd().CounterUnitPart().ResetMask(1u << STILL_COUNTER, 0);
  }

  void OpenAndStart() {
    ASSERT_EQ(cardlib::OpenCard(CARD), 1);
    StartKernel();
  }
  void StartKernel() {
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel");
    ASSERT_EQ(cardlib::WriteRegister(CARD, SCRATCH_REGISTER, REGISTER_BEFORE), 1);
  }

  simcard::SimBus bus;
  simcard::SimCard& card;
  testsupport::RequestLog log;
  platform::ScopedDeviceBackend installed;
  testsupport::AcquisitionOracle oracle;
};

// One HC_AD request through the locked path: its reply word, or nullopt.
std::optional<uint32_t> AdRequest(int32_t command, const std::vector<uint32_t>& words = {}) {
  cardlib::TUSBAdapter* adapter = cardlib::OpenAdapter(CARD);
  if (adapter == nullptr) return std::nullopt;
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  if (adapter->LockedProcessCommand(cardlib::HC_AD, command, words.empty() ? nullptr : words.data(),
                                    static_cast<uint32_t>(words.size()), &reply, 1) != 0) {
    return std::nullopt;
  }
  return reply;
}

// An operation: how the card is prepared, the operation itself, and what its
// result may be. `check` gives an empty text when the outcome is allowed.
struct Operation {
  const char* name;
  std::function<void(World&)> prepare;
  std::function<std::string(World&, const simcard::CardPreset&)> run;
};

std::string Expect(bool allowed, const std::string& what) { return allowed ? std::string() : what; }

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"open", [](World&) {},
       [](World& w, const simcard::CardPreset& preset) {
         const int32_t opened = cardlib::OpenCard(CARD);
         if (opened != 1) return Expect(opened == 0, "open gave " + std::to_string(opened));
         // An open succeeds with what it could read; nothing read may be wrong.
         const cardlib::TUSBAdapter& a = *cardlib::OpenAdapter(CARD);
         const auto& f = preset.config.firmware;
         const uint32_t firmware = (uint32_t{f[0]} << 16) | (uint32_t{f[1]} << 8) | f[2];
         if (a.FFirmwareVersion != firmware && a.FFirmwareVersion != 0) return std::string("a wrong firmware");
         if (a.FHighSpeed && !preset.config.highSpeed) return std::string("full speed taken for high speed");
         const uint32_t driver = w.card.Driver().DriverVersion();
         return Expect(a.FDriverVersion == driver || a.FDriverVersion == 0, "a wrong driver version");
       }},
      {"information read", [](World& w) { w.OpenAndStart(); },
       [](World&, const simcard::CardPreset& preset) {
         const cardlib::TCardInfo info = Info();
         if (info == StoredRecord(preset.config.info)) return std::string();
         return Expect(info == cardlib::DefaultCardInfo() && !cardlib::Library().CardInfoCached[CARD],
                       "a record that is neither the card's nor the default one");
       }},
      {"single value", [](World& w) { w.OpenAndStart(); },
       [](World&, const simcard::CardPreset&) {
         const int32_t code = cardlib::ReadADSingle(CARD, CONSTANT_INPUT, 0, 0, 1);
         return Expect(code == HALF_VOLT_CODE || code == CARD_ERROR, "the code " + std::to_string(code));
       }},
      {"register write", [](World& w) { w.OpenAndStart(); },
       [](World& w, const simcard::CardPreset&) {
         const int32_t result = cardlib::WriteRegister(CARD, SCRATCH_REGISTER, REGISTER_AFTER);
         return testsupport::JudgeRegisterWrite(w.card, SCRATCH_REGISTER, REGISTER_BEFORE, REGISTER_AFTER, result);
       }},
      {"flash byte write",
       [](World& w) {
         w.OpenAndStart();
         Info();  // the kept record that a write must patch, or not
       },
       [](World& w, const simcard::CardPreset& preset) {
         const uint8_t old = preset.config.info.daTrims[0][1];
         const auto wanted = static_cast<uint8_t>(old ^ 0x3C);
         const int32_t result = cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted);
         return testsupport::JudgeFlashByteWrite(CARD, w.card, TRIM_OFFSET, old, wanted, result);
       }},
      {"short acquisition", [](World& w) { w.OpenAndStart(); },
       [](World& w, const simcard::CardPreset& preset) {
         using namespace cardlib;
         // Two constant inputs at 1000 scans a second; every value read must be
         // its channel's, in list order.
         const bool high = preset.config.highSpeed;
         std::vector<std::optional<uint32_t>> replies;
         replies.push_back(AdRequest(AD_CLEAR_LIST));
         for (uint32_t input : {CONSTANT_INPUT, SECOND_CONSTANT_INPUT}) {
           replies.push_back(AdRequest(AD_ADD_CHANNEL, {0, input, 0x200000, 1024, 0x10, 0x800000, 0}));
         }
         replies.push_back(AdRequest(AD_RATE_DIVIDER, {74999, 0}));
         SetDSPPacketSize(CARD, high ? 171 : 15);
         EP6FifoReset(CARD);
         EP6FifoInit(CARD, MIN_FIFO_VALUES);
         EP6SetFrameSize(CARD, 2);
         EP6SetBlockSize(CARD, 4096);
         EP6FifoOption(CARD, 0);
         FX2_SetPacketSize(CARD, 64, 1);
         SetDSPPacketSize(CARD, 16);
         FX2_StartAD(CARD);
         EP6SetBlockSize(CARD, 16);
         EP6FifoStart(CARD);
         FX2_SetFrequency(CARD, 5000);
         replies.push_back(AdRequest(AD_START));
         platform::Sleep(20);
         int32_t flag = 0;
         EP6FifoStatus(CARD, flag, nullptr, nullptr);
         std::vector<uint32_t> values(64, 0xDEADBEEF);
         const int32_t bytes = EP6FifoRead(CARD, values.data(), 64);
         replies.push_back(AdRequest(AD_STOP));
         FX2_StopAD(CARD);
         EP6FifoStop(CARD);
         EP6FifoDeinit(CARD);
         // A request of the set-up that reported failure tells the caller that
         // this run is not to be trusted; what it then reads may be anything.
         for (const std::optional<uint32_t>& reply : replies) {
           if (!reply) return std::string();
           if (*reply != 0) return "a processor reply " + std::to_string(*reply);
         }
         if (bytes < 0 || bytes == CARD_ERROR) return std::string();
         if (bytes % 4 != 0 || bytes > 4 * 64) return "a read of " + std::to_string(bytes) + " bytes";
         for (int32_t i = 0; i < bytes / 4; ++i) {
           const uint32_t want = i % 2 == 0 ? HALF_VOLT_CODE : ONE_VOLT_CODE;
           if (values[static_cast<size_t>(i)] != want) {
             return "value " + std::to_string(i) + " is " + std::to_string(values[static_cast<size_t>(i)]);
           }
         }
         (void)w;
         return std::string();
       }},
      {"acquisition run", [](World& w) { w.OpenAndStart(); },
       [](World& w, const simcard::CardPreset&) {
         // Two constant inputs at 1000 scans a second through the library's
         // set-up, start, status, block and stop.
         testsupport::AcquisitionOracle::SetUp setUp;
         const std::string wrong = w.oracle.BuildList(CARD, setUp);
         bool done = false;
         return wrong.empty() ? w.oracle.Run(CARD, setUp, done) : wrong;
       }},
      {"D/A write", [](World& w) { w.OpenAndStart(); },
       [](World& w, const simcard::CardPreset&) {
         const bool written = cardlib::WriteDA(CARD, 0, DA_CODE);
         const double volts = w.card.World().DaOutputVolts(0, platform::MonotonicNanoseconds());
         return Expect(!written || volts == w.card.FrontEnd().DaVolts(0, DA_CODE), "written but not at the output");
       }},
      {"TTL direction, write and read", [](World& w) { w.OpenAndStart(); },
       [](World& w, const simcard::CardPreset&) {
         const bool directed = cardlib::SetTTLBitDirection(CARD, TTL_OUTPUT_BIT, cardlib::TTL_OUTPUT);
         const bool written = cardlib::WriteTTL(CARD, 0, TTL_WORD);
         const int32_t read = cardlib::ReadTTL(CARD, 0);
         const simcard::KernelSettings& s = w.card.CardProcessor()->Settings();
         if (directed && ((s.ttlDirections >> TTL_OUTPUT_BIT) & 1) == 0) return std::string("a direction not set");
         if (written && (s.ttlOutputs & 0xFF) != static_cast<uint32_t>(TTL_WORD)) {
           return std::string("outputs reported but not written");
         }
         if (read == CARD_ERROR) return std::string();
         const uint32_t pins = w.card.FrontEnd().TtlPins(s.ttlOutputs, s.ttlDirections, 0);
         return Expect(static_cast<uint32_t>(read) == pins, "the port read " + std::to_string(read));
       }},
      {"counter read", [](World& w) { w.OpenAndStart(); },
       [](World&, const simcard::CardPreset&) {
         const int32_t value = cardlib::ReadCounter(CARD, STILL_COUNTER);
         return Expect(value == static_cast<int32_t>(COUNTER_PRESET) || value == CARD_ERROR,
                       "the counter read " + std::to_string(value));
       }},
  };
  return operations;
}

// What the card must do after any fault that did not unplug it. After the
// open the card's processor still waits for its kernel.
std::string CheckUsable(World& w) {
  if (!cardlib::IsCardOpen(CARD) && cardlib::OpenCard(CARD) != 1) return "the card does not open again";
  if (w.card.CardProcessor()->State() != simcard::ProcessorState::Running) w.StartKernel();
  if (cardlib::ReadADSingle(CARD, CONSTANT_INPUT, 0, 0, 1) != HALF_VOLT_CODE) return "a wrong single value next";
  const int32_t reg = cardlib::ReadRegister(CARD, SCRATCH_REGISTER);
  if (reg != REGISTER_BEFORE && reg != REGISTER_AFTER) return "a wrong register value next";
  if (reg != static_cast<int32_t>(w.card.FpgaUnit().Read(SCRATCH_REGISTER))) return "a stale register reply next";
  std::string text;
  cardlib::GetDSPIdentText(text, CARD);
  text = text.c_str();  // three characters a word: the last word is filled with zeros
  if (text != "RQ4 Kernel") return "the ident text next is '" + text + "'";
  // A list left in doubt is cleared and built again; then the run goes through.
  testsupport::AcquisitionOracle::SetUp setUp;
  return w.oracle.RunCompletely(CARD, setUp);
}

class FaultMatrixTest : public testsupport::PlatformTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultMatrixTest, EveryRequestFailedInEveryWayGivesAnHonestResultAndAUsableCard) {
  const simcard::CardPreset* preset = simcard::FindCardPreset(GetParam());
  ASSERT_NE(preset, nullptr);
  size_t cells = 0;
  for (const Operation& op : Operations()) {
    // A clean run tells which requests the operation sends.
    std::vector<testsupport::FaultPlace> places;
    {
      cardlib::ResetProcessState();
      World w(*preset);
      op.prepare(w);
      w.log.Record(true);
      ASSERT_EQ(op.run(w, *preset), "") << op.name << " without a fault";
      w.log.Record(false);
      places = testsupport::PlacesToFail(w.log.Requests());
      ASSERT_EQ(CheckUsable(w), "") << op.name << " without a fault";
    }
    cells += testsupport::RunCells(places, [&](const testsupport::FaultPlace& place, const testsupport::FaultWay& way) {
      World w(*preset);
      op.prepare(w);
      w.card.InjectFault(testsupport::FaultAt(place, way));
      std::string wrong = op.run(w, *preset);
      w.card.ClearFailures();
      if (wrong.empty() && w.card.LockOwner() != simcard::LOCK_FREE) wrong = "the lock is left held";
      if (wrong.empty() && way.kind == FaultKind::Unplug && cardlib::IsCardOpen(CARD)) {
        wrong = "an unplugged card counts as open";
      }
      if (wrong.empty() && way.kind != FaultKind::Unplug) wrong = CheckUsable(w);
      return wrong.empty() ? wrong : std::string(op.name) + ": " + wrong;
    });
  }
  EXPECT_GT(cells, 0u) << "no request was failed";
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultMatrixTest, ::testing::Values("nimbo/USB", "KV_TR-8/16B/HS"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == 'n' ? "Combined" : "StepByStep");
                         });

}  // namespace
