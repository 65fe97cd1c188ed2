// The shared block cache. Cursor ids are slot + 1; every id from 1 to 60 works in every call,
// and anything else (or a free slot) is a bad argument.
#include "frameproc/filecache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

#include "platform/basics.h"
#include "platform/pages.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kInitialBlocks = 4;
constexpr uint32_t kPooledBlocks = 2 * kFileCacheMaxBlocks;

int PlatformRead(void* s, void* buffer, int count) { return MStreamRead(static_cast<MStream*>(s), buffer, count); }
int PlatformSeek(void* s, int origin, int offset) { return MStreamSeek(static_cast<MStream*>(s), origin, offset); }
int PlatformSize(void* s) { return MStreamGetSize(static_cast<MStream*>(s)); }
int PlatformClose(void* s) { return MStreamClose(static_cast<MStream*>(s)); }
const FileCacheStreamOps kPlatformOps = {PlatformRead, PlatformSeek, PlatformSize, PlatformClose};

void* Alloc(size_t size) { return MLocalAlloc(0, size); }
void Release(void* block) {
  if (block) MLocalFree(0, block);
}

// Block buffers of caches that closed, kept for the caches opened next: a save opens each
// clip several times, and a buffer fresh from the system costs a page fault for every 4 KB
// page a read first fills. Caches on any thread share it.
class BlockPool {
 public:
  uint8_t* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_) {
        uint8_t* buffer = free_[--count_];
        ASAN_UNPOISON_MEMORY_REGION(buffer, kFileCacheBlockSize);
        return buffer;
      }
    }
    return Fresh();
  }
  void Give(uint8_t* buffer) {
    if (!buffer) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ < kPooledBlocks) {
        ASAN_POISON_MEMORY_REGION(buffer, kFileCacheBlockSize);  // no cache may touch it now
        free_[count_++] = buffer;
        return;
      }
    }
    Release(buffer);
  }

 private:
  // A new buffer's whole pages are mapped in one call: the read that fills it would otherwise
  // fault on each of them, which costs far more on a virtual machine.
  static uint8_t* Fresh() {
    auto* buffer = static_cast<uint8_t*>(Alloc(kFileCacheBlockSize));
    platform::MapPagesNow(buffer, kFileCacheBlockSize);
    return buffer;
  }

  std::mutex mutex_;
  uint8_t* free_[kPooledBlocks] = {};
  uint32_t count_ = 0;
};

BlockPool& Pool() {
  static BlockPool* pool = new BlockPool;  // never destroyed: caches may close during exit
  return *pool;
}

FileCacheCursor* CursorOf(FileCache* cache, uint32_t id) {
  if (!cache || id < 1 || id > kFileCacheCursors) return nullptr;
  return cache->cursors[id - 1];
}

uint64_t WindowEnd(const FileCache* c) { return uint64_t(c->tail->offset) + c->blockSize; }

bool InWindow(const FileCache* c, uint32_t position) {
  return c->head && position >= c->head->offset && position < WindowEnd(c);
}

bool InSpan(const FileCache* c, const FileCacheBlock* b, uint32_t position) {
  return position >= b->offset && uint64_t(position) < uint64_t(b->offset) + c->blockSize;
}

FileCacheBlock* ChunkBlocks(FileCacheChunk* chunk) { return reinterpret_cast<FileCacheBlock*>(chunk + 1); }

// The records of a chunk's blocks, their buffers back to the pool.
void ReleaseChunk(FileCacheChunk* chunk) {
  FileCacheBlock* blocks = ChunkBlocks(chunk);
  for (uint32_t i = 0; i < chunk->size / kFileCacheBlockSize; ++i) Pool().Give(blocks[i].buffer);
  Release(chunk);
}

// One chunk of n blocks appended after the tail, offsets continuing the window.
uint32_t AllocBlocks(FileCache* c, uint32_t n) {
  const size_t records = sizeof(FileCacheChunk) + sizeof(FileCacheBlock) * n;
  auto* chunk = static_cast<FileCacheChunk*>(Alloc(records));
  if (!chunk) return FILECACHE_NO_MEMORY;
  *chunk = FileCacheChunk{nullptr, 0, 0, nullptr};
  FileCacheBlock* blocks = ChunkBlocks(chunk);
  for (uint32_t i = 0; i < n; ++i, chunk->size += c->blockSize) {
    blocks[i].buffer = Pool().Take();
    if (!blocks[i].buffer) {
      ReleaseChunk(chunk);
      return FILECACHE_NO_MEMORY;
    }
  }
  chunk->next = c->chunks;
  c->chunks = chunk;
  uint64_t offset = c->tail ? WindowEnd(c) : 0;
  for (uint32_t i = 0; i < n; ++i, offset += c->blockSize) {
    blocks[i] = FileCacheBlock{blocks[i].buffer, 0, uint32_t(offset), nullptr};
    if (c->tail)
      c->tail->next = &blocks[i];
    else
      c->head = c->fill = &blocks[i];
    c->tail = &blocks[i];
  }
  return FILECACHE_OK;
}

// The window always has at least four blocks, so the head can always move behind the tail.
void RecycleHead(FileCache* c, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    FileCacheBlock* b = c->head;
    c->head = b->next;
    b->filled = 0;
    b->offset = uint32_t(WindowEnd(c));
    b->next = nullptr;
    c->tail->next = b;
    c->tail = b;
  }
  if (c->head->filled == 0) c->fill = c->head;
}

// The floor is recorded from the first kind-1 cursor met, but no cursor is moved up to it: a
// cursor moved in the middle of its own read would deliver bytes from elsewhere.
void AdvanceWindow(FileCache* c, uint32_t position) {
  const uint32_t k = (position - c->blockSize - c->tail->offset) / c->blockSize;
  uint32_t free = 0;
  uint32_t walked = 0;
  for (FileCacheBlock* b = c->head; b && walked <= k; b = b->next, ++walked) {
    bool used = false;
    for (FileCacheCursor* cursor : c->cursors) {
      if (!cursor) continue;
      if (cursor->kind == 1) {
        if (c->floor == 0) c->floor = cursor->position == position ? cursor->total : cursor->position;
      } else if (cursor->position >= b->offset && cursor->position < b->offset + b->filled) {
        used = true;
        break;
      }
    }
    if (used) break;
    ++free;
  }
  RecycleHead(c, free);
}

void RebaseWindow(FileCache* c, uint32_t position) {
  if (InWindow(c, position)) return;
  const uint64_t end = WindowEnd(c);
  if (position >= end &&
      uint64_t(c->head->offset) + position < uint64_t(c->fill->offset) + c->fill->filled + end) {
    RecycleHead(c, uint32_t((position - end) / c->blockSize + 1));
    return;
  }
  uint32_t offset = position / c->blockSize * c->blockSize;
  for (FileCacheBlock* b = c->head; b; b = b->next, offset += c->blockSize) {
    b->filled = 0;
    b->offset = offset;
  }
  c->fill = c->head;
}

FileCacheBlock* FindBlock(FileCache* c, FileCacheCursor* cursor) {
  if (!InWindow(c, cursor->position)) return nullptr;
  FileCacheBlock* b = c->head;
  if (cursor->current && cursor->current != &cursor->own && cursor->position >= cursor->current->offset)
    b = cursor->current;
  for (; b; b = b->next)
    if (InSpan(c, b, cursor->position)) return b;
  return nullptr;
}

uint32_t LocateBlock(FileCache* c, FileCacheCursor* cursor) {
  if (FileCacheBlock* b = FindBlock(c, cursor)) {
    cursor->current = b;
    return FILECACHE_OK;
  }
  const uint32_t position = cursor->position;
  if (position >= WindowEnd(c)) {
    AdvanceWindow(c, position);
    const uint64_t end = WindowEnd(c);
    if (position >= end) {
      const uint64_t extra = ((position - end) >> 15) + 1;
      const uint64_t have = (end - c->head->offset) >> 15;
      // Growing may fail; the window then stays as it was and the cursor reads privately.
      if (extra + have < kFileCacheMaxBlocks + 1) AllocBlocks(c, uint32_t(extra));
    }
  }
  if (!InWindow(c, position) && cursor->order == 1) RebaseWindow(c, position);
  if (InWindow(c, position)) {
    FileCacheBlock* b = FindBlock(c, cursor);
    if (!b) return FILECACHE_SEEK_FAILED;
    cursor->current = b;
    return FILECACHE_OK;
  }
  if (!cursor->own.buffer) {
    cursor->own.buffer = Pool().Take();
    if (!cursor->own.buffer) return FILECACHE_NO_MEMORY;
  }
  cursor->own.offset = position;
  cursor->own.filled = 0;
  cursor->current = &cursor->own;
  return FILECACHE_OK;
}

// Fills blocks in file order until the cursor's block holds its position.
uint32_t FillBlocks(FileCache* c, FileCacheCursor* cursor) {
  FileCacheBlock* mine = cursor->current;
  while (uint64_t(mine->offset) + mine->filled <= cursor->position) {
    FileCacheBlock* b;
    if (mine == &cursor->own) {
      b = mine;
    } else {
      b = c->fill;
      if (b->filled == c->blockSize) b = b->next;
      if (!b) return FILECACHE_NO_BLOCK;
    }
    const uint64_t at = uint64_t(b->offset) + b->filled;
    if (c->fileSize && at >= c->fileSize) return FILECACHE_END;
    if (at > 0x7FFFFFFF) return FILECACHE_SEEK_FAILED;
    if (c->streamPosition != at) {
      if (c->ops->seek(c->stream, 0, int(at)) != 0) return FILECACHE_SEEK_FAILED;
      c->streamPosition = uint32_t(at);
    }
    const int got = c->ops->read(c->stream, b->buffer + b->filled, int(c->blockSize - b->filled));
    if (got <= 0) return FILECACHE_END;
    b->filled += uint32_t(got);
    c->streamPosition += uint32_t(got);
    if (b != &cursor->own) c->fill = b;
  }
  return FILECACHE_OK;
}

void FreeCursor(FileCacheCursor* cursor) {
  Pool().Give(cursor->own.buffer);
  Release(cursor);
}

}  // namespace

const FileCacheStreamOps* FileCachePlatformStreamOps() { return &kPlatformOps; }

uint32_t FileCacheCreateOver(const FileCacheStreamOps* ops, void* stream, uint32_t flag,
                             FileCache** out) {
  if (!out || !ops || !stream) return FILECACHE_BAD_ARG;
  *out = nullptr;
  auto* c = static_cast<FileCache*>(Alloc(sizeof(FileCache)));
  if (!c) return FILECACHE_UNSUPPORTED;
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->blockSize = kFileCacheBlockSize;
  c->stream = stream;
  c->ops = ops;
  c->flag = flag;
  if (AllocBlocks(c, kInitialBlocks) != FILECACHE_OK) {
    Release(c);
    return FILECACHE_NO_MEMORY;
  }
  const int size = ops->size(stream);
  c->fileSize = size > 0 ? uint32_t(size) : 0;
  *out = c;
  return FILECACHE_OK;
}

uint32_t FileCacheCreate(MStream* stream, uint32_t flag, uintptr_t extra, FileCache** out) {
  if (!out) return FILECACHE_BAD_ARG;
  *out = nullptr;
  if (extra != 0) return FILECACHE_UNSUPPORTED;
  return FileCacheCreateOver(&kPlatformOps, stream, flag, out);
}

uint32_t FileCacheOpenFile(const char16_t* name, const void* callbackRecord, FileCache** out) {
  if (!out) return FILECACHE_BAD_ARG;
  *out = nullptr;
  if (callbackRecord || !name) return FILECACHE_UNSUPPORTED;
  MStream* stream = MStreamOpen(name, 1);
  if (!stream) return FILECACHE_UNSUPPORTED;
  uint32_t rc = FileCacheCreate(stream, 0, 0, out);
  if (rc) {
    MStreamClose(stream);
    return rc;
  }
  (*out)->ownsStream = 1;
  return FILECACHE_OK;
}

uint32_t FileCacheDestroy(FileCache* cache) {
  if (!cache) return FILECACHE_BAD_ARG;
  for (FileCacheCursor*& cursor : cache->cursors) {
    if (cursor) FreeCursor(cursor);
    cursor = nullptr;
  }
  if (cache->ownsStream) cache->ops->close(cache->stream);
  for (FileCacheChunk* chunk = cache->chunks; chunk;) {
    FileCacheChunk* next = chunk->next;
    ReleaseChunk(chunk);
    chunk = next;
  }
  Release(cache);
  return FILECACHE_OK;
}

uint32_t FileCacheBlockCount(const FileCache* cache) {
  uint32_t n = 0;
  for (const FileCacheBlock* b = cache ? cache->head : nullptr; b; b = b->next) ++n;
  return n;
}

uint32_t FileCacheSetParam(FileCache* cache, uint32_t id, void* value, uint32_t) {
  if (!cache || id != 1 || !value) return FILECACHE_UNSUPPORTED;
  auto* bytes = static_cast<uint32_t*>(value);
  const uint64_t wanted = (uint64_t(*bytes) + cache->blockSize - 1) / cache->blockSize;
  uint32_t n = uint32_t(std::max<uint64_t>(wanted, kInitialBlocks));
  *bytes = uint32_t(std::min<uint64_t>(uint64_t(n) * cache->blockSize, 0xFFFFFFFFu) / cache->blockSize * cache->blockSize);
  const uint32_t have = FileCacheBlockCount(cache);
  if (have < n && AllocBlocks(cache, n - have) != FILECACHE_OK) return FILECACHE_NO_MEMORY;
  return FILECACHE_OK;
}

uint32_t FileCacheReset(FileCache* cache) {
  if (!cache) return FILECACHE_BAD_ARG;
  RebaseWindow(cache, 0);
  cache->streamPosition = 0;
  for (FileCacheCursor* cursor : cache->cursors) {
    if (!cursor) continue;
    cursor->position = 0;
    cursor->current = cache->head;
  }
  return cache->ops->seek(cache->stream, 0, 0) == 0 ? FILECACHE_OK : FILECACHE_SEEK_FAILED;
}

uint32_t FileCacheGetSize(FileCache* cache, uint32_t* size) {
  if (!cache) return FILECACHE_BAD_ARG;
  if (!cache->fileSize) {
    const int bytes = cache->ops->size(cache->stream);
    if (bytes > 0) cache->fileSize = uint32_t(bytes);
  }
  if (size) *size = cache->fileSize;
  return FILECACHE_OK;
}

uint32_t FileCacheTell(FileCache* cache, uint32_t id, uint32_t* position) {
  FileCacheCursor* cursor = CursorOf(cache, id);
  if (!cursor) return FILECACHE_BAD_ARG;
  if (position) *position = cursor->position;
  return FILECACHE_OK;
}

uint32_t FileCacheSeek(FileCache* cache, uint32_t id, uint32_t origin, int64_t offset) {
  FileCacheCursor* cursor = CursorOf(cache, id);
  if (!cursor) return FILECACHE_BAD_ARG;
  int64_t base = 0;
  if (origin == 1) {
    FileCacheGetSize(cache, nullptr);
    if (!cache->fileSize) return FILECACHE_SEEK_FAILED;
    base = cache->fileSize;
  } else if (origin == 2) {
    base = cursor->position;
  }
  if (offset > INT64_MAX / 2 || offset < INT64_MIN / 2) return FILECACHE_SEEK_FAILED;
  const int64_t target = base + offset;
  if (target < 0 || target > 0xFFFFFFFFll || (cache->fileSize && target > int64_t(cache->fileSize)))
    return FILECACHE_SEEK_FAILED;
  cursor->position = uint32_t(target);
  return FILECACHE_OK;
}

uint32_t FileCacheRead(FileCache* cache, uint32_t id, void* buffer, uint32_t* length) {
  if (!cache || !length || *length == 0) return FILECACHE_BAD_ARG;
  FileCacheCursor* cursor = CursorOf(cache, id);
  if (!cursor || !buffer) return FILECACHE_BAD_ARG;
  const uint32_t wanted = *length;
  if (cache->fileSize && cursor->position >= cache->fileSize) {
    *length = 0;
    return FILECACHE_END;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  uint32_t rc = FILECACHE_OK;
  while (done < wanted) {
    if (cursor->position == 0xFFFFFFFFu) {
      rc = FILECACHE_END;
      break;
    }
    FileCacheBlock* b = cursor->current;
    if (!b || !InSpan(cache, b, cursor->position)) {
      if ((rc = LocateBlock(cache, cursor))) break;
      continue;
    }
    if (uint64_t(b->offset) + b->filled <= cursor->position) {
      if ((rc = FillBlocks(cache, cursor))) break;
      continue;
    }
    const uint32_t from = cursor->position - b->offset;
    const uint32_t n = std::min(b->filled - from, wanted - done);
    std::memcpy(out + done, b->buffer + from, n);
    done += n;
    cursor->position += n;
  }
  cursor->total += done;
  // The header reader (kind 1) never leads the window: it reads the index wherever it lies, and
  // a window moved there would push every track reader onto its private block.
  if (cursor->total > kFileCacheMainAfter && cursor->order == 0 && cursor->kind != 1)
    cursor->order = ++cache->mainCount;
  *length = done;
  if (done == wanted) return FILECACHE_OK;
  return rc ? rc : FILECACHE_END;
}

uint32_t FileCacheOpenCursor(FileCache* cache, uint32_t* id, uint32_t kind) {
  if (!cache || !id) return FILECACHE_BAD_ARG;
  for (uint32_t slot = 0; slot < kFileCacheCursors; ++slot) {
    if (cache->cursors[slot]) continue;
    auto* cursor = static_cast<FileCacheCursor*>(Alloc(sizeof(FileCacheCursor)));
    if (!cursor) return FILECACHE_NO_MEMORY;
    *cursor = FileCacheCursor{0, cache->head, FileCacheBlock{}, 0, 0, kind};
    cache->cursors[slot] = cursor;
    *id = slot + 1;
    return FILECACHE_OK;
  }
  return FILECACHE_NO_MEMORY;
}

uint32_t FileCacheCloseCursor(FileCache* cache, uint32_t id) {
  FileCacheCursor* cursor = CursorOf(cache, id);
  if (!cursor) return FILECACHE_BAD_ARG;
  FreeCursor(cursor);
  cache->cursors[id - 1] = nullptr;
  return FILECACHE_OK;
}
