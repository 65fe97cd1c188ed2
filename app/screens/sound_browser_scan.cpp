/*
 * Collects media files from folder trees into one list and reads their durations on demand.
 * ScanRoots turns the configured roots into absolute folders and hands each to ScanFolder, which
 * appends to the list, so a fresh scan needs Clear first. The path given to SetWanted must be set
 * before scanning; its index comes back as the selection. FullPath joins a stored folder and name
 * again, and ReadDuration uses it to ask the engine.
 */
#include "app/screens/sound_browser_scan.h"

#include <algorithm>
#include <deque>
#include <string>

#include "app/shell/settings.h"
#include "engine/clip_probe.h"
#include "framework/names.h"
#include "platform/basics.h"

namespace {

const char16_t* const kMediaExtensions[] = {u".aac", u".mp3", u".mp4", u".m4a", u".3gp", u".3g2",
                                            u".skm", u".k3g", u".wmv", u".wma", u".asf"};

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Drops one separator at most, and null becomes empty. The root "\" also becomes empty, so joining
// "\" and a name to it gives a proper path again.
std::u16string WithoutTrailingSeparator(const WCHAR* path) {
  std::u16string text(path ? path : u"");
  if (!text.empty() && IsSeparator(text.back())) text.pop_back();
  return text;
}

}  // namespace

bool CSoundFileList::IsMediaFile(const WCHAR* name) {
  // Only the last dot counts: "a.MP3" is listed, "a.mp3.txt" is not.
  const WCHAR* dot = name ? MWcsRChr(name, u'.') : nullptr;
  if (!dot) return false;
  for (const char16_t* extension : kMediaExtensions)
    if (MWcsICmp(dot, extension) == 0) return true;
  return false;
}

void CSoundFileList::SetWanted(const WCHAR* path) {
  wanted_.clear();
  if (!path || !path[0]) return;
  // The terminator is copied too, because ScanFolder compares the buffer as a C string.
  wanted_.assign(path, path + MWcsLen(path) + 1);
}

int CSoundFileList::ScanFolder(const WCHAR* folder) {
  wanted_found_ = -1;
  std::deque<std::u16string> queue;
  const std::u16string start = WithoutTrailingSeparator(folder);
  if (start.size() < kMaxPath) queue.push_back(start);
  while (!queue.empty()) {
    const std::u16string current = std::move(queue.front());
    queue.pop_front();
    const std::u16string pattern = current + u"\\*.*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    // A folder that is missing or cannot be opened is skipped and the queue goes on.
    if (search == INVALID_HANDLE_VALUE) continue;
    bool first = true;
    do {
      // The first entry of every folder is looked at even with the list full, since it may be
      // a folder to search; no file joins a full list.
      if (!first && count() >= kMaxFiles) break;
      first = false;
      const std::u16string path = current + u"\\" + found.cFileName;
      if (path.size() >= kMaxPath) continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Subfolders wait at the back of the queue, so a folder's own files come before those of
        // its subfolders.
        queue.push_back(path);
        continue;
      }
      if (count() >= kMaxFiles || !IsMediaFile(found.cFileName)) continue;
      SoundFile file{};
      MWcsNCpy(file.folder, current.c_str(), MAX_PATH - 1);
      MWcsNCpy(file.name, found.cFileName, MAX_PATH - 1);
      files_.push_back(file);
      if (!wanted_.empty() && MWcsCmp(path.c_str(), wanted_.data()) == 0)
        wanted_found_ = count() - 1;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return wanted_found_;
}

int CSoundFileList::ScanRoots(const FolderList& roots, uint32_t card_roots, bool card_present) {
  int selection = -1;
  auto scan = [&](const WCHAR* folder) {
    const int found = ScanFolder(folder);
    // A root without the wanted file keeps an earlier find; a later find replaces it.
    if (found >= 0) selection = found;
  };
  // The limit keeps both loops inside the entries when card_roots is larger than their number.
  const size_t card_count = std::min<size_t>(card_roots, roots.entries.size());
  for (size_t i = card_count; i < roots.entries.size(); ++i) {
    WString absolute;
    if (ResolveStoragePath(roots.entries[i].path, &absolute, false)) scan(absolute.GetString());
  }
  WString card;
  if (card_present && FindStorageFolder(true, &card)) {
    for (size_t i = 0; i < card_count; ++i) {
      WString folder;
      JoinPath(card.GetString(), roots.entries[i].path, &folder);
      scan(folder.GetString());
    }
  }
  return selection;
}

bool CSoundFileList::FullPath(int index, WCHAR* out, size_t capacity) const {
  if (index < 0 || index >= count() || !out || capacity == 0) return false;
  const SoundFile& file = at(index);
  const std::u16string path = WithoutTrailingSeparator(file.folder) + u"\\" + file.name;
  // The terminator needs a place: a buffer of 260 takes 259 characters at most.
  if (path.size() >= capacity) return false;
  MWcsCpy(out, path.c_str());
  return true;
}

bool CSoundFileList::ReadDuration(int index) {
  if (index < 0 || index >= count()) return false;
  SoundFile& file = files_[size_t(index)];
  if (file.duration_read) return false;
  // Marked before the attempt, so a file the engine cannot read is tried once and keeps duration
  // 0.
  file.duration_read = true;
  WCHAR path[MAX_PATH];
  EngineClipInfo info{};
  if (FullPath(index, path, MAX_PATH) && EngineGetClipInfo(path, &info) == 0)
    file.duration = info.durationMs;
  return true;
}
