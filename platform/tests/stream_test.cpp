// Streams of the three kinds: files under the device root, memory buffers and the buffered
// writer whose thread puts data on disk while the producer goes on.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

#include "platform/testing.h"
#include "winapi/kernel/testing.h"

namespace {

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "stream-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
  }
  void TearDown() override {
    winapi::test::ClearFaults();
    std::filesystem::remove_all(root_);
  }
  std::vector<uint8_t> HostBytes(const char* name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string root_;
};

TEST_F(StreamTest, OpenModesCreateAppendAndRefuse) {
  EXPECT_EQ(MStreamOpen(u"\\absent.bin", 1), nullptr);  // read: must exist
  EXPECT_EQ(MStreamOpen(u"\\absent.bin", 4), nullptr);
  EXPECT_EQ(MStreamOpen(nullptr, 2), nullptr);

  MStream* s = MStreamOpen(u"\\data.bin", 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamWrite(s, "hello", 5), 5);
  EXPECT_EQ(MStreamClose(s), 1);
  struct Case {
    int mode;
    const char* write;
    const char* expected;
  } cases[] = {{3, " world", "hello world"},   // appends
               {6, "!", "hello world!"},       // appends, read and write
               {5, "new", "new"},              // creates anew
               {2, "x", "x"}};
  for (const Case& c : cases) {
    s = MStreamOpen(u"\\DATA.BIN", c.mode);  // names match without case
    ASSERT_NE(s, nullptr) << c.mode;
    EXPECT_EQ(MStreamWrite(s, c.write, int(strlen(c.write))), int(strlen(c.write)));
    MStreamClose(s);
    std::vector<uint8_t> bytes = HostBytes("data.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.mode;
  }
  s = MStreamOpen(u"\\data.bin", 1);
  char byte = 0;
  EXPECT_EQ(MStreamWrite(s, "y", 1), 0);  // opened for reading only
  EXPECT_EQ(MStreamRead(s, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  MStreamClose(s);
}

TEST_F(StreamTest, FileSeekTellAndSize) {
  MStream* s = MStreamOpen(u"\\seek.bin", 5);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(MStreamWrite(s, data.data(), 1000), 1000);
  EXPECT_EQ(MStreamSeek(s, 1, 0), 0);
  EXPECT_EQ(MStreamTell(s), 1000);  // from the end with offset 0 gives the size
  EXPECT_EQ(MStreamGetSize(s), 1000);
  EXPECT_EQ(MStreamSeek(s, 0, 10), 0);
  EXPECT_EQ(MStreamSeek(s, 2, 5), 0);
  uint8_t got[3];
  EXPECT_EQ(MStreamRead(s, got, 3), 3);
  EXPECT_EQ(got[0], 15);
  EXPECT_EQ(MStreamSeek(s, 0, -5), -1);
  MStreamClose(s);
}

// A file stream knows its position without asking the system; it must still be where the file
// is after every read, write and seek, those that fail or come up short included. Random
// operations against a model of the file's bytes and position, the disk filling up now and
// then, reads and seeks failing.
TEST_F(StreamTest, FilePositionFollowsEveryOperation) {
  MStream* s = MStreamOpen(u"\\model.bin", 5);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> model;
  int64_t at = 0;
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  std::vector<uint8_t> buffer(6001);
  for (int step = 0; step < 3000; ++step) {
    const int op = pick(3);
    const int n = pick(6000) + 1;
    if (op == 0) {
      for (int i = 0; i < n; ++i) buffer[size_t(i)] = uint8_t(random());
      const int room = pick(8) == 0 ? pick(n + 1) : n;
      if (room < n) winapi::test::DiskFullAfter(room);
      ASSERT_EQ(MStreamWrite(s, buffer.data(), n), room) << step;
      winapi::test::DiskFullAfter(-1);
      if (size_t(at) + size_t(room) > model.size()) model.resize(size_t(at) + size_t(room));
      std::copy(buffer.begin(), buffer.begin() + room, model.begin() + at);
      at += room;
    } else if (op == 1) {
      const bool fail = pick(10) == 0;
      if (fail) winapi::test::FailNth(winapi::test::Fault::kReadFile, 1);
      const int expected = fail ? 0 : int(std::clamp<int64_t>(int64_t(model.size()) - at, 0, n));
      ASSERT_EQ(MStreamRead(s, buffer.data(), n), expected) << step;
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, model.begin() + std::min<int64_t>(at, int64_t(model.size())))) << step;
      at += expected;
    } else {
      const int origin = pick(3);
      const int offset = pick(20000) - 10000;
      const int64_t base = origin == 1 ? int64_t(model.size()) : origin == 2 ? at : 0;
      const bool fail = pick(10) == 0;
      if (fail) platform::test::FailNthSeek(1);
      const bool ok = !fail && base + offset >= 0;
      ASSERT_EQ(MStreamSeek(s, origin, offset), ok ? 0 : -1) << step;
      if (ok) at = base + offset;
    }
    ASSERT_EQ(MStreamTell(s), int(at)) << step;
  }
  EXPECT_EQ(MStreamGetSize(s), int(model.size()));
  EXPECT_EQ(MStreamClose(s), 1);
  EXPECT_EQ(HostBytes("model.bin"), model);
}

TEST_F(StreamTest, GrowableMemoryStreamCountsWhatWasWritten) {
  MStream* s = MStreamOpenMemory(nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamGetSize(s), 0);
  EXPECT_EQ(MStreamWrite(s, "abcde", 5), 5);
  EXPECT_EQ(MStreamGetSize(s), 5);
  std::vector<uint8_t> big(20000);
  std::iota(big.begin(), big.end(), 0);
  ASSERT_EQ(MStreamSeek(s, 0, 0), 0);
  EXPECT_EQ(MStreamWrite(s, big.data(), 20000), 20000);
  EXPECT_EQ(MStreamGetSize(s), 20000);
  EXPECT_EQ(MStreamSetMemLength(s, 1 << 30), 32768);  // one block was appended
  MStreamSetMemLength(s, 20000);
  EXPECT_EQ(MStreamSeek(s, 0, 50000), 0);  // beyond the length stops at it
  EXPECT_EQ(MStreamTell(s), 20000);
  ASSERT_EQ(MStreamSeek(s, 0, 16380), 0);
  uint8_t got[10];
  EXPECT_EQ(MStreamRead(s, got, 10), 10);  // across the block boundary
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], uint8_t(16380 + i));
  EXPECT_EQ(MStreamSeek(s, 7, 0), 1);  // unknown origin
  EXPECT_EQ(MStreamClose(s), 1);
}

TEST_F(StreamTest, FixedMemoryStreamStopsAtItsEnd) {
  uint8_t buffer[8] = {};
  MStream* s = MStreamOpenMemory(buffer, sizeof buffer);
  EXPECT_EQ(MStreamWrite(s, "0123456789", 10), 8);
  EXPECT_EQ(MStreamGetSize(s), 8);
  EXPECT_EQ(MStreamSeek(s, 1, -3), 0);
  char got[8];
  EXPECT_EQ(MStreamRead(s, got, 8), 3);
  EXPECT_EQ(std::string(got, 3), "567");
  EXPECT_EQ(MStreamSetMemLength(s, 4), 4);
  MStreamClose(s);
}

TEST_F(StreamTest, CopyMovesTheCountOrWhatIsThere) {
  MStream* from = MStreamOpenMemory(nullptr, 0);
  std::vector<uint8_t> data(10000, 0x5A);
  MStreamWrite(from, data.data(), 10000);
  MStreamSeek(from, 0, 0);
  MStream* to = MStreamOpenMemory(nullptr, 0);
  EXPECT_EQ(MStreamCopy(from, to, 6000), 6000);
  EXPECT_EQ(MStreamCopy(from, to, 6000), 4000);
  EXPECT_EQ(MStreamGetSize(to), 10000);
  MStreamClose(from);
  MStreamClose(to);
}

TEST_F(StreamTest, BufferedWriterLosesNoByte) {
  MStream* s = MStreamOpen(u"\\big.bin", 7);
  ASSERT_NE(s, nullptr);
  std::mt19937 random(7);
  std::vector<uint8_t> expected;
  std::vector<uint8_t> piece;
  // Uneven pieces, some larger than a ring buffer (those go straight to the file).
  while (expected.size() < 3'000'000) {
    size_t size = random() % 5 == 0 ? 131072 + random() % 100000 : random() % 9000;
    piece.resize(size);
    for (uint8_t& b : piece) b = uint8_t(random());
    ASSERT_EQ(MStreamWrite(s, piece.data(), int(size)), int(size));
    expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_EQ(MStreamTell(s), int(expected.size()));
  }
  EXPECT_EQ(MStreamClose(s), 1);  // with data still pending in the ring
  EXPECT_EQ(HostBytes("big.bin"), expected);
}

TEST_F(StreamTest, BufferedWriterStopsAfterAFailedWrite) {
  MStream* s = MStreamOpen(u"\\fail.bin", 7);
  ASSERT_NE(s, nullptr);
  winapi::test::FailNth(winapi::test::Fault::kWriteFile, 1);
  std::vector<uint8_t> data(131072 * 2, 1);
  MStreamWrite(s, data.data(), 131072);
  MStreamWrite(s, data.data(), 131072);  // hands a full buffer to the writer, which fails
  int later = 1;
  for (int i = 0; i < 200 && later != 0; ++i) later = MStreamWrite(s, data.data(), 1000);
  EXPECT_EQ(later, 0);
  EXPECT_EQ(MStreamGetSize(s), -1);
  MStreamClose(s);
}

// A direct write the disk takes only in part reports that part; the stream then takes
// nothing more, so no later byte reaches the file after the gap, and Close reports the loss.
TEST_F(StreamTest, BufferedWriterReportsAShortDirectWrite) {
  MStream* s = MStreamOpen(u"\\short.bin", 7);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> data(200000);
  std::iota(data.begin(), data.end(), 0);
  winapi::test::DiskFullAfter(150000);
  EXPECT_EQ(MStreamWrite(s, data.data(), int(data.size())), 150000);
  EXPECT_EQ(MStreamTell(s), 150000);
  winapi::test::DiskFullAfter(-1);  // room again: still nothing may follow the gap
  EXPECT_EQ(MStreamWrite(s, data.data(), 1000), 0);
  EXPECT_EQ(MStreamWrite(s, data.data(), int(data.size())), 0);
  EXPECT_EQ(MStreamGetSize(s), -1);
  EXPECT_EQ(MStreamClose(s), 0);
  EXPECT_EQ(HostBytes("short.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 150000));
}

TEST_F(StreamTest, BufferedWriterCloseReportsAFailedFinalFlush) {
  MStream* s = MStreamOpen(u"\\flush.bin", 7);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> data(1000, 7);
  ASSERT_EQ(MStreamWrite(s, data.data(), 1000), 1000);  // stays in the ring until Close
  winapi::test::DiskFullAfter(500);
  EXPECT_EQ(MStreamClose(s), 0);
  EXPECT_EQ(HostBytes("flush.bin").size(), 500u);
}

// The writer is slowed so that Close starts while it still writes two full buffers: Close
// waits for it, and every byte reaches the file (the sanitizers see no late access).
TEST_F(StreamTest, BufferedWriterCloseWaitsForASlowWriter) {
  MStream* s = MStreamOpen(u"\\slow.bin", 7);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> data(131072 * 2 + 5000);
  std::iota(data.begin(), data.end(), 3);
  winapi::test::DelayWrites(2);
  for (size_t at = 0; at < data.size(); at += 10000) {
    int piece = int(std::min<size_t>(10000, data.size() - at));
    ASSERT_EQ(MStreamWrite(s, data.data() + at, piece), piece);
  }
  EXPECT_EQ(MStreamClose(s), 1);
  winapi::test::DelayWrites(0);
  EXPECT_EQ(HostBytes("slow.bin"), data);
}

TEST_F(StreamTest, FileHelpers) {
  MStream* s = MStreamOpen(u"\\My Documents\\a.txt", 2);
  ASSERT_NE(s, nullptr);
  MStreamWrite(s, "12345", 5);
  MStreamClose(s);
  EXPECT_EQ(MFileGetAttributes(u"\\My Documents\\a.txt"), 1);
  EXPECT_EQ(MFileGetAttributes(u"\\My Documents"), 0);  // a folder
  EXPECT_EQ(MFileGetAttributesA("\\My Documents\\A.TXT"), 1);
  EXPECT_EQ(MFileGetSize(u"\\My Documents\\a.txt"), 5u);
  EXPECT_NE(MFileCopy(u"\\b.txt", u"\\My Documents\\a.txt", 1), 0);
  EXPECT_EQ(MFileCopy(u"\\b.txt", u"\\My Documents\\a.txt", 1), 0);  // exists
  EXPECT_NE(MFileMove(u"\\b.txt", u"\\c.txt"), 0);
  EXPECT_NE(MFileDelete(u"\\c.txt"), 0);
  EXPECT_EQ(MFileGetAttributes(u"\\c.txt"), 0);
  EXPECT_EQ(MFileGetSize(u"\\c.txt"), 0u);
}

}  // namespace
