// Time texts, output names, storage places and phone state, against the stand-in's device
// root, registry and shell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/draw_util.h"
#include "framework/names.h"
#include "platform/testing.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/testing.h"

namespace {

std::u16string NameText(const WString& text) { return text.GetString(); }
std::string N(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += char(c);
  return out;
}

TEST(TimeTextTest, PlayTimesRoundClampAndGrowHours) {
  struct Case {
    DWORD position, duration;
    bool percent;
    const char16_t* text;
  } cases[] = {
      {59499, 3600000, false, u"00:00:59/01:00:00"},
      {61000, 125000, false, u"01:01 / 02:05"},
      {59500, 125000, false, u"01:00 / 02:05"},   // half a second rounds up
      {0, 3599499, false, u"00:00 / 59:59"},
      {0, 3599500, false, u"00:00:00/01:00:00"},  // rounds to the hour
      {9000, 5000, false, u"00:05 / 00:05"},      // the position never passes the end
      {0, 0, false, u"00:00 / 00:01"},            // at least a second long
      {0, 0, true, u"0%"},
      {50, 200, true, u"25%"},
      {200, 200, true, u"100%"},
      {0xFFFFFFFF, 0xFFFFFFFE, true, u"100%"},
      {0xFFFFFFFE, 0xFFFFFFFF, true, u"99%"},
  };
  for (const Case& c : cases) {
    WString text;
    FormatPlayTime(&text, c.position, c.duration, c.percent);
    EXPECT_EQ(NameText(text), c.text) << c.position << " of " << c.duration;
  }
}

TEST(TimeTextTest, DurationsAndTimeBars) {
  struct Duration {
    DWORD ms;
    bool hours;
    const char16_t* text;
  } durations[] = {{3599500, false, u"00:00"},   {3599500, true, u"01:00:00"},
                   {3599499, false, u"59:59"},   {59500, false, u"01:00"},
                   {59499, false, u"00:59"},     {3600000, true, u"01:00:00"},
                   {7325000, true, u"02:02:05"}, {7325000, false, u"02:05"}};
  for (const Duration& c : durations) {
    WString text;
    FormatDuration(&text, c.ms, c.hours);
    EXPECT_EQ(NameText(text), c.text) << c.ms;
  }
  struct Bar {
    DWORD position, duration;
    bool showPosition;
    const char16_t* text;
  } bars[] = {{30000, 3600000, true, u"00:00:30"},
              {30000, 3600000, false, u"01:00:00"},
              {30000, 3599000, false, u"59:59"},
              {90000, 60000, true, u"01:00"}};
  for (const Bar& c : bars) {
    WString text;
    FormatTimeBar(&text, c.position, c.duration, c.showPosition);
    EXPECT_EQ(NameText(text), c.text);
  }
  WString text;
  FormatPageCount(&text, 2, 5);
  EXPECT_EQ(NameText(text), u"2 / 5");
  FormatDate(&text, 0, 7);
  EXPECT_EQ(NameText(text), u"01/07");
  FormatDateRange(&text, 2, 0, 15);
  EXPECT_EQ(NameText(text), u"01/15 -> 03/15");
  LONG w = -1, h = -1;
  const LONG sizes[][3] = {{1, 352, 288}, {2, 320, 240}, {3, 176, 144}, {0, 0, 0}, {4, 0, 0}, {-1, 0, 0}};
  for (const auto& s : sizes) {
    GetResolutionSize(DWORD(s[0]), &w, &h);
    EXPECT_EQ(w, s[1]);
    EXPECT_EQ(h, s[2]);
  }
}

TEST(PathTextTest, JoinStripAndFirstComponent) {
  struct Join {
    const char16_t *folder, *name, *text;
  } joins[] = {{u"Inner", u"\\Video", u"\\Inner\\Video"},
               {u"Inner", u"/Video", u"\\Inner/Video"},
               {u"Inner", u"Video", u"\\Inner\\Video"},
               {u"Inner", u"", u"\\Inner\\"}};
  for (const Join& c : joins) {
    WString text;
    JoinPath(c.folder, c.name, &text);
    EXPECT_EQ(NameText(text), c.text);
  }
  struct Strip {
    const char16_t *path, *text;
  } strips[] = {{u"\\a\\b\\", u"\\a\\b"}, {u"\\a\\b\\/\\", u"\\a\\b"}, {u"\\", u""},
                {u"\\\\", u""},           {u"\\a", u"\\a"},          {u"", u""}};
  for (const Strip& c : strips) {
    WString text(c.path);
    StripTrailingSlash(&text);
    EXPECT_EQ(NameText(text), c.text) << N(c.path);
  }
  struct First {
    const char16_t *path, *text;
  } firsts[] = {{u"\\Storage Card\\DCIM", u"Storage Card"},
                {u"Storage Card/DCIM", u"Storage Card"},
                {u"\\Storage", u"Storage"},
                {u"\\", u""},
                {nullptr, u""}};
  for (const First& c : firsts) {
    WString text(u"old");
    FirstPathComponent(c.path, &text);
    EXPECT_EQ(NameText(text), c.text);
  }
}

// Layout records own their byte block: a copy must not share it, and a copy that runs out of
// memory must leave the target as it was.
TEST(RecordCopyTest, LayoutRecordsCopyTheirBlockAndSurviveAFailedCopy) {
  BYTE bytes[5] = {1, 2, 3, 4, 5};
  LayoutRectRecord source{};
  source.words[0] = 0x33313331;
  source.words[2] = 7;
  source.groups[0][0] = RECT{1, 2, 3, 4};
  source.groups[1][3] = RECT{-5, 6, 70, 80};
  source.block = bytes;
  source.blockSize = sizeof bytes;

  LayoutRectRecord target{};
  ASSERT_TRUE(CopyLayoutRect(&target, &source));
  ASSERT_NE(target.block, nullptr);
  EXPECT_NE(target.block, bytes);
  EXPECT_EQ(target.blockSize, 5u);
  EXPECT_EQ(std::memcmp(target.block, bytes, sizeof bytes), 0);
  EXPECT_EQ(std::memcmp(target.words, source.words, sizeof source.words), 0);
  EXPECT_EQ(std::memcmp(target.groups, source.groups, sizeof source.groups), 0);
  bytes[0] = 99;
  EXPECT_EQ(target.block[0], 1);  // its own copy

  // Copying over a record with a block replaces (and frees) the old one; ASan sees leaks.
  source.words[1] = 42;
  source.blockSize = 2;
  ASSERT_TRUE(CopyLayoutRect(&target, &source));
  EXPECT_EQ(target.blockSize, 2u);
  EXPECT_EQ(target.block[0], 99);
  EXPECT_EQ(target.words[1], 42u);

  const LayoutRectRecord before = target;
  source.words[1] = 43;
  platform::test::FailNthAllocation(1);
  EXPECT_FALSE(CopyLayoutRect(&target, &source));
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0);

  LayoutRectRecord claimed{};
  claimed.blockSize = 9;  // bytes claimed, none given
  EXPECT_FALSE(CopyLayoutRect(&target, &claimed));
  EXPECT_FALSE(CopyLayoutRect(nullptr, &source));
  EXPECT_FALSE(CopyLayoutRect(&target, nullptr));
  EXPECT_TRUE(CopyLayoutRect(&target, &target));
  EXPECT_EQ(target.words[1], 42u);

  LayoutRectRecord empty{};  // no block: the target's old one goes
  ASSERT_TRUE(CopyLayoutRect(&target, &empty));
  EXPECT_EQ(target.block, nullptr);
  EXPECT_EQ(target.blockSize, 0u);
  FreeLayoutRect(&target);
  FreeLayoutRect(nullptr);
}

TEST(RecordCopyTest, ItemsTriplesAndListBuffers) {
  ItemInfo item;
  item.id = 12;
  item.name = WString(u"Clip one");
  item.values[0] = 3;
  item.values[1] = 0xFFFFFFFF;
  ItemInfo copy;
  CopyItemInfo(&copy, &item);
  item.name = WString(u"changed");
  EXPECT_EQ(copy.id, 12u);
  EXPECT_EQ(NameText(copy.name), u"Clip one");
  EXPECT_EQ(copy.values[1], 0xFFFFFFFFu);
  CopyItemInfo(&copy, nullptr);
  CopyItemInfo(nullptr, &item);
  EXPECT_EQ(NameText(copy.name), u"Clip one");

  const Triple three{{1, 2, 3}};
  Triple other{{9, 9, 9}};
  CopyTriple(&other, &three);
  EXPECT_EQ(other.words[0], 1u);
  EXPECT_EQ(other.words[2], 3u);
  CopyTriple(&other, nullptr);

  ListBuffer* list = AllocListBuffer();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->name, nullptr);
  EXPECT_EQ(list->id, 0u);
  EXPECT_EQ(list->values[0] | list->values[1], 0u);
  for (int i = 0; i < ListBuffer::kNameChars; ++i) ASSERT_EQ(list->name[i], 0) << i;
  EXPECT_EQ(ListBuffer::kNameChars * sizeof(WCHAR), 520u);
  FreeListBuffer(list);
  // Either allocation failing gives null and leaks nothing.
  for (int n : {1, 2}) {
    platform::test::FailNthAllocation(n);
    EXPECT_EQ(AllocListBuffer(), nullptr) << n;
    platform::test::FailNthAllocation(0);
  }
  FreeListBuffer(nullptr);
}

// A 20-character password, scrambled to 40 letters, fits the record with its terminator and
// comes back whole.
TEST(SettingsRecordTest, AScrambledPasswordFitsAndTextsAreCutToTheirBuffers) {
  SettingsRecord* source = AllocSettingsRecord();
  SettingsRecord* target = AllocSettingsRecord();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(source->texts[1][40], 0);  // made zeroed
  WString scrambled;
  ScrambleText(&scrambled, u"twenty-characters-pw", 8);
  ASSERT_EQ(scrambled.GetLength(), 40);
  std::u16string(scrambled.GetString()).copy(source->texts[1], 40);
  std::u16string(u"someone").copy(source->texts[0], 7);
  SaveSettingsRecord(target, source);
  WString plain;
  ASSERT_TRUE(UnscrambleText(&plain, target->texts[1], 8));
  EXPECT_EQ(NameText(plain), u"twenty-characters-pw");
  EXPECT_EQ(std::u16string(target->texts[0]), u"someone");
  SaveSettingsRecord(target, nullptr);
  FreeSettingsRecord(source);
  FreeSettingsRecord(target);
  FreeSettingsRecord(nullptr);

  SettingsRecordEx* upload = AllocSettingsRecordEx();
  SettingsRecordEx* copy = AllocSettingsRecordEx();
  const std::u16string long_title(100, u't');
  WCHAR title[101] = {};
  long_title.copy(title, 100);
  WCHAR* saved = upload->texts[0];
  upload->texts[0] = title;  // longer than a title may be
  SaveSettingsRecordEx(copy, upload);
  EXPECT_EQ(std::u16string(copy->texts[0]), std::u16string(59, u't'));
  upload->texts[0] = saved;
  FreeSettingsRecordEx(upload);
  FreeSettingsRecordEx(copy);
}

class NamesTest : public StandinTest {
 protected:
  void Touch(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << N(path);
    CloseHandle(file);
  }
  static bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  static void SetStorageValue(const char16_t* name, const char16_t* text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Zuzudiz\\SDCARD", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD bytes = DWORD((std::u16string(text).size() + 1) * 2);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    RegCloseKey(key);
  }
};

TEST_F(NamesTest, NumberedNamesTakeTheFirstFreeNumber) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Out", nullptr));
  WString path;
  ASSERT_TRUE(MakeNumberedFileName(u"\\Out", u"clip", kOutputMp4, &path));
  EXPECT_EQ(NameText(path), u"\\Out\\clip001.mp4");
  ASSERT_TRUE(MakeNumberedFileName(u"\\Out\\", u"clip", kOutputPicture, &path));
  EXPECT_EQ(NameText(path), u"\\Out\\clip001.jpg");
  const struct {
    DWORD kind;
    const char16_t* extension;
  } kinds[] = {{kOutput3gp, u".3gp"}, {kOutput3g2, u".3g2"}, {7, u".mp4"}};
  for (const auto& k : kinds) {
    ASSERT_TRUE(MakeNumberedFileName(u"\\Out/", u"x", k.kind, &path));
    EXPECT_EQ(NameText(path), u"\\Out/x001" + std::u16string(k.extension));
  }
  // 001 to 999 taken: 1000 has no leading zeros, and the next is 1001.
  // Made on the host side, as a card filled elsewhere would be.
  for (int n = 1; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "Out/clip%03d.mp4", n);
    std::FILE* file = std::fopen(Host(name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  ASSERT_TRUE(MakeNumberedFileName(u"\\Out", u"clip", kOutputMp4, &path));
  EXPECT_EQ(NameText(path), u"\\Out\\clip1000.mp4");
  Touch(u"\\Out\\clip1000.mp4");
  ASSERT_TRUE(MakeNumberedFileName(u"\\Out", u"clip", kOutputMp4, &path));
  EXPECT_EQ(NameText(path), u"\\Out\\clip1001.mp4");
  // Another extension is free again.
  ASSERT_TRUE(MakeNumberedFileName(u"\\Out", u"clip", kOutput3gp, &path));
  EXPECT_EQ(NameText(path), u"\\Out\\clip001.3gp");
  EXPECT_FALSE(MakeNumberedFileName(u"\\Out", u"clip", kOutputMp4, nullptr));
}

TEST_F(NamesTest, DatedNamesUseThePlacesFolderAndTheLocalDate) {
  SYSTEMTIME day{};
  day.wYear = 2009;
  day.wMonth = 3;
  day.wDay = 7;
  winapi::test::SetLocalTime(&day);
  ASSERT_TRUE(CreateDirTree(u"\\Device\\Clips", true));
  ASSERT_TRUE(CreateDirTree(u"\\Second", true));
  const LPCWSTR folders[3] = {u"\\Device\\Clips", u"\\Second\\", u"\\Storage Card\\Out"};
  struct Case {
    DWORD place;
    bool card;
    DWORD kind;
    const char16_t* path;
    DWORD place_after;
  } cases[] = {
      {0, false, kOutputMp4, u"\\Device\\Clips\\clip090307001.mp4", 0},
      {1, false, kOutput3gp, u"\\Second\\clip090307001.3gp", 1},
      {2, false, kOutputMp4, u"\\Device\\Clips\\clip090307001.mp4", 0},  // no card: the device
      {2, true, kOutputPicture, u"\\Storage Card\\Out\\clip090307001.jpg", 2},
  };
  for (const Case& c : cases) {
    if (c.card) {
      ASSERT_TRUE(winapi::test::InsertCard());
    }
    if (c.card) {
      ASSERT_TRUE(CreateDirTree(u"\\Storage Card\\Out", true));
    }
    DWORD place = c.place;
    WString path;
    ASSERT_TRUE(MakeDatedFileNameDevice(u"clip", folders, &place, c.kind, &path)) << c.place;
    EXPECT_EQ(NameText(path), c.path);
    EXPECT_EQ(place, c.place_after);
  }
  // Numbered on: the next one of the day is 002.
  Touch(u"\\Device\\Clips\\clip090307001.mp4");
  DWORD place = 0;
  WString path;
  ASSERT_TRUE(MakeDatedFileNameDevice(u"clip", folders, &place, kOutputMp4, &path));
  EXPECT_EQ(NameText(path), u"\\Device\\Clips\\clip090307002.mp4");
  // The settings keep the card's folder below the card's root; one already on the card (in
  // any case) stays, and storage notation stays on the device.
  struct CardCase {
    const char16_t* folder;
    const char16_t* path;
  } card_cases[] = {
      {u"\\My Pictures\\", u"\\Storage Card\\My Pictures\\VP090307001.jpg"},
      {u"/Pictures", u"\\Storage Card/Pictures\\VP090307001.jpg"},
      {u"\\STORAGE CARD\\Out", u"\\STORAGE CARD\\Out\\VP090307001.jpg"},
      {u"\\Storage Card", u"\\Storage Card\\VP090307001.jpg"},
      {u"\\Storage Cards\\Out", u"\\Storage Card\\Storage Cards\\Out\\VP090307001.jpg"},
      {u"@\\Grab", u"\\My Storage\\Grab\\VP090307001.jpg"},
  };
  for (const CardCase& c : card_cases) {
    const LPCWSTR grab[3] = {u"\\Device\\Clips", u"\\Second", c.folder};
    place = 2;
    ASSERT_TRUE(MakeDatedFileName(u"VP", grab, &place, kOutputPicture, &path)) << N(c.folder);
    EXPECT_EQ(NameText(path), c.path);
    EXPECT_EQ(place, 2u);
  }
  ASSERT_TRUE(winapi::test::RemoveCard());
  const LPCWSTR grab[3] = {u"\\Device\\Clips", u"\\Second", u"\\My Pictures"};
  place = 2;
  ASSERT_TRUE(MakeDatedFileName(u"VP", grab, &place, kOutputPicture, &path));
  EXPECT_EQ(NameText(path), u"\\Device\\Clips\\VP090307001.jpg");
  EXPECT_EQ(place, 0u);
  // A folder in no known notation cannot be resolved.
  const LPCWSTR relative[3] = {u"Clips", u"Clips", u"Clips"};
  EXPECT_FALSE(MakeDatedFileNameDevice(u"clip", relative, &place, kOutputMp4, &path));
  winapi::test::SetLocalTime(nullptr);
}

TEST_F(NamesTest, UniqueNamesCountUpFromTheStart) {
  WString name;
  ASSERT_TRUE(MakeUniqueName(&name, u"\\Temp\\", u"temp_", 5, u".wav"));
  EXPECT_EQ(NameText(name), u"\\Temp\\temp_5.wav");
  Touch(u"\\Temp\\temp_5.wav");
  Touch(u"\\Temp\\TEMP_6.WAV");  // the file system ignores case
  ASSERT_TRUE(MakeUniqueName(&name, u"\\Temp\\", u"temp_", 5, u".wav"));
  EXPECT_EQ(NameText(name), u"\\Temp\\temp_7.wav");
  ASSERT_TRUE(MakeUniqueName(&name, nullptr, u"\\Temp\\temp_", 0xFFFFFFFF, nullptr));
  EXPECT_EQ(NameText(name), u"\\Temp\\temp_4294967295");
}

TEST_F(NamesTest, FolderTreesSkipTheTopLevelsUnlessAsked) {
  ASSERT_TRUE(CreateDirTree(u"\\My Documents\\My Videos\\a\\b", false));
  EXPECT_TRUE(DirExists(u"\\My Documents\\My Videos\\a\\b"));
  EXPECT_TRUE(DirExists(u"\\My Documents\\My Videos\\a\\b\\"));
  // Without the top levels nothing can be made under a volume that is not there.
  EXPECT_FALSE(CreateDirTree(u"\\Card2\\Video\\Clips", false));
  EXPECT_FALSE(DirExists(u"\\Card2"));
  ASSERT_TRUE(CreateDirTree(u"\\Card2\\Video\\Clips", true));
  EXPECT_TRUE(DirExists(u"\\Card2\\Video\\Clips"));
  Touch(u"\\Card2\\file.txt");
  EXPECT_FALSE(DirExists(u"\\Card2\\file.txt"));
  EXPECT_FALSE(DirExists(u"\\Card3"));
  EXPECT_FALSE(DirExists(nullptr));
  EXPECT_FALSE(CreateDirTree(u"", true));
}

TEST_F(NamesTest, StorageFolderFollowsTheCard) {
  WString name;
  ASSERT_TRUE(winapi::test::InsertCard());
  ASSERT_TRUE(FindStorageFolder(true, &name));
  EXPECT_EQ(NameText(name), u"Storage Card");
  EXPECT_TRUE(FindStorageFolder(false, nullptr));
  ASSERT_TRUE(winapi::test::RemoveCard());
  WString kept(u"kept");
  EXPECT_FALSE(FindStorageFolder(true, &kept));
  EXPECT_EQ(NameText(kept), u"kept");

  GetStorageCardFolder(&name);
  EXPECT_EQ(NameText(name), u"Storage Card");
  SetStorageValue(u"ExStorageFolder", u"SD Card");
  GetStorageCardFolder(&name);
  EXPECT_EQ(NameText(name), u"SD Card");
}

TEST_F(NamesTest, StorageNotationResolves) {
  struct Case {
    const char16_t* path;
    bool ok;
    const char16_t* text;
  } fallback[] = {
      {u"&1", true, u"\\My Documents\\My Pictures"},
      {u"&2", true, u"\\My Documents\\My Videos"},
      {u"&3\\Songs", true, u"\\My Documents\\My Music\\Songs"},
      {u"&4", false, u"old"},
      {u"&", false, u"old"},
      // The fallback folder carries its own backslash: joined, it gives one, never two.
      {u"@\\Video", true, u"\\My Storage\\Video"},
      {u"@Video", true, u"\\My Storage\\Video"},
      {u"@", true, u"\\My Storage"},
      {u"\\Storage Card\\Clips", true, u"\\Storage Card\\Clips"},
      {u"/Clips", true, u"/Clips"},
      {u"Clips", false, u"old"},
      {u"", false, u"old"},
      {nullptr, false, u"old"},
  };
  for (const Case& c : fallback) {
    WString text(u"old");
    EXPECT_EQ(ResolveStoragePath(c.path, &text, false), c.ok) << (c.path ? N(c.path) : "null");
    EXPECT_EQ(NameText(text), c.text) << (c.path ? N(c.path) : "null");
  }
  EXPECT_TRUE(IsSpecialFolderPath(u"&2"));
  EXPECT_FALSE(IsSpecialFolderPath(u"@"));
  EXPECT_FALSE(IsSpecialFolderPath(nullptr));

  SetStorageValue(u"InStorageFolder", u"Inner");
  WString text;
  ASSERT_TRUE(ResolveStoragePath(u"@\\Video", &text, false));
  EXPECT_EQ(NameText(text), u"\\Inner\\Video");
  ASSERT_TRUE(ResolveStoragePath(u"@Video", &text, false));
  EXPECT_EQ(NameText(text), u"\\Inner\\Video");
  EXPECT_FALSE(DirExists(u"\\Inner\\Video"));
  ASSERT_TRUE(ResolveStoragePath(u"@\\Video", &text, true));
  EXPECT_TRUE(DirExists(u"\\Inner\\Video"));
}

TEST_F(NamesTest, TempFilesOfTheProgramFolderGo) {
  const std::u16string program = u"\\Program Files\\Clipsmith\\";
  Touch(program + u"temp_a.wav");
  Touch(program + u"TEMP_b");
  Touch(program + u"temp_ro.bin");
  SetFileAttributesW((program + u"temp_ro.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  Touch(program + u"keep_temp_.txt");
  Touch(u"\\My Documents\\temp_x.wav");
  DeleteTempFiles();
  EXPECT_FALSE(Exists(program + u"temp_a.wav"));
  EXPECT_FALSE(Exists(program + u"TEMP_b"));
  EXPECT_FALSE(Exists(program + u"temp_ro.bin"));
  EXPECT_TRUE(Exists(program + u"keep_temp_.txt"));
  EXPECT_TRUE(Exists(u"\\My Documents\\temp_x.wav"));
}

TEST_F(NamesTest, OrientationAndBattery) {
  EXPECT_TRUE(IsPortrait());
  EXPECT_FALSE(IsLandscape());
  ASSERT_TRUE(winapi::test::Rotate(90));
  EXPECT_FALSE(IsPortrait());
  EXPECT_TRUE(IsLandscape());
  EXPECT_TRUE(IsBatteryNotLow());
  winapi::test::SetBattery(0x8);
  EXPECT_FALSE(IsBatteryNotLow());
  winapi::test::SetBattery(0x7);
  EXPECT_TRUE(IsBatteryNotLow());
  EXPECT_TRUE(RegSetDword(u"Software\\Clipsmith", u"N", 3, false, HKEY_CURRENT_USER));
  EXPECT_EQ(RegGetDword(u"Software\\Clipsmith", u"N", 0, HKEY_CURRENT_USER), 3u);
  DWORD value = 0, size = sizeof value;
  EXPECT_TRUE(RegGetValue(u"Software\\Clipsmith", u"N", &value, &size, HKEY_CURRENT_USER));
  EXPECT_EQ(value, 3u);
}

}  // namespace
