// The shared block cache over a counting stream double: which bytes each cursor gets, and
// which stream reads and seeks it takes to get them.
#include "frameproc/filecache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "frameproc/tests/player/memory_stream.h"

namespace {

constexpr uint32_t kBlock = kFileCacheBlockSize;

// The test file's bytes: a pattern that differs from block to block.
std::unique_ptr<MemoryStream> File(uint32_t size) {
  auto file = std::make_unique<MemoryStream>();
  file->bytes.resize(size);
  for (uint32_t i = 0; i < size; ++i) file->bytes[i] = uint8_t((i * 7) ^ (i >> 9));
  return file;
}

class FileCacheTest : public ::testing::Test {
 protected:
  void Open(uint32_t size) {
    stream_ = File(size);
    ASSERT_EQ(FileCacheCreateOver(MemoryStream::Ops(), stream_.get(), 0, &cache_), 0u);
  }
  void TearDown() override {
    if (cache_) {
      EXPECT_EQ(FileCacheDestroy(cache_), 0u);
    }
  }
  uint32_t Cursor(uint32_t kind = 2) {
    uint32_t id = 0;
    EXPECT_EQ(FileCacheOpenCursor(cache_, &id, kind), 0u);
    return id;
  }
  // Reads n bytes at a position and checks them against the file.
  void ReadAt(uint32_t id, uint32_t position, uint32_t n) {
    ASSERT_EQ(FileCacheSeek(cache_, id, 0, position), 0u);
    std::vector<uint8_t> got(n);
    uint32_t length = n;
    ASSERT_EQ(FileCacheRead(cache_, id, got.data(), &length), 0u) << "at " << position;
    ASSERT_EQ(length, n);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), stream_->bytes.begin() + position)) << "at " << position;
  }
  uint32_t WindowStart() const { return cache_->head->offset; }

  std::unique_ptr<MemoryStream> stream_;
  FileCache* cache_ = nullptr;
};

TEST_F(FileCacheTest, TwoCursorsShareTheBlocksAndTheStreamIsReadOnce) {
  Open(4 * kBlock);
  uint32_t a = Cursor(1), b = Cursor(2);
  for (uint32_t at = 0; at + 5000 <= 3 * kBlock; at += 5000) {
    ReadAt(a, at, 5000);
    ReadAt(b, at, 5000);
  }
  EXPECT_EQ(int(stream_->readAt.size()), 3);  // three whole blocks, in order
  EXPECT_EQ(stream_->seeks, 0);
  EXPECT_EQ(stream_->readAt, (std::vector<uint32_t>{0, kBlock, 2 * kBlock}));
}

TEST_F(FileCacheTest, FillsAreStrictlySequential) {
  Open(4 * kBlock);
  uint32_t a = Cursor();
  ReadAt(a, 3 * kBlock + 10, 100);  // needs the fourth block: the three before come first
  EXPECT_EQ(stream_->readAt, (std::vector<uint32_t>{0, kBlock, 2 * kBlock, 3 * kBlock}));
  ReadAt(a, 0, 100);
  EXPECT_EQ(int(stream_->readAt.size()), 4);
}

// Two track cursors reading in turn, 16 KB each, through a 1 MB file: every block is read from
// the stream once, the window slides and never passes 16 blocks.
TEST_F(FileCacheTest, InterleavedTracksReadEveryBlockOnce) {
  Open(32 * kBlock);
  uint32_t main = Cursor(1);
  ReadAt(main, 0, 4000);
  uint32_t video = Cursor(2), audio = Cursor(2);
  for (uint32_t at = 0; at + 32768 <= 32 * kBlock; at += 32768) {
    ReadAt(video, at, 16384);
    ReadAt(audio, at + 16384, 16384);
    EXPECT_LE(FileCacheBlockCount(cache_), kFileCacheMaxBlocks);
  }
  EXPECT_EQ(int(stream_->readAt.size()), 32);
  std::vector<uint32_t> order = stream_->readAt;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(std::unique(order.begin(), order.end()), order.end());
}

TEST_F(FileCacheTest, WindowGrowsToSixteenBlocksThenAFarCursorReadsPrivately) {
  Open(64 * kBlock);
  uint32_t keeper = Cursor(2), jumper = Cursor(2);
  ReadAt(keeper, 100, 10);  // holds the head block, so nothing can slide
  ReadAt(jumper, 10 * kBlock, 10);
  EXPECT_EQ(FileCacheBlockCount(cache_), 11u);
  EXPECT_EQ(WindowStart(), 0u);
  ReadAt(jumper, 15 * kBlock + 5, 10);
  EXPECT_EQ(FileCacheBlockCount(cache_), 16u);
  const int reads = int(stream_->readAt.size());
  ReadAt(jumper, 40 * kBlock + 7, 100);  // growing would pass 16: a private block
  EXPECT_EQ(FileCacheBlockCount(cache_), 16u);
  EXPECT_EQ(WindowStart(), 0u);
  EXPECT_EQ(int(stream_->readAt.size()), reads + 1);
  EXPECT_EQ(stream_->readAt.back(), 40 * kBlock + 7);
  ReadAt(jumper, 40 * kBlock + 200, 100);  // still in its private block
  EXPECT_EQ(int(stream_->readAt.size()), reads + 1);
  ReadAt(keeper, 110, 10);  // the window kept its blocks
  EXPECT_EQ(int(stream_->readAt.size()), reads + 1);
}

TEST_F(FileCacheTest, HeadBlocksNoCursorUsesSlideToTheEnd) {
  Open(16 * kBlock);
  uint32_t a = Cursor(2);
  for (uint32_t at = 0; at < 4 * kBlock; at += kBlock) ReadAt(a, at, kBlock);
  ReadAt(a, 5 * kBlock + 1, 10);  // past the window by one block
  EXPECT_EQ(FileCacheBlockCount(cache_), 4u);
  EXPECT_EQ(WindowStart(), 2 * kBlock);
  ReadAt(a, 2 * kBlock, 10);  // still cached
  EXPECT_EQ(int(stream_->readAt.size()), 6);
}

TEST_F(FileCacheTest, MainCursorSeekingBackRebasesTheWindow) {
  Open(64 * kBlock);
  uint32_t main = Cursor(2);
  for (uint32_t at = 0; at < 30 * kBlock; at += kBlock) ReadAt(main, at, kBlock);
  ASSERT_GT(WindowStart(), 10 * kBlock);
  ReadAt(main, 3 * kBlock + 77, 1000);
  EXPECT_EQ(WindowStart(), 3 * kBlock);
  EXPECT_EQ(stream_->readAt.back(), 3 * kBlock);
  ReadAt(main, 3 * kBlock + 5000, 1000);
  EXPECT_EQ(stream_->readAt.back(), 3 * kBlock);
}

// The header reader (kind 1) passing 128 KB does not take the window along.
TEST_F(FileCacheTest, KindOneCursorNeverBecomesTheMainCursor) {
  Open(64 * kBlock);
  uint32_t header = Cursor(1), track = Cursor(2);
  ReadAt(track, 0, 1000);  // holds the head block
  for (uint32_t at = 40 * kBlock; at < 46 * kBlock; at += kBlock) ReadAt(header, at, kBlock);
  ReadAt(header, 50 * kBlock, 1000);
  EXPECT_EQ(cache_->cursors[header - 1]->order, 0u);
  EXPECT_EQ(WindowStart(), 0u);
  const int reads = int(stream_->readAt.size());
  ReadAt(track, 1000, 1000);  // still in the window's first block
  EXPECT_EQ(int(stream_->readAt.size()), reads);
}

// A second cursor that seeks back reads through its private block; the window stays.
TEST_F(FileCacheTest, OtherCursorBehindTheWindowReadsPrivately) {
  Open(64 * kBlock);
  uint32_t main = Cursor(2), other = Cursor(2);
  for (uint32_t at = 0; at < 30 * kBlock; at += kBlock) ReadAt(main, at, kBlock);
  const uint32_t start = WindowStart();
  ReadAt(other, 1000, 2000);
  EXPECT_EQ(WindowStart(), start);
  EXPECT_EQ(stream_->readAt.back(), 1000u);
}

// The first kind-1 cursor met while sliding sets the floor; a reader below it keeps its place
// and its bytes.
TEST_F(FileCacheTest, KindOneCursorSetsTheFloorAndNoReaderMoves) {
  Open(16 * kBlock);
  uint32_t header = Cursor(1), behind = Cursor(2), track = Cursor(2);
  ReadAt(header, 9000, 10);
  ReadAt(behind, 100, 10);
  ASSERT_EQ(FileCacheSeek(cache_, behind, 0, 50), 0u);
  ReadAt(track, 5 * kBlock, 10);  // slides the window
  EXPECT_EQ(cache_->floor, 9010u);
  uint32_t position = 0;
  FileCacheTell(cache_, behind, &position);
  EXPECT_EQ(position, 50u);
  uint8_t got[8];
  uint32_t length = 8;
  ASSERT_EQ(FileCacheRead(cache_, behind, got, &length), 0u);
  EXPECT_EQ(0, std::memcmp(got, stream_->bytes.data() + 50, 8));
}

struct SeekCase {
  const char* name;
  uint32_t origin;
  int64_t offset;
  uint32_t result;
  uint32_t position;  // afterwards, from 100
};

TEST_F(FileCacheTest, SeekTable) {
  Open(1000);
  uint32_t a = Cursor();
  const SeekCase cases[] = {
      {"from the start", 0, 300, 0, 300},
      {"from the end", 1, -10, 0, 990},
      {"to the end", 1, 0, 0, 1000},
      {"from the position", 2, 50, 0, 150},
      {"any other origin counts from the start", 7, 20, 0, 20},
      {"before the start fails and keeps the position", 0, -5, 4101, 100},
      {"past the end fails and keeps the position", 2, 901, 4101, 100},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(FileCacheSeek(cache_, a, 0, 100), 0u);
    EXPECT_EQ(FileCacheSeek(cache_, a, c.origin, c.offset), c.result);
    uint32_t position = 0;
    EXPECT_EQ(FileCacheTell(cache_, a, &position), 0u);
    EXPECT_EQ(position, c.position);
  }
}

TEST_F(FileCacheTest, FailedSeekThenReadGoesOnFromTheOldPosition) {
  Open(1000);
  uint32_t a = Cursor();
  ReadAt(a, 40, 10);
  EXPECT_EQ(FileCacheSeek(cache_, a, 0, -5), 4101u);
  uint8_t got[4];
  uint32_t length = 4;
  ASSERT_EQ(FileCacheRead(cache_, a, got, &length), 0u);
  EXPECT_EQ(0, std::memcmp(got, stream_->bytes.data() + 50, 4));
}

TEST_F(FileCacheTest, CursorIds) {
  Open(1000);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(Cursor());
  uint32_t id = 0;
  EXPECT_EQ(FileCacheOpenCursor(cache_, &id, 2), 4u);  // a 61st
  EXPECT_EQ(FileCacheSeek(cache_, 25, 0, 10), 0u);
  uint8_t byte;
  uint32_t length = 1;
  for (uint32_t bad : {0u, 61u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FileCacheSeek(cache_, bad, 0, 10), 2u);
    EXPECT_EQ(FileCacheTell(cache_, bad, &length), 2u);
    length = 1;
    EXPECT_EQ(FileCacheRead(cache_, bad, &byte, &length), 2u);
    EXPECT_EQ(FileCacheCloseCursor(cache_, bad), 2u);
  }
  EXPECT_EQ(FileCacheCloseCursor(cache_, 60), 0u);
  EXPECT_EQ(FileCacheCloseCursor(cache_, 60), 2u);  // a free slot
  EXPECT_EQ(FileCacheSeek(cache_, 60, 0, 1), 2u);
  EXPECT_EQ(FileCacheOpenCursor(cache_, &id, 2), 0u);
  EXPECT_EQ(id, 60u);
}

TEST_F(FileCacheTest, ReadsAtAndAcrossTheEnd) {
  Open(kBlock + 100);
  uint32_t a = Cursor();
  ASSERT_EQ(FileCacheSeek(cache_, a, 1, 0), 0u);
  uint8_t buffer[300];
  uint32_t length = 10;
  EXPECT_EQ(FileCacheRead(cache_, a, buffer, &length), 4099u);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(FileCacheSeek(cache_, a, 0, kBlock), 0u);
  length = 300;
  EXPECT_EQ(FileCacheRead(cache_, a, buffer, &length), 4099u);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(0, std::memcmp(buffer, stream_->bytes.data() + kBlock, 100));
  length = 0;
  EXPECT_EQ(FileCacheRead(cache_, a, buffer, &length), 2u);
  EXPECT_EQ(FileCacheRead(cache_, a, buffer, nullptr), 2u);
  EXPECT_EQ(FileCacheRead(nullptr, a, buffer, &length), 2u);
}

TEST_F(FileCacheTest, StreamSeekFailureGives4101AndTheCursorStaysPut) {
  Open(64 * kBlock);
  uint32_t keeper = Cursor(), far = Cursor();
  ReadAt(keeper, 0, 10);
  stream_->failSeeks = true;
  // Past what the window may grow to: a private block, which needs a stream seek.
  ASSERT_EQ(FileCacheSeek(cache_, far, 0, 40 * kBlock), 0u);
  uint8_t buffer[10];
  uint32_t length = 10;
  EXPECT_EQ(FileCacheRead(cache_, far, buffer, &length), 4101u);
  EXPECT_EQ(length, 0u);
  uint32_t position = 0;
  FileCacheTell(cache_, far, &position);
  EXPECT_EQ(position, 40 * kBlock);
  ReadAt(keeper, 20, 10);  // the window's filled blocks still serve
  stream_->failSeeks = false;
  ReadAt(far, 40 * kBlock, 10);
}

TEST_F(FileCacheTest, SetParam) {
  Open(1000);
  uint32_t size = 5 * kBlock + 1;
  EXPECT_EQ(FileCacheSetParam(cache_, 1, &size, 4), 0u);
  EXPECT_EQ(size, 6 * kBlock);
  EXPECT_EQ(FileCacheBlockCount(cache_), 6u);
  size = 100;
  EXPECT_EQ(FileCacheSetParam(cache_, 1, &size, 4), 0u);
  EXPECT_EQ(size, 4 * kBlock);
  EXPECT_EQ(FileCacheBlockCount(cache_), 6u);
  EXPECT_EQ(FileCacheSetParam(cache_, 2, &size, 4), 3u);
  EXPECT_EQ(FileCacheSetParam(cache_, 1, nullptr, 4), 3u);
  EXPECT_EQ(FileCacheBlockCount(cache_), 6u);
}

TEST_F(FileCacheTest, ResetPutsEveryCursorAtTheStart) {
  Open(64 * kBlock);
  uint32_t a = Cursor(), b = Cursor();
  for (uint32_t at = 0; at < 20 * kBlock; at += kBlock) ReadAt(a, at, kBlock);
  ReadAt(b, 19 * kBlock, 10);
  ASSERT_EQ(FileCacheReset(cache_), 0u);
  EXPECT_EQ(WindowStart(), 0u);
  for (uint32_t id : {a, b}) {
    uint32_t position = 1;
    FileCacheTell(cache_, id, &position);
    EXPECT_EQ(position, 0u);
  }
  ReadAt(a, 0, 100);
  EXPECT_EQ(stream_->readAt.back(), 0u);
}

TEST(FileCacheCreateTest, RefusedArguments) {
  FileCache* cache = reinterpret_cast<FileCache*>(1);
  EXPECT_EQ(FileCacheCreate(nullptr, 0, 1, &cache), 3u);
  EXPECT_EQ(cache, nullptr);
  int record = 0;
  EXPECT_EQ(FileCacheOpenFile(u"\\My Documents\\x.mp4", &record, &cache), 3u);
  EXPECT_EQ(FileCacheOpenFile(u"\\My Documents\\missing.mp4", nullptr, &cache), 3u);
  EXPECT_EQ(FileCacheDestroy(nullptr), 2u);
  EXPECT_EQ(FileCacheGetSize(nullptr, nullptr), 2u);
  uint32_t id;
  EXPECT_EQ(FileCacheOpenCursor(nullptr, &id, 1), 2u);
}

}  // namespace

namespace {

// The buffers of the window's blocks and of every cursor's private block.
std::vector<uint8_t*> Buffers(const FileCache* cache) {
  std::vector<uint8_t*> out;
  for (const FileCacheBlock* b = cache->head; b; b = b->next) out.push_back(b->buffer);
  for (const FileCacheCursor* c : cache->cursors)
    if (c && c->own.buffer) out.push_back(c->own.buffer);
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the whole file through two cursors, one of them far behind (on its private block), and
// checks every byte.
void ReadThrough(FileCache* cache, const MemoryStream& file) {
  uint32_t lead = 0, trail = 0;
  ASSERT_EQ(FileCacheOpenCursor(cache, &lead, 2), 0u);
  ASSERT_EQ(FileCacheOpenCursor(cache, &trail, 2), 0u);
  std::vector<uint8_t> got(7000);
  const uint32_t size = uint32_t(file.bytes.size());
  for (uint32_t at = 0; at < size; at += 7000) {
    for (uint32_t id : {lead, trail}) {
      const uint32_t from = id == lead ? at : at / 3;
      uint32_t length = std::min<uint32_t>(7000, size - from);
      ASSERT_EQ(FileCacheSeek(cache, id, 0, from), 0u);
      ASSERT_EQ(FileCacheRead(cache, id, got.data(), &length), 0u);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + length, file.bytes.begin() + from)) << from;
    }
  }
}

}  // namespace

// A save opens its clips several times: the blocks of a cache that closed serve the next one
// instead of memory fresh from the system, and no two live caches ever share a buffer.
TEST(FileCachePoolTest, ClosedCachesBlocksServeTheNextCache) {
  auto file = File(40 * kBlock + 123);
  FileCache* first = nullptr;
  ASSERT_EQ(FileCacheCreateOver(MemoryStream::Ops(), file.get(), 0, &first), 0u);
  uint32_t bytes = kFileCacheMaxBlocks * kBlock;
  ASSERT_EQ(FileCacheSetParam(first, 1, &bytes, sizeof bytes), 0u);
  ReadThrough(first, *file);
  const std::vector<uint8_t*> before = Buffers(first);
  ASSERT_GE(before.size(), size_t(kFileCacheMaxBlocks));
  ASSERT_EQ(FileCacheDestroy(first), 0u);

  FileCache* second = nullptr;
  FileCache* third = nullptr;
  file->position = 0;
  ASSERT_EQ(FileCacheCreateOver(MemoryStream::Ops(), file.get(), 0, &second), 0u);
  ASSERT_EQ(FileCacheSetParam(second, 1, &bytes, sizeof bytes), 0u);
  ReadThrough(second, *file);
  auto other = File(20 * kBlock);  // a stream of its own: a cache expects to be its only reader
  ASSERT_EQ(FileCacheCreateOver(MemoryStream::Ops(), other.get(), 0, &third), 0u);
  ReadThrough(third, *other);
  const std::vector<uint8_t*> a = Buffers(second), b = Buffers(third);
  std::vector<uint8_t*> reused, shared;
  std::set_intersection(a.begin(), a.end(), before.begin(), before.end(), std::back_inserter(reused));
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
  EXPECT_EQ(reused, a);  // every block of the second cache was the first one's
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(FileCacheDestroy(second), 0u);
  EXPECT_EQ(FileCacheDestroy(third), 0u);
}

// Caches on several threads take blocks from the one pool and give them back.
TEST(FileCachePoolTest, CachesOnSeveralThreadsEachReadTheirOwnFile) {
  std::vector<std::unique_ptr<MemoryStream>> files;
  for (uint32_t i = 0; i < 4; ++i) {
    files.push_back(File(12 * kBlock + 1000 * i));
    for (uint8_t& byte : files.back()->bytes) byte = uint8_t(byte + i * 61);
  }
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 6; ++round) {
        FileCache* cache = nullptr;
        files[i]->position = 0;
        ASSERT_EQ(FileCacheCreateOver(MemoryStream::Ops(), files[i].get(), 0, &cache), 0u);
        ReadThrough(cache, *files[i]);
        ASSERT_EQ(FileCacheDestroy(cache), 0u);
      }
    });
  for (std::thread& t : threads) t.join();
}
