#include "app/shell/media_list.h"

#include <cstring>
#include <new>

CMediaList::~CMediaList() { RemoveAll(); }

void CMediaList::FreeEntry(MediaEntry* entry) {
  if (!entry) return;
  delete[] entry->data;
  delete entry;
}

MediaEntry* CMediaList::GetAt(int index) const {
  if (!ValidIndex(index)) return nullptr;
  return static_cast<MediaEntry*>(entries_.GetAtValue(entries_.FindIndex(index)));
}

TextItem* CMediaList::GetNameAt(int index) const {
  MediaEntry* entry = GetAt(index);
  return entry ? &entry->text : nullptr;
}

int CMediaList::SetNameAt(const TextItem* text, int index) {
  MediaEntry* entry = GetAt(index);
  if (!entry) return kMediaListMissing;
  if (!text) return kMediaListBadArgument;
  CopyTextStyle(&entry->text, text);
  return kMediaListDone;
}

int CMediaList::SetDataAt(const MediaBlock* block, int index) {
  if (!block || !block->data || !ValidIndex(index)) return kMediaListBadArgument;
  MediaEntry* entry = GetAt(index);
  if (entry->size < block->size || !entry->data) {
    uint8_t* bigger = new (std::nothrow) uint8_t[block->size ? block->size : 1];
    if (!bigger) return kMediaListNoMemory;
    delete[] entry->data;
    entry->data = bigger;
  }
  std::memcpy(entry->data, block->data, block->size);
  entry->size = block->size;
  entry->values[0] = block->values[0];
  entry->values[1] = block->values[1];
  return kMediaListDone;
}

int CMediaList::InsertAt(const MediaBlock* block, int index) {
  if (!block || (block->size && !block->data)) return kMediaListBadArgument;
  MediaEntry* entry = new (std::nothrow) MediaEntry{};
  if (!entry) return kMediaListNoMemory;
  if (block->size) {
    entry->data = new (std::nothrow) uint8_t[block->size];
    if (!entry->data) {
      delete entry;
      return kMediaListNoMemory;
    }
    std::memcpy(entry->data, block->data, block->size);
  }
  entry->size = block->size;
  entry->values[0] = block->values[0];
  entry->values[1] = block->values[1];
  const POSITION linked = index < 0 || index >= GetCount()
                              ? entries_.AddTail(entry)
                              : entries_.InsertBefore(entries_.FindIndex(index), entry);
  if (!linked) {
    FreeEntry(entry);
    return kMediaListNoMemory;
  }
  return kMediaListDone;
}

int CMediaList::RemoveAt(int index) {
  if (!ValidIndex(index)) return kMediaListBadArgument;
  const POSITION position = entries_.FindIndex(index);
  FreeEntry(static_cast<MediaEntry*>(entries_.GetAtValue(position)));
  entries_.RemoveAt(position);
  return kMediaListDone;
}

int CMediaList::Move(int from, int to) {
  if (!ValidIndex(from) || !ValidIndex(to)) return kMediaListBadArgument;
  if (from == to) return kMediaListDone;
  const POSITION old_place = entries_.FindIndex(from);
  const POSITION target = entries_.FindIndex(to);
  void* entry = entries_.GetAtValue(old_place);
  // Linked in first, so that a failure leaves the list as it was.
  const POSITION linked =
      to < from ? entries_.InsertBefore(target, entry) : entries_.InsertAfter(target, entry);
  if (!linked) return kMediaListNoMemory;
  entries_.RemoveAt(old_place);
  return kMediaListDone;
}

void CMediaList::RemoveAll() {
  while (!entries_.IsEmpty()) FreeEntry(static_cast<MediaEntry*>(entries_.RemoveHead()));
}
