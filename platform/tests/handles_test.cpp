#include "platform/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/component.h"

namespace {

constexpr uint32_t kSplitterKind = MakeTypeCode("splt");
constexpr uint32_t kMops = MakeTypeCode("mops");

TEST(HandleRegistryTest, NumbersNameTheirObjectOnlyWhileRegisteredAndOnlyForTheirKind) {
  int a = 0, b = 0;
  // The kind is stored with the number and has to match on lookup, so a number issued for a
  // splitter finds nothing when asked for as another kind.
  const int32_t na = MHandleRegister(&a, kSplitterKind);
  const int32_t nb = MHandleRegister(&b, kMops);
  // Two digits at least: a handle text is never shorter than "mos://10".
  ASSERT_GE(na, 10);
  ASSERT_GE(nb, 10);
  EXPECT_NE(na, nb);
  EXPECT_EQ(MHandleLookup(na, kSplitterKind), &a);
  EXPECT_EQ(MHandleLookup(nb, kMops), &b);
  EXPECT_EQ(MHandleLookup(na, kMops), nullptr);  // a splitter number is no media source
  EXPECT_EQ(MHandleUnregister(na), MR_OK);
  EXPECT_EQ(MHandleLookup(na, kSplitterKind), nullptr);
  EXPECT_EQ(MHandleUnregister(na), MR_NOT_FOUND);
  EXPECT_EQ(MHandleUnregister(nb), MR_OK);
}

TEST(HandleRegistryTest, ARemovedNumberIsNotHandedOutAgain) {
  int a = 0;
  const int32_t first = MHandleRegister(&a, kSplitterKind);
  ASSERT_EQ(MHandleUnregister(first), MR_OK);
  const int32_t second = MHandleRegister(&a, kSplitterKind);
  // Numbers keep rising even when the same object is registered again, so an old number cannot
  // come to name a newer entry.
  EXPECT_GT(second, first);
  EXPECT_EQ(MHandleLookup(first, kSplitterKind), nullptr);
  MHandleUnregister(second);
}

TEST(HandleRegistryTest, NullObjectsAndNonPositiveNumbersNameNothing) {
  // Zero means that no number was issued, which is why a lookup of 0 has to find nothing.
  EXPECT_EQ(MHandleRegister(nullptr, kSplitterKind), 0);
  EXPECT_EQ(MHandleLookup(0, kSplitterKind), nullptr);
  EXPECT_EQ(MHandleLookup(-1, kSplitterKind), nullptr);
}

// Zero doubles as the failure result, so the text "0" cannot be told from a malformed one.
// INT32_MAX is the largest number accepted and one more is refused. Leading zeros are allowed in
// "0007", but the twelve-digit text for 1 is refused for its length alone.
TEST(HandleRegistryTest, ParseAcceptsOnlyWholePositiveDecimalNumbers) {
  const struct {
    const char16_t* text;
    int32_t number;
  } cases[] = {
      {u"1", 1},          {u"12345", 12345}, {u"2147483647", INT32_MAX}, {u"0007", 7},
      {u"0", 0},          {u"", 0},          {u"-1", 0},                 {u"+5", 0},
      {u" 5", 0},         {u"5 ", 0},        {u"12a", 0},                {u"2147483648", 0},
      {u"99999999999", 0}, {u"000000000001", 0},
      {u"123456789012345678901234567890", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MHandleParse(c.text), c.number) << std::u16string(c.text).size();
  EXPECT_EQ(MHandleParse(nullptr), 0);
}

TEST(HandleRegistryTest, TextsFormatAndReadBackWithinTheBufferSize) {
  int object = 0;
  const int32_t n = MHandleRegister(&object, kMops);
  WCHAR text[kHandleTextCapacity];
  const int length = MHandleFormat(u"mos://", n, text, kHandleTextCapacity);
  // The prefix takes 6 characters, so a longer result means that at least one digit follows it.
  ASSERT_GT(length, 6);
  EXPECT_EQ(MHandleFromText(text, u"mos://", kMops), &object);
  EXPECT_EQ(MHandleFromText(text, u"MOS://", kMops), &object);  // prefix without case
  EXPECT_EQ(MHandleFromText(text, u"dtv:", kMops), nullptr);
  EXPECT_EQ(MHandleFromText(text, u"mos://", kSplitterKind), nullptr);
  EXPECT_EQ(MHandleFromText(u"mos:/", u"mos://", kMops), nullptr);
  // The longest number still fits the 20-character buffers.
  WCHAR longest[kHandleTextCapacity];
  // 6 prefix characters and 10 digits make 16; the returned length leaves out the terminator.
  EXPECT_EQ(MHandleFormat(u"mos://", INT32_MAX, longest, kHandleTextCapacity), 16);
  EXPECT_EQ(std::u16string(longest), u"mos://2147483647");
  // The text would need 11 characters and a terminator, more than the 8 available. Formatting
  // returns 0 and leaves the buffer as it was, with no partial text.
  WCHAR tiny[8] = {u'x'};
  EXPECT_EQ(MHandleFormat(u"mos://", 12345, tiny, 8), 0);
  EXPECT_EQ(tiny[0], u'x');
  MHandleUnregister(n);
}

TEST(HandleRegistryTest, NeverIssuedTextsNameNothing) {
  int object = 0;
  // A splitter is registered during the checks, so the null results do not come from an empty
  // registry.
  const int32_t n = MHandleRegister(&object, kSplitterKind);
  for (const char16_t* text : {u"dtv:0", u"dtv:12345678", u"dtv:-1", u"dtv:", u"dtv",
                               u"dtv:123456789012345678901234567890"})
    EXPECT_EQ(MHandleFromText(text, u"dtv:", kSplitterKind), nullptr);
  MHandleUnregister(n);
}

TEST(HandleRegistryTest, ThreadsRegisterAndLookUpWithoutLosingEntries) {
  // Taken before the threads start, so entries left by other code in the process do not upset the
  // final comparison.
  const uint32_t before = MHandleCount();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      // The objects live on the thread's own stack, so their numbers have to be unregistered
      // before the function returns. Each thread registers all 200 before looking any up, which
      // lets the threads' entries mix in the registry.
      int objects[200];
      int32_t numbers[200];
      for (int i = 0; i < 200; ++i) numbers[i] = MHandleRegister(&objects[i], kMops);
      for (int i = 0; i < 200; ++i)
        if (MHandleLookup(numbers[i], kMops) != &objects[i]) ++failures;
      for (int i = 0; i < 200; ++i)
        if (MHandleUnregister(numbers[i]) != MR_OK) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  // Threads only count failures in the atomic; the check itself runs here, after all of them have
  // been joined.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(MHandleCount(), before);
}

}  // namespace
