// The state file: what a card keeps across program runs, how the file is
// written and what a damaged file gives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "processor_fixture.h"
#include "simcard/card_state_file.h"

namespace simtest {
namespace {

using namespace simcard;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void ExpectSameRecord(const CardStateRecord& a, const CardStateRecord& b) {
  EXPECT_EQ(a.control, b.control);
  EXPECT_EQ(a.processor.state, b.processor.state);
  EXPECT_EQ(a.processor.kernelLoaded, b.processor.kernelLoaded);
  EXPECT_EQ(a.processor.memory, b.processor.memory);
  EXPECT_EQ(a.flash, b.flash);
}

CardStateRecords SampleRecords() {
  CardStateRecord running;
  running.control = 0x10;
  running.processor.state = ProcessorState::Running;
  running.processor.kernelLoaded = true;
  for (uint32_t i = 0; i < 150; ++i) running.processor.memory[0][0x100 + i] = i * 0x010101 & 0xFFFFFF;
  running.processor.memory[0][0xFFFFFF] = 0xABCDEF;
  running.processor.memory[1][IDENT_TEXT_ADDRESS] = 1;
  running.processor.memory[1][IDENT_TEXT_ADDRESS + 1] = 0x414243;
  running.processor.memory[3][7] = 0;
  for (size_t i = 0; i < running.flash.size(); ++i) running.flash[i] = static_cast<uint8_t>(i * 13);
  CardStateRecord stopped;
  stopped.processor.state = ProcessorState::Stopped;
  stopped.flash.fill(0xFF);
  CardStateRecord loader;
  loader.control = 0x03;
  loader.processor.state = ProcessorState::Loader;
  return {{"NBU-1703-0031", running}, {"serial with blanks # and\tmore", stopped}, {"", loader}};
}

TEST(CardStateText, RoundTripKeepsEveryRecord) {
  const CardStateRecords records = SampleRecords();
  const std::optional<CardStateRecords> parsed = ParseCardStates(FormatCardStates(records));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), records.size());
  for (const auto& [serial, record] : records) {
    SCOPED_TRACE(serial);
    ASSERT_TRUE(parsed->count(serial));
    ExpectSameRecord(parsed->at(serial), record);
  }
  EXPECT_TRUE(ParseCardStates(FormatCardStates({})).has_value());
}

// One record, written twice in a row.
std::string SerialTwice() {
  const std::string one = FormatCardStates({{"A", CardStateRecord{}}});
  const size_t start = one.find("card ");
  const std::string section = one.substr(start, one.size() - 4 - start);
  return one.substr(0, start) + section + section + "eof\n";
}

TEST(CardStateText, AnyDamageGivesNoRecordsAtAll) {
  const std::string good = FormatCardStates(SampleRecords());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const auto cut = [&](size_t keep) { return good.substr(0, keep); };
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another header", replaced("cards 1", "cards 2")},
      {"cut in the middle", cut(good.size() / 2)},
      {"cut before eof", cut(good.size() - 4)},
      {"something after eof", good + "card 41\n"},
      {"unknown state", replaced("state running", "state sleeping")},
      {"kernel flag not 0 or 1", replaced("kernel 1", "kernel 2")},
      {"control not one byte", replaced("control 10", "control 100")},
      {"flash one byte short", replaced("flash 000D1A", "flash 0D1A")},
      {"flash not hex", replaced("flash 000D1A", "flash 000D1G")},
      {"memory space unknown", replaced("mem X", "mem Q")},
      {"memory word beyond 24 bits", replaced("mem X 003F00 000001", "mem X 003F00 1000001")},
      {"memory beyond the address space", replaced("mem P FFFFFF ABCDEF", "mem P FFFFFF ABCDEF 000001")},
      {"memory word twice", replaced("mem X 003F00 000001", "mem X 003F00 000001\nmem X 003F00 000002")},
      {"serial twice", SerialTwice()},
      {"unknown line", replaced("end\n", "extra 1\nend\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ParseCardStates(c.text).has_value());
  }
}

// Program runs against one state file in a temporary folder.
class StateFileRuns : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.Folder() + "state/simulated-cards.state"; }
  static const CardPreset& Nimbo() { return Preset("nimbo/USB"); }

  platform::TemporaryModuleFolder folder_;
  platform::VirtualClock clock_;
  platform::ScopedClock clockInstalled_{clock_};
};

TEST_F(StateFileRuns, CardComesBackAsTheLastRunLeftIt) {
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.BootAndStartKernel("aus dem letzten Lauf");
    host.SetControlRegister(HOST_FLAG);
    host.Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {3729, 0x99}, 0);
    EXPECT_FALSE(fs::exists(Path() + ".tmp")) << "the new file has replaced the old one";
  }
  ASSERT_TRUE(fs::exists(Path()));

  SimBus bus(SimBusOptions{Path()});
  platform::ScopedDeviceBackend installed(bus);
  SimCard& other = bus.Plug(Preset("VENTRIX/USB").config);
  CardHost host(bus.Plug(Nimbo().config));
  EXPECT_EQ(host.State(), ProcessorState::Running);
  EXPECT_EQ(host.card_.HostRegister(HOST_REG_STATUS), HOST_FLAG) << "the library finds the kernel running";
  std::vector<uint32_t> ident = CardHost::IdentWords("aus dem letzten Lauf");
  ident.insert(ident.begin(), static_cast<uint32_t>(ident.size()));
  EXPECT_EQ(host.IdentText(), ident);
  EXPECT_EQ(host.ReadFlash(CARD_INFO_ADDRESS + 3729, 1), std::vector<uint32_t>{0x99});
  EXPECT_EQ(other.CardProcessor()->State(), ProcessorState::Stopped) << "a card the file does not know is fresh";
}

TEST_F(StateFileRuns, ClearedHostFlagAndBootAreSavedToo) {
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.BootAndStartKernel();
    host.SetControlRegister(HOST_FLAG);
    host.SetControlRegister(0);  // StopDSP
  }
  {
    SimBus bus(SimBusOptions{Path()});
    const SimCard& card = bus.Plug(Nimbo().config);
    EXPECT_EQ(card.HostRegister(HOST_REG_CONTROL), 0);
    EXPECT_EQ(card.HostRegister(HOST_REG_STATUS), 0) << "the next start-up loads the card again";
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Card(0));
    host.Boot(std::vector<uint32_t>(246, 0));
  }
  SimBus bus(SimBusOptions{Path()});
  EXPECT_EQ(bus.Plug(Nimbo().config).CardProcessor()->State(), ProcessorState::Stopped);
}

TEST_F(StateFileRuns, DamagedOrMissingFileGivesFreshCards) {
  const CardInfoBlock fresh = WriteCardInfo(Nimbo().config.info);
  {
    SimBus bus(SimBusOptions{Path()});
    EXPECT_EQ(bus.Plug(Nimbo().config).FlashUnit().Block(), fresh) << "no file yet";
  }
  // A file whose first record is good and whose second is damaged: nothing of it applies.
  CardStateRecord record;
  record.control = HOST_FLAG;
  record.processor.state = ProcessorState::Running;
  record.processor.kernelLoaded = true;
  record.flash.fill(0x11);
  const std::string text = FormatCardStates({{Nimbo().config.serial, record}, {"ZZZ", record}});
  fs::create_directories(fs::path(Path()).parent_path());
  for (const std::string& damaged :
       {text.substr(0, text.size() - 10),
        text.substr(0, text.rfind("flash ")) + "flash 11\n" + text.substr(text.rfind("flash ") + 6 + 2 * 7174 + 1),
        std::string("\x00\x01\x02garbage", 10)}) {
    WriteFile(Path(), damaged);
    SimBus bus(SimBusOptions{Path()});
    const SimCard& card = bus.Plug(Nimbo().config);
    EXPECT_EQ(card.FlashUnit().Block(), fresh);
    EXPECT_EQ(card.HostRegister(HOST_REG_CONTROL), 0);
  }
  // A folder where the file should be cannot be read: fresh cards too.
  fs::remove(Path());
  fs::create_directories(Path());
  SimBus bus(SimBusOptions{Path()});
  EXPECT_EQ(bus.Plug(Nimbo().config).FlashUnit().Block(), fresh);
}

TEST_F(StateFileRuns, WriteGoesThroughATemporaryFileAndAFailedWriteKeepsTheOldFile) {
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.Boot();
  }
  const std::string saved = ReadFile(Path());
  ASSERT_NE(ParseCardStates(saved), std::nullopt);

  // The temporary file's place is taken: the new contents cannot be written
  // there, so the old file must stay as it was.
  fs::create_directories(Path() + ".tmp");
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    EXPECT_EQ(host.State(), ProcessorState::Loader);
    host.Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {0, 0x77}, 0);  // no kernel: not taken
    host.Boot(std::vector<uint32_t>(246, 1));                      // a change to save: stopped
    EXPECT_EQ(host.State(), ProcessorState::Stopped);
  }
  EXPECT_EQ(ReadFile(Path()), saved);

  fs::remove(Path() + ".tmp");
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.Boot(std::vector<uint32_t>(246, 1));
  }
  EXPECT_NE(ReadFile(Path()), saved);
  EXPECT_FALSE(fs::exists(Path() + ".tmp"));
}

TEST_F(StateFileRuns, BusWithoutAFileKeepsStateInMemory) {
  SimBus bus;
  EXPECT_EQ(bus.StateFile(), nullptr);
  platform::ScopedDeviceBackend installed(bus);
  CardHost host(bus.Plug(Nimbo().config));
  host.Boot();
  EXPECT_EQ(host.State(), ProcessorState::Loader);
  EXPECT_TRUE(fs::is_empty(folder_.Folder()));
}

// The default path, by environment.
class DefaultStatePath : public ::testing::Test {
 protected:
  DefaultStatePath() {
    for (const char* name : {"TESSIVARION_SIMSTATE", "XDG_STATE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~DefaultStatePath() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  platform::TemporaryModuleFolder folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultStatePath, OwnVariableThenXdgStateHomeThenHome) {
  const std::string root = folder_.Folder();
  setenv("HOME", (root + "home").c_str(), 1);
  setenv("XDG_STATE_HOME", (root + "xdg").c_str(), 1);
  setenv("TESSIVARION_SIMSTATE", (root + "own.state").c_str(), 1);
  EXPECT_EQ(DefaultStateFilePath(), root + "own.state");

  setenv("TESSIVARION_SIMSTATE", "", 1);
  EXPECT_EQ(DefaultStateFilePath(), root + "xdg/tessivarion/simulated-cards.state");
  EXPECT_TRUE(fs::is_directory(root + "xdg/tessivarion"));

  unsetenv("TESSIVARION_SIMSTATE");
  setenv("XDG_STATE_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultStateFilePath(), root + "home/.local/state/tessivarion/simulated-cards.state");
  EXPECT_TRUE(fs::is_directory(root + "home/.local/state/tessivarion"));

  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultStateFilePath(), root + "home/.local/state/tessivarion/simulated-cards.state");
}

}  // namespace
}  // namespace simtest
