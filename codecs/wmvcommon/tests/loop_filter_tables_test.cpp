// The edge slots and half-edge masks of the in-loop filter.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/wmvcommon/loop_filter_tables.h"

namespace {

using wmv::kEdgeSlots;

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

TEST(WmvLoopFilterTables, StartingMasksAndKeepGroups) {
  EXPECT_EQ(wmv::StartingEdgeMask(0, 1), 0x0F);
  EXPECT_EQ(wmv::StartingEdgeMask(1, 3), 0xCF);
  EXPECT_EQ(wmv::StartingEdgeMask(2, 3), 0x3F);
  EXPECT_EQ(wmv::StartingEdgeMask(3, 0), 0x0F);
  EXPECT_EQ(wmv::StartingEdgeMask(3, 5), 0xBF);
  EXPECT_EQ(wmv::StartingEdgeMask(3, 15), 0xFF);
  struct Case {
    int group, type, pattern;
    uint8_t mask;
  } cases[] = {
      {wmv::kKeepLeft, 0, 0, 0xFC},   {wmv::kKeepLeft, 0, 1, 0xFF},   {wmv::kKeepLeft, 1, 2, 0xFD},
      {wmv::kKeepLeft, 2, 1, 0xFC},   {wmv::kKeepLeft, 2, 2, 0xFF},   {wmv::kKeepRight, 2, 2, 0xFC},
      {wmv::kKeepRight, 2, 1, 0xFF},  {wmv::kKeepTop, 1, 1, 0xF3},
      {wmv::kKeepTop, 1, 2, 0xFF},    {wmv::kKeepTop, 2, 2, 0xF7},    {wmv::kKeepBottom, 1, 2, 0xF3},
      {wmv::kKeepBottom, 1, 1, 0xFF},
      // 4x4 (bit 3 top-left ... bit 0 bottom-right): the sub-blocks beside each half edge.
      {wmv::kKeepBottom, 3, 1, 0xFB},  {wmv::kKeepBottom, 3, 12, 0xF3}, {wmv::kKeepBottom, 3, 3, 0xFF},
      {wmv::kKeepTop, 3, 1, 0xF3},     {wmv::kKeepTop, 3, 8, 0xF7},     {wmv::kKeepLeft, 3, 2, 0xFE},
      {wmv::kKeepLeft, 3, 10, 0xFF},   {wmv::kKeepRight, 3, 0, 0xFC},   {wmv::kKeepRight, 3, 4, 0xFD},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wmv::kEdgeKeep[c.group][16 * c.type + c.pattern], c.mask)
        << c.group << " " << c.type << " " << c.pattern;
}

}  // namespace
