// FileCache: several reading cursors over one media file share one open stream and one
// read-ahead window of 32 KB blocks, filled strictly in file order. The first cursor to read
// more than 128 KB becomes the main cursor, and the window follows it; a cursor outside the
// window reads through a private block of its own. One thread at a time.
#pragma once

#include <cstdint>

struct MStream;

enum : uint32_t {
  FILECACHE_OK = 0,
  FILECACHE_BAD_ARG = 2,
  FILECACHE_UNSUPPORTED = 3,
  FILECACHE_NO_MEMORY = 4,
  FILECACHE_END = 4099,
  FILECACHE_SEEK_FAILED = 4101,
  FILECACHE_NO_BLOCK = 4102,
};

enum : uint32_t {
  kFileCacheBlockSize = 32768,
  kFileCacheCursors = 60,
  kFileCacheMainAfter = 0x20000,  // bytes a cursor reads before it can become the main cursor
  kFileCacheMaxBlocks = 16,       // the window grows by itself up to this many blocks
};

// The byte stream under the cache. The platform stream is the usual one; tests put a counting
// double in its place.
struct FileCacheStreamOps {
  int (*read)(void* stream, void* buffer, int count);    // bytes read, <= 0 at the end or failure
  int (*seek)(void* stream, int origin, int offset);     // 0 or -1; origin 0 from the start
  int (*size)(void* stream);                             // bytes, or -1
  int (*close)(void* stream);
};
const FileCacheStreamOps* FileCachePlatformStreamOps();

struct FileCacheBlock {
  uint8_t* buffer;
  uint32_t filled;
  uint32_t offset;
  FileCacheBlock* next;
};

// The records of blocks added at one time. Each block's buffer comes from a pool the caches
// share (buffers of closed caches are used again), so buffer stays null.
struct FileCacheChunk {
  uint8_t* buffer;
  uint32_t size;  // bytes of its blocks
  uint32_t zero;
  FileCacheChunk* next;
  // followed by the chunk's block records
};

struct FileCacheCursor {
  uint32_t position;
  FileCacheBlock* current;
  FileCacheBlock own;  // the private block; its buffer comes on first use
  uint32_t total;
  uint32_t order;      // 0, or the main-cursor counter's value once past 128 KB
  uint32_t kind;       // 1 for the demuxer's main stream, 2 for a track's stream
};

struct FileCache {
  FileCacheBlock* head;
  FileCacheBlock* fill;
  FileCacheBlock* tail;
  FileCacheChunk* chunks;
  FileCacheCursor* cursors[kFileCacheCursors];
  uint32_t streamPosition;
  uint32_t blockSize;
  uint32_t fileSize;  // 0 until known
  uint32_t mainCount;
  uint32_t floor;
  uint32_t ownsStream;
  void* stream;
  uint32_t flag;
  const FileCacheStreamOps* ops;
};

uint32_t FileCacheCreate(MStream* stream, uint32_t flag, uintptr_t extra, FileCache** out);
// The same over any stream behind ops; the cache does not own it.
uint32_t FileCacheCreateOver(const FileCacheStreamOps* ops, void* stream, uint32_t flag,
                             FileCache** out);
// Opens a device path for reading; a callback record (reading through a callback) gives 3.
uint32_t FileCacheOpenFile(const char16_t* name, const void* callbackRecord, FileCache** out);
uint32_t FileCacheDestroy(FileCache* cache);
// Id 1: the buffer size in bytes, rewritten to whole blocks (at least 4).
uint32_t FileCacheSetParam(FileCache* cache, uint32_t id, void* value, uint32_t size);
uint32_t FileCacheReset(FileCache* cache);
uint32_t FileCacheGetSize(FileCache* cache, uint32_t* size);
uint32_t FileCacheTell(FileCache* cache, uint32_t cursor, uint32_t* position);
// Origin 1 from the end, 2 from the cursor, anything else from the start. A failing seek keeps
// the cursor where it was.
uint32_t FileCacheSeek(FileCache* cache, uint32_t cursor, uint32_t origin, int64_t offset);
uint32_t FileCacheRead(FileCache* cache, uint32_t cursor, void* buffer, uint32_t* length);
uint32_t FileCacheOpenCursor(FileCache* cache, uint32_t* cursor, uint32_t kind);
uint32_t FileCacheCloseCursor(FileCache* cache, uint32_t cursor);

// Blocks in the window now, and the window's first offset (for tests and the benchmark).
uint32_t FileCacheBlockCount(const FileCache* cache);
