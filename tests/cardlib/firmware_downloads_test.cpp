// The memory map and the lookup table that configure a processor kernel: the
// words chosen by model, byte-level against the scripted fake driver, and the
// built-in tables.

#include "cardlib/firmware_downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardlib/card_info.h"
#include "cardlib/library_state.h"
#include "cardlib/lookup_tables.h"
#include "cardlib/memory_map.h"
#include "tests/cardlib/loader_card_fixture.h"
#include "tests/cardlib/request_trace.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

constexpr int32_t CARD = 3;

// The six words stand in the order in which they are sent, as the packet in the download test
// below shows.
constexpr TMemoryMap PCI_HS_WORDS = {0x060000, 0x800000, 0x010000, 0x870000, 0x010000, 0x860000};
constexpr TMemoryMap SMALL_ZE_WORDS = {0x000000, 0x800000, 0x000000, 0x800000, 0x000000, 0x800000};
constexpr TMemoryMap VENTRIX_PCI_WORDS = {0x7F8000, 0x008000, 0x060000, 0x800000, 0x010000, 0x860000};
// The words for a model name that matches none of the rules, including an empty one.
constexpr TMemoryMap OTHER_WORDS = {0x010000, 0x800000, 0x002000, 0x86E000, 0x00E000, 0x860000};

// Some names match as a part of the model name, others only as a whole. That is why
// "VENTRIX/PCI/2" still gets its special words, while "ZE/Peri/4/B" falls back to the default.
// Case counts, and a trailing blank is accepted for "nimbo/USB" but not for "ZE/Inkr/4".
TEST(MemoryMapTest, TheModelNameChoosesTheWordsByContainingOrEqualling) {
  struct Case {
    std::string model;
    TMemoryMap words;
  };
  const Case cases[] = {
      {"nimboPCI/HS/16/20", PCI_HS_WORDS},
      {"nimboPCI/HS", PCI_HS_WORDS},
      {"Sonder-nimboPCI/16/20 neu", PCI_HS_WORDS},  // found anywhere in the name
      {"KV_TR-8/16B/HS", PCI_HS_WORDS},
      {"ZE/Count16/HS", PCI_HS_WORDS},
      {"ZE/Peri/4", SMALL_ZE_WORDS},
      {"ZE/Inkr/4/S", SMALL_ZE_WORDS},
      {"ZE/Peri/4/B", OTHER_WORDS},  // only the whole name counts
      {"ZE/Inkr/4 ", OTHER_WORDS},
      {"VENTRIX/PCI", VENTRIX_PCI_WORDS},
      {"VENTRIX/PCI/2", VENTRIX_PCI_WORDS},
      {"VENTRIX/USB", OTHER_WORDS},
      {"nimbo/USB", PCI_HS_WORDS},
      {"nimbo/USB ", PCI_HS_WORDS},
      {"NIMBO/USB", OTHER_WORDS},
      {"", OTHER_WORDS},
      {"Uninstalled Device", OTHER_WORDS},
  };
  for (const Case& c : cases) {
    // The quotes make an empty name or a trailing blank visible in the failure message.
    SCOPED_TRACE("\"" + c.model + "\"");
    EXPECT_EQ(MemoryMapWords(c.model), c.words);
  }
}

// Negative entries are stored as 24-bit two's complement in a wider integer, so -64 appears as
// 0x1000000 - 0x40 = 0xFFFFC0 and does not compare equal to -64. Index 1024 lies one past the 1024
// words that are downloaded.
TEST(LookupTableTest, EntriesOfBothTables) {
  struct Case {
    int32_t index;
    int32_t a, b;
  };
  const Case cases[] = {
      {0, 1, 1},          {1, 10, 10},        {3, 19, 19},        {63, 1, 1},          {66, 10, 19},
      {75, 1, 19},        {79, 1, 19},        {246, 10, 10},      {255, 19, 19},       {256, 27, 27},
      {257, 1, 1},        {322, 1, 27},       {337, 1, 15},       {347, 1, 15},        {349, 27, 27},
      {512, 0xFFFFC0, 0xFFFFC0},  // -64
      {514, 0xFFFFC1, 0xFFFFC1},  // -63
      {578, 0xFFFFC7, 0},         // -57 in A
      {592, 0xFFFFC6, 0xFFFFFA},  // -58 in A, -6 in B
      {600, 0xFFFFF4, 0xFFFFFE},  // -12, -2
      {602, 0xFFFFF5, 0},         // -11
      {604, 0, 0},
      {748, 0xFFFFA7, 0xFFFFA7},  // -89
      {767, 0, 0},        {768, 0, 0},        {1024, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(LookupTableA()[static_cast<size_t>(c.index)], c.a);
    EXPECT_EQ(LookupTableB()[static_cast<size_t>(c.index)], c.b);
  }
}

class FirmwareDownloadsTest : public cardtest::LoaderCardTest {
 protected:
  void SetUp() override { OpenLoaderCard(CARD); }

  // Writes straight into the cached card record, from which the downloads take the model and the
  // table choice. It has to run after SetUp has opened the card.
  void CacheModel(const std::string& model, bool tableBBit = false) {
    TCardInfo& record = Library().CardInfoCache[CARD];
    record.ModelName = model;
    // Bit 7 of byte 1 is bit 8 + 7 = 15. The whole byte is overwritten, so its other bits become
    // 0.
    record.HWExtensions[1] = tableBBit ? 0x80 : 0x00;  // bit 15 of the mask
  }

  // The words of the packets that follow `line` in the requests.
  std::vector<uint32_t> WordsAfter(const std::string& line) const {
    const Lines requests = Requests();
    std::vector<uint32_t> words;
    auto it = std::find(requests.begin(), requests.end(), line);
    if (it == requests.end()) return words;
    // Joins the packets up to the first line of another kind, such as the request for the status.
    // If the line searched for is missing, the result is empty.
    for (++it; it != requests.end() && it->rfind("words", 0) == 0; ++it) {
      // The first word starts after the six characters of "words ", and each further one 7 later:
      // six hex digits and a blank, so at 6, 13, 20 and so on.
      for (size_t at = 6; at < it->size(); at += 7) words.push_back(std::stoul(it->substr(at, 6), nullptr, 16));
    }
    return words;
  }
};

// The system-value query that comes first in every lookup-table download.
const Lines QUERY = {"lock", "vector 73", "words 00000E", "ask 1", "in 4", "ask 1", "in 4", "unlock"};

TEST_F(FirmwareDownloadsTest, TheMemoryMapGoesUnderTheLockAndItsStatusIsTheResult) {
  CacheModel("nimbo/USB");
  // The one status word the processor sends back; SendMemoryMap passes it on as its result.
  queuedReads = {0x000005};
  EXPECT_EQ(SendMemoryMap(CARD), 5);
  EXPECT_EQ(Requests(), (Lines{"lock", "start 73", "word 000001", "words 060000 800000 010000 870000 010000 860000",
                               "ask 1", "in 4", "unlock"}));
}

TEST_F(FirmwareDownloadsTest, AMemoryMapThatCannotGoOrIsNotAnsweredGivesMinusOne) {
  struct Case {
    const char* name;
    int32_t card;
    bool lockHeld;
    bool statusComes;
    Lines requests;
  };
  // Without a status word the request is aborted, and the lock is still released. The model is not
  // set here, so the name left from opening the card leads to the default words. A card without a
  // record causes no request at all.
  const Case cases[] = {
      {"no status word", CARD, false, false,
       {"lock", "start 73", "word 000001", "words 010000 800000 002000 86E000 00E000 860000", "ask 1", "in 4",
        "abort 1", "unlock"}},
      {"the lock held elsewhere", CARD, true, true, {"lock"}},
      {"a card with no record", 16, false, true, {}},
      {"no card", -1, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    // Both switches are set on every pass, because the fixture keeps them from one case to the
    // next.
    lockHeldElsewhere = c.lockHeld;
    answerReads = c.statusComes;
    EXPECT_EQ(SendMemoryMap(c.card), -1);
    EXPECT_EQ(Requests(), c.requests);
  }
}

// The query goes out for every model, and the name decides only whether the table follows.
// Trailing blanks are accepted, but a suffix such as "/2" is not.
TEST_F(FirmwareDownloadsTest, OnlyTheNimboUSBModelGetsALookupTable) {
  struct Case {
    std::string model;
    bool sent;
  };
  const Case cases[] = {
      {"nimbo/USB", true},   {"nimbo/USB  ", true}, {"nimbo/USB/2", false},
      {"VENTRIX/USB", false}, {"", false},          {"Uninstalled Device", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.model + "\"");
    backend_.ClearRequests();
    CacheModel(c.model);
    const int32_t result = SendLookupTable(CARD);
    const Lines requests = Requests();
    ASSERT_GE(requests.size(), QUERY.size());
    EXPECT_EQ(Lines(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(QUERY.size())), QUERY);
    if (c.sent) {
      EXPECT_EQ(result, 0);
      // After the 8 lines of the query come lock, start and command word, then 69 packets (68 * 15
      // = 1020 words and one packet of 4), then the status request, its read and the unlock: 83
      // lines in all.
      EXPECT_EQ(requests.size(), QUERY.size() + 3 + 69 + 3);  // 1024 words in packets of 15
      EXPECT_EQ(requests.back(), "unlock");
      EXPECT_EQ(requests[requests.size() - 2], "in 4");  // the status is read before the lock goes
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(requests.size(), QUERY.size());
    }
  }
}

TEST_F(FirmwareDownloadsTest, HardwareExtensionBit15ChoosesTableB) {
  for (const bool bit : {false, true}) {
    SCOPED_TRACE(bit ? "table B" : "table A");
    backend_.ClearRequests();
    CacheModel("nimbo/USB", bit);
    SendLookupTable(CARD);
    const TLookupTable& table = bit ? LookupTableB() : LookupTableA();
    const std::vector<uint32_t> expected(table.begin(), table.begin() + LOOKUP_TABLE_WORDS_SENT);
    // Comparing the joined words checks their order across packet borders as well. The search
    // starts at command word 00000D, which leaves out the query before it.
    EXPECT_EQ(WordsAfter("word 00000D"), expected);
  }
}

TEST_F(FirmwareDownloadsTest, ALookupTableThatCannotGoOrIsNotAnsweredGivesMinusOne) {
  CacheModel("nimbo/USB");
  // With no answers coming, the download fails but must still give the lock back.
  answerReads = false;
  EXPECT_EQ(SendLookupTable(CARD), -1);
  EXPECT_EQ(Requests().back(), "unlock");

  backend_.ClearRequests();
  answerReads = true;
  lockHeldElsewhere = true;
  EXPECT_EQ(SendLookupTable(CARD), -1);
  EXPECT_EQ(Requests(), (Lines{"lock", "lock"}));  // the query and the table both refused

  backend_.ClearRequests();
  // The lock is still marked as held elsewhere, yet not even an attempt to take it appears: the
  // missing record ends the call first.
  EXPECT_EQ(SendLookupTable(16), -1);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
