#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/testing.h"
#include "platform/wstring.h"
#include "platform/wstring_format.h"

namespace {

std::u16string Text(const WString& s) { return std::u16string(s.GetString(), s.GetLength()); }

std::u16string Widen(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

class WStringFormatTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::test::FailNthAllocation(0); }
};

TEST_F(WStringFormatTest, Conversions) {
  struct Case {
    const char16_t* expected;
    WString actual;
  };
  auto format = [](const char16_t* f, auto... values) {
    WString s;
    s.Format(f, values...);
    return s;
  };
  const Case cases[] = {
      {u"", format(u"")},
      {u"%", format(u"%%")},
      {u"100%", format(u"%d%%", 100)},
      {u"3 / 12", format(u"%ld / %ld", 3, 12)},
      {u"clip \u00e9.mp4", format(u"clip %s.mp4", u"\u00e9")},
      {u"narrow", format(u"%S", "narrow")},
      {u"narrow wide", format(u"%hs %ls", "narrow", u"wide")},
      {u"(null)", format(u"%s", static_cast<const char16_t*>(nullptr))},
      {u"   ab", format(u"%5.2s", u"abcdef")},
      {u"ab|", format(u"%-2.*s|", 2, u"abcdef")},
      {u"x\u4e2dy", format(u"%c%c%c", u'x', u'\u4e2d', u'y')},
      {u"Q", format(u"%C", 'Q')},
      {u"1099511627776 7", format(u"%I64d %d", int64_t{1} << 40, 7)},
      {u"18446744073709551615", format(u"%I64u", UINT64_MAX)},
      {u"-1 ffffffff", format(u"%d %x", -1, -1)},
      {u"    42|42    |00042", format(u"%*d|%-6d|%05d", 6, 42, 42, 42)},
      {u"0x1f 1F 17", format(u"%#x %X %o", 31, 31, 15)},
      {u"3.14 -0.500000", format(u"%.2f %f", 3.14159, -0.5)},
      {u"    2.500", format(u"%9.3f", 2.5)},
      {u"1.500000e+03 0.25", format(u"%e %g", 1500.0, 0.25)},
      // Conversions the estimate does not know still print, past the estimate.
      {u"y", format(u"%y")},
      {u"<I6>", format(u"<%I6>")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.actual), c.expected);
    EXPECT_GE(c.actual.GetCapacity(), c.actual.GetLength());
  }
}

TEST_F(WStringFormatTest, ReservesTheEstimate) {
  WString s;
  s.Format(u"%s", static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(s.GetCapacity(), 6);
  s.Format(u"%5.2s", u"abcdef");
  EXPECT_EQ(s.GetCapacity(), 5);
  s.Format(u"%d", 1);
  EXPECT_EQ(s.GetCapacity(), 32);
  // Literal text reserves one character each, however long the format.
  std::u16string literal(1000, u'z');
  s.Format(literal.c_str());
  EXPECT_EQ(Text(s), literal);
  EXPECT_EQ(s.GetCapacity(), 1000);
  // The largest double printed in full.
  s.Format(u"%f", 1e308);
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", 1e308);
  EXPECT_EQ(Text(s), Widen(expected));
}

TEST_F(WStringFormatTest, ValuesPointingIntoTheStringItself) {
  WString s(u"abc");
  s.Format(u"%s-%s", s.GetString(), s.GetString());
  EXPECT_EQ(Text(s), u"abc-abc");
  WString shared(s);
  s.Format(u"<%s>", s.GetString());
  EXPECT_EQ(Text(s), u"<abc-abc>");
  EXPECT_EQ(Text(shared), u"abc-abc");
}

TEST_F(WStringFormatTest, OutOfMemoryLeavesTheStringUnchanged) {
  std::u16string long_text(300, u'x');
  WString empty;
  platform::test::FailNthAllocation(1);
  empty.Format(u"%s", long_text.c_str());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(WString().GetString()[0], 0);  // the shared empty string was not written

  WString s(u"keep");
  WString other(s);
  platform::test::FailNthAllocation(1);
  s.Format(u"%s", long_text.c_str());
  EXPECT_EQ(Text(s), u"keep");
  EXPECT_EQ(Text(other), u"keep");
}

TEST_F(WStringFormatTest, FieldsTooLargeToReserveAreRefused) {
  WString s(u"keep");
  s.Format(u"%*d", 0x7fffffff, 1);
  EXPECT_EQ(Text(s), u"keep");
  s.Format(u"%.999999999s", u"a");
  EXPECT_EQ(Text(s), u"keep");
}

TEST_F(WStringFormatTest, DigitClass) {
  for (char16_t c = u'0'; c <= u'9'; ++c) EXPECT_TRUE(MIsWDigit(c)) << static_cast<int>(c);
  for (char16_t c : {u'a', u' ', u'.', u'*', u'/', u':'}) EXPECT_FALSE(MIsWDigit(c)) << static_cast<int>(c);
}

}  // namespace
