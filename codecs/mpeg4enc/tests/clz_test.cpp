/*
 * Checks CLZ against known counts, including 32 for zero and values on both sides of a power of
 * two.
 */
#include "codecs/mpeg4enc/clz.h"

#include <gtest/gtest.h>

TEST(Clz, CountsLeadingZeroBits) {
  struct Case {
    uint32_t value;
    int zeros;
  } cases[] = {{0, 32},          {1, 31},       {2, 30},          {3, 30},
               {0xFFFF, 16},     {0x8000, 16},  {0x10000, 15},    {0x7FFFFFFF, 1},
               {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(CLZ(c.value), c.zeros) << std::hex << c.value;
}
