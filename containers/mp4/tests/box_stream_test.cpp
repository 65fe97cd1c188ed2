/*
 * Checks the buffered byte stream under the boxes, its big-endian helpers and two small text and
 * buffer helpers. The write tests compare what the memory file holds with what the stream says it
 * has taken, since bytes wait in a 4096-byte buffer until it fills or is flushed. The read tests
 * use computed byte patterns, so a wrong position shows up as wrong bytes. The network tests drive
 * a fake source by hand, changing how much has arrived between calls, to tell "not yet" from a
 * real end or failure.
 */
#include "containers/mp4/box_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A growing in-memory file. Declare it before the CBoxStream that uses it: locals are destroyed in
// reverse order, so the MStream is still open when the box stream's destructor runs.
struct MemoryStream {
  MStream* stream = MStreamOpenMemory(nullptr, 0);
  ~MemoryStream() { MStreamClose(stream); }
};

// Of 5000 bytes, 4096 go out at once and 904 stay buffered. Tell counts both parts, while the file
// size shows only the first until Flush.
TEST(BoxStreamWrite, FullBuffersReachTheFileInOneWriteAndTheRestWaitsForFlush) {
  MemoryStream file;
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachOutput(file.stream), kMp4Ok);
  std::vector<uint8_t> bytes(5000, 0xAB);
  EXPECT_EQ(box_stream.Write(bytes.data(), 5000), 5000);
  EXPECT_EQ(MStreamGetSize(file.stream), 4096);
  EXPECT_EQ(box_stream.Tell(file.stream), 5000);
  EXPECT_EQ(box_stream.Flush(), kMp4Ok);
  EXPECT_EQ(MStreamGetSize(file.stream), 5000);
}

// Whatever the sizes written, the file gets whole 4096-byte buffers in order (the rest when
// flushed), and a file that fills up keeps what it did not take buffered, as a flush leaves it.
TEST(BoxStreamWrite, FileSeesWholeBuffersInOrderForEverySizeWritten) {
  // The sizes sit around the buffer limit: 4095 then 1 fills it exactly, and 12289 more makes
  // 16385, which leaves one byte waiting after four whole buffers.
  const std::vector<std::vector<int>> cases = {
      {5000}, {4096, 4096}, {100, 9000, 3}, {4095, 1, 12289}, {1, 1, 20000, 4096, 7}};
  for (const std::vector<int>& sizes : cases) {
    MemoryStream file;
    CBoxStream box_stream;
    ASSERT_EQ(box_stream.AttachOutput(file.stream), kMp4Ok);
    std::vector<uint8_t> expected;
    for (int n : sizes) {
      std::vector<uint8_t> bytes;
      // The start of each write enters the pattern as well as the index, so chunks put in the
      // wrong order or place would generally not match.
      for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(expected.size() * 13 + size_t(i) * 7));
      ASSERT_EQ(box_stream.Write(bytes.data(), n), n);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      // Rounding down to a multiple of 4096 means that an exactly full buffer must go out at once
      // and not wait for the next write.
      EXPECT_EQ(MStreamGetSize(file.stream), int(expected.size() / 4096 * 4096));
      EXPECT_EQ(box_stream.Tell(file.stream), int64_t(expected.size()));
    }
    ASSERT_EQ(box_stream.Flush(), kMp4Ok);
    std::vector<uint8_t> got(expected.size());
    MStreamSeek(file.stream, 0, 0);
    ASSERT_EQ(MStreamRead(file.stream, got.data(), int(got.size())), int(got.size()));
    EXPECT_EQ(got, expected);
  }

  uint8_t room[6000];
  MStream* full = MStreamOpenMemory(room, sizeof room);  // cannot grow
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachOutput(full), kMp4Ok);
  std::vector<uint8_t> bytes(10200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 5 + i / 300);
  ASSERT_EQ(box_stream.Write(bytes.data(), 200), 200);
  // Flushing here leaves 200 bytes in the file and an empty buffer. The next two buffers would
  // then end at 4296 and 8392, so the 6000-byte file takes all of the first but only 1704 bytes of
  // the second.
  ASSERT_EQ(box_stream.Flush(), kMp4Ok);
  EXPECT_EQ(box_stream.Write(bytes.data() + 200, 10000), 0);  // the second buffer fits in part
  EXPECT_TRUE(std::equal(room, room + sizeof room, bytes.begin()));
  // 4096 - 1704 = 2392 bytes stay buffered. The last 1808 of the 10000 are not counted, because
  // the write stopped at the failed buffer.
  EXPECT_EQ(box_stream.Tell(full), 6000 + 2392);  // the rest of that buffer waits
  EXPECT_EQ(box_stream.Flush(), kMp4ShortWrite);
  box_stream.Close();
  MStreamClose(full);
}

// The first write fills the buffer and the second leaves 10 bytes in it, so the position is 4096 +
// 10. Without a file the position is 0.
TEST(BoxStreamWrite, TellCountsBufferedBytes) {
  MemoryStream file;
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachOutput(file.stream), kMp4Ok);
  std::vector<uint8_t> bytes(4106, 1);
  box_stream.Write(bytes.data(), 4096);
  box_stream.Write(bytes.data(), 10);
  EXPECT_EQ(box_stream.Tell(file.stream), 4106);
  EXPECT_EQ(box_stream.Tell(nullptr), 0);
}

// A full file goes unnoticed while bytes only enter the buffer; the error comes from the call that
// empties it. A caller must therefore check Flush too, not just its writes.
TEST(BoxStreamWrite, ShortWriteIsReported) {
  uint8_t small[100];
  MStream* file = MStreamOpenMemory(small, sizeof small);  // cannot grow
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachOutput(file), kMp4Ok);
  std::vector<uint8_t> bytes(200, 7);
  EXPECT_EQ(WriteBytes(&box_stream, bytes.data(), 200), kMp4Ok);  // still buffered
  EXPECT_EQ(box_stream.Flush(), kMp4ShortWrite);
  EXPECT_EQ(WriteBE32(&box_stream, 1), kMp4Ok);
  std::vector<uint8_t> big(5000, 1);
  EXPECT_EQ(WriteBytes(&box_stream, big.data(), 5000), kMp4ShortWrite);
  box_stream.Close();
  MStreamClose(file);
}

TEST(BoxStreamRead, ReadsSeeksAndSkipsAcrossBlocks) {
  std::vector<uint8_t> data(100000);
  // i * 7 alone repeats every 256 bytes; adding i / 256 makes bytes 256 apart differ, so data from
  // a wrong block is caught.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  MStream* file = MStreamOpenMemory(data.data(), int(data.size()));
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachSource(file), kMp4Ok);
  // Mode 1 seeks to an absolute position and mode 2 moves from the current one. After the read
  // that ends at 90000, the step of -40000 lands on 50000.
  struct Step {
    int mode;
    int64_t value;
    int count;
  } steps[] = {{1, 0, 10},      {2, 20000, 4},   {1, 5, 3},       {1, 70000, 20000},
               {2, -40000, 100}, {1, 16383, 2},   {1, 99990, 10}};
  for (const Step& step : steps) {
    ASSERT_EQ(box_stream.Seek(step.mode, step.value), kMp4Ok);
    int64_t at = box_stream.Tell(file);
    std::vector<uint8_t> got(step.count);
    ASSERT_EQ(box_stream.Read(got.data(), step.count), step.count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << "at " << at;
  }
  uint32_t value = 0;
  // The last step read bytes 99990 to 99999, so nothing is left for a four-byte value.
  EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4ShortRead);  // at the end
  EXPECT_EQ(box_stream.Seek(3, 0), kMp4BadArgument);
  EXPECT_EQ(box_stream.Seek(1, -1), kMp4BadArgument);
  MStreamClose(file);
}

TEST(BigEndian, ValuesRoundTrip) {
  MemoryStream file;
  CBoxStream writer;
  ASSERT_EQ(writer.AttachOutput(file.stream), kMp4Ok);
  WriteBE32(&writer, 0x6D6F6F76);
  WriteBE16(&writer, 0xBEEF);
  WriteBE32(&writer, 0x00480000);
  // The ten bytes written are far below a full buffer, so without this flush the reader would find
  // an empty file.
  writer.Flush();
  MStreamSeek(file.stream, 0, 0);
  CBoxStream reader;
  ASSERT_EQ(reader.AttachSource(file.stream), kMp4Ok);
  uint32_t a = 0, fixed = 0;
  uint16_t b = 0;
  EXPECT_EQ(ReadBE32(&reader, &a), kMp4Ok);
  EXPECT_EQ(ReadBE16(&reader, &b), kMp4Ok);
  EXPECT_EQ(ReadBE16x16(&reader, &fixed), kMp4Ok);
  EXPECT_EQ(a, FourCC("moov"));
  EXPECT_EQ(b, 0xBEEF);
  // The 16.16 value 0x00480000 is read as its integer part, 0x0048 = 72.
  EXPECT_EQ(fixed, 72u);
}

// The result counts characters without the mark or the terminator: four units give 2. Input with
// no mark, with a mark alone, or null gives 0.
TEST(TextHelpers, Utf16WithByteOrderMark) {
  const uint8_t big_endian[] = {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00};
  const uint8_t little_endian[] = {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00};
  const uint8_t no_mark[] = {0x41, 0x00, 0x42, 0x00};
  char16_t out[8];
  EXPECT_EQ(Utf16BomToWide(reinterpret_cast<const uint16_t*>(big_endian), 4, out, 8), 2);
  EXPECT_EQ(std::u16string(out), u"AB");
  EXPECT_EQ(Utf16BomToWide(reinterpret_cast<const uint16_t*>(little_endian), 3, out, 8), 2);
  EXPECT_EQ(std::u16string(out), u"AB");
  EXPECT_EQ(Utf16BomToWide(reinterpret_cast<const uint16_t*>(no_mark), 2, out, 8), 0);
  EXPECT_EQ(Utf16BomToWide(reinterpret_cast<const uint16_t*>(big_endian), 1, out, 8), 0);
  EXPECT_EQ(Utf16BomToWide(nullptr, 4, out, 8), 0);
}

// Asking for the size it already has returns the same block. After real growth only the new
// pointer is used and freed.
TEST(TextHelpers, GrowBufferKeepsBytes) {
  void* block = std::malloc(4);
  std::memcpy(block, "abcd", 4);
  EXPECT_EQ(GrowBuffer(block, 4, 4), block);
  void* grown = GrowBuffer(block, 4, 64);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
  std::free(grown);
}

// A network source whose bytes arrive when the test says, with the HTTP client's codes.
struct FakeNetwork {
  std::vector<uint8_t> bytes;  // the whole resource
  size_t arrived = 0;          // how much of it has come
  bool stopped = false;        // the transfer has ended (complete or not)
  int64_t length = 0;          // what the source reports as its length
  // Next byte to hand out. Read advances it and Seek sets it.
  size_t position = 0;
  bool seek_fails = false;

  // count carries the size wanted in and the size delivered out. A partial delivery is still a
  // success; only an empty one returns a code, 12294 once the transfer has stopped and 12293 while
  // more may come. Tests must keep arrived within bytes.size(), as the copy relies on it.
  static uint32_t Read(void* context, void* buffer, int32_t* count) {
    FakeNetwork* n = static_cast<FakeNetwork*>(context);
    size_t take = n->position < n->arrived ? std::min<size_t>(size_t(*count), n->arrived - n->position) : 0;
    std::memcpy(buffer, n->bytes.data() + n->position, take);
    n->position += take;
    *count = int32_t(take);
    if (take > 0) return 0;
    return n->stopped ? 12294 : 12293;
  }
  // Accepts only absolute offsets up to what has arrived, so a box stream can get further ahead
  // only by reading.
  static uint32_t Seek(void* context, int origin, int64_t offset) {
    FakeNetwork* n = static_cast<FakeNetwork*>(context);
    if (origin != 0 || n->seek_fails || offset < 0 || size_t(offset) > n->arrived) return 4101;
    n->position = size_t(offset);
    return 0;
  }
  static int64_t Length(void* context) { return static_cast<FakeNetwork*>(context)->length; }
  // The source holds a pointer to this object, which must stay in place and outlive the box stream
  // attached to it.
  CBoxNetworkSource Source() { return {this, Read, Seek, Length}; }
};

TEST(BoxStreamNetwork, DataNotThereYetLeavesTheSourceAlive) {
  FakeNetwork net;
  net.bytes = {0, 0, 0, 8, 'f', 't', 'y', 'p', 1, 2};
  net.length = 10;
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachNetworkSource(net.Source()), kMp4Ok);
  uint32_t value = 0;
  EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4NotYet);
  EXPECT_FALSE(box_stream.Ended());
  net.arrived = 6;  // part of what is asked
  // After kMp4NotYet the test seeks back to the start of the field before repeating the read.
  ASSERT_EQ(box_stream.Seek(1, 0), kMp4Ok);
  EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4Ok);
  EXPECT_EQ(value, 8u);
  // Only bytes 4 and 5 of this field have arrived, and half a value is not returned.
  EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4NotYet);
  net.arrived = 10;
  ASSERT_EQ(box_stream.Seek(1, 4), kMp4Ok);
  EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4Ok);
  EXPECT_EQ(value, FourCC("ftyp"));
  EXPECT_EQ(box_stream.ReadPosition(), 8);
  EXPECT_EQ(box_stream.SourceSize(), 10);
}

TEST(BoxStreamNetwork, TheEndOfTheTransferEndsTheSourceOneWayOrTheOther) {
  struct {
    const char* name;
    int64_t length;  // what the source reports
    bool network_end;
    int error;
  } cases[] = {
      {"all of it taken", 6, true, 0},
      {"a chunked body of unknown length", -1, true, 0},
      {"stopped early", 100, false, kMp4NetworkFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork net;
    net.bytes = {1, 2, 3, 4, 5, 6};
    net.arrived = 6;
    net.stopped = true;
    net.length = c.length;
    CBoxStream box_stream;
    ASSERT_EQ(box_stream.AttachNetworkSource(net.Source()), kMp4Ok);
    uint8_t out[8];
    // Asking for 8 bytes when 6 exist makes the read run into the end of the transfer, which is
    // when the stream decides between a normal end and a failure.
    EXPECT_EQ(box_stream.Read(out, 8), 6);
    EXPECT_EQ(box_stream.NetworkEnded(), c.network_end);
    EXPECT_EQ(box_stream.Ended(), !c.network_end);
    EXPECT_EQ(box_stream.NetworkError(), c.error);
    if (c.network_end) {
      EXPECT_EQ(box_stream.TotalSize(), 6);
      EXPECT_EQ(box_stream.SourceSize(), 6);
    }
    uint32_t value = 0;
    // No more bytes can come in any of the cases, so the answer is a short read and not
    // kMp4NotYet.
    EXPECT_EQ(ReadBE32(&box_stream, &value), kMp4ShortRead);
  }
}

TEST(BoxStreamNetwork, SeeksReadThroughWhatIsOnItsWayAndRepositionOtherwise) {
  FakeNetwork net;
  for (int i = 0; i < 200000; ++i) net.bytes.push_back(uint8_t(i * 7));
  net.length = 200000;
  net.arrived = 50000;
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachNetworkSource(net.Source()), kMp4Ok);
  // Beyond what has come: read through as far as it goes, and again later.
  EXPECT_EQ(box_stream.Seek(1, 120000), kMp4NotYet);
  net.arrived = 200000;
  EXPECT_EQ(box_stream.Seek(1, 120000), kMp4Ok);
  uint8_t byte = 0;
  EXPECT_EQ(box_stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, uint8_t(120000 * 7));
  // Far back: the source is repositioned.
  EXPECT_EQ(box_stream.Seek(1, 10), kMp4Ok);
  EXPECT_EQ(box_stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, uint8_t(70));
  // Position 5 lies behind the last seek target, so the source has to be repositioned and its
  // refusal reaches the caller.
  net.seek_fails = true;
  EXPECT_EQ(box_stream.Seek(1, 5), kMp4SeekFailed);
}

}  // namespace
