#include "cardlib/firmware_init.h"

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_info.h"
#include "cardlib/firmware_downloads.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/level1.h"
#include "cardlib/program_file.h"
#include "platform/clock.h"

namespace cardlib {

namespace {

// "fw" and "a.bin" give "fw/a.bin", as does "fw/"; an empty Folder leaves the bare name, so no '/'
// turns it into a path from the root.
std::string WithFolder(const std::string& Folder, const std::string& FileName) {
  if (Folder.empty() || Folder.back() == '/') return Folder + FileName;
  return Folder + '/' + FileName;
}

std::string LoadCaption(int32_t Card) { return "USB-Box " + std::to_string(Card + 1) + " wird geladen"; }

int32_t LoadAndConfigure(int32_t Card, const std::string& Folder, const std::string& FileName, bool ReadRecord,
                         bool MarkRunning) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  if (ReadRecord) {
    TCardInfo info;
    GetCardInfo(info, Card);  // keeps the record the downloads choose by, and the FPGA version
  }
  const int32_t result = LoadDSPProgram(Card, Folder, FileName);
  // Only a kernel that went in whole is marked running and configured.
  if (result <= 0) return result;
  if (MarkRunning) SetHostFlag(Card);
  SendMemoryMap(Card);
  SendLookupTable(Card);
  return result;
}

}  // namespace

int32_t InitCardFirmware(int32_t Card, const std::string& Folder, const std::string& FileName) {
  return LoadAndConfigure(Card, Folder, FileName, true, true);
}

int32_t InitCardFirmwareNoHostFlag(int32_t Card, const std::string& Folder, const std::string& FileName) {
  return LoadAndConfigure(Card, Folder, FileName, false, false);
}

int32_t LoadDSPProgram(int32_t Card, const std::string& Folder, const std::string& FileName) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  const int32_t result = LoadDSPProgramFile(LoadCaption(Card), Card, WithFolder(Folder, FileName));
  platform::Sleep(KERNEL_START_MS);
  if (result <= 0) {
    // Whatever part of the kernel went in is never started by a download, and
    // a host flag left from an earlier kernel is lowered: the card counts as
    // stopped, so that the next start boots and loads it again.
    StopDSP(Card);
    return result;
  }
  SendMemoryMap(Card);
  SendLookupTable(Card);
  return result;
}

}  // namespace cardlib
