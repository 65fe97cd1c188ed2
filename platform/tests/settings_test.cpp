// The settings store: ini-style UTF-16 files rewritten with every untouched line kept, and
// the registry variant under "SOFTWARE\KestPlatform\".
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "winapi/kernel/testing.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes the file as UTF-16 with a byte-order mark.
  void WriteFile(const std::u16string& text, bool mark = true) {
    std::ofstream out(root_ + "/clipsmith.ini", std::ios::binary);
    std::u16string all = (mark ? std::u16string(1, 0xFEFF) : u"") + text;
    out.write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size() * 2));
  }
  std::u16string ReadFile() {
    std::ifstream in(root_ + "/clipsmith.ini", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::u16string text(bytes.size() / 2, 0);
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    EXPECT_FALSE(text.empty());
    if (!text.empty()) {
      EXPECT_EQ(text[0], 0xFEFF);
    }
    return text.empty() ? text : text.substr(1);
  }
  static int WriteText(MSettings* s, const char16_t* group, const char16_t* key,
                       const char16_t* value) {
    MSettingsRequest r{group, key, const_cast<char16_t*>(value), kSettingsText,
                       uint32_t((std::char_traits<char16_t>::length(value) + 1) * 2)};
    return MSettingsWrite(s, &r);
  }
  static int WriteNumber(MSettings* s, const char16_t* group, const char16_t* key, int32_t n) {
    MSettingsRequest r{group, key, &n, kSettingsNumber, 4};
    return MSettingsWrite(s, &r);
  }
  std::string root_;
};

constexpr char16_t kPath[] = u"\\clipsmith.ini";

TEST_F(SettingsTest, RewriteKeepsCommentsUnknownLinesAndTheNamesAsWritten) {
  WriteFile(
      u"; settings\r\n"
      u"[Session Context]\r\n"
      u"  Resolution = 2\r\n"
      u"# keep me\r\n"
      u"SaveTo=1\r\n"
      u"what is this\r\n"
      u"[ Text Clip ]\r\n"
      u"FontSize=12\r\n");
  MSettings* s = MSettingsOpen(kPath);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WriteNumber(s, u"session context", u"RESOLUTION", 3), 1);
  EXPECT_EQ(WriteText(s, u"Session Context", u"TempDir", u"\\Temp"), 1);  // new, first group
  EXPECT_EQ(WriteNumber(s, u"Text Clip", u"Bold", 1), 1);                 // new, last group
  EXPECT_EQ(WriteNumber(s, u"Frame Grabbing", u"Count", 0), 1);           // new group
  MSettingsClose(s);
  EXPECT_EQ(ReadFile(),
            u"; settings\r\n"
            u"[Session Context]\r\n"
            u"Resolution=3\r\n"
            u"# keep me\r\n"
            u"SaveTo=1\r\n"
            u"what is this\r\n"
            u"TempDir=\\Temp\r\n"
            u"[ Text Clip ]\r\n"
            u"FontSize=12\r\n"
            u"Bold=1\r\n"
            u"[Frame Grabbing]\r\n"
            u"Count=0\r\n");
}

TEST_F(SettingsTest, ValuesReadBackByTypeAndSize) {
  WriteFile(u"[A]\r\nName=hello\r\nNumber=-5\r\nSpaced =  a = b  ");  // last line without CR LF
  MSettings* s = MSettingsOpen(kPath);
  ASSERT_NE(s, nullptr);
  char16_t text[8] = {};
  MSettingsRequest r{u"a", u"name", text, kSettingsText, 10};
  EXPECT_EQ(MSettingsRead(s, &r), 0);  // 5 characters need more than 10 bytes
  r.size = 12;
  EXPECT_EQ(MSettingsRead(s, &r), 1);
  EXPECT_EQ(r.size, 10u);
  EXPECT_EQ(std::u16string(text), u"hello");
  int32_t number = 0;
  MSettingsRequest n{u" A ", u"Number", &number, kSettingsNumber, 4};
  EXPECT_EQ(MSettingsRead(s, &n), 1);
  EXPECT_EQ(number, -5);
  MSettingsRequest spaced{u"A", u"Spaced", text, kSettingsText, 16};
  EXPECT_EQ(MSettingsRead(s, &spaced), 1);
  EXPECT_EQ(std::u16string(text), u"a = b");
  MSettingsRequest missing{u"B", u"Name", text, kSettingsText, 16};
  EXPECT_EQ(MSettingsRead(s, &missing), 0);
  MSettingsRequest bad{u"A", u"Name", nullptr, kSettingsText, 16};
  EXPECT_EQ(MSettingsRead(s, &bad), 0);
  bad = {u"A", u"Name", text, 3, 16};
  EXPECT_EQ(MSettingsRead(s, &bad), 0);
  MSettingsClose(s);
}

// Both variants, every buffer size up to a byte short of room and beyond: a read either fits
// the text and its terminator or fails, and never touches the guard after the buffer.
TEST_F(SettingsTest, TextReadsStayInsideOddSizedBuffers) {
  WriteFile(u"[A]\r\nName=abc\r\n");
  MSettings* file = MSettingsOpen(kPath);
  MSettings* registry = MSettingsOpen(nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(registry, nullptr);
  ASSERT_EQ(WriteText(registry, u"A", u"Name", u"abc"), 1);
  for (MSettings* s : {file, registry}) {
    for (uint32_t size = 1; size <= 9; ++size) {
      alignas(char16_t) uint8_t buffer[16];
      std::memset(buffer, 0xEE, sizeof buffer);
      MSettingsRequest r{u"A", u"Name", buffer, kSettingsText, size};
      int result = MSettingsRead(s, &r);
      EXPECT_EQ(result, size >= 8 ? 1 : 0) << "size " << size;
      for (uint32_t i = size; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "size " << size << " wrote byte " << i;
      if (result) {
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"abc");
      }
    }
    MSettingsRequest empty{u"A", u"Name", nullptr, kSettingsText, 0};
    EXPECT_EQ(MSettingsRead(s, &empty), 0);
  }
  MSettingsClose(file);
  MSettingsClose(registry);
}

TEST_F(SettingsTest, MarkOnlyFileGetsTheDefaultGroup) {
  WriteFile(u"");
  MSettings* s = MSettingsOpen(kPath);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WriteNumber(s, nullptr, u"Volume", 7), 1);
  MSettingsClose(s);
  EXPECT_EQ(ReadFile(), u"[default]\r\nVolume=7\r\n");
}

TEST_F(SettingsTest, MissingFileIsCreated) {
  MSettings* s = MSettingsOpen(kPath);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WriteText(s, u"System Param", u"SeekStep", u"5"), 1);
  MSettingsClose(s);
  EXPECT_EQ(ReadFile(), u"[System Param]\r\nSeekStep=5\r\n");
}

TEST_F(SettingsTest, UnreadableFilesAreRefused) {
  struct Case {
    std::u16string text;
    bool mark;
  } cases[] = {{u"[A]\r\nx=1\r\n", false},                 // no byte-order mark
               {u"x=1\r\n[A]\r\n", true},                  // a key before any group
               {u"[A]\r\nx=" + std::u16string(2100, u'a') + u"\r\n", true}};  // line too long
  for (const Case& c : cases) {
    WriteFile(c.text, c.mark);
    EXPECT_EQ(MSettingsOpen(kPath), nullptr);
  }
}

TEST_F(SettingsTest, ValuesWithLineBreaksAreRefused) {
  WriteFile(u"[A]\r\nK=1\r\nOther=2\r\n");
  MSettings* s = MSettingsOpen(kPath);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WriteText(s, u"A", u"K", u"a\r\nb=c"), 0);
  EXPECT_EQ(WriteText(s, u"A", u"K", std::u16string(2050, u'x').c_str()), 0);  // over the line
  MSettingsClose(s);
  EXPECT_EQ(ReadFile(), u"[A]\r\nK=1\r\nOther=2\r\n");
}

TEST_F(SettingsTest, RegistryVariantKeepsTypes) {
  MSettings* s = MSettingsOpen(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WriteNumber(s, u"Player", u"Volume", 42), 1);
  EXPECT_EQ(WriteText(s, nullptr, u"Name", u"clip"), 1);
  MSettingsClose(s);
  s = MSettingsOpen(nullptr);
  int32_t number = 0;
  MSettingsRequest n{u"PLAYER", u"Volume", &number, kSettingsText, 4};
  EXPECT_EQ(MSettingsRead(s, &n), 1);
  EXPECT_EQ(n.type, uint32_t(kSettingsNumber));  // the stored type wins
  EXPECT_EQ(number, 42);
  char16_t text[16];
  MSettingsRequest t{nullptr, u"Name", text, kSettingsNumber, sizeof text};
  EXPECT_EQ(MSettingsRead(s, &t), 1);
  EXPECT_EQ(t.type, uint32_t(kSettingsText));
  EXPECT_EQ(std::u16string(text), u"clip");
  MSettingsClose(s);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestPlatform\\Default", 0, 0, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
}

}  // namespace
