#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

template <typename... Args>
std::u16string Format(const char16_t* format, Args... args) {
  char16_t buffer[256];
  int n = swprintf(buffer, format, args...);
  EXPECT_EQ(n, static_cast<int>(wcslen(buffer)));
  return buffer;
}

TEST(WideFormat, PlatformConversions) {
  EXPECT_EQ(Format(u"%d|%5d|%-5d|%05d", 42, 42, 42, -42), u"42|   42|42   |-0042");
  EXPECT_EQ(Format(u"%u %x %X %o", -1, 255, 255, 8), u"4294967295 ff FF 10");
  EXPECT_EQ(Format(u"%ld / %ld", static_cast<LONG>(3), static_cast<LONG>(-4)), u"3 / -4");
  EXPECT_EQ(Format(u"%I64d %lld %I64X", -5000000000ll, 5000000000ll, 0x123456789ull),
            u"-5000000000 5000000000 123456789");
  EXPECT_EQ(Format(u"%s|%S|%ls|%hs", u"wide", "narrow", u"l", "h"), u"wide|narrow|l|h");
  EXPECT_EQ(Format(u"[%5.2s][%-4s][%.1S]", u"abcdef", u"ab", "xyz"), u"[   ab][ab  ][x]");
  EXPECT_EQ(Format(u"%c%C%lc%hc", u'\u00e9', 'n', u'\u20ac', 'h'), u"\u00e9n\u20ach");
  EXPECT_EQ(
      Format(u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
      u"(null) (null)");
  EXPECT_EQ(Format(u"%.3f %e %g", 3.14159, 1000.0, 0.5), u"3.142 1.000000e+03 0.5");
  EXPECT_EQ(Format(u"%*d|%-*d|%.*s", 4, 1, 3, 2, 2, u"xyz"), u"   1|2  |xy");
  EXPECT_EQ(Format(u"100%% mos://%ld", static_cast<LONG>(12)), u"100% mos://12");
  EXPECT_EQ(Format(u"%s%s%03d%s", u"\\Temp\\", u"alpha", 7, u".jpg"), u"\\Temp\\alpha007.jpg");
  EXPECT_EQ(Format(u"%+d % d %#x", 5, 5, 255), u"+5  5 0xff");
  int written = 0;
  EXPECT_EQ(Format(u"abc%n", &written), u"abc");
  EXPECT_EQ(written, 3);
}

TEST(WideFormat, BoundedFormsStopAtTheirCount) {
  char16_t buffer[8];
  EXPECT_EQ(_snwprintf(buffer, 8, u"%s", u"1234567"), 7);
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  buffer[7] = u'#';
  EXPECT_EQ(_snwprintf(buffer, 7, u"%s", u"1234567"), -1);
  EXPECT_EQ(buffer[7], u'#');  // nothing past the count
  va_list none{};
  (void)none;
}

int CountOf(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vscwprintf(format, args);
  va_end(args);
  return n;
}

TEST(WideFormat, CountWithoutWriting) {
  EXPECT_EQ(CountOf(u"%s-%d", u"abc", 12345), 9);
}

TEST(WideStrings, ParsingAndComparing) {
  char16_t* end = nullptr;
  EXPECT_EQ(wcstoul(u"  0x1F rest", &end, 16), 0x1Fu);
  EXPECT_EQ(std::u16string(end), u" rest");
  EXPECT_EQ(wcstoul(u"zz", &end, 10), 0u);
  EXPECT_EQ(std::u16string(end), u"zz");
  EXPECT_EQ(wcstoul(u"99999999999", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(_wtol(u"-123abc"), -123);
  EXPECT_EQ(_wtol(u"3000000000"), 0x7FFFFFFF);
  EXPECT_EQ(_wtol(u"x"), 0);
  EXPECT_EQ(_wcsicmp(u"Storage CARD", u"storage card"), 0);
  EXPECT_LT(_wcsnicmp(u"abc", u"ABD", 3), 0);
  EXPECT_EQ(_wcsnicmp(u"abc", u"ABD", 2), 0);
  EXPECT_GT(wcscmp(u"\uffff", u"a"), 0);  // unsigned 16-bit order
  char16_t text[16] = u"path\\to\\file";
  EXPECT_EQ(wcsrchr(text, u'\\'), text + 7);
  EXPECT_EQ(wcschr(text, u'x'), nullptr);
  EXPECT_EQ(wcsstr(text, u"to"), text + 5);
  EXPECT_EQ(_stricmp("MP4", "mp4"), 0);
  EXPECT_EQ(std::u16string(_wcslwr(text)), u"path\\to\\file");
}

}  // namespace
