/*
 * Builds two fixed tables at compile time and hands out read-only references to them. Each section
 * is first flooded with one default value, then short runs of entries are overwritten, so the fill
 * has to come before the runs. The second table starts as a copy of the first, which means a
 * change to the first carries over wherever no patch covers it.
 */
#include "cardlib/lookup_tables.h"

#include <initializer_list>

namespace cardlib {

namespace {

// A value at the entries first..last of a section (or of the whole table).
struct EntryRun {
  // Both ends are included: {63, 64, 1} sets two entries, {2, 2, 1} a single one.
  int32_t first;
  int32_t last;
  int32_t value;
};

// -64 becomes 0x1000000 - 64 = 0xFFFFC0, while 19 stays 19.
constexpr int32_t As24Bit(int32_t Value) { return Value < 0 ? 0x1000000 + Value : Value; }

// Runs are written in list order, so a later run wins where two overlap. With Base 512, {11, 11,
// -57} lands in entry 523 as 0xFFFFC7.
constexpr void Apply(TLookupTable& Table, int32_t Base, std::initializer_list<EntryRun> Runs) {
  for (const EntryRun& run : Runs) {
    for (int32_t i = run.first; i <= run.last; ++i) Table[static_cast<size_t>(Base + i)] = As24Bit(run.value);
  }
}

constexpr void Fill(TLookupTable& Table, int32_t Section, int32_t Value) {
  for (int32_t j = 0; j < LOOKUP_SECTION_SIZE; ++j) {
    Table[static_cast<size_t>(Section * LOOKUP_SECTION_SIZE + j)] = As24Bit(Value);
  }
}

constexpr TLookupTable BuildTableA() {
  TLookupTable table{};  // entries 768..1024 stay 0

  Fill(table, 0, 19);
  Apply(table, 0,
        {{0, 0, 1},     {2, 2, 1},     {11, 11, 1},   {15, 15, 1},   {24, 24, 1},   {32, 32, 1},
         {35, 35, 1},   {48, 48, 1},   {55, 55, 1},   {63, 64, 1},   {71, 75, 1},   {77, 80, 1},
         {82, 82, 1},   {84, 84, 1},   {86, 86, 1},   {88, 88, 1},   {90, 90, 1},   {144, 145, 1},
         {192, 192, 1}, {232, 236, 1}, {240, 242, 1}, {244, 244, 1}, {247, 248, 1}, {1, 1, 10},
         {40, 40, 10},  {61, 62, 10},  {66, 67, 10},  {81, 81, 10},  {83, 83, 10},  {85, 85, 10},
         {87, 87, 10},  {89, 89, 10},  {91, 91, 10},  {243, 243, 10}, {245, 246, 10}});

  Fill(table, 1, 27);
  Apply(table, LOOKUP_SECTION_SIZE,
        {{1, 2, 1},     {15, 15, 1},   {25, 26, 1},   {40, 40, 1},   {55, 56, 1},   {61, 64, 1},
         {66, 67, 1},   {71, 72, 1},   {74, 76, 1},   {79, 79, 1},   {81, 81, 1},   {83, 83, 1},
         {85, 85, 1},   {87, 87, 1},   {89, 89, 1},   {91, 91, 1},   {144, 145, 1}, {192, 192, 1},
         {232, 236, 1}, {240, 243, 1}, {245, 246, 1}});

  Fill(table, 2, 0);
  Apply(table, 2 * LOOKUP_SECTION_SIZE,
        {{0, 1, -64},    {2, 2, -63},    {11, 11, -57},  {66, 66, -57},  {15, 15, -1},   {76, 76, -1},
         {24, 24, -62},  {26, 26, -62},  {25, 25, -61},  {32, 32, -60},  {35, 35, -60},  {40, 40, -60},
         {48, 48, -59},  {56, 56, -59},  {55, 55, -8},   {64, 64, -8},   {61, 61, -35},  {73, 73, -35},
         {62, 62, -12},  {88, 89, -12},  {63, 63, -15},  {67, 67, -14},  {84, 85, -14},  {71, 72, -7},
         {74, 74, -7},   {79, 79, -7},   {75, 75, -9},   {77, 77, -6},   {78, 78, -5},   {144, 144, -5},
         {80, 81, -58},  {82, 83, -16},  {86, 87, -13},  {90, 91, -11},  {145, 145, -4}, {192, 192, -3},
         {232, 232, -32}, {233, 233, -28}, {234, 234, -24}, {235, 235, -20}, {236, 236, -89}, {240, 240, -48},
         {241, 241, -47}, {242, 242, -46}, {243, 244, -45}, {245, 245, -44}, {247, 247, -44}, {246, 246, -43},
         {248, 248, -43}});
  return table;
}

// Table B differs from table A in these entries (indexes of the whole table).
constexpr TLookupTable BuildTableB() {
  TLookupTable table = BuildTableA();
  // Base is 0, so the indexes already include the section offset: 322 is entry 66 of section 1.
  // Entries 66, 67, 75 and 79 go back to the fill value of their section (19, 27 and 0), so a new
  // fill value in BuildTableA has to be repeated here.
  Apply(table, 0,
        {{66, 67, 19},   {75, 75, 19},   {79, 79, 19},                                        // section 0
         {322, 323, 27}, {331, 331, 27}, {335, 335, 27}, {337, 337, 15}, {339, 339, 15},      // section 1
         {341, 341, 15}, {343, 343, 15}, {345, 345, 15}, {347, 347, 15},
         {578, 579, 0},  {587, 587, 0},  {591, 591, 0},  {592, 593, -6}, {594, 595, -5},      // section 2
         {596, 597, -4}, {598, 599, -3}, {600, 601, -2}, {602, 603, 0}});
  return table;
}

// Because this is evaluated at compile time, a run reaching past the table's end stops the build
// instead of writing out of bounds.
constexpr TLookupTable LOOKUP_TABLE_A = BuildTableA();
constexpr TLookupTable LOOKUP_TABLE_B = BuildTableB();

}  // namespace

const TLookupTable& LookupTableA() { return LOOKUP_TABLE_A; }

const TLookupTable& LookupTableB() { return LOOKUP_TABLE_B; }

}  // namespace cardlib
