/*
 * Plays a second card user by slipping one register read in before a request.
 */
#include "simcard/other_program.h"

#include "simcard/processor.h"

namespace simcard {

void OtherProgram::BeforeRequest(uint32_t code, const void* in, uint32_t inSize) {
  if (!active_ || driver_.LockOwner() != LOCK_FREE || !driver_.ReachesHostInterface(code, in, inSize)) return;
  if (!driver_.HoldLockForOtherProgram()) return;
  // The command goes first, since it opens the request that takes the word.
  host_.WriteRegister(HOST_REG_VECTOR, static_cast<uint8_t>(HC_READ_REGISTER | HOST_COMMAND_START));
  host_.WriteWord(FPGA_REG_CARD_TYPE);
  host_.ReadWord();
  driver_.ReleaseLockOfOtherProgram();
  ++turns_;
}

}  // namespace simcard
