/*
 * Collects the photos and clips below a set of folders into a linked list and answers questions
 * about its items by index. SetFolders keeps the folder set and starts Rebuild, which empties the
 * list and runs ScanFolder on each folder it can reach; matching files are appended at the tail.
 * The list owns its items, so a pointer from GetItem or GetPathPointer is good only until the next
 * Clear or Rebuild. The kind and the card flag are read during a rebuild, so they have to be set
 * before it.
 */
#include "app/screens/media_file_list.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/shell/settings.h"
#include "framework/base_func.h"
#include "framework/names.h"
#include "platform/basics.h"

namespace {

constexpr const char16_t* kListedPictureExtensions[] = {u".jpg", u".jpeg"};
constexpr const char16_t* kListedVideoExtensions[] = {u".3gp", u".3g2", u".mp4", u".skm",
                                                u".k3g", u".wmv", u".asf"};

template <size_t N>
bool ListedOneOf(const WString& extension, const char16_t* const (&list)[N]) {
  // An empty extension matches nothing, since the entries all begin with a dot.
  for (const char16_t* e : list)
    if (MWcsICmp(extension.GetString(), e) == 0) return true;
  return false;
}

// Every extension taken is at most five characters long, so the last "." after the last
// separator finds the same ones as a search among the last five characters would.
WString ListedExtensionOf(const WCHAR* path) {
  WString extension;
  if (!path || !SplitPath(path, nullptr, nullptr, &extension)) return WString();
  return extension;
}

}  // namespace

CMediaFileList::~CMediaFileList() { Clear(); }

bool CMediaFileList::MatchesKind(const WCHAR* path, int kind) {
  const WString extension = ListedExtensionOf(path);
  switch (kind) {
    case kFileKindAll:
      return ListedOneOf(extension, kListedPictureExtensions) || ListedOneOf(extension, kListedVideoExtensions);
    case kFileKindPictures:
      return ListedOneOf(extension, kListedPictureExtensions);
    case kFileKindVideos:
      return ListedOneOf(extension, kListedVideoExtensions);
    // A kind outside the enum takes no file at all, so its list stays empty.
    default:
      return false;
  }
}

bool CMediaFileList::IsVideoFile(const WCHAR* path) {
  return ListedOneOf(ListedExtensionOf(path), kListedVideoExtensions);
}

bool CMediaFileList::AddFile(const WCHAR* path) {
  // The braces zero the item, so it starts unmarked and with its thumbnail pending.
  auto* item = new (std::nothrow) MediaItem{};
  if (!item) return false;
  // The copy checks no length. ScanFolder passes only paths shorter than kPathLimit (221), which
  // fit the MAX_PATH field.
  MWcsCpy(item->path, path);
  item->video = IsVideoFile(path) ? 1 : 0;
  if (!AddTail(item)) {
    delete item;
    return false;
  }
  return true;
}

bool CMediaFileList::ScanFolder(const WCHAR* folder, int kind) {
  // A folder that can't be walked is no failure: false is kept for lack of memory, on which
  // Rebuild gives up the remaining folders.
  if (!folder || MWcsLen(folder) >= size_t(kPathLimit)) return true;
  // Folders still to visit wait here, the next one in front, so a deep tree needs no recursion.
  std::vector<std::u16string> work{folder};
  while (!work.empty()) {
    WString dir(work.front().c_str());
    work.erase(work.begin());
    StripTrailingSlash(&dir);
    WString pattern;
    pattern.Format(u"%s\\*.*", dir.GetString());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.GetString(), &found);
    // A folder that is missing or can't be opened is passed over and the others are still listed.
    if (search == INVALID_HANDLE_VALUE) continue;
    // Sub-folders found here go to the front, the last found first.
    std::vector<std::u16string> sub_folders;
    bool ok = true;
    do {
      // In a do-while loop, continue goes to the condition below, so FindNextFileW still moves on
      // to the next entry.
      if (MWcsCmp(found.cFileName, u".") == 0 || MWcsCmp(found.cFileName, u"..") == 0) continue;
      WString path;
      path.Format(u"%s\\%s", dir.GetString(), found.cFileName);
      if (MWcsLen(path.GetString()) >= size_t(kPathLimit)) continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        sub_folders.insert(sub_folders.begin(), path.GetString());
      else if (MatchesKind(path.GetString(), kind) && !AddFile(path.GetString()))
        ok = false;
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    if (!ok) return false;
    // Putting them in front finishes one branch before the next. If A and then B are found, B and
    // everything below it are listed before A.
    work.insert(work.begin(), sub_folders.begin(), sub_folders.end());
  }
  return true;
}

void CMediaFileList::Rebuild(int kind) {
  Clear();
  if (!folders_) return;
  const std::vector<FolderEntry>& entries = folders_->entries;
  // Clamped to the entries there are. With 5 entries and storage_relative_ 2, entries 0 and 1 lie
  // on the card and 2 to 4 are taken below; a negative value counts as 0.
  const size_t card_entries = std::min(entries.size(), size_t(std::max(storage_relative_, 0)));
  WString card;
  if (storage_card_ && FindStorageFolder(true, &card)) {
    for (size_t i = 0; i < card_entries; ++i) {
      WString path;
      JoinPath(card.GetString(), entries[i].path, &path);
      if (!ScanFolder(path.GetString(), kind)) return;
    }
  }
  for (size_t i = card_entries; i < entries.size(); ++i) {
    WString path(entries[i].path);
    // Marked entries whose notation can't be resolved are skipped, not listed under their raw
    // path.
    if (entries[i].special && !ResolveStoragePath(entries[i].path, &path, false)) continue;
    if (!ScanFolder(path.GetString(), kind)) return;
  }
}

void CMediaFileList::SetFolders(const FolderList* folders, int flag, int storage_relative,
                                int storage_card) {
  folders_ = folders;
  storage_relative_ = storage_relative;
  storage_card_ = storage_card;
  // With no folders nothing is rebuilt and the items already listed stay. The scan uses the
  // current kind, so SetKind has to come first.
  if (folders_ && !folders_->entries.empty()) Rebuild(kind_);
}

MediaItem* CMediaFileList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return static_cast<MediaItem*>(FindIndex(index)->value);
}

int CMediaFileList::GetMark(int index) const {
  const MediaItem* item = GetItem(index);
  return item ? item->mark : 0;
}

int CMediaFileList::SetMark(int index, int mark) {
  MediaItem* item = GetItem(index);
  if (!item) return 0;
  item->mark = mark;
  return 1;
}

int CMediaFileList::GetVideoFlag(int index) const {
  const MediaItem* item = GetItem(index);
  // 3 can't be mistaken for the 0 or 1 that AddFile stores.
  return item ? item->video : 3;
}

const WCHAR* CMediaFileList::GetPathPointer(int index) const {
  const MediaItem* item = GetItem(index);
  return item ? item->path : nullptr;
}

int CMediaFileList::GetThumbState(int index) const {
  const MediaItem* item = GetItem(index);
  // An index past the end reads as failed, so nobody waits for a thumbnail that won't come.
  return item ? item->thumbState : kItemThumbFailed;
}

void CMediaFileList::SetThumbState(int index, int state) {
  if (MediaItem* item = GetItem(index)) item->thumbState = state;
}

void CMediaFileList::SetAllMarks(int mark) {
  for (POSITION at = GetHeadPosition(); at;)
    static_cast<MediaItem*>(GetNextValue(at))->mark = mark;
}

int CMediaFileList::MarkedCount() const {
  int count = 0;
  for (POSITION at = GetHeadPosition(); at; at = at->next)
    count += static_cast<const MediaItem*>(at->value)->mark ? 1 : 0;
  return count;
}

// There is no length to check against, so out must hold MAX_PATH characters.
int CMediaFileList::GetPath(int index, WCHAR* out) const {
  const MediaItem* item = GetItem(index);
  if (!item || !item->path[0] || !out) return 2;
  MWcsCpy(out, item->path);
  return 0;
}

void CMediaFileList::Clear() {
  while (!IsEmpty()) delete static_cast<MediaItem*>(RemoveHead());
}
