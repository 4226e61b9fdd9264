// One card session whose operations carry their state from one to the next -
// the open, the information read, a single value, an acquisition with a list
// of three channels, a register and a flash byte written, a single value whose
// reply read fails with 31 and the reopen and reads behind it, a second run on
// the list the card and the library kept - with every request it sends failed
// in turn in every way a card fails one, on both ways a request travels. In
// every cell each result is the right one or a failure, a run starts only on
// the list the card holds and gives its channels' values, a flash byte is old
// or new as the write reported, the device lock is free after every
// operation, and - unless the card was unplugged - every operation that begins
// once the fault is behind gives the right results, and so does the card
// afterwards: values, registers, its kernel, its record and a whole
// acquisition.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_single.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/device_backend.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "simcard/processor.h"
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
using testsupport::AcquisitionOracle;

constexpr int32_t CARD = 0;
const char* const KERNEL_IDENT = "RQ4 Kernel";
// Three inputs every card has, each with a constant of its own.
const std::vector<testsupport::ConstantChannel> CHANNELS = {{2, 102 * 256}, {6, 205 * 256}, {5, 307 * 256}};
constexpr int32_t SCRATCH_REGISTER = 40;
constexpr int32_t REGISTER_BEFORE = 0x0A0A0A;
constexpr int32_t REGISTER_AFTER = 0x123456;
constexpr uint16_t TRIM_OFFSET = 3585;  // DAC 0, trim 1

// A way a request travels.
struct Path {
  const char* name;
  const char* preset;
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.preset; }

const Path PATHS[] = {{"Combined", "nimbo/USB"}, {"StepByStep", "KV_TR-8/16B/HS"}};

// The reply read of the next single value fails with 31. Where the driver
// takes packets with their replies in one exchange, the exchange fails after
// the card answered; on the bulk path the pipe-1 read fails and the reply
// waits in the pipe.
simcard::RequestFault FailedReplyRead() {
  const cardlib::TUSBAdapter* adapter = cardlib::OpenAdapter(CARD);
  const bool exchanges = adapter != nullptr && adapter->FDriverVersion >= cardlib::DRIVER_VERSION_EXCHANGE;
  simcard::RequestFault fault;
  fault.code = exchanges ? cardlib::IOCTL_RQ4_EXCHANGE : cardlib::IOCTL_RQ4_BULK_READ;
  fault.match = exchanges ? simcard::StartsHostCommand(simcard::HC_AD_SINGLE) : simcard::OnPipe(cardlib::PIPE_REPLY);
  fault.kind = exchanges ? FaultKind::ReplyLost : FaultKind::Fail;
  fault.error = platform::ERROR_GEN_FAILURE;
  return fault;
}

std::string IdentText() {
  std::string text;
  cardlib::GetDSPIdentText(text, CARD);
  return text.c_str();  // three characters a word: the last word is filled with zeros
}

// One card on a bus of its own whose kernel runs from an earlier start of the
// program, and the session on it.
class Session {
 public:
  explicit Session(const simcard::CardPreset& preset)
      : preset_(preset), card_(bus_.Plug(preset.config)), log_(bus_), oracle_(card_, CHANNELS) {
    EXPECT_EQ(cardlib::OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, KERNEL_IDENT);
    EXPECT_EQ(cardlib::WriteRegister(CARD, SCRATCH_REGISTER, REGISTER_BEFORE), 1);
    EXPECT_EQ(cardlib::CloseCard(CARD), 0);
    cardlib::ResetProcessState();
  }

  simcard::SimCard& Card() { return card_; }
  testsupport::RequestLog& Log() { return log_; }

  // The session's operations; the first wrong result, with its operation.
  // Every result must be the right one in a clean run, and in an operation
  // that starts once the fault at `failed` is behind, on a card still there.
  std::string Run(const std::optional<testsupport::FaultPlace>& failed) {
    log_.Record(true);
    std::string wrong;
    for (const auto& [name, operation] : Operations()) {
      clean_ = !failed || (log_.CountOf(failed->code) >= failed->nth && card_.Present());
      wrong = OpenIfClosed();
      if (wrong.empty()) wrong = (this->*operation)();
      if (wrong.empty() && card_.LockOwner() != simcard::LOCK_FREE) wrong = "the device lock is left held";
      if (!wrong.empty()) {
        wrong = std::string(name) + ": " + wrong;
        break;
      }
    }
    log_.Record(false);
    return wrong;
  }

  // With the faults gone: the card answers rightly, or is gone for good.
  std::string CheckAfterwards() {
    if (!card_.Present()) return cardlib::IsCardOpen(CARD) ? "a card unplugged still counts as open" : "";
    clean_ = true;
    std::string wrong = OpenIfClosed();
    for (const testsupport::ConstantChannel& c : CHANNELS) {
      if (wrong.empty()) wrong = SingleValue(c);
    }
    if (wrong.empty()) wrong = RegisterRead();
    if (wrong.empty() && IdentText() != KERNEL_IDENT) wrong = "the ident text is '" + IdentText() + "'";
    if (wrong.empty()) {
      testsupport::CardInfoOf(CARD);
      if (cardlib::Library().CardInfoCache[CARD] != testsupport::RecordInFlash(card_)) {
        wrong = "the kept record is not the one the flash holds";
      }
    }
    if (wrong.empty()) wrong = oracle_.RunCompletely(CARD, list_);
    if (wrong.empty() && card_.LockOwner() != simcard::LOCK_FREE) wrong = "the device lock is left held";
    return wrong;
  }

 private:
  using Operation = std::string (Session::*)();
  static const std::vector<std::pair<const char*, Operation>>& Operations() {
    static const std::vector<std::pair<const char*, Operation>> operations = {
        {"open", &Session::Open},
        {"information read", &Session::InformationRead},
        {"single value", &Session::FirstSingleValue},
        {"acquisition", &Session::Acquisition},
        {"register write", &Session::RegisterWrite},
        {"flash byte write", &Session::FlashByteWrite},
        {"read failed with 31, reopen", &Session::ReadFailedWith31},
        {"run on the kept list", &Session::RunOnTheKeptList},
    };
    return operations;
  }

  // A result that is a failure is allowed, except in a clean run and once the fault is behind.
  std::string Allow(bool right, bool failed, const std::string& what) const {
    return right || (failed && !clean_) ? std::string() : what;
  }

  // The library closes a card it lost; the session opens it again while it is there.
  std::string OpenIfClosed() {
    if (!card_.Present() || cardlib::IsCardOpen(CARD)) return {};
    return Open();
  }

  std::string Open() {
    const int32_t opened = cardlib::OpenCard(CARD);
    if (opened != 1) return Allow(false, opened == 0, "the open gave " + std::to_string(opened));
    // An open succeeds with what it could read; nothing read may be wrong.
    const cardlib::TUSBAdapter& a = *cardlib::OpenAdapter(CARD);
    const auto& f = preset_.config.firmware;
    const uint32_t firmware = (uint32_t{f[0]} << 16) | (uint32_t{f[1]} << 8) | f[2];
    if (a.FFirmwareVersion != firmware && a.FFirmwareVersion != 0) return "a wrong firmware";
    if (a.FHighSpeed && !preset_.config.highSpeed) return "full speed taken for high speed";
    const uint32_t driver = card_.Driver().DriverVersion();
    return Allow(a.FDriverVersion == driver, a.FDriverVersion == 0, "a wrong driver version");
  }

  std::string InformationRead() {
    const cardlib::TCardInfo info = testsupport::CardInfoOf(CARD);
    const uint32_t fpga = cardlib::Library().CardStates[CARD].FPGAVersion;
    if (fpga != 0 && fpga != preset_.config.fpga.version) return "the FPGA version " + std::to_string(fpga);
    if (fpga == 0 && clean_) return "no FPGA version";
    const bool cached = cardlib::Library().CardInfoCached[CARD];
    return Allow(info == testsupport::StoredRecord(preset_.config.info), info == cardlib::DefaultCardInfo() && !cached,
                 "a record that is neither the card's nor the default");
  }

  std::string SingleValue(const testsupport::ConstantChannel& c) {
    const int32_t code = cardlib::ReadADSingle(CARD, static_cast<int32_t>(c.input), 0, 0, 1);
    return Allow(code == c.code, code == CARD_ERROR,
                 "input " + std::to_string(c.input) + " read " + std::to_string(code));
  }
  std::string FirstSingleValue() { return SingleValue(CHANNELS[0]); }

  std::string RegisterRead() {
    const int32_t value = cardlib::ReadRegister(CARD, SCRATCH_REGISTER);
    const auto held = static_cast<int32_t>(card_.FpgaUnit().Read(SCRATCH_REGISTER));
    return Allow(value == held, value == CARD_ERROR, "register 40 read " + std::to_string(value));
  }

  // A run whose set-up, start or stop was reported not done is set up again
  // from the clear on, as Start does; the fault is behind it then, so that run
  // must go through.
  std::string Acquisition() {
    AcquisitionOracle::SetUp setUp;
    std::string wrong = oracle_.BuildList(CARD, setUp);
    if (!wrong.empty()) return wrong;
    if (!oracle_.Complete(setUp) && clean_) return "a set-up not done";
    bool done = false;
    wrong = oracle_.Run(CARD, setUp, done);
    if (!wrong.empty()) return wrong;
    list_ = setUp;
    done = done && oracle_.Complete(setUp);
    if (done || !card_.Present()) return Allow(done, true, "a run not done");
    if (!cardlib::IsCardOpen(CARD) && cardlib::OpenCard(CARD) != 1) return "the card does not open again";
    wrong = oracle_.RunCompletely(CARD, list_);
    return wrong.empty() ? std::string() : "the run set up again: " + wrong;
  }

  // A stopped run keeps its list: the next one needs only the configuration.
  std::string RunOnTheKeptList() {
    const int32_t configured = cardlib::ConfigMeasure(CARD);
    if (configured != 0 && configured != CARD_ERROR) return "ConfigMeasure gave " + std::to_string(configured);
    bool done = false;
    const std::string wrong = oracle_.Run(CARD, list_, done);
    return wrong.empty() ? Allow(done && configured == 0, true, "a run not done") : wrong;
  }

  std::string RegisterWrite() {
    const int32_t result = cardlib::WriteRegister(CARD, SCRATCH_REGISTER, REGISTER_AFTER);
    const std::string wrong =
        testsupport::JudgeRegisterWrite(card_, SCRATCH_REGISTER, REGISTER_BEFORE, REGISTER_AFTER, result);
    return wrong.empty() ? Allow(result == 1, true, "the write failed") : wrong;
  }

  std::string FlashByteWrite() {
    const uint8_t old = preset_.config.info.daTrims[0][1];
    const auto wanted = static_cast<uint8_t>(old ^ 0x3C);
    const int32_t result = cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted);
    const std::string wrong = testsupport::JudgeFlashByteWrite(CARD, card_, TRIM_OFFSET, old, wanted, result);
    return wrong.empty() ? Allow(result == 0, true, "the write failed") : wrong;
  }

  // The reply of a single value does not come: the library closes the card,
  // and after the reopen no read may take that reply for its own.
  std::string ReadFailedWith31() {
    card_.InjectFault(FailedReplyRead());
    const testsupport::ConstantChannel& first = CHANNELS[0];
    const int32_t code = cardlib::ReadADSingle(CARD, static_cast<int32_t>(first.input), 0, 0, 1);
    if (code != CARD_ERROR && code != first.code) return "the failed read gave " + std::to_string(code);
    if (clean_ && (code != CARD_ERROR || cardlib::IsCardOpen(CARD))) return "the read did not fail with 31";
    std::string wrong = OpenIfClosed();
    for (size_t i = 1; i <= CHANNELS.size() && wrong.empty(); ++i) wrong = SingleValue(CHANNELS[i % CHANNELS.size()]);
    if (wrong.empty()) wrong = RegisterRead();
    if (wrong.empty()) {
      const std::string text = IdentText();
      const bool failed = text == "----" || text == "Kein Pointer(Handle) erzeugt! Fehlercode: -100";
      wrong = Allow(text == KERNEL_IDENT, failed, "the ident text '" + text + "'");
    }
    return wrong;
  }

  const simcard::CardPreset& preset_;
  simcard::SimBus bus_;
  simcard::SimCard& card_;
  testsupport::RequestLog log_;
  platform::ScopedDeviceBackend installed_{log_};
  AcquisitionOracle oracle_;
  AcquisitionOracle::SetUp list_;  // what the last set-up reported
  bool clean_ = false;
};

class SessionFaultMatrixTest : public testsupport::PlatformTest, public ::testing::WithParamInterface<Path> {};

TEST_P(SessionFaultMatrixTest, EveryRequestOfASessionFailedInEveryWayLeavesHonestResultsAndAUsableCard) {
  const simcard::CardPreset& preset = testsupport::PresetNamed(GetParam().preset);
  std::vector<testsupport::FaultPlace> places;
  {
    Session clean(preset);
    ASSERT_EQ(clean.Run(std::nullopt), "") << "without a fault";
    clean.Card().ClearFailures();
    ASSERT_EQ(clean.CheckAfterwards(), "") << "without a fault";
    places = testsupport::PlacesToFail(clean.Log().Requests());
  }
  testsupport::RunCells(places, [&](const testsupport::FaultPlace& place, const testsupport::FaultWay& way) {
    Session session(preset);
    session.Card().InjectFault(testsupport::FaultAt(place, way));
    const std::string wrong = session.Run(place);
    session.Card().ClearFailures();
    return wrong.empty() ? session.CheckAfterwards() : wrong;
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionFaultMatrixTest, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<Path>& param) { return std::string(param.param.name); });

}  // namespace
