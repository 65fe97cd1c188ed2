#include "codecs/wmvcommon/loop_filter_tables.h"

#include <array>

namespace wmv {
namespace {

// The runs of adjacent selected segments of a slot.
constexpr EdgeSlot MakeSlot(int slot) {
  EdgeSlot s{};
  for (int i = 0; i < 4;) {
    if (!(slot >> i & 1)) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 4 && (slot >> end & 1)) ++end;
    s.runs[s.count++] = EdgeRun{uint8_t(i), uint8_t(4 * (end - i))};
    i = end;
  }
  return s;
}

constexpr uint8_t kStart4x4[16] = {0x0F, 0xAF, 0x6F, 0xEF, 0x9F, 0xBF, 0xFF, 0xFF,
                                   0x5F, 0xFF, 0x7F, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF};

struct KeepEntry {
  int type, pattern;
  uint8_t mask;
};

constexpr std::array<std::array<uint8_t, 64>, 4> MakeKeep() {
  std::array<std::array<uint8_t, 64>, 4> t{};
  for (auto& group : t)
    for (uint8_t& v : group) v = 0xFF;
  constexpr KeepEntry left[] = {{0, 0, 0xFC}, {1, 0, 0xFC}, {1, 1, 0xFE}, {1, 2, 0xFD},
                                {2, 0, 0xFC}, {2, 1, 0xFC}};
  constexpr KeepEntry right[] = {{0, 0, 0xFC}, {1, 0, 0xFC}, {1, 1, 0xFE}, {1, 2, 0xFD},
                                 {2, 0, 0xFC}, {2, 2, 0xFC}};
  constexpr KeepEntry top[] = {{0, 0, 0xF3}, {1, 0, 0xF3}, {1, 1, 0xF3}, {2, 0, 0xF3},
                               {2, 1, 0xFB}, {2, 2, 0xF7}};
  constexpr KeepEntry bottom[] = {{0, 0, 0xF3}, {1, 0, 0xF3}, {1, 2, 0xF3},
                                  {2, 0, 0xF3}, {2, 1, 0xFB}, {2, 2, 0xF7}};
  for (const KeepEntry& e : left) t[kKeepLeft][16 * e.type + e.pattern] = e.mask;
  for (const KeepEntry& e : right) t[kKeepRight][16 * e.type + e.pattern] = e.mask;
  for (const KeepEntry& e : top) t[kKeepTop][16 * e.type + e.pattern] = e.mask;
  for (const KeepEntry& e : bottom) t[kKeepBottom][16 * e.type + e.pattern] = e.mask;
  // 4x4: each half edge is kept by the sub-block beside it (bit 3 top-left, 2 top-right,
  // 1 bottom-left, 0 bottom-right), as the 8x4 and 4x8 entries keep theirs.
  for (int p = 0; p < 16; ++p) {
    const int tl = p >> 3 & 1, tr = p >> 2 & 1, bl = p >> 1 & 1, br = p & 1;
    t[kKeepLeft][48 + p] = uint8_t(0xFC | tl | bl << 1);
    t[kKeepRight][48 + p] = uint8_t(0xFC | tr | br << 1);
    t[kKeepTop][48 + p] = uint8_t(0xF3 | tl << 2 | tr << 3);
    t[kKeepBottom][48 + p] = uint8_t(0xF3 | bl << 2 | br << 3);
  }
  return t;
}
}  // namespace

const std::array<EdgeSlot, 16> kEdgeSlots = [] {
  std::array<EdgeSlot, 16> slots{};
  for (int k = 0; k < 16; ++k) slots[k] = MakeSlot(k);
  return slots;
}();

const std::array<std::array<uint8_t, 64>, 4> kEdgeKeep = MakeKeep();

uint8_t StartingEdgeMask(int transformType, int subBlockPattern) {
  switch (transformType) {
    case 0:
      return 0x0F;
    case 1:
      return 0xCF;
    case 2:
      return 0x3F;
    default:
      return kStart4x4[subBlockPattern & 15];
  }
}

}  // namespace wmv
