// Decoding a whole elementary stream held in memory: frame splitting at start codes and
// collection of the output pictures in output order (repeats of the first anchor dropped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace m4vdec {

struct DecodedStream {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> pictures;  // I420, even width and height
  std::string types;                           // coding type of each decoded frame
  int errors = 0;
  int lastError = 0;
};

// Byte ranges of the frames: split at VOP start codes (MPEG-4) or picture start codes.
std::vector<std::pair<size_t, size_t>> splitFrames(const uint8_t* data, size_t size, bool h263);

DecodedStream decodeStream(const uint8_t* data, size_t size, bool h263, bool postFilter = false);

}  // namespace m4vdec
