#include "platform/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing.h"

namespace {

void* V(intptr_t n) {
  return reinterpret_cast<void*>(n);
}

std::vector<intptr_t> Values(CList& list) {
  std::vector<intptr_t> out;
  for (POSITION p = list.GetHeadPosition(); p;)
    out.push_back(reinterpret_cast<intptr_t>(list.GetNext(p)));
  std::vector<intptr_t> backwards;
  for (POSITION p = list.GetTailNode(); p;)
    backwards.insert(backwards.begin(), reinterpret_cast<intptr_t>(list.GetPrev(p)));
  EXPECT_EQ(out, backwards);  // both directions agree
  EXPECT_EQ(static_cast<int>(out.size()), list.GetCount());
  return out;
}

TEST(List, InsertionsKeepBothDirectionsLinked) {
  CList list;
  POSITION two = list.AddTail(V(2));
  list.AddHead(V(1));
  POSITION four = list.AddTail(V(4));
  list.InsertAfter(two, V(3));
  list.InsertBefore(nullptr, V(0));
  list.InsertAfter(nullptr, V(5));
  list.InsertBefore(four, V(35));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{0, 1, 2, 3, 35, 4, 5}));
  list.GetAt(four) = V(40);
  EXPECT_EQ(list.GetAtValue(four), V(40));
  EXPECT_EQ(list.GetHeadData(), V(0));
  EXPECT_EQ(list.GetTailData(), V(5));
}

TEST(List, RemovalsAndTheEmptyList) {
  CList list;
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.RemoveTail(), nullptr);
  list.RemoveAt(nullptr);
  POSITION only = list.AddTail(V(7));
  list.RemoveAt(only);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailNode(), nullptr);
  for (int i = 1; i <= 5; ++i) list.AddTail(V(i));
  EXPECT_EQ(list.RemoveHead(), V(1));
  EXPECT_EQ(list.RemoveTail(), V(5));
  list.RemoveAt(list.FindIndex(1));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{2, 4}));
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST(List, FindAndFindIndex) {
  CList list;
  for (intptr_t v : {5, 6, 5, 7}) list.AddTail(V(v));
  EXPECT_EQ(list.FindIndex(-1), nullptr);
  EXPECT_EQ(list.FindIndex(4), nullptr);
  EXPECT_EQ(list.FindIndex(3)->value, V(7));
  POSITION first = list.Find(V(5));
  EXPECT_EQ(first, list.FindIndex(0));
  POSITION second = list.Find(V(5), first);  // never the start itself
  EXPECT_EQ(second, list.FindIndex(2));
  EXPECT_EQ(list.Find(V(5), second), nullptr);
  EXPECT_EQ(list.Find(V(9)), nullptr);
  POSITION p = list.GetHeadPosition();
  EXPECT_EQ(list.GetNextValue(p), V(5));
  EXPECT_EQ(p, list.FindIndex(1));
}

TEST(List, OutOfMemoryLeavesTheListUnchanged) {
  CList list;
  list.AddTail(V(1));
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(list.AddTail(V(2)), nullptr);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1}));
}

TEST(PoolList, GrowsByBlocksAndReusesFreedSlotsLast) {
  CPoolList list(4);
  std::vector<POSITION> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(list.AddTail(V(i)));
  for (int i = 1; i < 4; ++i)  // one block: the nodes sit side by side
    EXPECT_EQ(reinterpret_cast<char*>(nodes[i]) - reinterpret_cast<char*>(nodes[i - 1]),
              static_cast<long>(sizeof(CListNode)));
  POSITION fifth = list.AddTail(V(4));  // a second block
  EXPECT_TRUE(fifth < nodes[0] || fifth > nodes[3]);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{0, 1, 2, 3, 4}));

  // In the second block slots 1..3 are still queued; the freed slot 0 goes behind them.
  list.RemoveAt(fifth);
  POSITION next = list.AddTail(V(5));
  EXPECT_NE(next, fifth);
  EXPECT_EQ(reinterpret_cast<char*>(next) - reinterpret_cast<char*>(fifth),
            static_cast<long>(sizeof(CListNode)));
}

class CountingPool : public CPoolList {
 public:
  explicit CountingPool(int n) : CPoolList(n) {}
  int frees = 0;

 protected:
  void FreeNode(CListNode* node) override {
    ++frees;
    CPoolList::FreeNode(node);
  }
};

TEST(PoolList, ReleasingANodeTwiceChangesNothing) {
  CNodePoolBlock* pool = NodePoolCreate(sizeof(CListNode), 2);
  void* a = NodePoolAlloc(pool);
  void* b = NodePoolAlloc(pool);
  EXPECT_EQ(NodePoolFree(pool, a), 1);
  EXPECT_EQ(NodePoolFree(pool, a), 0);
  EXPECT_EQ(NodePoolFree(pool, static_cast<char*>(b) + 1), 0);  // not an element start
  int outside = 0;
  EXPECT_EQ(NodePoolFree(pool, &outside), 0);
  EXPECT_EQ(NodePoolAlloc(pool), a);
  EXPECT_NE(NodePoolAlloc(pool), nullptr);  // the pool grows a block
  NodePoolDestroy(pool);

  CountingPool list(8);
  for (int i = 0; i < 20; ++i) list.AddTail(V(i));
  list.RemoveAll();
  EXPECT_EQ(list.frees, 20);
  EXPECT_EQ(list.AddTail(V(1)) != nullptr, true);
}

TEST(PoolList, NoBlockSizeGivesNoNodes) {
  CPoolList list(0);
  EXPECT_EQ(list.AddTail(V(1)), nullptr);
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
