#include "cardlib/program_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

#include "cardlib/checked_transfers.h"
#include "cardlib/hex_number.h"
#include "cardlib/level1.h"
#include "cardlib/program_file_reader.h"
#include "cardlib/request_codes.h"
#include "cardlib/splash_screen.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/window_services.h"

namespace cardlib {

namespace {

// Words per bar position: a thousandth of the file's size in bytes, at least one.
uint64_t ProgressStep(uint64_t FileSize) { return std::max<uint64_t>(FileSize / 10 / 100, 1); }

// One block under the card's device lock; true when every word went out and the
// loader's reply word arrived.
bool SendProgramBlock(int32_t Card, const ProgramBlock& Block) {
  if (LockCard(Card) != 0) return false;  // held elsewhere, or the card is not open
  const uint32_t count = static_cast<uint32_t>(Block.count);
  int32_t noReply = 0;
  int32_t loaderReply = 0;
  const bool sent = SendRequest(Card, HC_LOAD_BLOCK, &count, 1, nullptr, 0, noReply) &&
                    ReceiveWord(Card, loaderReply) && SendWord(Card, *MemorySpaceCode(Block.letter)) &&
                    SendWord(Card, Block.address) &&
                    (Block.count == 0 || SendWords(Card, Block.words.data(), Block.count));
  UnlockCard(Card);
  return sent;
}

// Opens a regular file that can be read; Size its length in bytes.
bool OpenForReading(const std::string& FileName, std::ifstream& File, uint64_t& Size) {
  if (!platform::FileExists(FileName)) return false;
  const std::optional<uint64_t> size = platform::FileSize(FileName);
  if (!size) return false;
  Size = *size;
  File.open(FileName, std::ios::in | std::ios::binary);
  return File.is_open();
}

// Moves the bar on to the share of the file sent so far; it only grows.
void ShowProgress(TSplashScreen& Splash, int64_t Total, uint64_t Step) {
  const uint64_t position = static_cast<uint64_t>(Total) / Step;
  if (static_cast<uint64_t>(std::max(Splash.GetProgress(), 0)) >= position) return;
  Splash.SetProgress(static_cast<int32_t>(std::min<uint64_t>(position, INT32_MAX)));
  platform::ProcessMessages();  // lets the window repaint
}

}  // namespace

int32_t LoadDSPProgramFile(const std::string& Caption, int32_t Card, const std::string& FileName) {
  TSplashScreen splash;
  splash.Show();
  splash.BringToFront();
  splash.SetProgress(0);
  splash.SetStatusText(Caption);

  std::ifstream file;
  uint64_t size = 0;
  if (!OpenForReading(FileName, file, size)) {
    splash.Hide();
    platform::ShowMessageBox("Fehler: Datei nicht gefunden");
    return -1;
  }
  const uint64_t step = ProgressStep(size);
  if (size == 0) {
    splash.Close();
    return 0;
  }

  ProgramFileReader reader(file);
  ProgramBlock block;
  int64_t total = 0;
  try {
    while (reader.NextBlock(block)) {
      if (!IsLoadable(block)) {
        splash.Close();
        return 0;
      }
      total += block.count;
      ShowProgress(splash, total, step);
      if (!SendProgramBlock(Card, block)) {
        splash.Close();
        return 0;
      }
      platform::Sleep(BLOCK_PAUSE_MS);
    }
  } catch (const ConvertError&) {
    file.close();
    splash.Close();
    throw;
  }
  return static_cast<int32_t>(total);
}

}  // namespace cardlib
