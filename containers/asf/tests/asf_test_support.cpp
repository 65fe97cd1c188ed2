#include "containers/asf/tests/asf_test_support.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/stream.h"

namespace asftest {

MemoryFile::MemoryFile(const Bytes& bytes) : bytes_(bytes) {
  stream_ = MStreamOpenMemory(bytes_.data(), int(bytes_.size()));
  rc = AsfReaderOpenStream(stream_, &reader);
}

MemoryFile::~MemoryFile() {
  if (reader) AsfReaderClose(reader);
  MStreamClose(stream_);
}

asfgen::AudioFormat Wma2(uint16_t blockAlign) {
  asfgen::AudioFormat f;
  f.formatTag = 0x161;
  f.channels = 2;
  f.sampleRate = 44100;
  f.bytesPerSecond = 8000;
  f.blockAlign = blockAlign;
  f.extra = {0, 0x88, 0, 0, 0x0F, 0, 0, 0, 0, 0};
  return f;
}

asfgen::VideoFormat Video(const char* fourcc, uint32_t width, uint32_t height, size_t extra) {
  asfgen::VideoFormat f;
  f.width = width;
  f.height = height;
  f.fourcc = fourcc;
  f.extra = Content(99, extra);
  return f;
}

size_t FindObject(const Bytes& file, const asf::Guid& g) {
  for (size_t i = 0; i + 16 <= file.size(); ++i)
    if (asf::GuidFromBytes(&file[i]) == g) return i;
  ADD_FAILURE() << "object not found";
  return 0;
}

Bytes Content(uint32_t seed, size_t size) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t(x >> 16);
  }
  return b;
}

namespace {

// The reader writes into a block of exactly `capacity` bytes, left as allocated: clearing a
// megabyte for every frame took most of the seek tests' time under the sanitizers. Only the
// frame's bytes are kept.
template <typename Read>
ReadFrame ReadInto(uint32_t capacity, Read read) {
  ReadFrame f{};
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  uint32_t bytes = 0;
  f.rc = read(buffer.get(), &bytes, &f);
  if (f.rc == 0) f.data.assign(buffer.get(), buffer.get() + bytes);
  return f;
}

}  // namespace

ReadFrame ReadVideo(AsfReader* reader, uint32_t capacity) {
  return ReadInto(capacity, [&](uint8_t* buffer, uint32_t* bytes, ReadFrame* f) {
    return AsfReaderReadVideoFrame(reader, buffer, capacity, bytes, &f->time, &f->duration, &f->key);
  });
}

ReadFrame ReadAudio(AsfReader* reader, uint32_t capacity) {
  ReadFrame f = ReadInto(capacity, [&](uint8_t* buffer, uint32_t* bytes, ReadFrame* r) {
    return AsfReaderReadAudioFrame(reader, buffer, capacity, bytes, &r->time, &r->duration);
  });
  f.key = 1;
  return f;
}

}  // namespace asftest
