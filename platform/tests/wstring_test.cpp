#include "platform/wstring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"

namespace {

std::u16string U16Text(const WString& s) {
  return std::u16string(s.GetString(), s.GetLength());
}

class WStringTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::test::FailNthAllocation(0); }
};

TEST_F(WStringTest, EmptyStringsShareOneUncountedBuffer) {
  WString a, b;
  EXPECT_EQ(a.GetString(), b.GetString());
  EXPECT_EQ(a.GetData()->nRefs, -1);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.GetString()[0], 0);
  a = b;  // touches no count
  WString c(a);
  EXPECT_EQ(c.GetString(), a.GetString());
  EXPECT_EQ(a.GetData()->nRefs, -1);
  c.Release();
  EXPECT_EQ(c.GetString(), a.GetString());
}

TEST_F(WStringTest, CopiesShareAndCountTheBuffer) {
  WString a(u"clip.mp4");
  EXPECT_EQ(a.GetData()->nRefs, 1);
  {
    WString b(a);
    EXPECT_EQ(b.GetString(), a.GetString());
    EXPECT_EQ(a.GetData()->nRefs, 2);
    WString c;
    c = b;
    EXPECT_EQ(a.GetData()->nRefs, 3);
  }
  EXPECT_EQ(a.GetData()->nRefs, 1);
  EXPECT_EQ(U16Text(a), u"clip.mp4");
  EXPECT_EQ(a.GetLength(), 8);
}

TEST_F(WStringTest, LockedBuffersAreCopiedNotShared) {
  WString locked(u"locked");
  locked.GetData()->nRefs = -1;
  WString copy(locked);
  EXPECT_NE(copy.GetString(), locked.GetString());
  EXPECT_EQ(copy.GetData()->nRefs, 1);
  EXPECT_EQ(U16Text(copy), u"locked");
  WString assigned(u"x");
  assigned = locked;
  EXPECT_NE(assigned.GetString(), locked.GetString());
  EXPECT_EQ(U16Text(assigned), u"locked");
  // Assigning into a locked buffer writes its characters in place.
  const WCHAR* before = locked.GetString();
  locked = WString(u"new");
  EXPECT_EQ(locked.GetString(), before);
  EXPECT_EQ(U16Text(locked), u"new");
  locked.GetData()->nRefs = 1;  // unlock so it is freed
}

TEST_F(WStringTest, ChangesCopyFirstAndLeaveTheOtherSharerAlone) {
  WString a(u"abc");
  WString b(a);
  b.ConcatInPlace(3, u"def");
  EXPECT_EQ(U16Text(a), u"abc");
  EXPECT_EQ(U16Text(b), u"abcdef");
  EXPECT_EQ(a.GetData()->nRefs, 1);
  EXPECT_EQ(b.GetData()->nRefs, 1);

  WString c(a);
  WCHAR* writable = c.GetBuffer(2);
  EXPECT_NE(writable, a.GetString());
  writable[0] = u'X';
  c.ReleaseBuffer();
  EXPECT_EQ(U16Text(a), u"abc");
  EXPECT_EQ(U16Text(c), u"Xbc");

  WString d(a);
  EXPECT_EQ(d.Remove(u'b'), 1);
  EXPECT_EQ(U16Text(a), u"abc");
  EXPECT_EQ(U16Text(d), u"ac");
}

TEST_F(WStringTest, AppendingInPlaceAndToItself) {
  WString s(u"ab");
  s.GetBuffer(10);
  s.ReleaseBuffer(2);
  const WCHAR* before = s.GetString();
  s.ConcatInPlace(2, u"cd");
  EXPECT_EQ(s.GetString(), before);  // room enough: no new buffer
  EXPECT_EQ(U16Text(s), u"abcd");
  s += s;
  EXPECT_EQ(U16Text(s), u"abcdabcd");
  EXPECT_EQ(s.GetString()[8], 0);
  WString empty;
  empty += s;
  EXPECT_EQ(U16Text(empty), u"abcdabcd");
  s.ConcatInPlace(0, nullptr);
  EXPECT_EQ(s.GetLength(), 8);
}

TEST_F(WStringTest, GetBufferThenReleaseBufferSetsTheLength) {
  WString s;
  WCHAR* buffer = s.GetBuffer(10);
  buffer[0] = u'x';
  buffer[1] = u'y';
  buffer[2] = u'z';
  buffer[3] = 0;
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetCapacity(), 10);
  EXPECT_EQ(U16Text(s), u"xyz");
  s.GetBuffer(10);
  s.ReleaseBuffer(99);  // never past the capacity
  EXPECT_EQ(s.GetLength(), 10);
  EXPECT_EQ(s.GetString()[10], 0);
}

TEST_F(WStringTest, RemoveDropsEveryOccurrence) {
  WString s(u"banana");
  EXPECT_EQ(s.Remove(u'a'), 3);
  EXPECT_EQ(U16Text(s), u"bnn");
  EXPECT_EQ(s.GetString()[3], 0);
  WString empty;
  EXPECT_EQ(empty.Remove(u'a'), 0);
}

TEST_F(WStringTest, ConcatCopyBuildsAFreshBuffer) {
  WString s;
  EXPECT_EQ(s.ConcatCopy(0, nullptr, 0, nullptr), 1);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.ConcatCopy(2, u"ab", 3, u"cde"), 1);
  EXPECT_EQ(U16Text(s), u"abcde");
  EXPECT_EQ(s.GetData()->nRefs, 1);
  s.Release();
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(WStringTest, OutOfMemoryKeepsOldValuesAndNeverWritesShared) {
  WString s(u"keep");
  platform::test::FailNthAllocation(1);
  s = WString();  // no allocation needed
  s = u"keep";
  platform::test::FailNthAllocation(1);
  s = u"a longer text than before";
  EXPECT_EQ(U16Text(s), u"keep");  // unchanged
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(s.AllocBuffer(100), 0);
  EXPECT_EQ(U16Text(s), u"keep");

  // A failing GetBuffer on a shared buffer hands back the shared characters, which the
  // caller must not write: it sees the capacity is short.
  WString other(s);
  platform::test::FailNthAllocation(1);
  s.GetBuffer(300);
  EXPECT_LT(s.GetCapacity(), 300);
  EXPECT_EQ(U16Text(other), u"keep");

  // CopyBeforeWrite that cannot copy leaves this string empty and the sharer intact.
  platform::test::FailNthAllocation(1);
  s.CopyBeforeWrite();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(U16Text(other), u"keep");
  EXPECT_EQ(other.GetData()->nRefs, 1);

  WString empty;
  platform::test::FailNthAllocation(1);
  empty.ConcatInPlace(3, u"abc");
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(WStringTest, CopiesOnManyThreadsKeepTheCount) {
  WString shared(u"shared text");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        WString copy(shared);
        ASSERT_EQ(copy.GetLength(), 11);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.GetData()->nRefs, 1);
}

}  // namespace
