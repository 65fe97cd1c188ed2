// The sound browser's folder walk on the stand-in's file system: the types it lists, its limits
// of 1001 files and 220 characters, the order of the roots and the card's roots.
#include "app/screens/sound_browser_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/settings.h"
#include "winapi/device/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

class SoundScanTest : public StandinTest {
 protected:
  // An empty file under the device root.
  void Touch(const std::string& relative) {
    const std::filesystem::path path = Host(relative);
    std::filesystem::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << relative;
    std::fclose(file);
  }
  static std::vector<std::u16string> Paths(const CSoundFileList& list) {
    std::vector<std::u16string> paths;
    for (int i = 0; i < list.count(); ++i) {
      WCHAR path[MAX_PATH];
      EXPECT_TRUE(list.FullPath(i, path, MAX_PATH));
      paths.push_back(path);
    }
    return paths;
  }
  static FolderEntry Entry(const char16_t* path) {
    FolderEntry entry{};
    std::u16string(path).copy(entry.path, MAX_PATH - 1);
    return entry;
  }
};

TEST_F(SoundScanTest, ListsTheSoundAndVideoTypesOnly) {
  const char* names[] = {"a.aac", "b.MP3", "c.mp4", "d.M4A", "e.3gp", "f.3G2", "g.skm", "h.k3g",
                         "i.wmv", "j.WMA", "k.asf", "l.wav", "m.txt", "n.mp3.bak", "noext",
                         "o.jpg", "p.amr"};
  for (const char* name : names) Touch(std::string("Music/") + name);
  CSoundFileList list;
  EXPECT_EQ(list.ScanFolder(u"\\Music\\"), -1);
  const std::vector<std::u16string> expected = {
      u"\\Music\\a.aac", u"\\Music\\b.MP3", u"\\Music\\c.mp4", u"\\Music\\d.M4A",
      u"\\Music\\e.3gp", u"\\Music\\f.3G2", u"\\Music\\g.skm", u"\\Music\\h.k3g",
      u"\\Music\\i.wmv", u"\\Music\\j.WMA", u"\\Music\\k.asf"};
  EXPECT_EQ(Paths(list), expected);
}

// A root with 1001 sound files and five sub-folders holding one each: the sub-folders are
// searched, but none of their files joins the full list.
TEST_F(SoundScanTest, NeverListsMoreThan1001Files) {
  for (int i = 0; i < 1001; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Sounds/s%04d.mp3", i);
    Touch(name);
  }
  for (int i = 1; i <= 5; ++i) Touch("Sounds/0folder" + std::to_string(i) + "/late.mp3");
  CSoundFileList list;
  list.SetWanted(u"\\Sounds\\0folder3\\late.mp3");
  EXPECT_EQ(list.ScanFolder(u"\\Sounds"), -1);
  EXPECT_EQ(list.count(), CSoundFileList::kMaxFiles);
  EXPECT_EQ(Paths(list).back(), u"\\Sounds\\s1000.mp3");

  // Below the limit the sub-folders' files come after the root's, breadth first.
  std::filesystem::remove(Host("Sounds/s0000.mp3"));
  std::filesystem::remove(Host("Sounds/s0001.mp3"));
  CSoundFileList fewer;
  fewer.SetWanted(u"\\Sounds\\0folder1\\late.mp3");
  EXPECT_EQ(fewer.ScanFolder(u"\\Sounds"), 999);
  EXPECT_EQ(fewer.count(), 1001);
  EXPECT_EQ(Paths(fewer)[1000], u"\\Sounds\\0folder2\\late.mp3");
}

TEST_F(SoundScanTest, LongPathsAreNeitherListedNorSearched) {
  // "\Deep\" + name: 6 + n characters, kept below 221.
  const std::string fits(210, 'f'), too_long(211, 'g');
  Touch("Deep/" + fits + ".mp3");      // 220 characters
  Touch("Deep/" + too_long + ".mp3");  // 221
  Touch("Deep/" + std::string(215, 'd') + "/x.mp3");  // a folder of 221
  Touch("Deep/" + std::string(100, 'e') + "/e.mp3");
  CSoundFileList list;
  list.ScanFolder(u"\\Deep");
  std::vector<std::u16string> paths = Paths(list);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].size(), 220u);
  EXPECT_EQ(paths[1], u"\\Deep\\" + std::u16string(100, u'e') + u"\\e.mp3");
  // A root that is itself too long gives nothing.
  CSoundFileList none;
  none.ScanFolder((u"\\" + std::u16string(230, u'r')).c_str());
  EXPECT_EQ(none.count(), 0);
}

TEST_F(SoundScanTest, AbsoluteRootsFirstThenTheCardsWhenPresent) {
  Touch("My Documents/My Music/tune.mp3");
  Touch("Ringtones/ring.aac");
  Touch("Storage Card/Sounds/card.m4a");
  Touch("Storage Card/Music/other.wma");
  FolderList roots;
  roots.entries = {Entry(u"\\Sounds"), Entry(u"Music"), Entry(u"&3"), Entry(u"\\Ringtones")};
  roots.cardCount = 2;
  CSoundFileList list;
  list.SetWanted(u"\\Storage Card\\Music\\other.wma");
  EXPECT_EQ(list.ScanRoots(roots, 2, true), 3);
  const std::vector<std::u16string> all = {
      u"\\My Documents\\My Music\\tune.mp3", u"\\Ringtones\\ring.aac",
      u"\\Storage Card\\Sounds\\card.m4a", u"\\Storage Card\\Music\\other.wma"};
  EXPECT_EQ(Paths(list), all);

  CSoundFileList without_card;
  EXPECT_EQ(without_card.ScanRoots(roots, 2, false), -1);
  EXPECT_EQ(Paths(without_card), (std::vector<std::u16string>{all[0], all[1]}));
}

}  // namespace
