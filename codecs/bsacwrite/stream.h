// Re-codes an AAC-LC ADTS stream as ER BSAC in the ".bsac" test container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bsacwrite/frame_writer.h"

namespace bsacwrite {

struct StreamOptions {
  WriteOptions frame;
  int streams = 1;  // access units split at layer boundaries into this many payloads
};

struct StreamResult {
  std::vector<uint8_t> file;
  std::string log;  // the carried side information and lines, frame by frame
  int frames = 0;
  std::vector<int> incomplete;  // frames whose every plane no top layer carries
  std::vector<int> noise_approximated;  // frames with noise energies carried as near as coded
  // Frames carried whole but for bits that segment ends alter (top layer chosen by the writer).
  std::vector<int> altered;
};

// The AudioSpecificConfig of an ER BSAC stream.
std::vector<uint8_t> BsacAudioSpecificConfig(int sampling_index, int channels);

// 0, or -1 with `error` naming the frame that could not be re-coded and why.
int WriteStream(const std::vector<uint8_t>& adts, const StreamOptions& options, StreamResult* result,
                std::string* error);

}  // namespace bsacwrite
