// The processor through the bus, as the library drives it: boot, loader,
// kernel requests word for word on both paths, dropped requests, the host
// flag, the FPGA registers and the flash.

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "platform/win_errors.h"
#include "processor_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/host_interface.h"
#include "support/processor_request_table.h"

namespace simtest {
namespace {

using namespace simcard;
using Words32 = std::vector<uint32_t>;

// Boot.

TEST_F(ProcessorTest, AtPowerOnTakesNothingButTheBootCommand) {
  EXPECT_EQ(State(), ProcessorState::Stopped);
  Write({0x0000F4, 0x000100});
  EXPECT_TRUE(NothingWaits());
  // Register and flash reads are requests the boot program answers without a kernel, so silence
  // here shows that not even the loader is running.
  Start(HC_READ_REGISTER);
  Write({0});
  EXPECT_TRUE(NothingWaits());
  Start(HC_READ_FLASH);
  Write({CARD_INFO_ADDRESS, 2});
  EXPECT_TRUE(NothingWaits());
  EXPECT_EQ(State(), ProcessorState::Stopped);
}

// One transfer and the state it must leave. The words come from a function so that each case
// damages its own copy of the boot program.
struct BootCase {
  const char* name;
  std::function<Words32()> words;
  ProcessorState state;
};

// The cases run one after another on the same card, so each boot also has to start over from
// whatever state the case before it left behind.
TEST_F(ProcessorTest, BootProgramIsCheckedWordForWord) {
  const BootCase cases[] = {
      {"the boot program", [] { return BootProgram(); }, ProcessorState::Loader},
      {"one program word changed",
       [] {
         // The 246 words are the count, the load address and 244 program words, so index 135 lies
         // well inside the program and a single flipped bit there must be noticed.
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
         // Count and length agree here: 243 is announced and 243 program words follow. The
         // transfer therefore completes and is refused, instead of waiting for more.
         Words32 w = BootProgram();
         w[0] = 243;
         w.pop_back();
         return w;
       },
       ProcessorState::Stopped},
      {"last word missing: still booting",
       [] {
         // The count still says 244 but 243 program words come, so the processor keeps waiting and
         // stays in Boot rather than falling back to Stopped.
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
    // The flash read is a second witness beside the state: a running loader answers with the card
    // info byte at offset 132, while a stopped or still booting processor leaves the word
    // unproduced.
    const Words32 flash = ReadFlash(CARD_INFO_ADDRESS + 132, 1);
    if (c.state == ProcessorState::Loader) {
      EXPECT_EQ(flash, Words32{'n'}) << "the loader serves the flash";
    } else {
      EXPECT_EQ(flash, Words32{WORD_NOT_PRODUCED}) << "no boot program, no answer";
    }
  }
}

TEST_F(ProcessorTest, BootWordsSentBeforeTheBootstrapIsReadyAreLost) {
  // Without the waits after the boot command the program never arrives whole.
  Start(HC_BOOT);
  // 100 ms alone falls short of BOOT_READY_NS, so the words are dropped. The state stays at Boot
  // because no count, address or program word has arrived that could be judged.
  clock_.AdvanceMilliseconds(100);
  Write(BootProgram());
  EXPECT_EQ(State(), ProcessorState::Boot);
  EXPECT_EQ(ReadFlash(CARD_INFO_ADDRESS + 132, 1), Words32{WORD_NOT_PRODUCED}) << "no loader serves the flash";

  // From BOOT_READY_NS after the command on, the bootstrap takes the words.
  Start(HC_BOOT);
  // This tests the boundary from both sides. Had the early word been taken as the count, the whole
  // program after it would be shifted by one place and the check would end in Stopped instead of
  // Loader.
  clock_.Advance(BOOT_READY_NS - 1);
  Write({BootProgram()[0]});
  clock_.Advance(1);
  Write(BootProgram());
  EXPECT_EQ(State(), ProcessorState::Loader) << "the word sent a nanosecond early was lost, the rest count";
}

// A boot has to clear what the kernel left: the loaded mark, the X memory that held its
// identification text, and its readiness to serve requests.
TEST_F(ProcessorTest, BootCommandRestartsARunningKernelWithEmptyMemory) {
  BootAndStartKernel();
  Boot();
  EXPECT_EQ(State(), ProcessorState::Loader);
  EXPECT_FALSE(card_.CardProcessor()->KernelLoaded());
  EXPECT_TRUE(card_.CardProcessor()->Memory(MemorySpace::X).empty());
  // With a program block loaded, this same request would start the kernel. After the reboot the
  // memory is empty, so it goes unanswered and the loader stays.
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  EXPECT_TRUE(NothingWaits()) << "the loader has no kernel to start";
  EXPECT_EQ(State(), ProcessorState::Loader);
}

// Loader.

TEST_F(ProcessorTest, LoaderStoresBlocksInTheirMemorySpaces) {
  // The last block starts at 0xFFFFFE, so its three words belong at 0xFFFFFE, 0xFFFFFF and, after
  // the wrap, 0x000000.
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
    // The order is fixed: count, its one-word answer, space code, address, then as many words as
    // the count said. If the answer were left unread, NothingWaits below would find it.
    Start(HC_LOAD_BLOCK);
    Write({3});
    EXPECT_EQ(Read(1), Words32{0}) << "one word answers the count";
    WriteOne(b.code);
    WriteOne(b.address);
    // The first word carries the space's code, for X with code 3 the value 0x333333, so a block
    // that landed in the wrong space shows up in the checks.
    Write({0x111111 * b.code, 0x222222, 0x333333});
    EXPECT_TRUE(NothingWaits());
  }
  // The checks wait until all four blocks are in, so a later block that spilled into the space of
  // an earlier one would be seen as well.
  const Processor& p = *card_.CardProcessor();
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.code);
    EXPECT_EQ(p.ReadMemory(b.space, b.address), 0x111111 * b.code);
    EXPECT_EQ(p.ReadMemory(b.space, b.address + 1), 0x222222u);
    EXPECT_EQ(p.ReadMemory(b.space, (b.address + 2) & 0xFFFFFF), 0x333333u) << "addresses wrap at 24 bits";
    EXPECT_EQ(p.Memory(b.space).size(), 3u);
  }
  // The whole P block makes a kernel available, but loading does not start it. That takes a kernel
  // request.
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
  // Whole maps are compared, so a stray word fails too. The count of 3 leaves a place at 0x22
  // still open when the next block's host command ends the transfer.
  EXPECT_EQ(p.Memory(MemorySpace::X), (std::map<uint32_t, uint32_t>{{0x20, 0xAAAAAA}, {0x21, 0xBBBBBB}}));
  EXPECT_TRUE(p.Memory(MemorySpace::P).empty());
  EXPECT_TRUE(p.Memory(MemorySpace::Y).empty());
  EXPECT_TRUE(p.Memory(MemorySpace::E).empty());

  // The next block starts clean.
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080, 0x000200});
  EXPECT_EQ(p.ReadMemory(MemorySpace::P, 0x101), 0x000200u);
  EXPECT_TRUE(p.KernelLoaded());
}

// A block cut off by a new host command must neither count as a kernel nor swallow the words of
// the block that follows it.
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
  // The X block did arrive whole, so this also shows that a complete block in another space does
  // not make a kernel.
  EXPECT_FALSE(p.KernelLoaded());
  EXPECT_EQ(p.ReadMemory(MemorySpace::X, 0x10), 7u) << "the count word of the next block is not taken as data";
  // Words are stored as they arrive, not when the block is complete, so the two that came stay in
  // P memory.
  EXPECT_EQ(p.Memory(MemorySpace::P).size(), 2u);

  Start(HC_READ_REGISTER);  // the boot program serves the FPGA registers
  Write({0});
  EXPECT_EQ(Read(1), Words32{42});
  // A counter read needs a kernel, unlike the register read above. With half a program block there
  // is none to start, so the loader stays and the request gets no word.
  Start(HC_READ_COUNTER);
  Write({0});
  EXPECT_TRUE(NothingWaits()) << "without a kernel a kernel request goes unanswered";
  EXPECT_EQ(State(), ProcessorState::Loader);
}

TEST_F(ProcessorTest, FirstKernelRequestAfterTheLoadStartsTheKernelAndIsServed) {
  Boot();
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080});
  // The text in X memory begins with its own word count: 2, then three characters a word, the
  // second filled up with a zero byte.
  LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, {2, 0x414243, 0x444500});
  EXPECT_EQ(State(), ProcessorState::Loader);
  // The request that starts the kernel must not be used up by the start: the same request has to
  // bring the count and both text words.
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  EXPECT_EQ(State(), ProcessorState::Running);
  EXPECT_EQ(Read(3), (Words32{2, 0x414243, 0x444500}));
  EXPECT_TRUE(NothingWaits());
}

TEST_F(ProcessorTest, IdentTextComesFromLoadedMemory) {
  // The text has 25 characters, which at three a word makes 9 words, the last one partly filled.
  BootAndStartKernel("RQ4KRNL V3.21 (simuliert)");
  const Words32 text = IdentWords("RQ4KRNL V3.21 (simuliert)");
  Words32 expected{static_cast<uint32_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  // The exchange takes the count alone and the text words stay waiting. The plain Read that
  // follows sends no new host command, which would drop them.
  EXPECT_EQ(Combined(HC_SYSTEM, SYS_IDENT_TEXT, {}, 1), Words32{static_cast<uint32_t>(text.size())});
  EXPECT_EQ(Read(static_cast<uint32_t>(text.size())), text);

  // A count beyond what one packet takes back is cut.
  Boot();
  Words32 longText(40, 0x414141);
  longText.insert(longText.begin(), 40);
  LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, longText);
  // A single zero word in P is enough: what counts is that a program block came whole, not what it
  // contains.
  LoadBlock(MEM_SPACE_P, 0, {0});
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  // The count is cut together with the text. Memory says 40, but the reply announces
  // IDENT_TEXT_MAX_WORDS and exactly that many words follow, so a host that trusts the count stays
  // in step.
  const Words32 reply = Read(1 + IDENT_TEXT_MAX_WORDS);
  EXPECT_EQ(reply[0], IDENT_TEXT_MAX_WORDS);
  EXPECT_EQ(reply.back(), 0x414141u);
  EXPECT_TRUE(NothingWaits());
}

// Every request of the library's table, word for word, on both paths: step by
// step, and as one combined exchange for the request and its fixed reply.

namespace rt = testsupport::request_table;

// StepByStep sends each part of a request as its own driver call; Combined packs start, command,
// words and reply read into one exchange.
enum class Form { StepByStep, Combined };

const char* FormName(Form form) { return form == Form::Combined ? "Combined" : "StepByStep"; }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Form.
// It makes failure messages show the form's name.
void PrintTo(Form form, std::ostream* os) { *os << FormName(form); }

// Runs each table row in both forms. Send plays one request and, through Take, the extra steps
// around it; everything read goes into one list in the order it was read, which the test then
// compares with the row's expected replies.
class RequestTable : public ProcessorTest, public ::testing::WithParamInterface<std::tuple<Form, rt::Row>> {
 protected:
  // Sends one request as the row writes it; appends the words read, in order.
  void Send(const rt::Request& r, Words32& replies) {
    // A failed ASSERT inside Take returns from Take alone. The wrapper makes Send stop too, so
    // later steps do not run on a broken exchange.
    for (const rt::Step& s : r.before) ASSERT_NO_FATAL_FAILURE(Take(s, replies));
    const bool announced = r.reading == rt::Reading::Announced;
    const uint32_t fixed = rt::FixedReplyWords(r, card_);
    Words32 got;
    if (std::get<Form>(GetParam()) == Form::Combined) {
      // An announced reply has a length that is unknown until its count arrives, so the exchange
      // asks for that one word and the rest is fetched below.
      got = Combined(r.vector, r.command, r.words, announced ? 1 : fixed);
      if (r.vector == rt::HC_BOOT) clock_.AdvanceMilliseconds(100);  // TriggerBootIRQ's wait
    } else {
      Start(r.vector);
      if (r.vector == rt::HC_BOOT) clock_.AdvanceMilliseconds(100);
      if (r.command) {
        // S sends it with Long_To_DSP; W and L as a word packet of their own.
        if (r.path == rt::Path::S) {
          WriteOne(*r.command);
        } else {
          Write({*r.command});
        }
      }
      if (announced) got = Read(1);  // the count comes before any parameter word
      if (!r.words.empty()) Write(r.words);
      // This assigns and does not append, so the count read above survives only when an announced
      // request has a fixed length of 0.
      if (fixed > 0) got = Read(fixed);
    }
    replies.insert(replies.end(), got.begin(), got.end());
    if (announced) {
      // The count is checked before it is used, first that it came at all and then that it is
      // within bounds, because it sets the length of the next read.
      ASSERT_EQ(got.size(), 1u);
      const uint32_t count = got[0];
      ASSERT_LE(count, 64u) << "more than a reply buffer takes";
      // Both ways of fetching the rest avoid a new host command, since a start would throw the
      // waiting words away.
      const Words32 text = std::get<Form>(GetParam()) == Form::Combined ? ReadExchanged(count) : Read(count);
      replies.insert(replies.end(), text.begin(), text.end());
    }
    for (const rt::Step& s : r.then) ASSERT_NO_FATAL_FAILURE(Take(s, replies));
  }

  // The second exchange of an announced count: only the read of `count` words.
  Words32 ReadExchanged(uint32_t count) {
    // The read count travels as two bytes, high byte first, and each word comes back as four
    // bytes: 9 words are asked for as 0, 9 and return 36 bytes. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    const Reply reply = Exchange(
        handle_, {FX2_CMD_READ_WORDS, HOST_REG_DATA, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)},
        4 * count);
    EXPECT_EQ(reply.error, 0u);
    Words32 words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(reply.Word(i));
    return words;
  }

  // Plays one step outside the request's own exchange. Steps that read append to the same list as
  // Send, so the replies keep the order of the table row.
  void Take(const rt::Step& s, Words32& replies) {
    switch (s.kind) {
      case rt::StepKind::LongTo:
        WriteOne(s.words[0]);
        break;
      case rt::StepKind::ArrayTo:
        Write(s.words);
        break;
      case rt::StepKind::ToLong:
        replies.push_back(Read(1)[0]);
        break;
      case rt::StepKind::ToArray: {
        const Words32 words = Read(s.count);
        replies.insert(replies.end(), words.begin(), words.end());
        break;
      }
      case rt::StepKind::Pause:
        clock_.AdvanceMilliseconds(s.count);
        break;
      case rt::StepKind::DaPacket: {
        // Both words go out as one packet on the D/A pipe, words[0] first, and not through the
        // host port. The packet waits on the card until a D/A write request takes it.
        std::vector<uint8_t> packet = LeBytes(s.words[0]);
        const std::vector<uint8_t> code = LeBytes(s.words[1]);
        packet.insert(packet.end(), code.begin(), code.end());
        ASSERT_EQ(BulkWrite(handle_, PIPE_DA, packet).error, 0u);
        break;
      }
      case rt::StepKind::Unlock:
        break;  // the driver's device lock is the library's business
    }
  }
};

TEST_P(RequestTable, EveryRequestReadsItsWordsAndGivesItsReplies) {
  const rt::Row& row = std::get<rt::Row>(GetParam());
  // GoogleTest builds a fresh fixture for each row and form, so each one starts from a newly
  // booted card and nothing carries over from another row.
  ASSERT_NO_FATAL_FAILURE(BootAndStartKernel(rt::KERNEL_IDENT));
  if (row.prepare) {
    ASSERT_NO_FATAL_FAILURE(row.prepare(card_));
  }
  int index = 0;
  for (const rt::Request* request : row.Sequence()) {
    SCOPED_TRACE("request " + std::to_string(index++));
    // Taken before the request is sent, so that a row can work out replies that depend on the time
    // at which the request began.
    const int64_t start = platform::MonotonicNanoseconds();
    Words32 replies;
    ASSERT_NO_FATAL_FAILURE(Send(*request, replies));
    // The expected replies are worked out after the request has run and may therefore use the
    // card's state as the request left it. A request without a reply function must give no words
    // at all.
    const rt::Replies expected = request->replies ? request->replies({card_, start}) : rt::Replies{};
    // The loop below indexes both lists, so a difference in length has to end the test here.
    ASSERT_EQ(replies.size(), expected.size());
    for (size_t i = 0; i < replies.size(); ++i) {
      SCOPED_TRACE("reply word " + std::to_string(i));
      EXPECT_NE(replies[i], WORD_NOT_PRODUCED) << "the processor produced no word";
      // An empty entry means the value is not predicted. The word must still have been produced,
      // which the line above checks.
      if (expected[i]) {
        EXPECT_EQ(replies[i], *expected[i]);
      }
    }
    // Checked after each request, because the next start would drop a surplus word and hide it.
    EXPECT_TRUE(NothingWaits()) << "no word beyond the reply";
  }
  if (row.effect) row.effect(card_);
  EXPECT_EQ(State(), row.stateAfter);
}

// Each row runs once per form, under names such as Combined_ followed by the row's name.
// GoogleTest wants these names unique and made of letters, digits and underscores, so row names
// must keep to that.
INSTANTIATE_TEST_SUITE_P(BothPaths, RequestTable,
                         ::testing::Combine(::testing::Values(Form::StepByStep, Form::Combined),
                                            ::testing::ValuesIn(rt::Rows())),
                         [](const ::testing::TestParamInfo<std::tuple<Form, rt::Row>>& p) {
                           return std::string(FormName(std::get<Form>(p.param))) + "_" + std::get<rt::Row>(p.param).name;
                         });

TEST_F(ProcessorTest, SingleConversionComesFromTheFrontEndWhenTheLastWordArrives) {
  BootAndStartKernel();
  clock_.AdvanceMilliseconds(1234);
  for (const Words32& words : {Words32{0, 0, 0}, Words32{1, 4 | 2, 3}, Words32{5, 1, 0}}) {
    // A function and not a stored value, because the converted value belongs to the moment the
    // last word arrived. It must be called after the request's words have been sent, otherwise
    // LastWordNs still belongs to the request before.
    auto expected = [&] {
      return Words32{*card_.FrontEnd().Convert(words[0], words[1], words[2], card_.CardProcessor()->LastWordNs())};
    };
    const Words32 combined = Combined(HC_AD_SINGLE, std::nullopt, words, 1);
    EXPECT_EQ(combined, expected());
    Start(HC_AD_SINGLE);
    Write(words);
    const Words32 expectedStepwise = expected();
    EXPECT_EQ(Read(1), expectedStepwise);
    EXPECT_TRUE(NothingWaits());
  }
}

TEST_F(ProcessorTest, AConversionTakesItsSamplesTimeAndAnInputTheCardLacksGivesNoAnswer) {
  BootAndStartKernel();
  // Booting and loading have already charged time, so the test measures the difference. It expects
  // 32,000 ns of sampling plus one round trip.
  const int64_t charged = card_.Latency().ChargedNs();
  EXPECT_EQ(Combined(HC_AD_SINGLE, std::nullopt, {2, 0, 4}, 1).size(), 1u);
  // 16 samples of 2 us, and the exchange's round trip.
  EXPECT_EQ(card_.Latency().ChargedNs() - charged, 16 * 2000 + card_.RoundTripNs());
  // The inputs run from 0 to 15, so 16 is the first one the card lacks.
  EXPECT_EQ(Combined(HC_AD_SINGLE, std::nullopt, {16, 0, 0}, 1), Words32{WORD_NOT_PRODUCED}) << "16 inputs";
}

TEST_F(ProcessorTest, DaWriteTakesThePacketOfPipe2) {
  BootAndStartKernel();
  // The packet has to be on the card before the request that uses it. The negative code is cast to
  // its two's complement word, 0xFFF80000; it equals minus 2 to the 19th and gives -10 V.
  ASSERT_EQ(BulkWrite(handle_, PIPE_DA, Words({3, static_cast<uint32_t>(-524288)})).error, 0u);
  EXPECT_EQ(Combined(HC_WRITE_DA, std::nullopt, {}, 0), Words32{});
  EXPECT_EQ(card_.CardProcessor()->Settings().daCodes[3], -524288);
  EXPECT_DOUBLE_EQ(card_.World().DaOutputVolts(3, platform::MonotonicNanoseconds()), -10.0)
      << "the output drives the world";
  // The request uses the packet up, so a second D/A write would need a packet of its own.
  EXPECT_FALSE(card_.PendingDaPacket().has_value());
  EXPECT_TRUE(NothingWaits());
}

// A new host command drops a request whose words had not all come.
TEST_F(ProcessorTest, NewHostCommandDropsAHalfReceivedRequest) {
  BootAndStartKernel();
  Start(HC_WRITE_REGISTER);
  // The register number comes without its value. If the 4 were kept, the 5 sent next would be
  // stored as the value of register 4.
  Write({4});
  Start(HC_WRITE_REGISTER);
  Write({5, 7});
  EXPECT_EQ(Read(1), Words32{0});
  EXPECT_EQ(card_.FpgaUnit().Read(4), 0u);
  EXPECT_EQ(card_.FpgaUnit().Read(5), 7u);

  // A copy of the map, so it keeps the old content to compare with even if the settings change.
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
  // Loading blocks belongs to the boot program, so once the kernel runs not even the answer to the
  // count comes back.
  EXPECT_EQ(Combined(HC_LOAD_BLOCK, std::nullopt, {1}, 1), Words32{WORD_NOT_PRODUCED})
      << "the kernel does not load blocks";
  EXPECT_EQ(State(), ProcessorState::Running);
}

// Host flag.

TEST_F(ProcessorTest, StatusFlagShowsARunningKernelWhileTheHostFlagIsSet) {
  // Writes the control register by a direct driver request. A failed ASSERT in here leaves this
  // lambda alone, and the test goes on.
  const auto setControl = [&](uint32_t value) {
    ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_WRITE_HOST_REG, {HOST_REG_CONTROL, value}, 0).error, 0u);
  };
  const auto status = [&] { return IoWords(handle_, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_STATUS}, 4).Word(); };

  setControl(HOST_FLAG);
  EXPECT_EQ(status(), 0u) << "stopped";
  Boot();
  EXPECT_EQ(status(), 0u) << "loader";
  // The flag is cleared before the kernel starts, so that the next check sees a running kernel
  // without it.
  setControl(0);
  BootAndStartKernel();
  EXPECT_EQ(status(), 0u) << "running, host flag clear";
  // The extra bit 0x01 must not appear in the status: it shows the host flag and nothing else of
  // the control register.
  setControl(HOST_FLAG | 0x01);
  EXPECT_EQ(status(), HOST_FLAG);
  setControl(0x01);  // StopDSP
  EXPECT_EQ(status(), 0u);
}

TEST_F(ProcessorTest, AKernelThatRaisesItsOwnFlagShowsItUntilTheHostClearsTheControlFlag) {
  const auto status = [&] { return IoWords(handle_, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_STATUS}, 4).Word(); };
  Boot();
  // The kernel's own behaviour is read from a flags word in its X memory, which is loaded like any
  // other data block.
  LoadBlock(MEM_SPACE_X, KERNEL_FLAGS_ADDRESS, {KERNEL_RAISES_HOST_FLAG});
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080, 0x000200, 0x0C0000});
  EXPECT_EQ(status(), 0u) << "the loader does not raise it";
  Start(HC_READ_FLASH);  // the boot program serves it; no kernel started yet
  Write({CARD_INFO_ADDRESS, 1});
  EXPECT_EQ(Read(1).size(), 1u);
  // This request starts the kernel; the flag may rise from here on. Reading its first word is
  // enough, as the test is about the status and not the text.
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  Read(1);
  ASSERT_EQ(State(), ProcessorState::Running);
  EXPECT_EQ(status(), HOST_FLAG) << "the running kernel raises it without the host's flag";

  // StopDSP writes the control register back with the flag clear: the kernel
  // lowers its flag and goes on serving requests.
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_WRITE_HOST_REG, {HOST_REG_CONTROL, 0x01}, 0).error, 0u);
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(ReadRegister(FPGA_REG_CARD_TYPE), preset_.config.fpga.cardType);
  EXPECT_EQ(State(), ProcessorState::Running);
}

TEST_F(ProcessorTest, PowerCycleStopsTheProcessorAndKeepsTheFlash) {
  BootAndStartKernel();
  // Command word, offset and value go in a single packet here. The write sends no reply, so there
  // is nothing to read before the next request.
  Start(HC_SYSTEM);
  Write({SYS_WRITE_FLASH_BYTE, 3728, 0x5A});
  Start(HC_WRITE_REGISTER);
  Write({2, 0x10001});
  Read(1);
  card_.Unplug(platform::ERROR_DEVICE_NOT_CONNECTED);
  card_.Replug();
  // Unplugging kills the handles opened before it, and replugging does not revive them, so the
  // host needs a new one.
  handle_ = Open(card_);
  EXPECT_EQ(State(), ProcessorState::Stopped);
  EXPECT_FALSE(card_.CardProcessor()->KernelLoaded());
  // Flash and registers are read from the card's units directly, because the stopped processor
  // would not answer a request.
  EXPECT_EQ(card_.FlashUnit().ReadByte(3728), 0x5A);
  EXPECT_EQ(card_.FpgaUnit().Read(2), simcard::CardFrontEnd::PowerOnMode(42, 3, 2)) << "the native modes again";
  EXPECT_EQ(card_.FpgaUnit().Read(0), 42u);
}

// FPGA registers.

TEST_F(ProcessorTest, CardTypeAndVersionAreReadOnlyTheModeRegisterReadWrite) {
  BootAndStartKernel();
  // Returns the reply word of a register write: 0 when it was accepted, another value when it was
  // refused.
  const auto write = [&](uint32_t reg, uint32_t value) {
    return Combined(HC_WRITE_REGISTER, std::nullopt, {reg, value}, 1)[0];
  };
  EXPECT_NE(write(0, 44), 0u);
  EXPECT_NE(write(11, 0), 0u);
  EXPECT_EQ(ReadRegister(0), 42u);
  EXPECT_EQ(ReadRegister(11), 0x210508u) << "version 0x080521 with bytes 0 and 2 exchanged";

  EXPECT_EQ(ReadRegister(2), 0x010020u) << "24-bit A/D and the D/A range of a type-42 card at power-on";
  // The value has 25 bits. The write is accepted and the top bit is lost, with no refusal.
  EXPECT_EQ(write(2, 0x1FFFFFF), 0u);
  EXPECT_EQ(ReadRegister(2), 0xFFFFFFu) << "registers are 24 bits wide";
  EXPECT_EQ(write(2, 0x010021), 0u);
  EXPECT_EQ(ReadRegister(2), 0x010021u);
  EXPECT_EQ(write(255, 9), 0u);
  EXPECT_EQ(ReadRegister(255), 9u);
  EXPECT_NE(write(256, 9), 0u) << "no such register";
  // Reading a register that does not exist still gives a word, 0, so the host is not left waiting.
  EXPECT_EQ(ReadRegister(256), 0u);
}

// Flash.

TEST_F(ProcessorTest, FlashReadGivesTheBlockAByteAWordAndErasedFlashAround) {
  // Booting is enough here, since the loader already serves flash reads.
  Boot();
  const Words32 block = ReadFlash(CARD_INFO_ADDRESS, static_cast<uint32_t>(CARD_INFO_SIZE));
  const CardInfoBlock expected = WriteCardInfo(preset_.config.info);
  ASSERT_EQ(block.size(), expected.size());
  for (size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(block[i], expected[i]) << "offset " << i;
  }
  // The block is 7174 bytes long, so offsets 7172 and 7173 are its last two and the read runs on
  // into erased flash. The next line does the same across the block's start.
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

  // The whole block is compared, so a write that hit any other byte would be noticed too.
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
  // The counters have to run on time, so that the value grows past 24 bits and the split into two
  // words has something to show.
  rt::CountTimeFromPreset(card_);
  const Words32 words = Combined(HC_READ_COUNTER, std::nullopt, {2}, 2);
  const uint32_t value = card_.FrontEnd().CounterUnitPart().Value(2, card_.CardProcessor()->LastWordNs(), 0);
  EXPECT_GT(value, 0xFFFFFFu);
  // The first word holds the upper 16 bits with bit 23 set, the second the lower 16. A value of
  // 0x01234567 would arrive as 0x800123 and 0x4567.
  EXPECT_EQ(words, (Words32{0x800000 | (value >> 16), value & 0xFFFF}));
  EXPECT_TRUE(NothingWaits());
  EXPECT_EQ(Combined(HC_READ_COUNTER, std::nullopt, {8}, 2), (Words32{WORD_NOT_PRODUCED, WORD_NOT_PRODUCED}))
      << "a card of eight counters";
}

TEST_F(VentrixProcessorTest, TwoGroupCardCarriesPortsCAndDInGroupOne) {
  BootAndStartKernel();
  // Makes every fourth bit an output, eight in all, which is the mask 0x1111 in each group of 16.
  // The other bits stay inputs.
  for (uint32_t bit = 0; bit < 32; bit += 4) {
    Start(HC_TTL_DIRECTION);
    Write({bit});
    WriteOne(1);
    ASSERT_EQ(Read(1), Words32{0});
  }
  Combined(HC_WRITE_TTL, std::nullopt, {0, 0xFFFF}, 0);
  Combined(HC_WRITE_TTL, std::nullopt, {1, 0x1111}, 0);
  card_.World().SetTtlInputs({0x22220000, 0});
  // The settings keep the full written value, including bits that are inputs and so do not drive a
  // line.
  EXPECT_EQ(card_.CardProcessor()->Settings().ttlOutputs, 0x1111FFFFu);
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {0}, 1), Words32{0x1111}) << "output bits 0, 4, 8, 12";
  // Group 1 is the upper half: outputs give 0x1111 and the outside inputs 0x2222, together 0x3333.
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {1}, 1), Words32{0x3333}) << "outputs and inputs";
  EXPECT_EQ(Combined(HC_TTL_DIRECTION, std::nullopt, {32, 1}, 1), Words32{1}) << "no bit 32";
}

TEST_F(ProcessorTest, OneGroupCardCarriesAllTtlBitsInGroupZero) {
  BootAndStartKernel();
  card_.World().SetTtlInputs({0, 0});
  // Bit 20 is the one output. On the two-group card it would be bit 4 of group 1; here it has to
  // show at its own place in group 0.
  Combined(HC_TTL_DIRECTION, std::nullopt, {20, 1}, 1);
  Combined(HC_WRITE_TTL, std::nullopt, {0, 0xFFFFFF}, 0);
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {0}, 1), Words32{1u << 20});
  // A group the card does not have still answers, with 0.
  EXPECT_EQ(Combined(HC_READ_TTL, std::nullopt, {1}, 1), Words32{0});
}

}  // namespace
}  // namespace simtest
