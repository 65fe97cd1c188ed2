// The photos and clips of a set of folders (on the device and on the storage card) that the
// media picker shows: one item per file with its mark, whether it is a clip, and how far its
// thumbnail has come.
#pragma once

#include <windows.h>

#include "platform/list.h"

struct FolderList;

// Which files a list takes.
enum MediaFileKind : int { kFileKindAll = 0, kFileKindPictures = 1, kFileKindVideos = 2 };

// Where an item's thumbnail stands.
enum ItemThumbState : int { kItemThumbPending = 0, kItemThumbReady = 1, kItemThumbFailed = 2 };

struct MediaItem {
  int mark;
  WCHAR path[MAX_PATH];
  int video;
  int thumbState;
};

// A linked list of items, walked by index.
class CMediaFileList : public CList {
 public:
  // Paths this long or longer are neither listed nor walked into.
  static constexpr int kPathLimit = 221;

  CMediaFileList() = default;
  ~CMediaFileList() override;

  // The extension (compared without regard to case) is one the kind takes.
  static bool MatchesKind(const WCHAR* path, int kind);
  static bool IsVideoFile(const WCHAR* path);

  // Adds the matching files of the folder tree: a folder's own files in listing order, then its
  // sub-folders, the last found first. False when memory ran out (the rest is dropped).
  bool ScanFolder(const WCHAR* folder, int kind);
  // Lists the folders again: the storage-relative ones below the card when there is one, the
  // others as they are or, when marked, after resolving their storage notation.
  void Rebuild(int kind);
  // Keeps the folders (owned by the caller; the first storage_relative of them lie below the
  // card) and, when there are any, lists them. `flag` is the caller's and unused here.
  void SetFolders(const FolderList* folders, int flag, int storage_relative, int storage_card);
  void SetKind(int kind) { kind_ = kind; }
  int kind() const { return kind_; }
  void SetStorageCard(int present) { storage_card_ = present; }
  int storage_card() const { return storage_card_; }
  const FolderList* folders() const { return folders_; }

  // By index; out of range gives null, 0, 3, null and 2.
  MediaItem* GetItem(int index) const;
  int GetMark(int index) const;
  // 0 when out of range, else 1.
  int SetMark(int index, int mark);
  int GetVideoFlag(int index) const;
  const WCHAR* GetPathPointer(int index) const;
  int GetThumbState(int index) const;
  void SetThumbState(int index, int state);
  void SetAllMarks(int mark);
  int MarkedCount() const;
  // Copies the path into out (MAX_PATH characters): 0, or 2 when there is no item or its
  // path is empty.
  int GetPath(int index, WCHAR* out) const;

  // Frees every item.
  void Clear();

 private:
  bool AddFile(const WCHAR* path);

  const FolderList* folders_ = nullptr;
  int kind_ = kFileKindAll;
  int storage_card_ = 1;
  int storage_relative_ = 0;
};
