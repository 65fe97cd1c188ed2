// The sound browser's file list: the media files found under a set of folders, breadth first,
// at most 1001 of them, with their durations read as they are shown.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct FolderList;

struct SoundFile {
  WCHAR folder[MAX_PATH];
  WCHAR name[MAX_PATH];
  uint32_t duration;  // ms; 0 until read, and when it cannot be read
  bool duration_read;
};

class CSoundFileList {
 public:
  static constexpr int kMaxFiles = 1001;
  // Paths of this length or longer are neither listed nor searched.
  static constexpr size_t kMaxPath = 221;

  // The extensions listed, without case.
  static bool IsMediaFile(const WCHAR* name);

  // The path a scan selects when it meets it (exact comparison); empty: none.
  void SetWanted(const WCHAR* path);
  // Adds what lies under the folder; returns the selection found, or -1.
  int ScanFolder(const WCHAR* folder);
  // Absolute roots (entries from card_roots on, storage notation resolved) first, then the first
  // card_roots entries below the storage card when one is present. The selection found, or -1.
  int ScanRoots(const FolderList& roots, uint32_t card_roots, bool card_present);

  void Clear() { files_.clear(); }
  int count() const { return int(files_.size()); }
  const SoundFile& at(int index) const { return files_[size_t(index)]; }
  // "%s\%s" of folder (its trailing separator dropped) and name; false for a bad index.
  bool FullPath(int index, WCHAR* out, size_t capacity) const;
  // Reads the duration through the engine once; true when it was not read before.
  bool ReadDuration(int index);

 private:
  int wanted_found_ = -1;
  std::vector<SoundFile> files_;
  std::vector<WCHAR> wanted_;
};
