// The processor through the bus, as the library drives it: boot, loader,
// kernel requests word for word on both paths, dropped requests, the host
// flag, the FPGA registers and the flash.

#include <functional>

#include "platform/win_errors.h"
#include "processor_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/host_interface.h"

namespace simtest {
namespace {

using namespace simcard;
using Words32 = std::vector<uint32_t>;

// Boot.

TEST_F(ProcessorTest, AtPowerOnTakesNothingButTheBootCommand) {
  EXPECT_EQ(State(), ProcessorState::Stopped);
  Write({0x0000F4, 0x000100});
  EXPECT_TRUE(NothingWaits());
  Start(HC_READ_REGISTER);
  Write({0});
  EXPECT_TRUE(NothingWaits());
  Start(HC_READ_FLASH);
  Write({CARD_INFO_ADDRESS, 2});
  EXPECT_TRUE(NothingWaits());
  EXPECT_EQ(State(), ProcessorState::Stopped);
}

struct BootCase {
  const char* name;
  std::function<Words32()> words;
  ProcessorState state;
};

TEST_F(ProcessorTest, BootProgramIsCheckedWordForWord) {
  const BootCase cases[] = {
      {"the boot program", [] { return BootProgram(); }, ProcessorState::Loader},
      {"one program word changed",
       [] {
         Words32 w = BootProgram();
         w[135] ^= 1;
         return w;
       },
       ProcessorState::Stopped},
      {"load address changed",
       [] {
         Words32 w = BootProgram();
         w[1] = 0x200;
         return w;
       },
       ProcessorState::Stopped},
      {"count one short, program cut to fit",
       [] {
         Words32 w = BootProgram();
         w[0] = 243;
         w.pop_back();
         return w;
       },
       ProcessorState::Stopped},
      {"last word missing: still booting",
       [] {
         Words32 w = BootProgram();
         w.pop_back();
         return w;
       },
       ProcessorState::Boot},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(c.words());
    EXPECT_EQ(State(), c.state);
    const Words32 flash = ReadFlash(CARD_INFO_ADDRESS + 132, 1);
    if (c.state == ProcessorState::Loader) {
      EXPECT_EQ(flash, Words32{'n'}) << "the loader serves the flash";
    } else {
      EXPECT_EQ(flash, Words32{WORD_NOT_PRODUCED}) << "no boot program, no answer";
    }
  }
}

TEST_F(ProcessorTest, BootCommandRestartsARunningKernelWithEmptyMemory) {
  BootAndStartKernel();
  Boot();
  EXPECT_EQ(State(), ProcessorState::Loader);
  EXPECT_FALSE(card_.CardProcessor()->KernelLoaded());
  EXPECT_TRUE(card_.CardProcessor()->Memory(MemorySpace::X).empty());
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  EXPECT_TRUE(NothingWaits()) << "the loader has no kernel to start";
  EXPECT_EQ(State(), ProcessorState::Loader);
}

// Loader.

TEST_F(ProcessorTest, LoaderStoresBlocksInTheirMemorySpaces) {
  Boot();
  const struct {
    uint32_t code;
    MemorySpace space;
    uint32_t address;
  } blocks[] = {{MEM_SPACE_P, MemorySpace::P, 0x100},
                {MEM_SPACE_X, MemorySpace::X, 0x0},
                {MEM_SPACE_Y, MemorySpace::Y, 0x2000},
                {MEM_SPACE_E, MemorySpace::E, 0xFFFFFE}};
  for (const auto& b : blocks) {
    Start(HC_LOAD_BLOCK);
    Write({3});
    EXPECT_EQ(Read(1), Words32{0}) << "one word answers the count";
    WriteOne(b.code);
    WriteOne(b.address);
    Write({0x111111 * b.code, 0x222222, 0x333333});
    EXPECT_TRUE(NothingWaits());
  }
  const Processor& p = *card_.CardProcessor();
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.code);
    EXPECT_EQ(p.ReadMemory(b.space, b.address), 0x111111 * b.code);
    EXPECT_EQ(p.ReadMemory(b.space, b.address + 1), 0x222222u);
    EXPECT_EQ(p.ReadMemory(b.space, (b.address + 2) & 0xFFFFFF), 0x333333u) << "addresses wrap at 24 bits";
    EXPECT_EQ(p.Memory(b.space).size(), 3u);
  }
  EXPECT_TRUE(p.KernelLoaded());
  EXPECT_EQ(State(), ProcessorState::Loader);
}

TEST_F(ProcessorTest, BlockWithoutCodeWordIsReadByPosition) {
  Boot();
  // Letter Q: no code word. The address 3 is taken as the code (X memory), the
  // first program word as the address; the block then waits for one more word.
  LoadBlock(std::nullopt, 0x000003, {0x000020, 0xAAAAAA, 0xBBBBBB});
  // Address 0x100 names no memory space: the words go nowhere.
  LoadBlock(std::nullopt, 0x000100, {0x000001, 0xCCCCCC});
  const Processor& p = *card_.CardProcessor();
  EXPECT_EQ(p.Memory(MemorySpace::X), (std::map<uint32_t, uint32_t>{{0x20, 0xAAAAAA}, {0x21, 0xBBBBBB}}));
  EXPECT_TRUE(p.Memory(MemorySpace::P).empty());
  EXPECT_TRUE(p.Memory(MemorySpace::Y).empty());
  EXPECT_TRUE(p.Memory(MemorySpace::E).empty());

  // The next block starts clean.
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080, 0x000200});
  EXPECT_EQ(p.ReadMemory(MemorySpace::P, 0x101), 0x000200u);
  EXPECT_TRUE(p.KernelLoaded());
}

TEST_F(ProcessorTest, OnlyAWholeProgramBlockCountsAsAKernel) {
  Boot();
  Start(HC_LOAD_BLOCK);
  Write({4});
  Read(1);
  WriteOne(MEM_SPACE_P);
  WriteOne(0x100);
  Write({1, 2});  // two of four words, then another host command
  LoadBlock(MEM_SPACE_X, 0x10, {7});
  const Processor& p = *card_.CardProcessor();
  EXPECT_FALSE(p.KernelLoaded());
  EXPECT_EQ(p.ReadMemory(MemorySpace::X, 0x10), 7u) << "the count word of the next block is not taken as data";
  EXPECT_EQ(p.Memory(MemorySpace::P).size(), 2u);

  Start(HC_READ_REGISTER);  // the boot program serves the FPGA registers
  Write({0});
  EXPECT_EQ(Read(1), Words32{42});
  Start(HC_READ_COUNTER);
  Write({0});
  EXPECT_TRUE(NothingWaits()) << "without a kernel a kernel request goes unanswered";
  EXPECT_EQ(State(), ProcessorState::Loader);
}

TEST_F(ProcessorTest, FirstKernelRequestAfterTheLoadStartsTheKernelAndIsServed) {
  Boot();
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080});
  LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, {2, 0x414243, 0x444500});
  EXPECT_EQ(State(), ProcessorState::Loader);
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  EXPECT_EQ(State(), ProcessorState::Running);
  EXPECT_EQ(Read(3), (Words32{2, 0x414243, 0x444500}));
  EXPECT_TRUE(NothingWaits());
}

TEST_F(ProcessorTest, IdentTextComesFromLoadedMemory) {
  BootAndStartKernel("RQ4KRNL V3.21 (simuliert)");
  const Words32 text = IdentWords("RQ4KRNL V3.21 (simuliert)");
  Words32 expected{static_cast<uint32_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(Combined(HC_SYSTEM, SYS_IDENT_TEXT, {}, 1), Words32{static_cast<uint32_t>(text.size())});
  EXPECT_EQ(Read(static_cast<uint32_t>(text.size())), text);

  // A count beyond what one packet takes back is cut.
  Boot();
  Words32 longText(40, 0x414141);
  longText.insert(longText.begin(), 40);
  LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, longText);
  LoadBlock(MEM_SPACE_P, 0, {0});
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  const Words32 reply = Read(1 + IDENT_TEXT_MAX_WORDS);
  EXPECT_EQ(reply[0], IDENT_TEXT_MAX_WORDS);
  EXPECT_EQ(reply.back(), 0x414141u);
  EXPECT_TRUE(NothingWaits());
}

// Every request, word for word, on both paths.

enum class Path { StepByStep, Combined };

struct Then {
  enum Kind { Words, Word, Read } kind;
  Words32 words;
  uint32_t count = 0;
};

Then SendWords(Words32 w) { return {Then::Words, std::move(w), 0}; }
Then SendWord(uint32_t w) { return {Then::Word, {w}, 0}; }
Then ReadWords(uint32_t n) { return {Then::Read, {}, n}; }

struct RequestCase {
  const char* name;
  uint8_t vector;
  std::optional<uint32_t> command;
  Words32 words;  // parameter words sent with the request
  uint32_t replies;
  std::vector<Then> then;  // what the caller sends and reads itself afterwards
  Words32 expected;        // every reply word, in order
  std::function<void(SimCard&)> check;
};

Words32 LookupTable() {
  Words32 table(1024);
  for (uint32_t i = 0; i < 1024; ++i) table[i] = (i * 37) & 0xFFFFFF;
  return table;
}

std::vector<RequestCase> RequestCases() {
  const Words32 desc{3, 0x200000, 1024, 17, 0x800000};
  Words32 addChannel{0x60};
  addChannel.insert(addChannel.end(), desc.begin(), desc.end());
  addChannel.push_back(2);
  return {
      {"read register 0", HC_READ_REGISTER, {}, {0}, 1, {}, {42}, {}},
      {"read register 11", HC_READ_REGISTER, {}, {11}, 1, {}, {0x210508}, {}},
      {"write register, value after",
       HC_WRITE_REGISTER,
       {},
       {2},
       0,
       {SendWord(0x123456), ReadWords(1)},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.FpgaUnit().Read(2), 0x123456u); }},
      {"write register, two words",
       HC_WRITE_REGISTER,
       {},
       {242, 0x800003},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.FpgaUnit().Read(242), 0x800003u); }},
      {"read flash",
       HC_READ_FLASH,
       {},
       {CARD_INFO_ADDRESS + 132, 9},
       0,
       {ReadWords(9)},
       {'n', 'i', 'm', 'b', 'o', '/', 'U', 'S', 'B'},
       {}},
      {"write D/A without a packet", HC_WRITE_DA, {}, {}, 0, {}, {}, {}},
      {"read counter", HC_READ_COUNTER, {}, {0}, 1, {}, {0}, {}},
      {"TTL direction",
       HC_TTL_DIRECTION,
       {},
       {3},
       0,
       {SendWord(1), ReadWords(1)},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().ttlDirections, 0x8u); }},
      {"write TTL",
       HC_WRITE_TTL,
       {},
       {0, 0x5A},
       0,
       {},
       {},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().ttlOutputs, 0x5Au); }},
      {"read TTL: output bit 3 reads back", HC_READ_TTL, {}, {0}, 1, {}, {0x08}, {}},
      {"memory map",
       HC_SYSTEM,
       SYS_MEMORY_MAP,
       {},
       0,
       {SendWords({0x010000, 0x800000, 0x002000, 0x86E000, 0x00E000, 0x860000}), ReadWords(1)},
       {0},
       [](SimCard& c) {
         EXPECT_EQ(c.CardProcessor()->Settings().memoryMap,
                   (std::array<uint32_t, 6>{0x010000, 0x800000, 0x002000, 0x86E000, 0x00E000, 0x860000}));
       }},
      {"ident text",
       HC_SYSTEM,
       SYS_IDENT_TEXT,
       {},
       1,
       {ReadWords(5)},
       {5, 0x53494D, 0x2D4B45, 0x524E45, 0x4C2031, 0x2E3000},
       {}},
      {"config measure",
       HC_SYSTEM,
       SYS_CONFIG_MEASURE,
       {},
       2,
       {},
       {MEASURE_AD | MEASURE_VALUE_BUFFER | MEASURE_DA | MEASURE_CT | MEASURE_TTL, 0},
       {}},
      {"config clock",
       HC_SYSTEM,
       SYS_CONFIG_CLOCK,
       {1},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().clockWord, 1u); }},
      {"lookup table",
       HC_SYSTEM,
       SYS_LOOKUP_TABLE,
       {},
       0,
       {SendWords(LookupTable()), ReadWords(1)},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().lookupTable, LookupTable()); }},
      {"query value: a value follows, the program size", HC_SYSTEM, SYS_QUERY_VALUE, {}, 1, {ReadWords(1)}, {0, 3}, {}},
      {"write flash byte",
       HC_SYSTEM,
       SYS_WRITE_FLASH_BYTE,
       {3593, 0x42},
       0,
       {},
       {},
       [](SimCard& c) { EXPECT_EQ(c.FlashUnit().ReadByte(3593), 0x42); }},
      {"clear A/D list",
       HC_AD,
       AD_CLEAR_LIST,
       {},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.AcquisitionUnit().WordsPerScan(), 0u); }},
      {"add A/D channel",
       HC_AD,
       AD_ADD_CHANNEL,
       addChannel,
       1,
       {},
       {0},
       [](SimCard& c) {
         ASSERT_EQ(c.AcquisitionUnit().List().size(), 1u);
         EXPECT_EQ(c.AcquisitionUnit().List()[0].descriptor,
                   (std::array<uint32_t, 5>{3, 0x200000, 1024, 17, 0x800000}));
         EXPECT_EQ(c.AcquisitionUnit().List()[0].modeWord, 0x60u);
         EXPECT_EQ(c.AcquisitionUnit().List()[0].oversampling, 2u);
       }},
      {"add A/D channel of unit B",
       HC_AD,
       AD_ADD_CHANNEL_B,
       {0x260},
       0,
       {SendWords(desc), SendWord(4), ReadWords(1)},
       {0},
       [](SimCard& c) {
         ASSERT_EQ(c.AcquisitionUnit().List().size(), 2u);
         EXPECT_EQ(c.AcquisitionUnit().List()[1].modeWord, 0x260u);
         EXPECT_EQ(c.AcquisitionUnit().List()[1].descriptor[4], 0x800000u);
         EXPECT_EQ(c.AcquisitionUnit().List()[1].oversampling, 4u);
       }},
      {"rate divider",
       HC_AD,
       AD_RATE_DIVIDER,
       {74999, 1},
       1,
       {},
       {0},
       [](SimCard& c) {
         EXPECT_EQ(c.AcquisitionUnit().Divider(), 74999u);
         EXPECT_EQ(c.AcquisitionUnit().Prescaler(), 1u);
       }},
      {"packet size",
       HC_AD,
       AD_PACKET_SIZE,
       {171},
       0,
       {},
       {},
       [](SimCard& c) { EXPECT_EQ(c.AcquisitionUnit().PacketSize(), 171u); }},
      {"SWAD init",
       HC_AD,
       AD_SWAD_INIT,
       {},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_TRUE(c.CardProcessor()->Settings().swadInitialised); }},
      {"SWAD block size",
       HC_AD,
       AD_SWAD_BLOCK_SIZE,
       {128},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().swadBlockSize, 128u); }},
      {"A/D potentiometer",
       HC_AD,
       AD_POTI,
       {1, 200},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().adPotis[1], 200u); }},
      {"start A/D", HC_AD, AD_START, {}, 1, {}, {0}, [](SimCard& c) { EXPECT_TRUE(c.AcquisitionUnit().Running()); }},
      {"stop A/D", HC_AD, AD_STOP, {}, 1, {}, {0}, [](SimCard& c) { EXPECT_FALSE(c.AcquisitionUnit().Running()); }},
      {"clear counter list",
       HC_COUNTER,
       CT_CLEAR_LIST,
       {},
       1,
       {},
       {0},
       [](SimCard& c) { EXPECT_EQ(c.CardProcessor()->Settings().counterListClears, 1u); }},
      {"reset counters", HC_COUNTER, CT_RESET, {3}, 2, {}, {3, 0}, {}},
  };
}

class RequestTable : public ProcessorTest, public ::testing::WithParamInterface<Path> {
 protected:
  Words32 Send(const RequestCase& c) {
    Words32 replies;
    if (GetParam() == Path::Combined && c.words.size() <= 11) {
      replies = Combined(c.vector, c.command, c.words, c.replies);
    } else {
      Start(c.vector);
      if (c.command) WriteOne(*c.command);
      if (!c.words.empty()) Write(c.words);
      if (c.replies > 0) replies = Read(c.replies);
    }
    for (const Then& t : c.then) {
      if (t.kind == Then::Words) Write(t.words);
      if (t.kind == Then::Word) WriteOne(t.words[0]);
      if (t.kind == Then::Read) {
        const Words32 more = Read(t.count);
        replies.insert(replies.end(), more.begin(), more.end());
      }
    }
    return replies;
  }
};

TEST_P(RequestTable, EveryRequestReadsItsWordsAndGivesItsReplies) {
  BootAndStartKernel("SIM-KERNEL 1.0");
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(c), c.expected);
    EXPECT_TRUE(NothingWaits()) << "no word beyond the reply";
    if (c.check) c.check(card_);
  }
  EXPECT_EQ(State(), ProcessorState::Running);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RequestTable, ::testing::Values(Path::StepByStep, Path::Combined),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return p.param == Path::Combined ? std::string("Combined") : std::string("StepByStep");
                         });

TEST_F(ProcessorTest, SingleConversionComesFromTheAnalogWorld) {
  BootAndStartKernel();
  clock_.AdvanceMilliseconds(1234);
  const int64_t now = platform::MonotonicNanoseconds();
  for (const Words32& words : {Words32{0, 0, 0}, Words32{1, 4 | 2, 3}, Words32{5, 1, 0}}) {
    const uint32_t expected = card_.World().Convert(words[0], words[1], words[2], now);
    EXPECT_EQ(Combined(HC_AD_SINGLE, std::nullopt, words, 1), Words32{expected});
    Start(HC_AD_SINGLE);
    Write(words);
    EXPECT_EQ(Read(1), Words32{expected});
    EXPECT_TRUE(NothingWaits());
  }
}

TEST_F(ProcessorTest, DaWriteTakesThePacketOfPipe2) {
  BootAndStartKernel();
  ASSERT_EQ(BulkWrite(handle_, PIPE_DA, Words({3, static_cast<uint32_t>(-524288)})).error, 0u);
  EXPECT_EQ(Combined(HC_WRITE_DA, std::nullopt, {}, 0), Words32{});
  EXPECT_EQ(card_.CardProcessor()->Settings().daCodes[3], -524288);
  EXPECT_DOUBLE_EQ(card_.World().DaOutputVolts(3, platform::MonotonicNanoseconds()), -10.0)
      << "the output drives the world";
  EXPECT_FALSE(card_.PendingDaPacket().has_value());
  EXPECT_TRUE(NothingWaits());
}

// A new host command drops a request whose words had not all come.
TEST_F(ProcessorTest, NewHostCommandDropsAHalfReceivedRequest) {
  BootAndStartKernel();
  Start(HC_WRITE_REGISTER);
  Write({4});
  Start(HC_WRITE_REGISTER);
  Write({5, 7});
  EXPECT_EQ(Read(1), Words32{0});
  EXPECT_EQ(card_.FpgaUnit().Read(4), 0u);
  EXPECT_EQ(card_.FpgaUnit().Read(5), 7u);

  const auto mapBefore = card_.CardProcessor()->Settings().memoryMap;
  Start(HC_SYSTEM);
  WriteOne(SYS_MEMORY_MAP);
  Write({1, 2, 3});
  Start(HC_READ_REGISTER);
  Write({0});
  EXPECT_EQ(Read(1), Words32{42});
  Write({4, 5, 6});  // the rest of the dropped map finds no request
  EXPECT_TRUE(NothingWaits());
  EXPECT_EQ(card_.CardProcessor()->Settings().memoryMap, mapBefore);

  // Reply words left unread go with the next start too.
  Start(HC_READ_FLASH);
  Write({CARD_INFO_ADDRESS, 10});
  Start(HC_READ_REGISTER);
  Write({11});
  EXPECT_EQ(Read(1), Words32{0x210508});
  EXPECT_TRUE(NothingWaits());
}

TEST_F(ProcessorTest, UnknownRequestsAndCommandsGetNoAnswer) {
  BootAndStartKernel();
  Start(0x7E);
  Write({1, 2});
  EXPECT_TRUE(NothingWaits());
  EXPECT_EQ(Combined(HC_SYSTEM, 99, {}, 1), Words32{WORD_NOT_PRODUCED});
  EXPECT_EQ(Combined(HC_AD, 99, {}, 1), Words32{WORD_NOT_PRODUCED});
  EXPECT_EQ(Combined(HC_COUNTER, 99, {}, 1), Words32{WORD_NOT_PRODUCED});
  EXPECT_EQ(Combined(HC_LOAD_BLOCK, std::nullopt, {1}, 1), Words32{WORD_NOT_PRODUCED})
      << "the kernel does not load blocks";
  EXPECT_EQ(State(), ProcessorState::Running);
}

// Host flag.

TEST_F(ProcessorTest, StatusFlagShowsARunningKernelWhileTheHostFlagIsSet) {
  const auto setControl = [&](uint32_t value) {
    ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_WRITE_HOST_REG, {HOST_REG_CONTROL, value}, 0).error, 0u);
  };
  const auto status = [&] { return IoWords(handle_, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_STATUS}, 4).Word(); };

  setControl(HOST_FLAG);
  EXPECT_EQ(status(), 0u) << "stopped";
  Boot();
  EXPECT_EQ(status(), 0u) << "loader";
  setControl(0);
  BootAndStartKernel();
  EXPECT_EQ(status(), 0u) << "running, host flag clear";
  setControl(HOST_FLAG | 0x01);
  EXPECT_EQ(status(), HOST_FLAG);
  setControl(0x01);  // StopDSP
  EXPECT_EQ(status(), 0u);
}

TEST_F(ProcessorTest, PowerCycleStopsTheProcessorAndKeepsTheFlash) {
  BootAndStartKernel();
  Start(HC_SYSTEM);
  Write({SYS_WRITE_FLASH_BYTE, 3728, 0x5A});
  Start(HC_WRITE_REGISTER);
  Write({2, 0x10001});
  Read(1);
  card_.Unplug(platform::ERROR_DEVICE_NOT_CONNECTED);
  card_.Replug();
  handle_ = Open(card_);
  EXPECT_EQ(State(), ProcessorState::Stopped);
  EXPECT_FALSE(card_.CardProcessor()->KernelLoaded());
  EXPECT_EQ(card_.FlashUnit().ReadByte(3728), 0x5A);
  EXPECT_EQ(card_.FpgaUnit().Read(2), 0u);
  EXPECT_EQ(card_.FpgaUnit().Read(0), 42u);
}

// FPGA registers.

TEST_F(ProcessorTest, CardTypeAndVersionAreReadOnlyTheModeRegisterReadWrite) {
  BootAndStartKernel();
  const auto write = [&](uint32_t reg, uint32_t value) {
    return Combined(HC_WRITE_REGISTER, std::nullopt, {reg, value}, 1)[0];
  };
  EXPECT_NE(write(0, 44), 0u);
  EXPECT_NE(write(11, 0), 0u);
  EXPECT_EQ(ReadRegister(0), 42u);
  EXPECT_EQ(ReadRegister(11), 0x210508u) << "version 0x080521 with bytes 0 and 2 exchanged";

  EXPECT_EQ(ReadRegister(2), 0u);
  EXPECT_EQ(write(2, 0x1FFFFFF), 0u);
  EXPECT_EQ(ReadRegister(2), 0xFFFFFFu) << "registers are 24 bits wide";
  EXPECT_EQ(write(2, 0x010021), 0u);
  EXPECT_EQ(ReadRegister(2), 0x010021u);
  EXPECT_EQ(write(255, 9), 0u);
  EXPECT_EQ(ReadRegister(255), 9u);
  EXPECT_NE(write(256, 9), 0u) << "no such register";
  EXPECT_EQ(ReadRegister(256), 0u);
}

// Flash.

TEST_F(ProcessorTest, FlashReadGivesTheBlockAByteAWordAndErasedFlashAround) {
  Boot();
  const Words32 block = ReadFlash(CARD_INFO_ADDRESS, static_cast<uint32_t>(CARD_INFO_SIZE));
  const CardInfoBlock expected = WriteCardInfo(preset_.config.info);
  ASSERT_EQ(block.size(), expected.size());
  for (size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(block[i], expected[i]) << "offset " << i;
  }
  EXPECT_EQ(ReadFlash(CARD_INFO_ADDRESS + 7172, 4), (Words32{expected[7172], expected[7173], 0xFF, 0xFF}));
  EXPECT_EQ(ReadFlash(CARD_INFO_ADDRESS - 2, 3), (Words32{0xFF, 0xFF, expected[0]}));
}

TEST_F(ProcessorTest, FlashByteWriteChangesOneByteOfTheBlock) {
  BootAndStartKernel();
  const CardInfoBlock before = card_.FlashUnit().Block();
  const auto writeByte = [&](uint32_t offset, uint32_t value) {
    Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {offset, value}, 0);
  };
  writeByte(3593, 0x1A5);        // one byte: the low eight bits
  writeByte(7174, 0x11);         // beyond the block: ignored
  writeByte(0x10000 + 5, 0x22);  // the offset's low 16 bits
  EXPECT_TRUE(NothingWaits());

  CardInfoBlock expected = before;
  expected[3593] = 0xA5;
  expected[5] = 0x22;
  EXPECT_EQ(card_.FlashUnit().Block(), expected);
  EXPECT_EQ(ReadFlash(CARD_INFO_ADDRESS + 3593, 1), Words32{0xA5});
}

// Models of later requests.

class VentrixProcessorTest : public ProcessorTest {
 protected:
  VentrixProcessorTest() : ProcessorTest("VENTRIX/USB") {}
};

// VENTRIX: extended mode, FPGA 0x150204, whose two words carry 16 bits each.
TEST_F(VentrixProcessorTest, CounterReadGivesTwoWordsSplitAsTheFpgaVersionPacksThem) {
  BootAndStartKernel();
  card_.CardProcessor()->SetCounterValue(2, 0x12345678);
  EXPECT_EQ(Combined(HC_READ_COUNTER, std::nullopt, {2}, 2), (Words32{0x801234, 0x5678}));
  EXPECT_TRUE(NothingWaits());
}

TEST_F(VentrixProcessorTest, TwoGroupCardCarriesPortsCAndDInGroupOne) {
  BootAndStartKernel();
  for (uint32_t bit = 0; bit < 32; bit += 4) {
    Start(HC_TTL_DIRECTION);
    Write({bit});
    WriteOne(1);
    ASSERT_EQ(Read(1), Words32{0});
  }
  Combined(HC_WRITE_TTL, std::nullopt, {0, 0xFFFF}, 0);
  Combined(HC_WRITE_TTL, std::nullopt, {1, 0x1111}, 0);
  card_.CardProcessor()->SetTtlInputs(0x22220000);
  EXPECT_EQ(card_.CardProcessor()->Settings().ttlOutputs, 0x1111FFFFu);
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {0}, 1), Words32{0x1111}) << "output bits 0, 4, 8, 12";
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {1}, 1), Words32{0x3333}) << "outputs and inputs";
  EXPECT_EQ(Combined(HC_TTL_DIRECTION, std::nullopt, {32, 1}, 1), Words32{1}) << "no bit 32";
}

TEST_F(ProcessorTest, OneGroupCardCarriesAllTtlBitsInGroupZero) {
  BootAndStartKernel();
  Combined(HC_TTL_DIRECTION, std::nullopt, {20, 1}, 1);
  Combined(HC_WRITE_TTL, std::nullopt, {0, 0xFFFFFF}, 0);
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {0}, 1), Words32{1u << 20});
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {1}, 1), Words32{0});
}

}  // namespace
}  // namespace simtest
