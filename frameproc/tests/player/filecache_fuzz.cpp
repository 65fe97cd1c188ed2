// Random cursor operations on the block cache against a model: each cursor's position and the
// file's bytes. Every read must deliver exactly the model's bytes and codes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frameproc/filecache.h"
#include "frameproc/tests/player/memory_stream.h"
#include "tools/testsupport/testsupport.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::FuzzInput in(data, size);
  // One stream for every input, its buffers kept: a fresh megabyte an input cost the run more
  // in page faults than the cache's work (the cache's own allocations are made per input).
  static MemoryStream file;
  file.position = 0;
  file.readAt.clear();
  file.seeks = 0;
  const uint32_t length = uint32_t(in.Next(48) + 1) * 20000 + uint32_t(in.Next(1000));
  // The file is a prefix of one pattern, made once: a loop over up to a megabyte per input,
  // each comparison traced by the fuzzer's instrumentation, took most of the run's time.
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(49 * 20000);
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 8));
    return bytes;
  }();
  file.bytes.assign(pattern.begin(), pattern.begin() + length);
  FileCache* cache = nullptr;
  if (FileCacheCreateOver(MemoryStream::Ops(), &file, 0, &cache)) return 0;
  struct Model {
    uint32_t id;
    int64_t position;
  };
  std::vector<Model> cursors;
  static std::vector<uint8_t> buffer(200000);  // every read is checked only up to its length
  for (int step = 0; step < 200 && size > 0; ++step) {
    const int op = in.Next(10);
    if (op == 0 && cursors.size() < 8) {
      uint32_t id = 0;
      if (FileCacheOpenCursor(cache, &id, uint32_t(in.Next(2) + 1)) == 0) cursors.push_back({id, 0});
      continue;
    }
    if (cursors.empty()) continue;
    Model& c = cursors[size_t(in.Next(int(cursors.size())))];
    uint32_t tell = 0;
    FileCacheTell(cache, c.id, &tell);
    if (tell != c.position) __builtin_trap();  // no other cursor's read moves this one
    switch (op) {
      case 1: case 2: case 3: {  // seek
        const uint32_t origin = uint32_t(in.Next(3));
        int64_t offset = int64_t(in.Next(256)) * 997 * (in.Next(4) + 1) - (origin == 1 ? 100000 : 0);
        if (in.Next(8) == 0) offset = -offset - 1;
        const int64_t base = origin == 1 ? length : origin == 2 ? c.position : 0;
        const int64_t target = base + offset;
        const uint32_t rc = FileCacheSeek(cache, c.id, origin, offset);
        const bool ok = target >= 0 && target <= length;
        if ((rc == 0) != ok) __builtin_trap();
        if (ok) c.position = target;
        break;
      }
      case 9:
        if (in.Next(4) == 0) {
          if (FileCacheReset(cache)) __builtin_trap();
          for (Model& m : cursors) m.position = 0;
        } else {
          uint32_t bytes = uint32_t(in.Next(40)) * 20000;
          FileCacheSetParam(cache, 1, &bytes, 4);
        }
        break;
      default: {  // read
        uint32_t want = uint32_t(in.Next(8) == 0 ? in.Next(200) * 1000 : in.Next(40000)) + 1;
        uint32_t got = want;
        const uint32_t rc = FileCacheRead(cache, c.id, buffer.data(), &got);
        const uint32_t expected = uint32_t(std::min<int64_t>(want, std::max<int64_t>(0, length - c.position)));
        if (got != expected || (rc == 0) != (got == want)) __builtin_trap();
        if (got && std::memcmp(buffer.data(), file.bytes.data() + c.position, got) != 0) __builtin_trap();
        c.position += got;
        break;
      }
    }
    if (FileCacheBlockCount(cache) > 64) __builtin_trap();
  }
  FileCacheDestroy(cache);
  return 0;
}
