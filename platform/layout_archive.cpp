#include "platform/layout_archive.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "platform/basics.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kChunkRecord = 8;
constexpr uint32_t kEntryRecord = 52;
constexpr uint32_t kLocalAllocFrom = 62914560;

enum : int {
  kOk = 0,
  kBadArgument = 2,
  kNoMemory = 3,
  kBadFormat = 4,
  kNotFound = 5,
  kInUse = 6,
  kOpenFailed = 257,
  kShortRead = 258,
};

uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

int UIPack::Create(UIPack** out_handle) {
  if (!out_handle) return kBadArgument;
  *out_handle = new (std::nothrow) UIPack;
  return *out_handle ? kOk : kNoMemory;
}

void UIPack::Release() {
  if (loaded_local_)
    LocalFree(reinterpret_cast<HLOCAL>(loaded_data_));
  else
    MMemFree(0, loaded_data_);
  loaded_data_ = nullptr;
  loaded_ = -1;
  MMemFree(0, chunks_);
  MMemFree(0, entries_);
  chunks_ = nullptr;
  entries_ = nullptr;
  if (file_) MStreamClose(file_);
  file_ = nullptr;
}

int UIPack::Open(UIPack* handle, const char16_t* path) {
  if (!handle || !path) return kBadArgument;
  uint32_t file_size = MFileGetSize(path);
  if (file_size == 0) return kOpenFailed;
  MStream* file = MStreamOpen(path, 1);
  if (!file) return kOpenFailed;
  auto fail = [file](int code) {
    MStreamClose(file);
    return code;
  };
  uint8_t header[kHeaderSize];
  if (MStreamRead(file, header, 4) != 4) return fail(kShortRead);
  if (std::memcmp(header, "IURA", 4) != 0) return fail(kBadFormat);
  MStreamSeek(file, 0, 0);
  if (MStreamRead(file, header, kHeaderSize) != int(kHeaderSize)) return fail(kShortRead);
  uint32_t chunk_count = LE32(header + 8), entry_count = LE32(header + 12);
  uint32_t base = LE32(header + 24);
  // The tables must lie inside the file before anything is allocated for them.
  uint64_t tables_end =
      kHeaderSize + uint64_t(chunk_count) * kChunkRecord + uint64_t(entry_count) * kEntryRecord;
  if (tables_end > file_size) return fail(kBadFormat);
  Chunk* chunks = static_cast<Chunk*>(MMemAlloc(0, sizeof(Chunk) * chunk_count + 1));
  Entry* entries = static_cast<Entry*>(MMemAlloc(0, sizeof(Entry) * entry_count + 1));
  if (!chunks || !entries) {
    MMemFree(0, chunks);
    MMemFree(0, entries);
    return fail(kNoMemory);
  }
  auto fail_tables = [&](int code) {
    MMemFree(0, chunks);
    MMemFree(0, entries);
    return fail(code);
  };
  for (uint32_t i = 0; i < chunk_count; ++i) {
    uint8_t record[kChunkRecord];
    if (MStreamRead(file, record, kChunkRecord) != int(kChunkRecord)) return fail_tables(kShortRead);
    chunks[i] = {LE32(record), LE32(record + 4)};
    if (uint64_t(base) + chunks[i].offset + chunks[i].size > file_size) return fail_tables(kBadFormat);
  }
  for (uint32_t i = 0; i < entry_count; ++i) {
    uint8_t record[kEntryRecord];
    if (MStreamRead(file, record, kEntryRecord) != int(kEntryRecord)) return fail_tables(kShortRead);
    Entry& e = entries[i];
    e.id = LE32(record);
    for (int k = 0; k < 4; ++k) {
      e.words[k] = LE32(record + 4 + 4 * k);
      e.offsets[k] = LE32(record + 20 + 4 * k);
      e.sizes[k] = LE32(record + 36 + 4 * k);
    }
  }
  handle->Release();
  handle->file_ = file;
  handle->chunk_count_ = chunk_count;
  handle->entry_count_ = entry_count;
  handle->chunks_ = chunks;
  handle->entries_ = entries;
  handle->base_ = base;
  handle->use_count_ = 0;
  return kOk;
}

const UIPack::Entry* UIPack::Find(uint32_t id) const {
  for (uint32_t i = 0; i < entry_count_; ++i)
    if (entries_[i].id == id) return &entries_[i];
  return nullptr;
}

int UIPack::GetEntry(UIPack* handle, uint32_t id, uint32_t out_words[4]) {
  if (!handle || !out_words) return kBadArgument;
  const Entry* entry = handle->Find(id);
  if (!entry) return kNotFound;
  std::memcpy(out_words, entry->words, sizeof entry->words);
  return kOk;
}

int UIPack::Load(UIPack* handle, uint32_t id, UIPackLoad* out) {
  if (!handle || !out) return kBadArgument;
  std::memset(out, 0, sizeof *out);
  const Entry* entry = handle->Find(id);
  if (!entry) return kNotFound;
  std::memcpy(out->sizes, entry->sizes, sizeof out->sizes);
  uint64_t span = uint64_t(entry->sizes[0]) + entry->sizes[1] + entry->sizes[2] + entry->sizes[3];
  int chosen = -1;
  for (uint32_t i = 0; i < handle->chunk_count_; ++i) {
    const Chunk& c = handle->chunks_[i];
    if (entry->offsets[0] >= c.offset &&
        uint64_t(entry->offsets[0]) + span <= uint64_t(c.offset) + c.size) {
      chosen = int(i);
      break;
    }
  }
  if (chosen < 0) return kNotFound;
  const Chunk& chunk = handle->chunks_[chosen];
  // Every item handed out must lie inside the chunk that is loaded for it.
  for (int k = 0; k < 4; ++k) {
    if (entry->sizes[k] == 0) continue;
    if (entry->offsets[k] < chunk.offset ||
        uint64_t(entry->offsets[k]) + entry->sizes[k] > uint64_t(chunk.offset) + chunk.size)
      return kNotFound;
  }
  if (chosen != handle->loaded_) {
    if (handle->use_count_ > 0) return kInUse;
    bool local = chunk.size >= kLocalAllocFrom;
    uint8_t* data = local ? reinterpret_cast<uint8_t*>(LocalAlloc(LPTR, chunk.size))
                          : static_cast<uint8_t*>(MMemAlloc(0, chunk.size ? chunk.size : 1));
    if (!data) return kNoMemory;
    std::memset(data, 0, chunk.size);
    auto drop = [&]() {
      if (local)
        LocalFree(reinterpret_cast<HLOCAL>(data));
      else
        MMemFree(0, data);
    };
    if (MStreamSeek(handle->file_, 0, int(handle->base_ + chunk.offset)) != 0 ||
        MStreamRead(handle->file_, data, int(chunk.size)) != int(chunk.size)) {
      drop();
      return kShortRead;
    }
    if (handle->loaded_local_)
      LocalFree(reinterpret_cast<HLOCAL>(handle->loaded_data_));
    else
      MMemFree(0, handle->loaded_data_);
    handle->loaded_data_ = data;
    handle->loaded_local_ = local;
    handle->loaded_ = chosen;
  }
  for (int k = 0; k < 4; ++k)
    if (entry->offsets[k] > 0 && entry->sizes[k] > 0)
      out->items[k] = handle->loaded_data_ + (entry->offsets[k] - chunk.offset);
  ++handle->use_count_;
  return kOk;
}

int UIPack::Unlock(UIPack* handle, uint32_t id) {
  if (!handle) return kBadArgument;
  if (handle->use_count_ > 0) --handle->use_count_;
  return kOk;
}

int UIPack::Close(UIPack* handle) {
  if (!handle) return kOk;
  if (handle->use_count_ > 0) return kInUse;
  handle->Release();
  delete handle;
  return kOk;
}
