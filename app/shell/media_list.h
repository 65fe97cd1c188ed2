// The list of media entries that the editing windows keep beside the engine's storyboard: each
// entry owns a copy of a data block (a picture, a sound) with two values, and carries a text
// record (a name, or the style of a text laid over the item).
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/draw_util.h"
#include "platform/list.h"

// What a caller hands the list: the list copies the bytes.
struct MediaBlock {
  const void* data;
  uint32_t size;
  uint32_t values[2];
};

struct MediaEntry {
  uint8_t* data;  // owned
  uint32_t size;
  uint32_t values[2];
  TextItem text;
};

// Results of the list's operations.
enum MediaListResult : int {
  kMediaListDone = 0,
  kMediaListMissing = 1,
  kMediaListBadArgument = 2,
  kMediaListNoMemory = 4,
};

class CMediaList {
 public:
  CMediaList() = default;
  virtual ~CMediaList();
  CMediaList(const CMediaList&) = delete;
  CMediaList& operator=(const CMediaList&) = delete;

  int GetCount() const { return entries_.GetCount(); }
  // Null for an index outside the list.
  MediaEntry* GetAt(int index) const;
  TextItem* GetNameAt(int index) const;
  int SetNameAt(const TextItem* text, int index);
  // The entry's buffer is replaced only when the new data does not fit in it.
  int SetDataAt(const MediaBlock* block, int index);
  // Before the entry at the index; at or past the end: appended.
  int InsertAt(const MediaBlock* block, int index);
  int RemoveAt(int index);
  // The entry at `from` ends up at index `to`.
  int Move(int from, int to);
  void RemoveAll();

 private:
  static void FreeEntry(MediaEntry* entry);
  bool ValidIndex(int index) const { return index >= 0 && index < GetCount(); }

  CList entries_;
};
