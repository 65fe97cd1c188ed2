// The edge slots and half-edge masks of the in-loop filter.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/wmvdec/internal/loop_filter_tables.h"

namespace {

using wmvdec::kEdgeSlots;

// The slot number is a mask of four-sample segments, bit 0 being segment 0, and neighbouring set
// bits merge into one run. Slot 13 is binary 1101: segment 0 alone gives (0, 4), segments 2 and 3
// together give (2, 8). The comparison also fixes the number of runs and their rising order.
TEST(WmvLoopFilterTables, SlotsCallOneKernelPerRunOfSegments) {
  // (start segment, samples) per slot.
  const std::vector<std::pair<int, int>> expected[16] = {
      {},       {{0, 4}},          {{1, 4}},          {{0, 8}},  {{2, 4}},          {{0, 4}, {2, 4}},
      {{1, 8}}, {{0, 12}},         {{3, 4}},          {{0, 4}, {3, 4}},  {{1, 4}, {3, 4}},
      {{0, 8}, {3, 4}},            {{2, 8}},          {{0, 4}, {2, 8}},  {{1, 12}},         {{0, 16}},
  };
  for (int slot = 0; slot < 16; ++slot) {
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < kEdgeSlots[slot].count; ++i)
      got.emplace_back(kEdgeSlots[slot].runs[i].start, kEdgeSlots[slot].runs[i].length);
    EXPECT_EQ(got, expected[slot]) << "slot " << slot;
  }
}

// In these cases the low four bits of a starting mask are set throughout, and type and pattern
// decide the upper four: type 3 adds none for pattern 0 and all for pattern 15.
TEST(WmvLoopFilterTables, StartingMasksAndKeepGroups) {
  EXPECT_EQ(wmvdec::StartingEdgeMask(0, 1), 0x0F);
  EXPECT_EQ(wmvdec::StartingEdgeMask(1, 3), 0xCF);
  EXPECT_EQ(wmvdec::StartingEdgeMask(2, 3), 0x3F);
  EXPECT_EQ(wmvdec::StartingEdgeMask(3, 0), 0x0F);
  EXPECT_EQ(wmvdec::StartingEdgeMask(3, 5), 0xBF);
  EXPECT_EQ(wmvdec::StartingEdgeMask(3, 15), 0xFF);
  struct Case {
    int group, type, pattern;
    uint8_t mask;
  } cases[] = {
      {wmvdec::kKeepLeft, 0, 0, 0xFC},   {wmvdec::kKeepLeft, 0, 1, 0xFF},   {wmvdec::kKeepLeft, 1, 2, 0xFD},
      {wmvdec::kKeepLeft, 2, 1, 0xFC},   {wmvdec::kKeepLeft, 2, 2, 0xFF},   {wmvdec::kKeepRight, 2, 2, 0xFC},
      {wmvdec::kKeepRight, 2, 1, 0xFF},  {wmvdec::kKeepRight, 3, 0, 0xF3},  {wmvdec::kKeepTop, 1, 1, 0xF3},
      {wmvdec::kKeepTop, 1, 2, 0xFF},    {wmvdec::kKeepTop, 2, 2, 0xF7},    {wmvdec::kKeepBottom, 1, 2, 0xF3},
      {wmvdec::kKeepBottom, 1, 1, 0xFF}, {wmvdec::kKeepBottom, 3, 1, 0xAF}, {wmvdec::kKeepBottom, 3, 12, 0xDF},
      {wmvdec::kKeepTop, 3, 1, 0xFF},
  };
  // Each type owns 16 consecutive entries, so a pattern must stay below 16: type 3 with pattern 12
  // reads entry 60.
  for (const Case& c : cases)
    EXPECT_EQ(wmvdec::kEdgeKeep[c.group][16 * c.type + c.pattern], c.mask)
        << c.group << " " << c.type << " " << c.pattern;
}

}  // namespace
