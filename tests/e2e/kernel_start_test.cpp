// A simulated card is booted and loaded with the library's own functions, and
// its kernel then tells which image went in.

#include <gtest/gtest.h>

#include "cardlib/card_functions.h"
#include "cardlib/fpga_registers.h"
#include "simcard/card_presets.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using namespace cardlib;

class KernelStartTest : public testsupport::SimulatedCardsTest {};

TEST_F(KernelStartTest, TheIdentTextComesFromTheLoadedImage) {
  simcard::PlugDefaultCards(bus_);
  ASSERT_EQ(OpenCard(0), 1);
  ASSERT_EQ(OpenCard(1), 1);
  EXPECT_EQ(IsDSPRunning(0), 0);  // a fresh card runs nothing

  std::string text;
  GetDSPIdentText(text, 0);
  EXPECT_EQ(text, "----");  // nothing answers before the boot

  testsupport::BootAndLoadKernel(0, "RQ4 Kernel V1.02");
  testsupport::BootAndLoadKernel(1, "VENTRIX Kernel 7");
  GetDSPIdentText(text, 0);
  EXPECT_EQ(text, std::string("RQ4 Kernel V1.02", 16) + std::string(2, '\0'));
  GetDSPIdentText(text, 1);
  EXPECT_EQ(text, std::string("VENTRIX Kernel 7", 16) + std::string(2, '\0'));
}

}  // namespace
