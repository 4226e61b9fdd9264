#pragma once
// A card from a preset on the bus, reached as the library reaches it: host
// commands, words written in bulk packets of 15, words read back; the boot
// program; program blocks through the loader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim_fixture.h"
#include "simcard/card_presets.h"
#include "simcard/processor.h"

namespace simtest {

// The 246 words the library sends after the boot host command.
const std::vector<uint32_t>& BootProgram();

// A host that reaches one card through the current device backend.
class CardHost {
 public:
  // Opens the card; the card's bus must be the installed backend.
  explicit CardHost(simcard::SimCard& card);

  // Step by step, one driver request each.
  void Start(uint8_t vector);
  void Write(const std::vector<uint32_t>& words);  // 15 words a packet
  void WriteOne(uint32_t word);                    // the 3-byte form of one word
  std::vector<uint32_t> Read(uint32_t count);      // 15 words a read
  // One combined exchange: start, the optional command word, the words, a read of `replies` words.
  std::vector<uint32_t> Combined(uint8_t vector, std::optional<uint32_t> command, const std::vector<uint32_t>& words,
                                 uint32_t replies);
  // True when no further reply word waits.
  bool NothingWaits();
  void SetControlRegister(uint8_t value);

  void Boot(const std::vector<uint32_t>& words = BootProgram());
  // One block as the library's loader sends it; no code word when `code` is empty.
  void LoadBlock(std::optional<uint32_t> code, uint32_t address, const std::vector<uint32_t>& words);
  // Boots, loads a small kernel with the identification text `ident` and starts it.
  void BootAndStartKernel(const std::string& ident = "SIM-KERNEL 1.0");
  static std::vector<uint32_t> IdentWords(const std::string& text);  // three characters a word
  std::vector<uint32_t> IdentText();                                 // the count, then the words

  uint32_t ReadRegister(uint32_t reg);
  std::vector<uint32_t> ReadFlash(uint32_t address, uint32_t count);
  simcard::ProcessorState State() { return card_.CardProcessor()->State(); }

  simcard::SimCard& card_;
  platform::DeviceHandle handle_;
};

class ProcessorTest : public SimBusTest, public CardHost {
 protected:
  explicit ProcessorTest(const std::string& preset = "nimbo/USB");

  const simcard::CardPreset& preset_;
};

const simcard::CardPreset& Preset(const std::string& name);

}  // namespace simtest
