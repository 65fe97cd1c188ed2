#include "platform/basics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "winapi/kernel/testing.h"

namespace {

// A heap copy of exactly these bytes, so ASan sees any read past them.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

TEST(Utf8, EncodesEachCharacterAndStopsAtTheCapacity) {
  char out[16];
  EXPECT_EQ(MWcsToUtf8(u"abc", out, 4), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(MWcsToUtf8(u"abc", out, 3), 0);
  EXPECT_EQ(MWcsToUtf8(u"d\u00e9\u20ac", out, 16), 6);
  EXPECT_STREQ(out, "d\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(MWcsToUtf8(u"\u20ac", out, 3), 0);  // three bytes and a terminator need 4
  EXPECT_EQ(MWcsToUtf8(u"", out, 1), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(Utf8, DecodesAndRefusesBrokenSequencesWithoutReadingOn) {
  struct Case {
    std::string bytes;  // with its terminator
    int result;
    std::u16string text;
  } cases[] = {
      {std::string("d\xC3\xA9\xE2\x82\xAC", 7), 3, u"d\u00e9\u20ac"},
      {std::string("\xF0\x9F\x98\x80", 5), -1, u""},  // four-byte lead
      {std::string("\xC3", 2), -1, u""},              // cut by the terminator
      {std::string("\xE2\x82", 3), -1, u""},
      {std::string("\xC3\x41", 3), -1, u""},  // not a continuation byte
      {std::string("ok\x80", 4), -1, u"ok"},  // stray continuation as a lead
      {std::string("", 1), 0, u""},
  };
  for (const Case& c : cases) {
    auto input = Exact(c.bytes);
    WCHAR out[8];
    EXPECT_EQ(MUtf8ToWcsEx(input.get(), out, 8), c.result) << c.bytes;
    EXPECT_EQ(std::u16string(out), c.text) << c.bytes;
  }
  WCHAR small[3];
  EXPECT_EQ(MUtf8ToWcsEx("abc", small, 3), 0);  // two written, more follows
  EXPECT_EQ(std::u16string(small), u"ab");
  EXPECT_EQ(MUtf8ToWcsEx("ab", small, 3), 2);
}

TEST(ByteConversions, WidenUnsignedNarrowToTheLowByteAndAlwaysTerminate) {
  WCHAR wide[8];
  EXPECT_EQ(MBytesToWcs("\xE9t\xE9", wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
  EXPECT_EQ(MBytesToWcs("abcdef", wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  wide[0] = u'#';
  EXPECT_EQ(MBytesToWcs("abc", wide, 0), 1);
  EXPECT_EQ(wide[0], u'#');
  char narrow[8];
  EXPECT_EQ(MWcsToMbs(u"\u0141x", narrow, 8), 3);
  EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 0x41);
  EXPECT_EQ(MWcsToMbs(u"abcdef", narrow, 3), 3);
  EXPECT_STREQ(narrow, "ab");
}

TEST(ByteConversions, CodePageSelectors) {
  WCHAR wide[4] = {};
  EXPECT_EQ(MMbsToWcs(0, "\x80", 1, wide, 4), 1);
  EXPECT_EQ(wide[0], 0x20AC);
  EXPECT_EQ(MMbsToWcs(1, "\x80", 1, wide, 4), 1);
  EXPECT_EQ(wide[0], 0x00C7);
  EXPECT_EQ(MMbsToWcs(2, "\x80", 1, wide, 4), 0);
  EXPECT_EQ(MMbsToWcs(0, "ab", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string(wide), u"ab");
}

TEST(WideStrings, LowerCaseAndComparisons) {
  WCHAR text[] = u"My Videos\u00c9";
  EXPECT_EQ(MWcsToLower(text), MR_OK);
  EXPECT_EQ(std::u16string(text), u"my videos\u00c9");  // only A-Z change
  EXPECT_EQ(MWcsToLower(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MWcsCmp(u"abc", u"abd"), -1);
  EXPECT_EQ(MWcsCmp(u"\uffff", u"a"), 1);
  EXPECT_EQ(MWcsCmp(u"same", u"same"), 0);
  EXPECT_EQ(MWcsICmp(u"ABC", u"abc"), 0);
  WCHAR padded[6];
  MWcsNCpy(padded, u"ab", 6);
  EXPECT_EQ(padded[5], 0);
  WCHAR out[32];
  EXPECT_EQ(MWcsFormatV(out, u"mos://%ld %s%S", static_cast<LONG>(7), u"w", "n"), 10);
  EXPECT_EQ(std::u16string(out), u"mos://7 wn");
  WCHAR* end = nullptr;
  EXPECT_EQ(MWcsToUL(u"ff!", &end, 16), 255u);
  EXPECT_EQ(*end, u'!');
  EXPECT_EQ(MWcsToLong(u"-12"), -12);
  const WCHAR* path = u"a\\b\\c";
  EXPECT_EQ(MWcsRChr(path, u'\\'), path + 3);
}

TEST(NarrowStrings, ThirtyTwoBitRuntimeRules) {
  char* end = nullptr;
  EXPECT_EQ(MStrToUL("4294967296", &end, 10), 0xFFFFFFFFu);
  EXPECT_EQ(MStrToUL("-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(MStrToUL(" 0x10z", &end, 16), 16u);
  EXPECT_EQ(*end, 'z');
  EXPECT_EQ(MStrToUL("- 5", &end, 10), 0u);
  EXPECT_EQ(MStrToLong("99999999999"), INT32_MAX);
  EXPECT_EQ(MStrToLong("-42x"), -42);
  EXPECT_EQ(MStrChr("xAy", 0x141), MStrChr("xAy", 'A'));
  EXPECT_EQ(MStrICmp("MP4", "mp4"), 0);
  char buffer[32];
  EXPECT_EQ(MStrFormatV(buffer, "%08X", 0x706C7972u), 8);
  EXPECT_STREQ(buffer, "706C7972");
}

TEST(Numbers, UnsignedToWideCutsToTheBuffer) {
  struct Case {
    uint32_t value;
    int size;
    int written;
    std::u16string text;
  } cases[] = {
      {0, 4, 1, u"0"},         {4294967295u, 11, 10, u"4294967295"},
      {12345, 6, 5, u"12345"}, {12345, 5, 4, u"1234"},
      {12345, 1, 0, u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[12];
    EXPECT_EQ(MUIntToWcs(c.value, buffer, c.size), c.written) << c.value << "/" << c.size;
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
}

TEST(Numbers, VersionText) {
  struct Case {
    const WCHAR* text;
    int size;
    MRESULT result;
    std::u16string out;
  } cases[] = {
      {u"2008.1", 32, MR_OK, u"1.22.333.2008.1"},
      {u"", 32, MR_OK, u"1.22.333"},
      {u"2008.1", 12, MR_OK, u"1.22.333.20"},  // the text is cut to the buffer
      {u"x", 9, MR_OK, u"1.22.333"},
      {u"x", 8, MR_BUFFER_TOO_SMALL, u"1.22"},
      {u"x", 1, MR_BUFFER_TOO_SMALL, u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[32];
    EXPECT_EQ(MFormatVersion(1, 22, 333, c.text, buffer, c.size), c.result) << c.size;
    EXPECT_EQ(std::u16string(buffer), c.out) << c.size;
  }
  WCHAR buffer[8];
  EXPECT_EQ(MFormatVersion(1, 2, 3, nullptr, buffer, 8), MR_BAD_ARG);
  EXPECT_EQ(MFormatVersion(1, 2, 3, u"", nullptr, 8), MR_BAD_ARG);
  EXPECT_EQ(MFormatVersion(1, 2, 3, u"", buffer, 0), MR_BAD_ARG);
}

TEST(Rectangles, FitCentresOrScalesDown) {
  struct Case {
    RECT outer, inner, expected;
    int32_t scale;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 50, 30}, {25, 35, 75, 65}, 1000},
      {{0, 0, 101, 100}, {5, 5, 55, 55}, {25, 25, 75, 75}, 1000},    // 25.5 rounds down
      {{0, 0, 320, 240}, {0, 0, 640, 360}, {0, 30, 320, 210}, 500},  // width rules
      {{0, 0, 176, 144}, {0, 0, 352, 480}, {36, 0, 141, 144}, 300},  // height rules
      {{10, 20, 110, 70}, {0, 0, 200, 40}, {10, 35, 110, 55}, 500},
      {{-100, -50, 0, 50}, {0, 0, 300, 100}, {-100, -16, 0, 17}, 333},  // negative outer
  };
  for (const Case& c : cases) {
    RECT inner = c.inner;
    int32_t scale = 0;
    ASSERT_EQ(MRectFit(&c.outer, &inner, &scale), MR_OK);
    EXPECT_EQ(inner.left, c.expected.left);
    EXPECT_EQ(inner.top, c.expected.top);
    EXPECT_EQ(inner.right, c.expected.right);
    EXPECT_EQ(inner.bottom, c.expected.bottom);
    EXPECT_EQ(scale, c.scale);
  }
  RECT outer{0, 0, 10, 10}, empty{5, 5, 5, 9}, inner{0, 0, 4, 4};
  EXPECT_EQ(MRectFit(nullptr, &inner, nullptr), MR_BAD_ARG);
  EXPECT_EQ(MRectFit(&outer, nullptr, nullptr), MR_BAD_ARG);
  EXPECT_EQ(MRectFit(&outer, &empty, nullptr), MR_BAD_ARG);
  EXPECT_EQ(MRectFit(&empty, &inner, nullptr), MR_BAD_ARG);
  EXPECT_EQ(MRectFit(&outer, &inner, nullptr), MR_OK);  // scale may be null
}

TEST(Rectangles, Helpers) {
  RECT rect;
  MSetRect(&rect, 1, 2, 11, 7);
  MSetRect(nullptr, 1, 2, 3, 4);
  EXPECT_EQ(MRectWidth(&rect), 10);
  EXPECT_EQ(MRectHeight(&rect), 5);
  EXPECT_EQ(MRectWidth(nullptr), 0);
  EXPECT_FALSE(MIsRectEmpty(&rect));
  EXPECT_TRUE(MIsRectEmpty(nullptr));
  MSetRect(&rect, 5, 0, 5, 10);
  EXPECT_TRUE(MIsRectEmpty(&rect));
}

TEST(SubHeap, FirstFitSplitsAndMerges) {
  alignas(8) unsigned char arena[200];
  MHeap heap = MSubHeapInit(arena, sizeof arena);
  ASSERT_EQ(heap, arena);
  auto* p1 = static_cast<unsigned char*>(MMemAlloc(heap, 1));
  EXPECT_EQ(p1, arena + 8);
  auto* p2 = static_cast<unsigned char*>(MMemAlloc(heap, 130));
  EXPECT_EQ(p2, p1 + 4 + 8);  // one byte took four bytes of payload
  auto* p3 = static_cast<unsigned char*>(MMemAlloc(heap, 20));
  EXPECT_EQ(p3, p2 + 132 + 8);  // 12 spare bytes are too few to split: the whole block
  EXPECT_EQ(MMemAlloc(heap, 1), nullptr);
  EXPECT_EQ(MMemAlloc(heap, 0), nullptr);
  MMemFree(heap, p2 + 1);  // not a block of the arena: nothing happens
  EXPECT_EQ(MMemAlloc(heap, 4), nullptr);
  MMemFree(heap, p3);
  MMemFree(heap, p2);  // merges with the free block after it
  EXPECT_EQ(MMemAlloc(heap, 160), p2);
  std::memset(p2, 0xEE, 160);
  MMemFree(heap, p1);
  EXPECT_EQ(MMemAlloc(heap, 4), p1);
  EXPECT_EQ(MMemAlloc(heap, 200), nullptr);
  EXPECT_EQ(MSubHeapInit(arena, 8), nullptr);
}

TEST(ProcessHeap, FreeOfNullAndInjectedFailures) {
  MMemFree(nullptr, nullptr);
  void* block = MMemAlloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MMemSet(block, 0x1AB, 16), block);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0xAB);
  block = MMemRealloc(nullptr, block, 4096);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0xAB);
  MMemFree(nullptr, block);
  platform::test::FailNthAllocation(2);
  void* first = MMemAlloc(nullptr, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(MMemAlloc(nullptr, 8), nullptr);
  MMemFree(nullptr, first);
  void* local = MLocalAlloc(0, 32);
  EXPECT_NE(local, nullptr);
  MLocalFree(0, local);
}

TEST(MemoryStatus, SumsTheFiguresAndSaturates) {
  MEMORYSTATUS fixed{};
  fixed.dwTotalPhys = 64u << 20;
  fixed.dwAvailPhys = 10u << 20;
  fixed.dwTotalVirtual = 32u << 20;
  fixed.dwAvailVirtual = 24u << 20;
  winapi::test::SetMemoryStatus(&fixed);
  MMemoryStatus status{};
  EXPECT_EQ(MGetMemoryStatus(&status), 1);
  EXPECT_EQ(status.inUse, 62u << 20);
  EXPECT_EQ(status.free, 34u << 20);
  fixed.dwTotalPhys = fixed.dwTotalVirtual = 0xFFFFFFFFu;
  fixed.dwAvailPhys = fixed.dwAvailVirtual = 0xC0000000u;
  winapi::test::SetMemoryStatus(&fixed);
  MGetMemoryStatus(&status);
  EXPECT_EQ(status.inUse, 0x7FFFFFFEu);
  EXPECT_EQ(status.free, 0xFFFFFFFFu);
  winapi::test::SetMemoryStatus(nullptr);
}

TEST(CodeMemory, WriteThenRunAndBounds) {
  EXPECT_EQ(MVirtualAlloc(0), nullptr);
  MCodeBlock* block = MVirtualAlloc(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 64u);
  EXPECT_EQ(MVirtualProtect(block, 65), nullptr);
  EXPECT_EQ(MVirtualProtect(nullptr, 1), nullptr);
  auto* code = static_cast<unsigned char*>(MVirtualProtect(block, 64));
  ASSERT_EQ(code, block->base);
#if defined(__x86_64__)
  const unsigned char kReturn7[] = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret
  std::memcpy(code, kReturn7, sizeof kReturn7);
  MCodeCacheSync(block, 64);
  EXPECT_EQ(reinterpret_cast<int (*)()>(block->base)(), 7);
#endif
  MCodeCacheSync(nullptr, 64);
  MVirtualFree(block);
  MVirtualFree(nullptr);
  winapi::test::FailNth(winapi::test::Fault::kVirtualAlloc, 1);
  EXPECT_EQ(MVirtualAlloc(64), nullptr);  // the record is freed again (ASan checks the leak)
}

}  // namespace
