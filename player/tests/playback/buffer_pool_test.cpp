// The audio buffer pool: its lists, blocks and reference counts.
#include "player/buffer_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Indexes of the pool's buffers on the free list, in list order (drains and refills it).
std::vector<int> FreeOrder(CBufferPool& pool) {
  std::vector<PoolBuffer*> taken;
  while (PoolBuffer* b = pool.GetFree()) taken.push_back(b);
  std::vector<int> order;
  for (PoolBuffer* b : taken) {
    order.push_back(int(b - pool.At(0)));
    pool.Put(b, 0);
  }
  return order;
}

TEST(BufferPoolTest, InitLaysOutAlignedBuffers) {
  for (int separate : {0, 1}) {
    SCOPED_TRACE(separate ? "separate blocks" : "one shared block");
    CBufferPool pool;
    ASSERT_EQ(pool.Init(5, 1000, separate), 0);
    EXPECT_EQ(pool.Count(), 5);
    EXPECT_EQ(FreeOrder(pool), (std::vector<int>{0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i) {
      PoolBuffer* b = pool.At(i);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 16, 0u);
      EXPECT_GE(b->data, static_cast<uint8_t*>(b->block));
      EXPECT_LT(b->data, static_cast<uint8_t*>(b->block) + 16);
      EXPECT_EQ(b->capacity, 1000u);
      EXPECT_EQ(b->refs, 0);
      b->data[b->capacity - 1] = 1;  // the whole capacity is ours (ASan checks)
      if (!separate && i > 0) {
        EXPECT_EQ(static_cast<uint8_t*>(b->block), static_cast<uint8_t*>(pool.At(i - 1)->block) + 1016);
      }
    }
    EXPECT_EQ(pool.IsFilledEmpty(), 1);
    EXPECT_EQ(pool.IsAllFilled(), 0);
  }
}

struct Case {
  const char* name;
  std::function<void(CBufferPool&)> steps;
};

TEST(BufferPoolTest, EdgeCases) {
  const Case cases[] = {
      {"init with count 0 gives 2 and keeps the pool",
       [](CBufferPool& p) {
         EXPECT_EQ(p.Init(0, 64, 1), 2);
         EXPECT_EQ(p.Count(), 3);
         EXPECT_EQ(FreeOrder(p), (std::vector<int>{0, 1, 2}));
       }},
      {"releasing a buffer that is not the head of the filled list gives 2",
       [](CBufferPool& p) {
         PoolBuffer* a = p.GetFree();
         PoolBuffer* b = p.GetFree();
         p.Put(a, 1);
         p.Put(b, 1);
         EXPECT_EQ(p.Release(b, 1), 2);
         EXPECT_EQ(p.Release(nullptr, 1), 2);
         EXPECT_EQ(p.PeekFilled(), a);
         EXPECT_EQ(a->refs, 1);
         EXPECT_EQ(b->refs, 0);
       }},
      {"two peeks and one recycling release give 5; the second recycles",
       [](CBufferPool& p) {
         PoolBuffer* a = p.GetFree();
         p.Put(a, 1);
         EXPECT_EQ(p.PeekFilled(), a);
         EXPECT_EQ(p.PeekFilled(), a);
         EXPECT_EQ(p.Release(a, 1), 5);
         EXPECT_EQ(p.PeekFilled(), a);  // still the head (count back to 2)
         EXPECT_EQ(p.Release(a, 0), 0);
         EXPECT_EQ(p.Release(a, 1), 0);
         EXPECT_EQ(p.IsFilledEmpty(), 1);
         EXPECT_EQ(FreeOrder(p), (std::vector<int>{1, 2, 0}));
       }},
      {"release on an empty filled list gives 2; the count never drops below 0",
       [](CBufferPool& p) {
         PoolBuffer* a = p.GetFree();
         EXPECT_EQ(p.Release(a, 0), 2);
         p.Put(a, 1);
         EXPECT_EQ(p.Release(a, 0), 0);
         EXPECT_EQ(a->refs, 0);
       }},
      {"reset puts every buffer back in array order with counts 0",
       [](CBufferPool& p) {
         PoolBuffer* a = p.GetFree();
         PoolBuffer* b = p.GetFree();
         PoolBuffer* c = p.GetFree();
         EXPECT_EQ(p.GetFree(), nullptr);
         p.Put(c, 1);
         p.Put(a, 1);
         p.Put(b, 1);
         EXPECT_EQ(p.IsAllFilled(), 1);
         p.PeekFilled();
         p.PeekFilled();
         EXPECT_EQ(p.Reset(), 0);
         EXPECT_EQ(c->refs, 0);
         EXPECT_EQ(p.IsFilledEmpty(), 1);
         EXPECT_EQ(FreeOrder(p), (std::vector<int>{0, 1, 2}));
       }},
      {"put of a null buffer gives 2; put back on the free list goes to its tail",
       [](CBufferPool& p) {
         EXPECT_EQ(p.Put(nullptr, 1), 2);
         PoolBuffer* a = p.GetFree();
         EXPECT_EQ(p.Put(a, 0), 0);
         EXPECT_EQ(FreeOrder(p), (std::vector<int>{1, 2, 0}));
       }},
      {"info records attach to a buffer",
       [](CBufferPool& p) {
         int record = 0;
         PoolBuffer* a = p.GetFree();
         EXPECT_EQ(PoolBufferSetInfo(a, &record), 0);
         EXPECT_EQ(a->info, &record);
       }},
  };
  for (const Case& c : cases) {
    for (int separate : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (separate ? " (separate)" : " (shared)"));
      CBufferPool pool;
      ASSERT_EQ(pool.Init(3, 64, separate), 0);
      c.steps(pool);
    }
  }
}

TEST(BufferPoolTest, ResetOfAPoolNeverSetUpGives5AndFreeEmptiesIt) {
  CBufferPool pool;
  EXPECT_EQ(pool.Reset(), 5);
  EXPECT_EQ(pool.GetFree(), nullptr);
  EXPECT_EQ(pool.PeekFilled(), nullptr);
  ASSERT_EQ(pool.Init(2, 32, 1), 0);
  ASSERT_EQ(pool.Init(4, 32, 0), 0);  // the earlier setup is freed first (ASan's leak check)
  EXPECT_EQ(pool.Count(), 4);
  pool.Free();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Reset(), 5);
}

TEST(BufferPoolTest, BufferInitRefusesASecondBlockAndTinyBlocksHaveNoData) {
  PoolBuffer b{};
  alignas(16) uint8_t block[40];
  EXPECT_EQ(PoolBufferInit(&b, block + 1, 39), 0);
  EXPECT_EQ(b.data, block + 16);
  EXPECT_EQ(b.capacity, 23u);
  EXPECT_EQ(PoolBufferInit(&b, block, 40), 5);
  PoolBuffer tiny{};
  EXPECT_EQ(PoolBufferInit(&tiny, block, 8), 0);
  EXPECT_EQ(tiny.data, nullptr);
  EXPECT_EQ(tiny.capacity, 0u);
}

TEST(BufferPoolTest, InitOfAnImpossibleSizeGives3AndKeepsNothing) {
  CBufferPool pool;
  EXPECT_EQ(pool.Init(2, 0xFFFFFFF8u, 1), 3);  // a block larger than 32 bits can count
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Reset(), 5);
}

}  // namespace
