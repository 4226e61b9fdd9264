// Simulated cards booted and loaded from the program files the build makes,
// over program runs that keep the cards' state in a file: each card runs the
// kernel of its own file and tells so by its identification text, and a card
// whose load failed is loaded again at the next start.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/boot_dsp.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/firmware_init.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "cardlib/lookup_tables.h"
#include "cardlib/memory_map.h"
#include "platform/device_backend.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "simcard/processor.h"
#include "simcard/request_faults.h"
#include "simcard/sim_bus.h"
#include "support/simulated_cards_fixture.h"

namespace {

// Which file and which load function a model gets at start-up, and what its
// kernel then calls itself.
struct Model {
  std::string preset;
  std::string file;
  bool setsHostFlag;  // InitCardFirmware; the VENTRIX models load without the flag
  std::string ident;
};

const Model MODELS[] = {
    {"nimbo/USB", "RQ4USB.WPCI", true, "RQ4USB kernel 2.14"},
    {"VENTRIX/USB", "RQ4VENTRIX.WPCI", false, "RQ4VENTRIX kernel 2.14"},
    {"KV_TR-8/16B/HS", "RQ4KRNL.WPCI", true, "RQ4KRNL kernel 2.14"},
};

// The text as the kernel hands it out: whole words of three characters.
std::string AsIdentWords(std::string text) {
  text.resize((text.size() + 2) / 3 * 3, '\0');
  return text;
}

const simcard::SimCardConfig& PresetConfig(const std::string& name) {
  const simcard::CardPreset* preset = simcard::FindCardPreset(name);
  if (preset == nullptr) ADD_FAILURE() << "no preset " << name;
  return (preset != nullptr ? *preset : simcard::CardPresets().front()).config;
}

std::string IdentText(int32_t card) {
  std::string text;
  cardlib::GetDSPIdentText(text, card);
  return text;
}

class FirmwareLoadTest : public testsupport::SimulatedCardsTest {
 protected:
  // The start-up of one card: a card whose kernel does not run is booted and
  // loaded from its model's file. Returns the load's result, or nullopt when
  // nothing had to be loaded.
  std::optional<int32_t> StartCard(int32_t card, const Model& model) {
    if (cardlib::OpenCard(card) != 1) {
      ADD_FAILURE() << "card " << card << " does not open";
      return std::nullopt;
    }
    if (cardlib::IsDSPRunning(card) != 0) return std::nullopt;
    return BootAndLoad(card, model);
  }
  // The boot and the load of an open card, whatever it runs.
  static int32_t BootAndLoad(int32_t card, const Model& model) {
    EXPECT_TRUE(cardlib::BootDSP(card));
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, card);
    EXPECT_EQ(info.ModelName, PresetConfig(model.preset).info.modelName);
    return model.setsHostFlag ? cardlib::InitCardFirmware(card, PROGRAM_FILE_FOLDER, model.file)
                              : cardlib::InitCardFirmwareNoHostFlag(card, PROGRAM_FILE_FOLDER, model.file);
  }
};

// The start of the n-th program block fails, on whichever request carries it,
// and every try of it again (an exchange is tried six times); the card stays
// open. The load ends there with 0.
void FailProgramBlock(simcard::SimCard& card, uint32_t nth) {
  for (const uint32_t code : {cardlib::IOCTL_RQ4_EXCHANGE, cardlib::IOCTL_RQ4_BULK_WRITE,
                              cardlib::IOCTL_RQ4_WRITE_HOST_REG, cardlib::IOCTL_RQ4_SET_INTERRUPT_VECTOR}) {
    simcard::RequestFault fault;
    fault.code = code;
    fault.match = simcard::StartsHostCommand(simcard::HC_LOAD_BLOCK);
    fault.nth = nth;
    fault.error = platform::ERROR_BUSY;
    fault.mode = simcard::FailureMode::FromNowOn;
    card.InjectFault(fault);
  }
}

TEST_F(FirmwareLoadTest, EachCardRunsTheKernelOfItsOwnFile) {
  for (const Model& model : MODELS) {
    SCOPED_TRACE(model.preset);
    simcard::SimCard& sim = Plug(PresetConfig(model.preset));
    const auto card = static_cast<int32_t>(sim.PlugIndex());
    const std::optional<int32_t> loaded = StartCard(card, model);
    ASSERT_TRUE(loaded.has_value());

    // Every word of the file went into the processor's memory, into all four spaces.
    const simcard::Processor& processor = *sim.CardProcessor();
    size_t words = 0;
    for (const auto space : {simcard::MemorySpace::P, simcard::MemorySpace::X, simcard::MemorySpace::Y,
                             simcard::MemorySpace::E}) {
      EXPECT_FALSE(processor.Memory(space).empty());
      words += processor.Memory(space).size();
    }
    EXPECT_GT(*loaded, 0);
    EXPECT_EQ(static_cast<size_t>(*loaded), words);

    EXPECT_EQ(IdentText(card), AsIdentWords(model.ident));
    EXPECT_EQ(cardlib::IsDSPRunning(card), 1) << "with its own flag or the host's";

    // The kernel got the memory map of its model, and only the nimbo card a
    // lookup table: table B, by its extension bit 15.
    const simcard::KernelSettings& settings = processor.Settings();
    ASSERT_TRUE(settings.memoryMap.has_value());
    EXPECT_EQ(*settings.memoryMap, cardlib::MemoryMapWords(PresetConfig(model.preset).info.modelName));
    const cardlib::TLookupTable& tableB = cardlib::LookupTableB();
    const std::vector<uint32_t> expectedTable =
        model.preset == "nimbo/USB" ? std::vector<uint32_t>(tableB.begin(), tableB.begin() + 1024)
                                    : std::vector<uint32_t>{};
    EXPECT_EQ(settings.lookupTable, expectedTable);

    const platform::ProgressWindowRecord window = windows_.ProgressWindows().back();
    EXPECT_EQ(window.statusText, "USB-Box " + std::to_string(card + 1) + " wird geladen");
    EXPECT_EQ(window.progress, 100);
    EXPECT_TRUE(window.destroyed);
  }
  EXPECT_EQ(windows_.ProgressWindows().size(), std::size(MODELS));
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

TEST_F(FirmwareLoadTest, ALaterRunFindsTheMarkedCardsRunningUntilStopDSP) {
  const std::string stateFile = files_.Folder() + "cards.state";
  const auto plugAll = [](simcard::SimBus& bus) {
    for (const Model& model : MODELS) bus.Plug(PresetConfig(model.preset));
  };

  {
    simcard::SimBus run(simcard::SimBusOptions{stateFile});
    platform::ScopedDeviceBackend backend(run);
    plugAll(run);
    for (int32_t card = 0; card < 3; ++card) EXPECT_TRUE(StartCard(card, MODELS[card]).has_value());
    cardlib::ResetProcessState();
  }

  {
    simcard::SimBus run(simcard::SimBusOptions{stateFile});
    platform::ScopedDeviceBackend backend(run);
    plugAll(run);
    const size_t windowsBefore = windows_.ProgressWindows().size();
    for (int32_t card = 0; card < 3; ++card) {
      const Model& model = MODELS[card];
      SCOPED_TRACE(model.preset);
      // The kernels still run, the VENTRIX one with the flag it raises itself.
      EXPECT_FALSE(StartCard(card, model).has_value());
      EXPECT_EQ(IdentText(card), AsIdentWords(model.ident));
    }
    EXPECT_EQ(windows_.ProgressWindows().size(), windowsBefore);
    EXPECT_EQ(cardlib::StopDSP(0), 0);
    EXPECT_EQ(cardlib::IsDSPRunning(0), 0);
    EXPECT_EQ(cardlib::StopDSP(2), 0);
    EXPECT_EQ(cardlib::IsDSPRunning(2), 0) << "the VENTRIX kernel lowers its own flag";
    cardlib::ResetProcessState();
  }

  simcard::SimBus run(simcard::SimBusOptions{stateFile});
  platform::ScopedDeviceBackend backend(run);
  plugAll(run);
  EXPECT_TRUE(StartCard(0, MODELS[0]).has_value());  // stopped: booted and loaded again
  EXPECT_EQ(cardlib::IsDSPRunning(0), 1);
  EXPECT_EQ(IdentText(0), AsIdentWords(MODELS[0].ident));
  EXPECT_TRUE(StartCard(2, MODELS[2]).has_value()) << "stopped: loaded again";
  EXPECT_EQ(cardlib::IsDSPRunning(2), 1);
  EXPECT_FALSE(StartCard(1, MODELS[1]).has_value());
}

// A load that fails after the program blocks, the kernel's flag word and its
// text went in (the fifth of the file's seven blocks): nothing starts that part
// of a kernel, the card does not count as running, also not at the next start of
// the program, which boots and loads it again. On a fresh card, and on one whose
// earlier kernel left the host's flag (or the VENTRIX kernel's own) behind.
TEST_F(FirmwareLoadTest, ALoadThatFailedPartwayLeavesTheCardStoppedForTheNextStart) {
  constexpr uint32_t FAILING_BLOCK = 5;
  for (const bool ranBefore : {false, true}) {
    for (const Model& model : MODELS) {
      SCOPED_TRACE(model.preset + (ranBefore ? ", reloaded after its kernel ran" : ", fresh"));
      const std::string stateFile = files_.Folder() + (ranBefore ? "ran-" : "fresh-") +
                                    std::to_string(&model - MODELS) + ".state";
      {
        simcard::SimBus run(simcard::SimBusOptions{stateFile});
        platform::ScopedDeviceBackend backend(run);
        simcard::SimCard& sim = run.Plug(PresetConfig(model.preset));
        EXPECT_EQ(cardlib::OpenCard(0), 1);
        if (ranBefore) {
          EXPECT_GT(BootAndLoad(0, model), 0);
        }
        FailProgramBlock(sim, FAILING_BLOCK);
        EXPECT_EQ(BootAndLoad(0, model), 0);
        sim.ClearFailures();
        EXPECT_EQ(sim.CardProcessor()->State(), simcard::ProcessorState::Loader);
        EXPECT_FALSE(sim.CardProcessor()->Settings().memoryMap.has_value()) << "no download after the load";
        EXPECT_EQ(cardlib::IsDSPRunning(0), 0);
        cardlib::ResetProcessState();
      }
      simcard::SimBus run(simcard::SimBusOptions{stateFile});
      platform::ScopedDeviceBackend backend(run);
      run.Plug(PresetConfig(model.preset));
      const std::optional<int32_t> loaded = StartCard(0, model);
      EXPECT_GT(loaded.value_or(0), 0) << "the next start finds the card stopped and loads it";
      EXPECT_EQ(cardlib::IsDSPRunning(0), 1);
      EXPECT_EQ(IdentText(0), AsIdentWords(model.ident));
      cardlib::ResetProcessState();
    }
  }
}

}  // namespace
