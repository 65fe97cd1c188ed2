/*
 * Gives byte streams over three backings behind one handle: a plain Win32 file, memory, and a file
 * written through a ring of buffers by a background thread. The open functions set the stream's
 * kind, and the read, write, seek, tell, size and close functions branch on it. In the buffered
 * kind the calling thread fills one ring buffer while the writer thread empties those already
 * full; a count under a mutex hands buffers over and an event wakes the writer. Memory streams run
 * over a caller's buffer or over a chain of blocks that grows on writing. Small path helpers for
 * files follow at the end.
 */
#include "platform/stream.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/basics.h"
#include "platform/sync.h"
#include "platform/testing.h"

namespace {

constexpr int kKindFile = 1;
constexpr int kKindMemory = 2;
constexpr int kKindBuffered = 3;
constexpr int kGrowMarker = 4097;  // the stream owns its blocks
constexpr int kBlockSize = 16384;
constexpr int kRingBufferSize = 131072;
constexpr int kRingBuffers = 3;
constexpr int kWriterPiece = 2048;
constexpr int kCopyBuffer = 4096;

// One block of a growable memory stream: its size, the next block, then its data.
struct MemBlock {
  int size;
  MemBlock* next;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// The buffered writer's shared state (kind 3).
struct WriterBlock {
  // The caller's thread moves producer_index and the writer thread moves writer_index. Buffers
  // pass between the two through full_count, which is changed under the mutex; a buffer's bytes
  // and its fill belong to whichever side holds it.
  HANDLE thread;
  void* mutex;
  HANDLE event;
  int position;  // bytes accepted so far
  // Set when the writer must end; `failed` also when data could not be put on disk, after
  // which the stream takes nothing more, so no later byte lands after a gap.
  std::atomic<int> stop;
  std::atomic<int> failed;
  int writer_index;
  int producer_index;
  int full_count;
  int fill[kRingBuffers];
};

}  // namespace

// Zeroed on opening, so the fields of the other kinds stay null or 0. In a memory stream the
// offset is current_start + position, and a null first tells a caller's buffer from a block chain.
struct MStream {
  HANDLE file;      // kind 1 and 3
  uint8_t* data;    // kind 2 over a caller's buffer
  int kind;
  int block_size;   // size of the current block
  int position;     // position in the current block
  int grow_marker;  // kGrowMarker when the stream owns its blocks
  MemBlock* first;  // chain (null for a caller's buffer)
  MemBlock* current;
  int current_start;  // stream offset of the current block
  int length;         // bytes of data
  int capacity;       // bytes allocated
  WriterBlock* writer;
  uint8_t* ring;      // three buffers of 128 KB (kind 3)
  // Kind 1: the file position, followed through every read, write and seek so that telling
  // it costs no call into the system; unknown after a failure, and then asked for again.
  DWORD file_position;
  bool file_position_known;
};

namespace {

bool Growable(const MStream* s) { return s->grow_marker == kGrowMarker; }

int FileSeek(HANDLE file, int origin, int offset) {
  DWORD method = origin == 1 ? FILE_END : origin == 2 ? FILE_CURRENT : FILE_BEGIN;
  // 0xFFFFFFFF can also be the low half of a valid position, so a seek counts as failed only if
  // the last error is set too. Clearing it first keeps an older error from being taken for this
  // call's.
  SetLastError(0);
  DWORD result = SetFilePointer(file, offset, nullptr, method);
  return (result == INVALID_SET_FILE_POINTER && GetLastError() != 0) ? -1 : 0;
}

int FileTell(HANDLE file) { return int(SetFilePointer(file, 0, nullptr, FILE_CURRENT)); }

// A seek of a plain file stream (kind 1), which learns the position it reached.
int KnownSeek(MStream* s, int origin, int offset) {
  DWORD method = origin == 1 ? FILE_END : origin == 2 ? FILE_CURRENT : FILE_BEGIN;
  SetLastError(0);
  DWORD result = SetFilePointer(s->file, offset, nullptr, method);
  if (result == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    s->file_position_known = false;
    return -1;
  }
  s->file_position = result;
  s->file_position_known = true;
  return 0;
}

// Failure has no code of its own here: callers compare the returned count with the one they asked
// for.
int FileWrite(HANDLE file, const void* buffer, int count) {
  DWORD written = 0;
  if (!WriteFile(file, buffer, DWORD(count), &written, nullptr)) return int(written);
  return int(written);
}

// ---- kind 3: the buffered writer ----

uint8_t* RingBuffer(MStream* s, int index) { return s->ring + size_t(index) * kRingBufferSize; }

// Setting stop alone is the normal end, as on closing; failed in addition makes the close report
// 0.
void Fail(WriterBlock* w) {
  w->failed = 1;
  w->stop = 1;
}

// Sleeps on the event, then writes full buffers in ring order until none is left. The mutex covers
// just the counters and not the disk writes, so the caller can go on filling another buffer
// meanwhile.
DWORD WriterThread(LPVOID argument) {
  MStream* s = static_cast<MStream*>(argument);
  WriterBlock* w = s->writer;
  while (!w->stop) {
    WaitForSingleObject(w->event, INFINITE);
    while (!w->stop) {
      MMutexLock(w->mutex);
      int full = w->full_count;
      MMutexUnlock(w->mutex);
      if (full == 0) break;
      int index = w->writer_index;
      uint8_t* buffer = RingBuffer(s, index);
      int total = w->fill[index];
      for (int done = 0; done < total;) {
        int piece = total - done < kWriterPiece ? total - done : kWriterPiece;
        if (FileWrite(s->file, buffer + done, piece) != piece) {
          // A short write stops the stream: later writes give 0 and flushes fail.
          MMutexLock(w->mutex);
          // The failure is flagged before the count drops to 0, so a flush that sees no full
          // buffers also sees stop and does not go on to write after the gap.
          Fail(w);
          w->full_count = 0;
          MMutexUnlock(w->mutex);
          return 0;
        }
        done += piece;
      }
      // The fill must be cleared before full_count drops: from then on the caller may use this
      // buffer, and a later reset would lose its new bytes.
      w->fill[index] = 0;
      MMutexLock(w->mutex);
      w->writer_index = (index + 1) % kRingBuffers;
      --w->full_count;
      MMutexUnlock(w->mutex);
      Sleep(1);
    }
    if (!w->stop) {
      // A signal that arrived since the last count check may be cleared here. The waiting loops of
      // flush and write set the event again on each round, so a caller still waiting wakes the
      // writer once more.
      ResetEvent(w->event);
      Sleep(1);
    }
  }
  return 0;
}

// Waits until the writer has emptied every full buffer, then writes the partial one.
int BufferedFlush(MStream* s) {
  WriterBlock* w = s->writer;
  while (true) {
    MMutexLock(w->mutex);
    int full = w->full_count;
    MMutexUnlock(w->mutex);
    if (full == 0) break;
    if (w->stop) return 0;
    SetEvent(w->event);
    Sleep(5);
  }
  // The count also reaches 0 when the writer gives up, so stop has to be tested again after the
  // loop.
  if (w->stop) return 0;
  // With no full buffer left the writer does not touch the file, so this thread can write the
  // partial buffer itself and the bytes stay in order.
  int index = w->producer_index;
  int fill = w->fill[index];
  if (fill > 0 && FileWrite(s->file, RingBuffer(s, index), fill) != fill) {
    Fail(w);
    return 0;
  }
  w->fill[index] = 0;
  return FlushFileBuffers(s->file) ? 1 : 0;
}

// Returns the count taken, 0 once the stream has stopped, or -1 if the flush before a large write
// fails. A count above one ring buffer flushes and goes straight to the file; others are copied,
// at most across two buffers. With 131000 bytes in the buffer and 200 to write, 72 fill it up and
// 128 go into the next.
int BufferedWrite(MStream* s, const void* buffer, int count) {
  WriterBlock* w = s->writer;
  if (count > kRingBufferSize) {
    if (w->stop) return 0;
    if (!BufferedFlush(s)) return -1;
    int written = FileWrite(s->file, buffer, count);
    w->position += written;
    if (written != count) Fail(w);  // the file took only part: report that part
    return written;
  }
  w->position += count;
  if (w->stop) return 0;
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  int index = w->producer_index;
  int room = kRingBufferSize - w->fill[index];
  int first = count < room ? count : room;
  std::memcpy(RingBuffer(s, index) + w->fill[index], from, size_t(first));
  w->fill[index] += first;
  // A write that exactly fills the buffer returns here too. The full buffer stays current and is
  // handed over by the next write, which finds room 0 and copies nothing into it.
  if (first == count) return count;

  MMutexLock(w->mutex);
  w->producer_index = (index + 1) % kRingBuffers;
  ++w->full_count;
  MMutexUnlock(w->mutex);
  // With all three buffers full, the next one still waits for the writer. The loop holds the
  // caller until at most two are full, so that the buffer at producer_index is free.
  while (true) {
    SetEvent(w->event);
    Sleep(1);
    if (w->stop) return 0;
    MMutexLock(w->mutex);
    int full = w->full_count;
    MMutexUnlock(w->mutex);
    if (full < kRingBuffers) break;
  }
  index = w->producer_index;
  // The rest fits, as count is at most one buffer. The fill is assigned, not added to, because the
  // buffer starts empty.
  std::memcpy(RingBuffer(s, index), from + first, size_t(count - first));
  w->fill[index] = count - first;
  return count;
}

MStream* OpenBuffered(HANDLE file) {
  // Stream, writer state and ring share one allocation, so a single free releases them. Only the
  // two headers are zeroed; ring bytes are read no further than their fill.
  MStream* s = static_cast<MStream*>(
      MMemAlloc(0, sizeof(MStream) + sizeof(WriterBlock) + size_t(kRingBuffers) * kRingBufferSize));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(MStream) + sizeof(WriterBlock));
  s->file = file;
  s->writer = new (s + 1) WriterBlock{};
  s->ring = reinterpret_cast<uint8_t*>(s->writer + 1);
  WriterBlock* w = s->writer;
  w->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (w->event) ResetEvent(w->event);
  w->mutex = MMutexCreate();
  // The thread is created suspended and resumed once the stream is complete. On failure the file
  // handle is left open for MStreamOpen to close.
  if (w->event && w->mutex)
    w->thread = CreateThread(nullptr, 0, WriterThread, s, CREATE_SUSPENDED, nullptr);
  if (!w->event || !w->mutex || !w->thread) {
    if (w->event) CloseHandle(w->event);
    MMutexDestroy(w->mutex);
    MMemFree(0, s);
    return nullptr;
  }
  s->kind = kKindBuffered;
  ResumeThread(w->thread);
  return s;
}

// Non-zero only when every byte accepted reached the file and the handle closed.
int CloseBuffered(MStream* s) {
  WriterBlock* w = s->writer;
  // The flush has to come before stop, since the writer leaves its loops on stop even if full
  // buffers are waiting.
  BufferedFlush(s);
  // Stop is set before the event: a writer woken the other way round could find stop still 0 and
  // go back to waiting for good.
  w->stop = 1;
  SetEvent(w->event);
  // Wait for the writer to end before its buffers and handles go away.
  WaitForSingleObject(w->thread, INFINITE);
  CloseHandle(w->thread);
  CloseHandle(w->event);
  MMutexDestroy(w->mutex);
  int closed = CloseHandle(s->file) && !w->failed ? 1 : 0;
  MMemFree(0, s);
  return closed;
}

// ---- kind 2: memory ----

MemBlock* NewBlock(int size) {
  MemBlock* block = static_cast<MemBlock*>(MMemAlloc(0, sizeof(MemBlock) + size_t(size)));
  if (block) {
    block->size = size;
    block->next = nullptr;
  }
  return block;
}

uint8_t* CurrentData(MStream* s) { return s->first ? s->current->Data() : s->data; }

// Moves to the next block of the chain; false at its end or over a caller's buffer.
bool NextBlock(MStream* s) {
  if (!s->first || !s->current->next) return false;
  // The start moves on by the size of the block being left, so this must happen before current
  // changes.
  s->current_start += s->current->size;
  s->current = s->current->next;
  s->block_size = s->current->size;
  s->position = 0;
  return true;
}

// Reading ends at length, not at the capacity of the blocks: with length 100 and offset 90, a
// request for 20 gives 10. If the length was cut below the position, the remainder is negative and
// the result is 0.
int MemoryRead(MStream* s, void* buffer, int count) {
  int offset = s->current_start + s->position;
  if (count > s->length - offset) count = s->length - offset;
  if (count < 1) return 0;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    if (s->position == s->block_size && !NextBlock(s)) break;
    int piece = s->block_size - s->position;
    if (piece > count - done) piece = count - done;
    std::memcpy(to + done, CurrentData(s) + s->position, size_t(piece));
    s->position += piece;
    done += piece;
  }
  return done;
}

// Overwrites from the position and adds blocks at the end of a growable chain; over a caller's
// buffer it stops at the buffer's end and returns the smaller count. Writing 150 bytes to a new
// stream with a 100-byte block puts 100 there and 50 in an added block, giving length 150 and
// capacity 16484.
int MemoryWrite(MStream* s, const void* buffer, int count) {
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    if (s->position == s->block_size && !NextBlock(s)) {
      if (!Growable(s)) break;
      MemBlock* block = NewBlock(kBlockSize);
      if (!block) break;
      s->current->next = block;
      s->capacity += kBlockSize;
      NextBlock(s);
    }
    int piece = s->block_size - s->position;
    if (piece > count - done) piece = count - done;
    std::memcpy(CurrentData(s) + s->position, from + done, size_t(piece));
    s->position += piece;
    done += piece;
  }
  int offset = s->current_start + s->position;
  // Length only grows here, so rewriting earlier bytes does not cut off the data after them.
  if (offset > s->length) s->length = offset;
  return done;
}

// Origins are 0 for the start, 1 for the end and 2 for the current position; others return 1 and
// move nothing. The target is worked out in 64 bits so that the sum cannot overflow, then clamped
// to 0..length, so seeking past the data does not extend it.
int MemorySeek(MStream* s, int origin, int offset) {
  long long target;
  if (origin == 0)
    target = offset;
  else if (origin == 1)
    target = (long long)s->length + offset;
  else if (origin == 2)
    target = (long long)s->current_start + s->position + offset;
  else
    return 1;
  if (target < 0) target = 0;
  if (target > s->length) target = s->length;
  if (!s->first) {
    s->position = int(target);
    return 0;
  }
  int left = int(target);
  MemBlock* block = s->first;
  int start = 0;
  // Strictly less, so a target on a block's edge stays at the end of that block, and the next read
  // or write steps on. With blocks of 100 and 16384 bytes, target 100 gives position 100 in the
  // first, and 150 gives position 50 in the second.
  while (block->size < left && block->next) {
    left -= block->size;
    start += block->size;
    block = block->next;
  }
  s->current = block;
  s->current_start = start;
  s->block_size = block->size;
  s->position = left;
  return 0;
}

void MemoryClose(MStream* s) {
  // A stream over a caller's buffer has no chain, so that buffer is left to its owner.
  for (MemBlock* block = s->first; block;) {
    MemBlock* next = block->next;
    MMemFree(0, block);
    block = next;
  }
  MMemFree(0, s);
}

}  // namespace

// ---- opening ----

MStream* MStreamOpen(const char16_t* name, int mode) {
  if (!name) return nullptr;
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, creation = OPEN_EXISTING;
  bool to_end = false;
  // Only the low 16 bits choose the mode. Modes 1 and 4 need an existing file, 2, 5 and 7 start an
  // empty one, and 3 and 6 open or create it and go to its end. Mode 7 is the buffered writer;
  // unlisted values read an existing file without sharing it for writing.
  switch (mode & 0xFFFF) {
    case 1: access = GENERIC_READ; share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    case 2: access = GENERIC_WRITE; share = 0; creation = CREATE_ALWAYS; break;
    case 3: access = GENERIC_WRITE; share = 0; creation = OPEN_ALWAYS; to_end = true; break;
    case 4: access = GENERIC_READ | GENERIC_WRITE; share = 0; break;
    case 5: access = GENERIC_READ | GENERIC_WRITE; share = 0; creation = CREATE_ALWAYS; break;
    case 6:
      access = GENERIC_READ | GENERIC_WRITE;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      creation = OPEN_ALWAYS;
      to_end = true;
      break;
    case 7: access = GENERIC_WRITE; share = 0; creation = CREATE_ALWAYS; break;
    default: break;
  }
  HANDLE file = CreateFileW(name, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) return nullptr;
  if ((mode & 0xFFFF) == 7) {
    MStream* s = OpenBuffered(file);
    if (!s) CloseHandle(file);
    return s;
  }
  MStream* s = static_cast<MStream*>(MMemAlloc(0, sizeof(MStream)));
  if (!s) {
    CloseHandle(file);
    return nullptr;
  }
  std::memset(s, 0, sizeof(MStream));
  s->file = file;
  s->kind = kKindFile;
  s->file_position_known = true;  // a file opens at its start
  if (to_end) KnownSeek(s, 1, 0);
  return s;
}

MStream* MStreamOpenA(const char* name, int mode) {
  if (!name) return nullptr;
  char16_t wide[MAX_PATH];
  // The count includes the terminator. A name too long for the buffer makes the conversion return
  // 0, and the open then fails instead of using a shortened name.
  int n = MultiByteToWideChar(CP_OEMCP, 0, name, -1, reinterpret_cast<LPWSTR>(wide), MAX_PATH - 1);
  if (n <= 0) return nullptr;
  wide[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
  return MStreamOpen(wide, mode);
}

// A given buffer counts as full of data from the start, with length equal to size, and must
// outlive the stream. Without one the stream is empty and growable, and size is just a hint for
// the first block: 500 gives 500 bytes, while 0 or 40000 gives 16384.
MStream* MStreamOpenMemory(void* buffer, int size) {
  MStream* s = static_cast<MStream*>(MMemAlloc(0, sizeof(MStream)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(MStream));
  s->kind = kKindMemory;
  if (buffer) {
    if (size < 0) size = 0;
    s->data = static_cast<uint8_t*>(buffer);
    s->block_size = s->length = s->capacity = size;
    return s;
  }
  int first = size > 0 && size < kBlockSize ? size : kBlockSize;
  MemBlock* block = NewBlock(first);
  if (!block) {
    MMemFree(0, s);
    return nullptr;
  }
  s->first = s->current = block;
  s->block_size = first;
  s->capacity = first;
  s->length = 0;  // the used length grows with what is written
  s->grow_marker = kGrowMarker;
  return s;
}

int MStreamClose(MStream* s) {
  if (!s) return 0;
  switch (s->kind) {
    case kKindFile: {
      int closed = CloseHandle(s->file) ? 1 : 0;
      MMemFree(0, s);
      return closed;
    }
    case kKindMemory:
      MemoryClose(s);
      return 1;
    case kKindBuffered:
      return CloseBuffered(s);
    default:
      return 0;
  }
}

// ---- reading and writing ----

int MStreamRead(MStream* s, void* buffer, int count) {
  if (!s || !buffer || count <= 0) return 0;
  if (s->kind == kKindMemory) return MemoryRead(s, buffer, count);
  DWORD read = 0;
  // A failed read and the end of the file both return 0; only the failure makes the position
  // unknown.
  if (!ReadFile(s->file, buffer, DWORD(count), &read, nullptr)) {
    s->file_position_known = false;
    return 0;
  }
  s->file_position += read;
  return int(read);
}

int MStreamWrite(MStream* s, const void* buffer, int count) {
  if (!s || !buffer || count <= 0) return 0;
  if (s->kind == kKindMemory) return MemoryWrite(s, buffer, count);
  if (s->kind == kKindBuffered) return BufferedWrite(s, buffer, count);
  DWORD written = 0;
  if (!WriteFile(s->file, buffer, DWORD(count), &written, nullptr)) s->file_position_known = false;
  // Adding to an unknown position does no harm, since MStreamTell asks the system again before
  // using it.
  s->file_position += written;
  return int(written);
}

namespace {
// Seeks left until the one that is made to fail; 0 turns this off.
std::atomic<int> g_fail_seek{0};

// Counts down atomically, so one seek alone takes the step from 1 to 0 and fails. After
// FailNthSeek(3) two seeks pass, the third fails and later ones pass. A lost exchange reloads left
// and tries again.
bool SeekFails() {
  int left = g_fail_seek.load();
  while (left > 0) {
    if (g_fail_seek.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}
}  // namespace

namespace platform::test {
void FailNthSeek(int n) { g_fail_seek = n; }
}  // namespace platform::test

int MStreamSeek(MStream* s, int origin, int offset) {
  if (!s || SeekFails()) return -1;
  if (s->kind == kKindMemory) return MemorySeek(s, origin, offset);
  if (s->kind == kKindBuffered) {
    // Buffered bytes belong at the old file position, so they must be written before it moves.
    if (!BufferedFlush(s)) return -1;
    if (FileSeek(s->file, origin, offset) != 0) return -1;
    s->writer->position = FileTell(s->file);
    return 0;
  }
  return KnownSeek(s, origin, offset);
}

int MStreamTell(MStream* s) {
  if (!s) return 0;
  if (s->kind == kKindMemory) return s->first ? s->current_start + s->position : s->position;
  // Counts bytes still waiting in the ring too, so telling needs no flush.
  if (s->kind == kKindBuffered) return s->writer->position;
  if (!s->file_position_known) {
    s->file_position = SetFilePointer(s->file, 0, nullptr, FILE_CURRENT);
    // If the query fails the position stays unknown, the call returns -1 and the next one asks
    // again.
    s->file_position_known = s->file_position != INVALID_SET_FILE_POINTER;
  }
  return int(s->file_position);
}

int MStreamGetSize(MStream* s) {
  if (!s) return 0;
  if (s->kind == kKindMemory) return s->length;
  // Bytes still in the ring are not yet part of the file's size, so they are written out first.
  if (s->kind == kKindBuffered && !BufferedFlush(s)) return -1;
  return int(GetFileSize(s->file, nullptr));
}

// Sets the length alone, limited to what is allocated, and returns the value set. Blocks are
// neither added nor freed, and the position stays where it is, even beyond the new length.
int MStreamSetMemLength(MStream* s, int length) {
  if (!s || s->kind != kKindMemory) return -1;
  if (length < 0) length = 0;
  if (length > s->capacity) length = s->capacity;
  s->length = length;
  return length;
}

// Copies up to count bytes from the current positions and returns how many were written, stopping
// at the source's end or at a short write.
int MStreamCopy(MStream* source, MStream* destination, int count) {
  uint8_t* buffer = static_cast<uint8_t*>(MMemAlloc(0, kCopyBuffer));
  if (!buffer) return 0;
  int total = 0, limit = kCopyBuffer, written = 0;
  do {
    int want = count < limit ? count : limit;
    int got = MStreamRead(source, buffer, want);
    if (got <= 0) break;
    // A short read lowers the size of later requests. With count 10000 and 5000 bytes in the
    // source, the reads give 4096 and 904, then a request for 904 gives 0 and ends the copy with
    // 5000.
    if (got < want) limit = got;
    written = MStreamWrite(destination, buffer, got);
    if (written > 0) {
      total += written;
      count -= written;
    }
    if (written != got) break;
  } while (count > 0 && written > 0);
  MMemFree(0, buffer);
  return total;
}

// ---- file-level helpers ----

int MFileGetAttributes(const char16_t* path) {
  if (!path) return 0;
  DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path));
  if (attributes == 0xFFFFFFFFu) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

// The caller's buffer must hold MAX_PATH characters.
static bool NarrowToWide(const char* path, char16_t* wide) {
  if (!path) return false;
  int n = MultiByteToWideChar(CP_OEMCP, 0, path, -1, reinterpret_cast<LPWSTR>(wide), MAX_PATH - 1);
  if (n <= 0) return false;
  wide[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
  return true;
}

int MFileGetAttributesA(const char* path) {
  char16_t wide[MAX_PATH];
  return NarrowToWide(path, wide) ? MFileGetAttributes(wide) : 0;
}

// Takes the size from the directory entry without opening the file. It is the low 32 bits, and 0
// stands for a missing file as well as an empty one.
uint32_t MFileGetSize(const char16_t* path) {
  if (!path) return 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(reinterpret_cast<LPCWSTR>(path), &data);
  if (find == INVALID_HANDLE_VALUE || !find) return 0;
  FindClose(find);
  return data.nFileSizeLow;
}

int MFileDelete(const char16_t* path) {
  return path ? DeleteFileW(reinterpret_cast<LPCWSTR>(path)) : 0;
}

int MFileDeleteA(const char* path) {
  char16_t wide[MAX_PATH];
  return NarrowToWide(path, wide) ? MFileDelete(wide) : 0;
}

// MoveFileW does not replace an existing file, so the move fails if new_path is already there.
int MFileMove(const char16_t* old_path, const char16_t* new_path) {
  if (!old_path || !new_path) return 0;
  return MoveFileW(reinterpret_cast<LPCWSTR>(old_path), reinterpret_cast<LPCWSTR>(new_path));
}

// The destination comes first here, the reverse of CopyFileW. A non-zero fail_if_exists keeps an
// existing destination from being overwritten.
int MFileCopy(const char16_t* destination, const char16_t* source, int fail_if_exists) {
  if (!destination || !source) return 0;
  return CopyFileW(reinterpret_cast<LPCWSTR>(source), reinterpret_cast<LPCWSTR>(destination),
                   fail_if_exists);
}
