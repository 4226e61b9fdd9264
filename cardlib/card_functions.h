#pragma once
// Opening and closing a card by index, its two identity texts, and the byte
// write into its stored information block.

#include <cstdint>
#include <string>

namespace cardlib {

// 1 the card is open, 0 not. Opens are counted by the card's adapter.
int32_t OpenCard(int32_t Card);
// The open count that remains (0: closed for good, or nothing to close).
int32_t CloseCard(int32_t Card);

// The processor program's identification text.
void GetDSPIdentText(std::string& Text, int32_t Card);
// The kernel driver's version as major.minor.build.
void GetDriverVersionText(std::string& Text, int32_t Card);

// Writes Value at byte Address of the card's information block and reads the
// byte back. 0 when the flash holds Value afterwards (the kept record then shows
// it too); -1 when it does not or that could not be read, and when the card is
// not open, its lock is held elsewhere or the address lies outside the block
// (then nothing is sent).
int32_t WriteFlashByte(int32_t Card, uint16_t Address, uint8_t Value);

}  // namespace cardlib
