/*
 * Checks the kernel's text calls on literal input: code page conversion both ways, character
 * classes, steps and comparisons on terminated strings, and debug output. A failing conversion
 * shows as a result of 0, and GetLastError is read straight after it, so no other call may come
 * between the two. The debug output test depends on process state, an environment variable and the
 * captured stderr, and sets up both itself.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

TEST(CodePages, SingleBytesWidenByTheirPage) {
  // Byte 0xE9 is U+00E9 in the ANSI page but U+0398 in the OEM page, so mixing up the two aliases
  // shows. Byte 0x81 must widen to U+0081 to survive the way back.
  struct Case {
    UINT page;
    unsigned char byte;
    char16_t wide;
  } cases[] = {
      {CP_ACP, 0x41, u'A'},     {CP_ACP, 0x80, 0x20AC},   {CP_ACP, 0x9F, 0x0178},
      {CP_ACP, 0x81, 0x0081},   {CP_ACP, 0xE9, 0x00E9},   {1252, 0x92, 0x2019},
      {CP_OEMCP, 0x80, 0x00C7}, {CP_OEMCP, 0xE9, 0x0398}, {CP_OEMCP, 0xFF, 0x00A0},
      {437, 0xB0, 0x2591},      {437, 0x41, u'A'},
  };
  for (const Case& c : cases) {
    char text[1] = {static_cast<char>(c.byte)};
    WCHAR wide = 0;
    ASSERT_EQ(MultiByteToWideChar(c.page, 0, text, 1, &wide, 1), 1);
    EXPECT_EQ(wide, c.wide) << c.page << " " << int(c.byte);
    char back = 0;
    ASSERT_EQ(WideCharToMultiByte(c.page, 0, &wide, 1, &back, 1, nullptr, nullptr), 1);
    EXPECT_EQ(static_cast<unsigned char>(back), c.byte);
  }
}

TEST(CodePages, TerminatorsSizesAndErrors) {
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);  // size with terminator
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // The text needs four units with its terminator, so room for three fails.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(932, 0, "abc", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -2, wide, 8), 0);  // only -1 means "terminated"
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -2, nullptr, 0, nullptr, nullptr), 0);
  // Eight bytes with the terminator become five units: the two-byte and the three-byte sequence
  // give one unit each.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "d\xC3\xA9j\xE2\x82\xAC", -1, wide, 8), 5);
  EXPECT_EQ(std::u16string(wide), u"d\u00e9j\u20ac");
  // 0xC3 asks for one continuation byte and "(" is none. Only the flag turns this into a failure;
  // without it U+FFFD would be delivered.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3(", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  char narrow[8];
  BOOL used_default = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4e2d", 2, narrow, 8, nullptr, &used_default), 2);
  EXPECT_EQ(narrow[1], '?');
  EXPECT_TRUE(used_default);
}

TEST(CharacterTypes, DigitsSpacesAndLetters) {
  const char16_t text[] = u"7 a\tZ\u00e9,\uff13";
  WORD types[8] = {};
  ASSERT_TRUE(GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, text, 8, types));
  EXPECT_TRUE(types[0] & C1_DIGIT);
  EXPECT_FALSE(types[0] & C1_SPACE);
  EXPECT_TRUE(types[1] & C1_SPACE);
  EXPECT_TRUE(types[1] & C1_BLANK);
  // The mask leaves out C1_XDIGIT, which "a" carries as well.
  EXPECT_EQ(types[2] & (C1_LOWER | C1_ALPHA | C1_DIGIT), C1_LOWER | C1_ALPHA);
  EXPECT_TRUE(types[3] & C1_SPACE);
  EXPECT_TRUE(types[4] & C1_UPPER);
  EXPECT_TRUE(types[5] & C1_LOWER);
  EXPECT_TRUE(types[6] & C1_PUNCT);
  EXPECT_TRUE(types[7] & C1_DIGIT);  // full-width three
  EXPECT_FALSE(GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, 2, text, 1, types));
  EXPECT_FALSE(GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, text, -2, types));
  WORD terminated[3];
  EXPECT_TRUE(GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, u"1 ", -1, terminated));
  EXPECT_EQ(terminated[2], C1_CNTRL);  // -1 takes the terminator too
}

TEST(CharacterSteps, NextStopsAtTheTerminator) {
  const char16_t text[] = u"ab";
  EXPECT_EQ(CharNextW(text), text + 1);
  // Staying on the terminator keeps a stepping loop inside the string.
  EXPECT_EQ(CharNextW(text + 2), text + 2);
  EXPECT_EQ(CharPrevW(text, text), text);
  EXPECT_EQ(lstrlenW(text), 2);
  EXPECT_EQ(lstrcmpiW(u"ABC\u00c9", u"abc\u00e9"), 0);
  EXPECT_LT(lstrcmpW(u"ABC", u"abc"), 0);
}

}  // namespace

namespace {

TEST(DebugOutput, GoesToStderrOnlyWhenAskedFor) {
  // A value inherited from the environment would make the first half print.
  unsetenv("CLIPSMITH_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"quiet\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("CLIPSMITH_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"[=MSG =] caf\u00e9\r\n");
  // A null string must add nothing to the capture, which holds only the first text.
  OutputDebugStringW(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[=MSG =] caf\xC3\xA9\r\n");
  unsetenv("CLIPSMITH_DEBUG");
}

}  // namespace
