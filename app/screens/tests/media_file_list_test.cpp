// The media file list on a device: which names each kind takes, the order a folder tree is
// listed in, the path limit, folders on the storage card and in the storage notation, and
// the accessors' answers out of range.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/shell/settings.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

class MediaFileListTest : public StandinTest {
 protected:
  void Touch(const std::string& device_path) {
    const std::string host = Host(device_path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    ASSERT_TRUE(testsupport::WriteFile(host, std::vector<uint8_t>{1, 2, 3}));
  }
  static std::vector<std::u16string> Paths(const CMediaFileList& list) {
    std::vector<std::u16string> paths;
    for (int i = 0; i < list.GetCount(); ++i) paths.emplace_back(list.GetPathPointer(i));
    return paths;
  }
  static FolderList Folders(const std::vector<std::pair<std::u16string, uint32_t>>& entries,
                            uint32_t card_count) {
    FolderList list;
    for (const auto& [path, special] : entries) {
      FolderEntry entry{};
      std::char_traits<char16_t>::copy(entry.path, path.c_str(), path.size() + 1);
      entry.special = special;
      list.entries.push_back(entry);
    }
    list.cardCount = card_count;
    return list;
  }
};

TEST(MediaFileListKinds, EachKindTakesItsExtensions) {
  struct Case {
    const char16_t* path;
    bool all, pictures, videos, video_file;
  } cases[] = {
      {u"\\a\\photo.JPG", true, true, false, false},
      {u"\\a\\photo.jpeg", true, true, false, false},
      {u"\\a\\photo.png", false, false, false, false},
      {u"\\a\\clip.MP4", true, false, true, true},
      {u"\\a\\clip.3gp", true, false, true, true},
      {u"\\a\\clip.3G2", true, false, true, true},
      {u"\\a\\clip.skm", true, false, true, true},
      {u"\\a\\clip.k3g", true, false, true, true},
      {u"\\a\\clip.wmv", true, false, true, true},
      {u"\\a\\clip.asf", true, false, true, true},
      {u"\\a\\clip.avi", false, false, false, false},
      {u"\\a\\noextension", false, false, false, false},
      // The dot is more than five characters from the end: no extension at all.
      {u"\\a.jpg\\name", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(CMediaFileList::MatchesKind(c.path, kFileKindAll), c.all);
    EXPECT_EQ(CMediaFileList::MatchesKind(c.path, kFileKindPictures), c.pictures);
    EXPECT_EQ(CMediaFileList::MatchesKind(c.path, kFileKindVideos), c.videos);
    EXPECT_FALSE(CMediaFileList::MatchesKind(c.path, 3));
    EXPECT_EQ(CMediaFileList::IsVideoFile(c.path), c.video_file);
  }
}

// A folder's own files in listing order, then its sub-folders, the last found first.
TEST_F(MediaFileListTest, ATreeIsListedFolderByFolder) {
  for (const char* name : {"Media/b.jpg", "Media/A.mp4", "Media/notes.txt", "Media/c.png",
                           "Media/sub1/c.JPEG", "Media/sub2/d.3gp", "Media/sub2/deep/e.jpg",
                           "Media/sub3/f.wmv"})
    Touch(name);
  CMediaFileList list;
  ASSERT_TRUE(list.ScanFolder(u"\\Media\\", kFileKindAll));
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{
                             u"\\Media\\A.mp4", u"\\Media\\b.jpg", u"\\Media\\sub3\\f.wmv",
                             u"\\Media\\sub2\\d.3gp", u"\\Media\\sub2\\deep\\e.jpg",
                             u"\\Media\\sub1\\c.JPEG"}));
  const int expected_video[] = {1, 0, 1, 1, 0, 0};
  for (int i = 0; i < list.GetCount(); ++i) {
    EXPECT_EQ(list.GetVideoFlag(i), expected_video[i]) << i;
    EXPECT_EQ(list.GetMark(i), 0);
    EXPECT_EQ(list.GetThumbState(i), kItemThumbPending);
  }

  CMediaFileList pictures;
  ASSERT_TRUE(pictures.ScanFolder(u"\\Media", kFileKindPictures));
  EXPECT_EQ(Paths(pictures),
            (std::vector<std::u16string>{u"\\Media\\b.jpg", u"\\Media\\sub2\\deep\\e.jpg",
                                         u"\\Media\\sub1\\c.JPEG"}));
  CMediaFileList missing;
  EXPECT_TRUE(missing.ScanFolder(u"\\Nowhere", kFileKindAll));
  EXPECT_EQ(missing.GetCount(), 0);
}

// Paths of 221 characters or more are neither listed nor walked into.
TEST_F(MediaFileListTest, TheWalkStopsAtThePathLimit) {
  // "\Deep" and then folders of 49 characters: 5 + 50 n characters deep.
  const std::string part(49, 'd');
  std::string device = "Deep";
  std::u16string path = u"\\Deep";
  for (int level = 0; level < 4; ++level) {
    device += "/" + part;
    path += u"\\" + std::u16string(part.begin(), part.end());
    Touch(device + "/x.jpg");
  }
  ASSERT_EQ(path.size(), 205u);
  // 205 + "\x.jpg" is 211: listed. A name that makes 221 is not.
  Touch(device + "/" + std::string(15 - 5, 'n') + ".jpg");     // 205 + 1 + 14 = 220
  Touch(device + "/" + std::string(15 - 4, 'm') + ".jpg");     // 221
  Touch(device + "/" + part + "/below.jpg");                  // in a folder of 255
  CMediaFileList list;
  ASSERT_TRUE(list.ScanFolder(u"\\Deep", kFileKindPictures));
  std::vector<std::u16string> names;
  for (const std::u16string& p : Paths(list)) names.push_back(p.substr(p.rfind(u'\\') + 1));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"x.jpg", u"x.jpg", u"x.jpg", u"nnnnnnnnnn.jpg",
                                                u"x.jpg"}));
  for (const std::u16string& p : Paths(list)) EXPECT_LT(p.size(), 221u);

  // A folder given at the limit is not listed at all.
  CMediaFileList none;
  EXPECT_TRUE(none.ScanFolder((path + u"\\" + std::u16string(15, u'q')).c_str(), kFileKindAll));
  EXPECT_EQ(none.GetCount(), 0);
}

// The leading folders lie below the storage card and count only while one is there; the
// others are taken as they are or resolved from the storage notation.
TEST_F(MediaFileListTest, CardFoldersComeFirstAndNeedTheCard) {
  Touch("Storage Card/My Videos/card.mp4");
  Touch("My Videos/device.3gp");
  Touch("My Documents/My Pictures/shot.jpg");
  const FolderList folders =
      Folders({{u"\\My Videos", 0}, {u"\\My Videos", 0}, {u"&1", 1}, {u"&9", 1}}, 1);
  ASSERT_TRUE(winapi::test::CardPresent());

  CMediaFileList list;
  list.SetKind(kFileKindAll);
  list.SetFolders(&folders, 0, 1, 1);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{
                             u"\\Storage Card\\My Videos\\card.mp4", u"\\My Videos\\device.3gp",
                             u"\\My Documents\\My Pictures\\shot.jpg"}));

  // Without looking on the card, or without a card, the card's folders are left out.
  list.SetStorageCard(0);
  list.Rebuild(kFileKindAll);
  EXPECT_EQ(list.GetCount(), 2);
  list.SetStorageCard(1);
  ASSERT_TRUE(winapi::test::RemoveCard());
  list.Rebuild(kFileKindAll);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"\\My Videos\\device.3gp",
                                                      u"\\My Documents\\My Pictures\\shot.jpg"}));
  // Videos only.
  list.Rebuild(kFileKindVideos);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"\\My Videos\\device.3gp"}));

  // No folders: nothing is listed.
  const FolderList empty;
  list.SetFolders(&empty, 0, 0, 1);
  list.Rebuild(kFileKindAll);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(MediaFileListTest, AccessorsOutOfRangeAndMarks) {
  Touch("Media/a.jpg");
  Touch("Media/b.mp4");
  CMediaFileList list;
  ASSERT_TRUE(list.ScanFolder(u"\\Media", kFileKindAll));
  ASSERT_EQ(list.GetCount(), 2);
  WCHAR path[MAX_PATH] = {};
  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.GetItem(index), nullptr);
    EXPECT_EQ(list.GetMark(index), 0);
    EXPECT_EQ(list.SetMark(index, 1), 0);
    EXPECT_EQ(list.GetVideoFlag(index), 3);
    EXPECT_EQ(list.GetPathPointer(index), nullptr);
    EXPECT_EQ(list.GetThumbState(index), kItemThumbFailed);
    EXPECT_EQ(list.GetPath(index, path), 2);
  }
  EXPECT_EQ(list.GetPath(1, path), 0);
  EXPECT_EQ(std::u16string(path), u"\\Media\\b.mp4");
  EXPECT_EQ(list.SetMark(1, 1), 1);
  EXPECT_EQ(list.MarkedCount(), 1);
  list.SetAllMarks(1);
  EXPECT_EQ(list.MarkedCount(), 2);
  list.SetAllMarks(0);
  EXPECT_EQ(list.MarkedCount(), 0);
  list.SetThumbState(0, kItemThumbReady);
  EXPECT_EQ(list.GetThumbState(0), kItemThumbReady);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
