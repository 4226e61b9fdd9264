/*
 * Sends a card its boot program, program blocks and a first request through the library's level-1
 * calls. The boot program has to go first, since LoadProgramBlock talks to the loader it starts.
 * Two blocks follow, and the memory map request comes last.
 */
#include "support/kernel_loader.h"

#include "cardlib/level1.h"
#include "cardlib/request_codes.h"
#include "cardlib/dsp_requests.h"
#include "platform/clock.h"
#include "support/boot_program.h"
#include "support/ident_text.h"

namespace testsupport {

namespace {
// Where the simulated kernel keeps its identification text (X memory).
constexpr uint32_t IDENT_TEXT_ADDRESS = 0x3F00;
constexpr uint32_t KERNEL_ADDRESS = 0x100;
}  // namespace

void LoadProgramBlock(int32_t card, uint32_t spaceCode, uint32_t address, const std::vector<uint32_t>& words) {
  const uint32_t count = static_cast<uint32_t>(words.size());
  int32_t none = 0;
  cardlib::DSP_Command(card, cardlib::HC_LOAD_BLOCK, &count, 1, nullptr, 0, none);
  // Takes the loader's reply word off before the rest of the block follows; its value is not
  // checked.
  cardlib::DSP_To_Long(card);
  cardlib::Long_To_DSP(card, static_cast<int32_t>(spaceCode));
  cardlib::Long_To_DSP(card, static_cast<int32_t>(address));
  cardlib::Array_To_DSP(card, words.data(), static_cast<int32_t>(count));
  platform::Sleep(10);
}

void BootAndLoadKernel(int32_t card, const std::string& ident) {
  const std::vector<uint32_t>& boot = BootProgramWords();
  cardlib::TriggerBootIRQ(card);
  platform::Sleep(500);
  cardlib::Array_To_DSP(card, boot.data(), static_cast<int32_t>(boot.size()));

  LoadProgramBlock(card, cardlib::MEM_SPACE_P, KERNEL_ADDRESS, {0x0AF080, 0x000200, 0x0C0000});
  std::vector<uint32_t> text = IdentTextWords(ident);
  // The text is stored behind its own word count: 16 characters make 6 words, so the block is 7
  // words long and starts with 6.
  text.insert(text.begin(), static_cast<uint32_t>(text.size()));
  LoadProgramBlock(card, cardlib::MEM_SPACE_X, IDENT_TEXT_ADDRESS, text);
  platform::Sleep(1000);

  const uint32_t memoryMap[6] = {0x010000, 0x800000, 0x002000, 0x86E000, 0x00E000, 0x860000};
  // Held from the interrupt to the reply, so that another user of the lock cannot put its words
  // between these.
  cardlib::LockCard(card);
  cardlib::TriggerIRQ(card, cardlib::HC_SYSTEM);
  cardlib::Long_To_DSP(card, cardlib::SYS_MEMORY_MAP);
  cardlib::Array_To_DSP(card, memoryMap, 6);
  cardlib::DSP_To_Long(card);
  cardlib::UnlockCard(card);
}

}  // namespace testsupport
