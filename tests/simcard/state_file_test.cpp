// The state file: what a card keeps across program runs, how the file is
// written and what a damaged file gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "processor_fixture.h"
#include "simcard/card_state_file.h"
#include "simcard/driver_protocol.h"

namespace simtest {
namespace {

using namespace simcard;
namespace fs = std::filesystem;

// Binary mode gives the bytes unchanged, so two results can be compared as file contents. A file
// that cannot be opened gives an empty string, not a failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole contents. The folder must exist already, as a stream does not create it. The
// stream is flushed and closed on return, so the file can be read at once.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in a folder.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  // Lists folders as well as files, so a leftover of either kind shows up. The iterator has no
  // fixed order, which is why the names are sorted before they are compared.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Non-fatal checks, so one run shows each field that differs. A field added to the record must be
// added here too, or the round trip would not notice its loss.
void ExpectSameRecord(const CardStateRecord& a, const CardStateRecord& b) {
  EXPECT_EQ(a.control, b.control);
  EXPECT_EQ(a.processor.state, b.processor.state);
  EXPECT_EQ(a.processor.kernelLoaded, b.processor.kernelLoaded);
  EXPECT_EQ(a.processor.memory, b.processor.memory);
  EXPECT_TRUE(a.processor.settings == b.processor.settings);
  EXPECT_EQ(a.flash, b.flash);
}

// The records cover the three processor states and the awkward values of the format. The damage
// test searches the text made from them for exact pieces, so a change of a value here can break
// its replacements.
CardStateRecords SampleRecords() {
  CardStateRecord running;
  running.control = 0x10;
  running.processor.state = ProcessorState::Running;
  running.processor.kernelLoaded = true;
  // The product is formed before the mask, which keeps each word within 24 bits. The 150 addresses
  // from 0x100 on follow one another without a gap.
  for (uint32_t i = 0; i < 150; ++i) running.processor.memory[0][0x100 + i] = i * 0x010101 & 0xFFFFFF;
  // The last 24-bit address. The damage test appends a second word to this line, which would then
  // belong to address 0x1000000.
  running.processor.memory[0][0xFFFFFF] = 0xABCDEF;
  running.processor.memory[1][IDENT_TEXT_ADDRESS] = 1;
  running.processor.memory[1][IDENT_TEXT_ADDRESS + 1] = 0x414243;
  // A stored zero is still an entry. The maps are compared whole, so it must not be left out as if
  // it were empty memory.
  running.processor.memory[3][7] = 0;
  // The cast wraps at 256. The block starts 0, 13, 26, which is the "flash 000D1A" that the damage
  // test looks for.
  for (size_t i = 0; i < running.flash.size(); ++i) running.flash[i] = static_cast<uint8_t>(i * 13);
  LastingSettings& settings = running.processor.settings;
  settings.memoryMap = {{0x060000, 0x800000, 0x010000, 0x870000, 0x010000, 0xFFFFFF}};
  for (uint32_t i = 0; i < LOOKUP_TABLE_WORDS; ++i) settings.lookupTable.push_back(i * 0x4321 & 0xFFFFFF);
  settings.ttlOutputs = 0xFFFF00A5;
  settings.ttlDirections = 0x8000000F;
  // The ends of the signed 20-bit range, then -1 and 0: negative codes must come back with their
  // sign.
  settings.daCodes = {-524288, 524287, -1, 0, 26214};
  CardStateRecord stopped;
  stopped.processor.state = ProcessorState::Stopped;
  stopped.flash.fill(0xFF);
  CardStateRecord loader;
  loader.control = 0x03;
  loader.processor.state = ProcessorState::Loader;
  // The serial numbers contain blanks, a number sign and a tab, and one is empty. None of these
  // may upset a format made of lines and blanks.
  return {{"NBU-1703-0031", running}, {"serial with blanks # and\tmore", stopped}, {"", loader}};
}

TEST(CardStateText, RoundTripKeepsEveryRecord) {
  const CardStateRecords records = SampleRecords();
  const std::optional<CardStateRecords> parsed = ParseCardStates(FormatCardStates(records));
  ASSERT_TRUE(parsed.has_value());
  // With equal sizes and each serial found below, the parsed set can hold no record beyond the
  // expected ones.
  ASSERT_EQ(parsed->size(), records.size());
  for (const auto& [serial, record] : records) {
    SCOPED_TRACE(serial);
    ASSERT_TRUE(parsed->count(serial));
    ExpectSameRecord(parsed->at(serial), record);
  }
  // No cards at all is a valid file, which is not the same as a damaged one.
  EXPECT_TRUE(ParseCardStates(FormatCardStates({})).has_value());
}

// One record, written twice in a row.
std::string SerialTwice() {
  const std::string one = FormatCardStates({{"A", CardStateRecord{}}});
  // The blank matters: the header contains "cards", which "card " does not match, so the search
  // stops at the first record.
  const size_t start = one.find("card ");
  // Leaves out the last four characters, "eof" and its line end, so that the record can be
  // repeated before a single end mark.
  const std::string section = one.substr(start, one.size() - 4 - start);
  return one.substr(0, start) + section + section + "eof\n";
}

TEST(CardStateText, AnyDamageGivesNoRecordsAtAll) {
  const std::string good = FormatCardStates(SampleRecords());
  // Changes the first place where the text occurs, in a copy of the good file. If the format no
  // longer contains the text, the check names the missing piece, and replace then throws because
  // its position is out of range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const auto cut = [&](size_t keep) { return good.substr(0, keep); };
  // Each case spoils one thing in a file that is otherwise good. Pieces such as "map -" and an
  // empty "lookup" come from the records without settings. The case of fifteen codes needs the D/A
  // line to stand directly before the first memory line, because it cuts the last code there.
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another header", replaced("cards 2", "cards 3")},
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
      {"settings missing", replaced("map -\n", "")},
      {"memory map of five words", replaced("map -", "map 1 2 3 4 5")},
      {"lookup table of three words", replaced("lookup\n", "lookup 1 2 3\n")},
      {"ttl outputs without directions", replaced("ttl 00000000 00000000", "ttl 00000000")},
      {"D/A code beyond 32 bits", replaced("da 00000000", "da 100000000")},
      {"fifteen D/A codes", replaced(" 00000000\nmem", "\nmem")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Even the undamaged records of the file must not be returned.
    EXPECT_FALSE(ParseCardStates(c.text).has_value());
  }
}

TEST(CardStateText, FileOfTheFirstLayoutIsReadWithSettingsAsAtPowerOn) {
  // The serial is written in hex, so 41 is "A". Two digits make a flash byte, so the F digits fill
  // the block with 0xFF. A memory line gives a start address and then consecutive words: 000001
  // goes to 0x3F00 and 414243 to 0x3F01.
  const std::string text = "tessivarion simulated cards 1\ncard 41\ncontrol 10\nstate running\nkernel 1\nflash " +
                           std::string(2 * CARD_INFO_SIZE, 'F') + "\nmem X 003F00 000001 414243\nend\neof\n";
  const std::optional<CardStateRecords> parsed = ParseCardStates(text);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->count("A"), 1u);
  // The settings keep their initial values, since this layout has no lines for them. In the
  // current layout a missing settings line makes the file damaged.
  CardStateRecord expected;
  expected.control = 0x10;
  expected.processor.state = ProcessorState::Running;
  expected.processor.kernelLoaded = true;
  expected.processor.memory[1] = {{IDENT_TEXT_ADDRESS, 1}, {IDENT_TEXT_ADDRESS + 1, 0x414243}};
  expected.flash.fill(0xFF);
  ExpectSameRecord(parsed->at("A"), expected);
}

// Program runs against one state file in a temporary folder.
class StateFileRuns : public ::testing::Test {
 protected:
  // Not created by the fixture. Tests that put something there themselves have to make it first,
  // while a run of the bus gets along without it.
  std::string Folder() const { return folder_.Folder() + "state/"; }
  std::string Path() const { return Folder() + "simulated-cards.state"; }
  static const CardPreset& Nimbo() { return Preset("nimbo/USB"); }

  platform::TemporaryModuleFolder folder_;
  platform::VirtualClock clock_;
  // Declared after clock_, so it is destroyed first and the clock outlives its installation.
  platform::ScopedClock clockInstalled_{clock_};
};

TEST_F(StateFileRuns, CardComesBackAsTheLastRunLeftIt) {
  {
    // The block is one program run. At its end the host goes first, then the installed backend,
    // then the bus, so the run below starts from the file alone.
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.BootAndStartKernel("aus dem letzten Lauf");
    host.SetControlRegister(HOST_FLAG);
    host.Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {3729, 0x99}, 0);
    // Checked while the bus still exists: the state is written during the run and does not wait
    // for its end.
    EXPECT_EQ(FolderNames(Folder()), std::vector<std::string>{"simulated-cards.state"})
        << "the new file has replaced the old one";
  }
  ASSERT_TRUE(fs::exists(Path()));

  SimBus bus(SimBusOptions{Path()});
  platform::ScopedDeviceBackend installed(bus);
  // Another card is plugged in first, so the saved record must be found by its serial number and
  // not by its place on the bus.
  SimCard& other = bus.Plug(Preset("VENTRIX/USB").config);
  CardHost host(bus.Plug(Nimbo().config));
  EXPECT_EQ(host.State(), ProcessorState::Running);
  EXPECT_EQ(host.card_.HostRegister(HOST_REG_STATUS), HOST_FLAG) << "the library finds the kernel running";
  std::vector<uint32_t> ident = CardHost::IdentWords("aus dem letzten Lauf");
  // The text is kept with its number of words in front, so the expected words need the same count.
  ident.insert(ident.begin(), static_cast<uint32_t>(ident.size()));
  EXPECT_EQ(host.IdentText(), ident);
  // The byte written at offset 3729 of the block is read back at the block's address plus that
  // offset.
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
    // Clearing the flag is a change like setting it. If it were not saved, the next run would find
    // the flag of a kernel that was stopped.
    host.SetControlRegister(0);  // StopDSP
  }
  {
    SimBus bus(SimBusOptions{Path()});
    const SimCard& card = bus.Plug(Nimbo().config);
    // Read before any host talks to the card, so these values come from the file.
    EXPECT_EQ(card.HostRegister(HOST_REG_CONTROL), 0);
    EXPECT_EQ(card.HostRegister(HOST_REG_STATUS), 0) << "the next start-up loads the card again";
    platform::ScopedDeviceBackend installed(bus);
    // Takes the card that is already plugged in; plugging again would ask the bus for a second
    // one.
    CardHost host(bus.Card(0));
    // A boot with 246 zero words ends in the stopped state, whereas the default boot leaves the
    // loader running.
    host.Boot(std::vector<uint32_t>(246, 0));
  }
  SimBus bus(SimBusOptions{Path()});
  EXPECT_EQ(bus.Plug(Nimbo().config).CardProcessor()->State(), ProcessorState::Stopped);
}

TEST_F(StateFileRuns, DamagedOrMissingFileGivesFreshCards) {
  // What the preset alone gives, without any state file.
  const CardInfoBlock fresh = WriteCardInfo(Nimbo().config.info);
  {
    SimBus bus(SimBusOptions{Path()});
    EXPECT_EQ(bus.Plug(Nimbo().config).FlashUnit().Block(), fresh) << "no file yet";
  }
  // A file whose first record is good and whose second is damaged: nothing of it applies.
  CardStateRecord record;
  // Control register and flash differ from those of a fresh card, so a record that was applied
  // would show in the checks below.
  record.control = HOST_FLAG;
  record.processor.state = ProcessorState::Running;
  record.processor.kernelLoaded = true;
  record.flash.fill(0x11);
  const std::string text = FormatCardStates({{Nimbo().config.serial, record}, {"ZZZ", record}});
  fs::create_directories(fs::path(Path()).parent_path());
  // The first text loses its last ten characters: both end lines and a little more. The second
  // gets one flash byte in its last record; 6 + 2 * 7174 + 1 skips the keyword, the old digits and
  // the line end, so the number must match the block size. The third needs its explicit length of
  // 10, because it starts with a zero byte that would otherwise end the string.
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
  // The saved text must be a good file, or finding it unchanged later would prove nothing.
  ASSERT_NE(ParseCardStates(saved), std::nullopt);

  // The temporary file's place is taken: the new contents cannot be written
  // there, so the old file must stay as it was.
  {
    SimBus bus(SimBusOptions{Path()});
    // The name has to come from this bus's own file object, since another object for the same path
    // uses another name.
    const std::string temporary = bus.StateFile()->TemporaryPath();
    // In the same folder the rename stays within one file system, which a replacement in one step
    // needs.
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(Path()).parent_path()) << "beside the file";
    fs::create_directories(temporary);
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    EXPECT_EQ(host.State(), ProcessorState::Loader);
    host.Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {0, 0x77}, 0);  // no kernel: not taken
    host.Boot(std::vector<uint32_t>(246, 1));                      // a change to save: stopped
    // The card itself goes on with the change although it could not be saved.
    EXPECT_EQ(host.State(), ProcessorState::Stopped);
    EXPECT_EQ(ReadFile(Path()), saved);
    // Frees the place again, so that the last check of the folder can expect the state file alone.
    fs::remove(temporary);
  }

  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    // The same change as before, now with nothing in the way, so the file must differ this time.
    host.Boot(std::vector<uint32_t>(246, 1));
  }
  EXPECT_NE(ReadFile(Path()), saved);
  EXPECT_EQ(FolderNames(Folder()), std::vector<std::string>{"simulated-cards.state"});
}

TEST_F(StateFileRuns, AFailedRenameLeavesNoTemporaryFile) {
  // A folder with something in it takes the file's place: the rename fails.
  fs::create_directories(Path() + "/inside");
  CardStateFile file(Path());
  // Put changes the records in memory; Save is what writes them.
  file.Put("A", CardStateRecord{});
  // The temporary file can be written here, and the failure comes when it should take the place of
  // a folder that is not empty. Save reports this and removes what it wrote.
  EXPECT_FALSE(file.Save());
  // The one name left is the folder that stands in the file's place.
  EXPECT_EQ(FolderNames(Folder()), std::vector<std::string>{"simulated-cards.state"});
  EXPECT_TRUE(fs::is_directory(Path() + "/inside"));
}

TEST_F(StateFileRuns, TwoWritersOfOneFileDoNotShareATemporaryName) {
  CardStateFile first(Path());
  CardStateFile second(Path());
  EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
  EXPECT_NE(first.TemporaryPath(), Path());

  // The first one's temporary file is in the way of nobody else.
  fs::create_directories(Folder());
  // Stands for a writer that has stopped in the middle of its work.
  WriteFile(first.TemporaryPath(), "half written");
  second.Put("B", CardStateRecord{});
  ASSERT_TRUE(second.Save());
  // The first object reads what the second one wrote, so both work on the same final path.
  ASSERT_TRUE(first.Load());
  EXPECT_NE(first.Find("B"), nullptr);
  EXPECT_EQ(ReadFile(first.TemporaryPath()), "half written");
}

// A card booted and loaded, whose kernel has not run yet, is still loaded in
// the next run: its first kernel request starts the kernel.
TEST_F(StateFileRuns, LoadedCardKeepsItsKernelForTheNextRun) {
  std::map<uint32_t, uint32_t> program;
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.Boot();
    host.LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080, 0x000200, 0x0C0000});
    std::vector<uint32_t> text = CardHost::IdentWords("geladen");
    text.insert(text.begin(), static_cast<uint32_t>(text.size()));
    host.LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, text);
    // A copy, because the card and its memory go with the bus at the end of the block.
    program = host.card_.CardProcessor()->Memory(MemorySpace::P);
  }
  SimBus bus(SimBusOptions{Path()});
  platform::ScopedDeviceBackend installed(bus);
  CardHost host(bus.Plug(Nimbo().config));
  // These checks come before the first kernel request, while the kernel is loaded but not started.
  // IdentText below makes such a request, which is why the state is Running after it.
  EXPECT_TRUE(host.card_.CardProcessor()->KernelLoaded());
  EXPECT_EQ(host.card_.CardProcessor()->Memory(MemorySpace::P), program);
  std::vector<uint32_t> ident = CardHost::IdentWords("geladen");
  ident.insert(ident.begin(), static_cast<uint32_t>(ident.size()));
  EXPECT_EQ(host.IdentText(), ident);
  EXPECT_EQ(host.State(), ProcessorState::Running);
}

// The kernel's settings and the D/A outputs of a card that runs on.
class KernelSettingsRuns : public StateFileRuns {
 protected:
  static constexpr uint32_t DA_OUTPUT = 3;
  // For output 3 this is 4 * 3 + 3 = 15.
  static constexpr uint32_t FED_BACK_INPUT = 4 * DA_OUTPUT + 3;  // the input wired to the output
  static constexpr int32_t DA_CODE = -131072;                    // -2.5 V

  // Sends the output number and the code as two little-endian words to the D/A pipe, then starts
  // the command that uses the waiting packet, so the order matters. The request passes the pipe as
  // input and the data in the output buffer, which is why the packet is not const. A failed
  // assertion leaves just this function, so callers must check for it themselves.
  static void WriteDa(CardHost& host, uint32_t output, int32_t code) {
    std::vector<uint8_t> packet = Words({output, static_cast<uint32_t>(code)});
    const std::vector<uint8_t> pipe = LeBytes(PIPE_DA);
    uint32_t bytes = 0;
    ASSERT_TRUE(platform::DeviceIoControl(host.handle_, IOCTL_RQ4_BULK_WRITE, pipe.data(), 4, packet.data(),
                                          static_cast<uint32_t>(packet.size()), bytes));
    host.Start(HC_WRITE_DA);
  }
  static uint32_t ReadFedBackInput(CardHost& host) {
    return host.Combined(HC_AD_SINGLE, std::nullopt, {FED_BACK_INPUT, 0, 0}, 1)[0];
  }
};

TEST_F(KernelSettingsRuns, ComeBackInTheNextRun) {
  KernelSettings before;
  uint32_t fedBack = 0;
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.BootAndStartKernel();  // with a memory map
    host.Start(HC_SYSTEM);
    host.WriteOne(SYS_LOOKUP_TABLE);
    std::vector<uint32_t> table(LOOKUP_TABLE_WORDS);
    // Each entry has its own value, so a shifted or shortened table would be noticed.
    for (uint32_t i = 0; i < LOOKUP_TABLE_WORDS; ++i) table[i] = 3 * i + 1;
    host.Write(table);
    ASSERT_EQ(host.Read(1), std::vector<uint32_t>{0});
    host.Combined(HC_WRITE_TTL, std::nullopt, {0, 0x00A5C3}, 0);
    host.Combined(HC_TTL_DIRECTION, std::nullopt, {5, 1}, 1);
    ASSERT_NO_FATAL_FAILURE(WriteDa(host, DA_OUTPUT, DA_CODE));
    // A copy that outlives the bus of this run.
    before = host.card_.CardProcessor()->Settings();
    fedBack = ReadFedBackInput(host);
    // The input gives 24 bits, so the sign has to be extended: -131072 arrives as 0xFE0000,
    // becomes 0xFE000000 after the left shift and 0xFFFE0000, again -131072, after the signed
    // right shift.
    ASSERT_EQ(static_cast<int32_t>(fedBack << 8) >> 8, DA_CODE) << "the output reads back";
  }
  clock_.AdvanceMilliseconds(5000);

  SimBus bus(SimBusOptions{Path()});
  platform::ScopedDeviceBackend installed(bus);
  CardHost host(bus.Plug(Nimbo().config));
  const KernelSettings& after = host.card_.CardProcessor()->Settings();
  // Without this check two missing maps would compare equal and the test would pass with nothing
  // saved.
  ASSERT_TRUE(after.memoryMap.has_value());
  EXPECT_EQ(after.memoryMap, before.memoryMap);
  EXPECT_EQ(after.lookupTable, before.lookupTable);
  EXPECT_EQ(after.ttlOutputs, before.ttlOutputs);
  EXPECT_EQ(after.ttlDirections, before.ttlDirections);
  EXPECT_EQ(after.daCodes, before.daCodes);
  EXPECT_EQ(ReadFedBackInput(host), fedBack) << "the D/A output still reads back";
}

// Dragging a track bar changes the output at every step: the file takes the
// outputs at most once per interval (then with the first request after it, or
// with the next lasting change) and when the bus goes away. A flash byte goes
// in at once.
TEST_F(KernelSettingsRuns, OutputChangesAreWrittenAtMostOncePerIntervalAndAtTheEnd) {
  const std::string serial = Nimbo().config.serial;
  auto saved = [&]() -> LastingSettings {
    const std::optional<CardStateRecords> records = ParseCardStates(ReadFile(Path()));
    EXPECT_TRUE(records.has_value() && records->count(serial) == 1);
    return records && records->count(serial) == 1 ? records->at(serial).processor.settings : LastingSettings{};
  };
  auto savedFlashByte = [&](size_t offset) {
    const std::optional<CardStateRecords> records = ParseCardStates(ReadFile(Path()));
    return records ? records->at(serial).flash[offset] : uint8_t{0};
  };
  {
    SimBus bus(SimBusOptions{Path()});
    platform::ScopedDeviceBackend installed(bus);
    CardHost host(bus.Plug(Nimbo().config));
    host.BootAndStartKernel();
    clock_.AdvanceMilliseconds(1000);

    ASSERT_NO_FATAL_FAILURE(WriteDa(host, DA_OUTPUT, -100));
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], -100) << "the first change after a quiet time goes in at once";
    const int64_t savedAt = platform::MonotonicNanoseconds();
    for (int32_t step = 1; step <= 40; ++step) {
      clock_.AdvanceMilliseconds(4);
      ASSERT_NO_FATAL_FAILURE(WriteDa(host, DA_OUTPUT, step));
    }
    host.Combined(HC_WRITE_TTL, std::nullopt, {0, 0x00A5C3}, 0);
    host.Combined(HC_TTL_DIRECTION, std::nullopt, {5, 1}, 1);
    ASSERT_LT(platform::MonotonicNanoseconds() - savedAt, SimBus::OUTPUT_SAVE_INTERVAL_NS);
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], -100) << "not within the interval";
    EXPECT_EQ(saved().ttlOutputs, 0u);

    clock_.Advance(SimBus::OUTPUT_SAVE_INTERVAL_NS);
    host.ReadRegister(0);  // any request after the interval
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], 40);
    EXPECT_EQ(saved().ttlOutputs, 0x00A5C3u);
    EXPECT_EQ(saved().ttlDirections, 1u << 5);

    ASSERT_NO_FATAL_FAILURE(WriteDa(host, DA_OUTPUT, 77));
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], 40);
    host.Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {3729, 0x42}, 0);
    EXPECT_EQ(savedFlashByte(3729), 0x42) << "a flash byte at once";
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], 77) << "and the outputs with it";

    ASSERT_NO_FATAL_FAILURE(WriteDa(host, DA_OUTPUT, 88));
    EXPECT_EQ(saved().daCodes[DA_OUTPUT], 77);
  }
  EXPECT_EQ(saved().daCodes[DA_OUTPUT], 88) << "written when the bus went away";

  SimBus bus(SimBusOptions{Path()});
  EXPECT_EQ(bus.Plug(Nimbo().config).CardProcessor()->Settings().daCodes[DA_OUTPUT], 88);
}

TEST_F(StateFileRuns, BusWithoutAFileKeepsStateInMemory) {
  SimBus bus;
  EXPECT_EQ(bus.StateFile(), nullptr);
  platform::ScopedDeviceBackend installed(bus);
  CardHost host(bus.Plug(Nimbo().config));
  host.Boot();
  EXPECT_EQ(host.State(), ProcessorState::Loader);
  // The boot is a change that a bus with a file would save, so an empty folder shows that nothing
  // was written there.
  EXPECT_TRUE(fs::is_empty(folder_.Folder()));
}

// The default path, by environment.
class DefaultStatePath : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so the values are copied here and put back
  // by the destructor. A variable that was not set is kept as nullopt, apart from one set to an
  // empty string, and is unset again.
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
  // All three are set at once, so the result shows which one wins. The steps below take them away
  // one by one.
  setenv("TESSIVARION_SIMSTATE", (root + "own.state").c_str(), 1);
  EXPECT_EQ(DefaultStateFilePath(), root + "own.state");

  // An empty value counts as not set.
  setenv("TESSIVARION_SIMSTATE", "", 1);
  EXPECT_EQ(DefaultStateFilePath(), root + "xdg/tessivarion/simulated-cards.state");
  // Asking for the path also creates the folder it lies in.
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
