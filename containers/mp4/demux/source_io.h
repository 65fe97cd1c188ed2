// I/O tables over things that can be read at a position: a buffer in memory or a host file.
// Each stream the demuxer opens is a position of its own over the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "containers/mp4/demux/mp4demux.h"

class Mp4ByteSource {
 public:
  virtual ~Mp4ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to count bytes at position; the bytes read, or -1 on a failure.
  virtual int64_t ReadAt(uint64_t position, void* buffer, uint32_t count) = 0;
  // The demuxer's table over this source (context = this).
  Mp4DemuxIo Io(uint32_t mode = MP4D_IO_LOCAL);
};

class Mp4MemorySource : public Mp4ByteSource {
 public:
  Mp4MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t position, void* buffer, uint32_t count) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
};

class Mp4FileSource : public Mp4ByteSource {
 public:
  ~Mp4FileSource() override;
  bool Open(const std::string& host_path);
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t position, void* buffer, uint32_t count) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};
