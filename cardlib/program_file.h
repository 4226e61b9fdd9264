#pragma once
// Loading a processor program file (cardlib/program_file_reader.h describes the
// format) into a card whose boot program runs, behind a progress window.

#include <cstdint>
#include <string>

namespace cardlib {

// The pause after each block, which the processor's loader needs to take it.
inline constexpr uint32_t BLOCK_PAUSE_MS = 10;

// Sends FileName block by block with HC_LOAD_BLOCK while a progress window shows
// Caption and the share of the file sent. Each block is read and checked whole,
// then sent under the card's device lock: [count], the loader's reply word, the
// memory-space code, the address, the words.
//
// Result: the number of words loaded; -1 when the file cannot be opened (after
// the message box "Fehler: Datei nicht gefunden"); 0 for an empty file and when
// a block is not loadable, its words did not all go out or the device lock is
// held elsewhere (nothing of that block is sent, later blocks are not read). A
// count or address line that does not convert raises ConvertError
// (cardlib/hex_number.h) once the file and the window are closed. The window is
// destroyed when the call ends, whichever way it ends.
int32_t LoadDSPProgramFile(const std::string& Caption, int32_t Card, const std::string& FileName);

}  // namespace cardlib
