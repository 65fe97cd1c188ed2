#include "containers/mp4/box_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct MemoryStream {
  MStream* stream = MStreamOpenMemory(nullptr, 0);
  ~MemoryStream() { MStreamClose(stream); }
};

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
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  MStream* file = MStreamOpenMemory(data.data(), int(data.size()));
  CBoxStream box_stream;
  ASSERT_EQ(box_stream.AttachSource(file), kMp4Ok);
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
  EXPECT_EQ(fixed, 72u);
}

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

TEST(TextHelpers, GrowBufferKeepsBytes) {
  void* block = std::malloc(4);
  std::memcpy(block, "abcd", 4);
  EXPECT_EQ(GrowBuffer(block, 4, 4), block);
  void* grown = GrowBuffer(block, 4, 64);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
  std::free(grown);
}

TEST(MpegAudio, FindSyncNeedsEightBytesFromTheSync) {
  std::vector<uint8_t> data(20, 0);
  mp4::MpegAudioParser parser{data.data(), int(data.size()), 0};
  data[15] = 0xFF;
  data[16] = 0xE0;  // five bytes from the end
  EXPECT_EQ(mp4::MpegAudioFindSync(&parser), -1);
  data[3] = 0xFF;
  data[4] = 0xFB;
  EXPECT_EQ(mp4::MpegAudioFindSync(&parser), 0);
  EXPECT_EQ(parser.position, 3);
  data[3] = 0xFF;
  data[4] = 0xC0;  // top three bits not all set
  parser.position = 0;
  EXPECT_EQ(mp4::MpegAudioFindSync(&parser), -1);
}

TEST(MpegAudio, BitReaderReadsAndSkipsAcrossBytes) {
  const uint8_t data[] = {0b10110011, 0b01011100, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  mp4::BitReader reader;
  mp4::BitReaderInit(&reader, data);
  EXPECT_EQ(mp4::BitReaderRead(&reader, 3), 0b101u);
  EXPECT_EQ(mp4::BitReaderRead(&reader, 7), 0b1001101u);
  mp4::BitReaderSkip(&reader, 6);
  EXPECT_EQ(mp4::BitReaderRead(&reader, 8), 0xFFu);
  EXPECT_EQ(mp4::BitReaderRead(&reader, 32), 0x12345678u);
  EXPECT_EQ(reader.byte, data + 7);
}

// Bit-at-a-time reference of the MPEG audio CRC (polynomial 0x8005, most significant first).
uint32_t ReferenceCrc(const uint8_t* data, int bits, uint32_t crc) {
  for (int i = 0; i < bits; ++i) {
    uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1;
    uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (bit != top) crc ^= 0x8005;
  }
  return crc;
}

TEST(MpegAudio, Crc16MatchesTheCheckValuesAndABitwiseModel) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  mp4::BitReader reader;
  mp4::BitReaderInit(&reader, check);
  EXPECT_EQ(mp4::MpegAudioCrc16(&reader, 72, 0xFFFF), 0xAEE7u);
  EXPECT_EQ(mp4::MpegAudioCrc16(&reader, 72, 0), 0xFEE8u);
  EXPECT_EQ(reader.byte, check);  // the caller's reader does not move
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
  for (int skip : {0, 3, 9}) {
    for (int bits : {1, 7, 8, 13, 32, 45, 136, 300}) {
      mp4::BitReaderInit(&reader, data.data());
      mp4::BitReaderSkip(&reader, skip);
      std::vector<uint8_t> shifted(data.size());
      for (int i = 0; i < bits; ++i) {
        int from = i + skip;
        uint32_t bit = (data[from / 8] >> (7 - from % 8)) & 1;
        shifted[i / 8] |= uint8_t(bit << (7 - i % 8));
      }
      EXPECT_EQ(mp4::MpegAudioCrc16(&reader, bits, 0xFFFF), ReferenceCrc(shifted.data(), bits, 0xFFFF))
          << "skip " << skip << " bits " << bits;
    }
  }
}

}  // namespace
