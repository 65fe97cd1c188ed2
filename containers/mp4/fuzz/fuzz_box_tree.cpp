// Reads any bytes as a box tree: every box of the file's top level is parsed through the
// box factory, as a reader of an untrusted file would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/mp4/box.h"
#include "containers/mp4/movie_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  MStream* file = MStreamOpenMemory(copy.data(), int(copy.size()));
  if (!file) return 0;
  {
    CBoxStream stream;
    if (stream.AttachSource(file) == kMp4Ok) {
      // A pretend parent that spans the whole input.
      CMovieBox top(&stream);
      top.ReadChildren(uint32_t(size + 8), &stream);
    }
  }
  MStreamClose(file);
  return 0;
}
