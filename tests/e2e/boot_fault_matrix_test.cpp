// The start-up of a card whose processor is stopped - BootDSP, the information
// read and the load of its model's program file the build makes (the VENTRIX
// models without the host flag) - with every request of it failed in turn in
// every way a card fails one. Afterwards the load's result is the file's words
// or a failure, and the card either runs the kernel of its file, whole and
// configured, or counts as not running, so that a second boot and load puts
// the kernel in.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/boot_dsp.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/firmware_init.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/library_state.h"
#include "platform/device_backend.h"
#include "simcard/card_presets.h"
#include "simcard/processor.h"
#include "simcard/sim_bus.h"
#include "support/card_records.h"
#include "support/fault_cells.h"
#include "support/platform_fixture.h"

namespace {

constexpr int32_t CARD = 0;

struct Model {
  const char* name;
  const char* preset;
  const char* file;
  bool setsHostFlag;  // InitCardFirmware; the VENTRIX models load without the flag
};

void PrintTo(const Model& model, std::ostream* os) { *os << model.preset; }

const Model MODELS[] = {
    {"Nimbo", "nimbo/USB", "RQ4USB.WPCI", true},
    {"Ventrix", "VENTRIX/USB", "RQ4VENTRIX.WPCI", false},
    {"KvTr", "KV_TR-8/16B/HS", "RQ4KRNL.WPCI", true},
};

std::string IdentText() {
  std::string text;
  cardlib::GetDSPIdentText(text, CARD);
  return text;
}

// What a card holds once its kernel is in: the memory the file filled and the
// identification text, and the kernel's downloads.
struct Kernel {
  std::array<std::map<uint32_t, uint32_t>, simcard::MEMORY_SPACES> memory;
  std::string ident;
  std::optional<std::array<uint32_t, simcard::MEMORY_MAP_WORDS>> memoryMap;
  std::vector<uint32_t> lookupTable;

  static Kernel Of(const simcard::SimCard& card) {
    const simcard::Processor& processor = *card.CardProcessor();
    Kernel kernel;
    for (size_t space = 0; space < simcard::MEMORY_SPACES; ++space) {
      kernel.memory[space] = processor.Memory(static_cast<simcard::MemorySpace>(space));
    }
    kernel.ident = IdentText();
    kernel.memoryMap = processor.Settings().memoryMap;
    kernel.lookupTable = processor.Settings().lookupTable;
    return kernel;
  }
  bool SameFile(const Kernel& other) const { return memory == other.memory && ident == other.ident; }
  bool SameDownloads(const Kernel& other) const {
    return memoryMap == other.memoryMap && lookupTable == other.lookupTable;
  }
};

// One fresh card on a bus of its own, opened, and its start-up.
class StartUp {
 public:
  StartUp(const Model& model, const simcard::CardPreset& preset)
      : model_(model), card_(bus_.Plug(preset.config)), log_(bus_) {
    EXPECT_EQ(cardlib::OpenCard(CARD), 1);
  }

  simcard::SimCard& Card() { return card_; }
  testsupport::RequestLog& Log() { return log_; }

  // A card that does not run is booted and loaded; the load's result, or
  // nothing when the card counted as running.
  std::optional<int32_t> Run() {
    log_.Record(true);
    std::optional<int32_t> loaded;
    if (cardlib::IsDSPRunning(CARD) == 0) loaded = BootAndLoad();
    log_.Record(false);
    lost_ = !cardlib::IsCardOpen(CARD);
    return loaded;
  }

  int32_t BootAndLoad() {
    cardlib::BootDSP(CARD);
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, CARD);
    return model_.setsHostFlag ? cardlib::InitCardFirmware(CARD, PROGRAM_FILE_FOLDER, model_.file)
                               : cardlib::InitCardFirmwareNoHostFlag(CARD, PROGRAM_FILE_FOLDER, model_.file);
  }

  // With the faults gone: the card runs `kernel`, or it counts as not running
  // and a second boot and load puts `kernel` in. A card the library lost on the
  // way (31, 1167) may run its kernel without the downloads: a VENTRIX kernel
  // starts, and raises its own flag, with the first download's host command,
  // and the library cannot lower that flag on a card it has closed.
  std::string Judge(const std::optional<int32_t>& loaded, const Kernel& kernel, int32_t words) {
    // A load gives its words, 0 or less when it failed, CARD_ERROR for a card that is not open.
    if (loaded && *loaded > 0 && *loaded != cardlib::CARD_ERROR && *loaded != words) {
      return "a load of " + std::to_string(*loaded) + " words";
    }
    if (!card_.Present()) return cardlib::IsCardOpen(CARD) ? "a card unplugged still counts as open" : "";
    if (!cardlib::IsCardOpen(CARD) && cardlib::OpenCard(CARD) != 1) return "the card does not open again";
    if (cardlib::IsDSPRunning(CARD) == 1) {
      const Kernel running = Kernel::Of(card_);
      if (!running.SameFile(kernel)) return "the card runs a kernel that is not its file's, whole";
      return running.SameDownloads(kernel) || lost_ ? std::string() : "the card runs a kernel not configured";
    }
    const int32_t again = BootAndLoad();
    if (again != words) return "the second load gave " + std::to_string(again);
    if (cardlib::IsDSPRunning(CARD) != 1) return "the second load does not run";
    const Kernel running = Kernel::Of(card_);
    return running.SameFile(kernel) && running.SameDownloads(kernel) ? std::string()
                                                                     : "the second load runs another kernel";
  }

 private:
  const Model& model_;
  simcard::SimBus bus_;
  simcard::SimCard& card_;
  testsupport::RequestLog log_;
  platform::ScopedDeviceBackend installed_{log_};
  bool lost_ = false;
};

class BootFaultMatrixTest : public testsupport::PlatformTest, public ::testing::WithParamInterface<Model> {};

TEST_P(BootFaultMatrixTest, EveryRequestOfTheBootFailedInEveryWayLeavesTheKernelInOrTheCardStopped) {
  const Model& model = GetParam();
  const simcard::CardPreset& preset = testsupport::PresetNamed(model.preset);
  std::vector<testsupport::FaultPlace> places;
  Kernel kernel;
  int32_t words = 0;
  {
    StartUp clean(model, preset);
    const std::optional<int32_t> loaded = clean.Run();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_GT(*loaded, 0);
    ASSERT_EQ(cardlib::IsDSPRunning(CARD), 1);
    words = *loaded;
    kernel = Kernel::Of(clean.Card());
    ASSERT_TRUE(kernel.memoryMap.has_value());
    ASSERT_NE(kernel.ident, "----");
    places = testsupport::PlacesToFail(clean.Log().Requests());
  }
  testsupport::RunCells(places, [&](const testsupport::FaultPlace& place, const testsupport::FaultWay& way) {
    StartUp startUp(model, preset);
    startUp.Card().InjectFault(testsupport::FaultAt(place, way));
    const std::optional<int32_t> loaded = startUp.Run();
    startUp.Card().ClearFailures();
    if (startUp.Card().LockOwner() != simcard::LOCK_FREE) return std::string("the device lock is left held");
    return startUp.Judge(loaded, kernel, words);
  });
}

INSTANTIATE_TEST_SUITE_P(Models, BootFaultMatrixTest, ::testing::ValuesIn(MODELS),
                         [](const ::testing::TestParamInfo<Model>& param) { return std::string(param.param.name); });

}  // namespace
