#pragma once
// What a simulated card keeps across program runs - its flash block, the host's
// control register (with the host flag), its processor's state and loaded
// memory and the kernel settings a running card keeps - in one text file for
// all cards, keyed by the card's serial number.
//
// The file is replaced whole: the new contents go to a file beside it, named
// for this writer alone, which is synced to the disk and then renamed over the
// old one (and the folder synced), so a crash while writing leaves either the
// old or the new file, never a mix. A file that is missing, unreadable or
// malformed in any part gives no records at all; a file of the first layout,
// without the kernel settings, is read with settings as at power-on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "simcard/card_info_writer.h"
#include "simcard/processor.h"

namespace simcard {

struct CardStateRecord {
  uint8_t control = 0;  // the host interface's control register
  ProcessorSnapshot processor;
  CardInfoBlock flash{};
};

using CardStateRecords = std::map<std::string, CardStateRecord>;  // by serial number

std::string FormatCardStates(const CardStateRecords& records);
// nullopt for any text that is not exactly a formatted set of records.
std::optional<CardStateRecords> ParseCardStates(const std::string& text);

class CardStateFile {
 public:
  explicit CardStateFile(std::string path);

  const std::string& Path() const { return path_; }
  // Where this writer puts a new file before it replaces the old one: beside
  // it, with the process id and a number of this writer in its name.
  const std::string& TemporaryPath() const { return temporary_; }

  // Reads the file; false (and no records) when it is missing, unreadable or malformed.
  bool Load();
  const CardStateRecord* Find(const std::string& serial) const;
  void Put(const std::string& serial, const CardStateRecord& record) { records_[serial] = record; }
  const CardStateRecords& Records() const { return records_; }

  // Writes every record; false when that failed, the old file then unchanged
  // and no temporary file left behind.
  bool Save() const;

 private:
  std::string path_;
  std::string temporary_;
  CardStateRecords records_;
};

// The program's state file: $TESSIVARION_SIMSTATE, else
// $XDG_STATE_HOME/tessivarion/simulated-cards.state, else
// ~/.local/state/tessivarion/simulated-cards.state. The folder is created.
std::string DefaultStateFilePath();

}  // namespace simcard
