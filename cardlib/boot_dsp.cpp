#include "cardlib/boot_dsp.h"

#include <array>

#include "cardlib/adapter_usb.h"
#include "cardlib/boot_program.h"
#include "cardlib/level1.h"
#include "platform/clock.h"

namespace cardlib {

bool LoadBootProgram(int32_t Card, const uint32_t* Words, int32_t Count) {
  if (LockCard(Card) != 0) return false;
  TriggerBootIRQ(Card);
  platform::Sleep(BOOT_SETTLE_MS);
  Array_To_DSP(Card, Words, Count);
  UnlockCard(Card);
  return true;
}

bool BootDSP(int32_t Card) {
  if (!IsCardOpen(Card)) return false;
  // The lock is held from before the words are built until the last one is out,
  // so that no other program's request meets a processor in its boot.
  if (LockCard(Card) != 0) return false;
  std::array<uint32_t, BOOT_PROGRAM_WORDS> words{};
  const int32_t count = BuildBootProgram(false, true, words);
  LoadBootProgram(Card, words.data(), count);  // nests inside this lock
  UnlockCard(Card);
  return true;
}

}  // namespace cardlib
