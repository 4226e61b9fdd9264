#pragma once
// Loading a booted card's processor kernel from its program file and
// configuring it. The program file is Folder + FileName, where a Folder that is
// not empty gets a '/' at its end when it has none.

#include <cstdint>
#include <string>

namespace cardlib {

// The wait after a program file, before the kernel is configured.
inline constexpr uint32_t KERNEL_START_MS = 1000;

// The complete sequence: the card's record is read (and kept), the program file
// is loaded (LoadDSPProgram), and when it loaded (a result above 0) the host
// flag marks the kernel as running and the memory map and the lookup table go
// to the card once more. Result: that of the program file's load
// (LoadDSPProgramFile), or CARD_ERROR when the card is not open. A ConvertError
// of the load ends the sequence there.
int32_t InitCardFirmware(int32_t Card, const std::string& Folder, const std::string& FileName);

// The same without reading the record (the downloads use whatever record is
// kept) and without the host flag.
int32_t InitCardFirmwareNoHostFlag(int32_t Card, const std::string& Folder, const std::string& FileName);

// The program file under the caption "USB-Box <Card + 1> wird geladen", a wait
// of KERNEL_START_MS, then the memory map and the lookup table. A load that
// gave 0 or less sends neither (the memory map would start the part of the
// kernel that went in) and stops the processor (StopDSP), so that the card is
// loaded again at the next start. Result: that of LoadDSPProgramFile, or
// CARD_ERROR when the card is not open.
int32_t LoadDSPProgram(int32_t Card, const std::string& Folder, const std::string& FileName);

}  // namespace cardlib
