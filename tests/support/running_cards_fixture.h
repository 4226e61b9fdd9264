#pragma once
// Simulated cards brought to where the program has them after its start-up:
// plugged, opened, booted with a kernel running, and their information read
// twice, as the start-up and the card's selection do (the first read gives the
// FPGA version, the second the extended mode).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_access.h"
#include "simcard/card_presets.h"
#include "simcard/sim_card.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace testsupport {

class RunningCardsTest : public SimulatedCardsTest {
 protected:
  // The card of `config` as the next card index; its kernel runs.
  simcard::SimCard& StartCard(const simcard::SimCardConfig& config) {
    simcard::SimCard& sim = Plug(config);
    const auto card = static_cast<int32_t>(sim.PlugIndex());
    EXPECT_EQ(cardlib::OpenCard(card), 1);
    BootAndLoadKernel(card, "RQ4 Kernel");
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, card);
    cardlib::GetCardInfo(info, card);
    EXPECT_EQ(info.ModelName, config.info.modelName);
    return sim;
  }
  simcard::SimCard& StartCard(const std::string& preset) {
    const simcard::CardPreset* found = simcard::FindCardPreset(preset);
    EXPECT_NE(found, nullptr) << preset;
    return StartCard(found != nullptr ? found->config : simcard::SimCardConfig{});
  }
  static simcard::SimCardConfig ConfigOf(const std::string& preset) {
    const simcard::CardPreset* found = simcard::FindCardPreset(preset);
    return found != nullptr ? found->config : simcard::SimCardConfig{};
  }
};

}  // namespace testsupport
