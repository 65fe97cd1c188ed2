// Writer-made frames for the decoder's tests: spectra that fall with frequency, coded with
// every plane carried.
#pragma once

#include <cstdint>
#include <vector>

namespace bsac::fixtures {

struct FrameSpec {
  int sampling_index = 4;  // 44.1 kHz
  int channels = 2;
  int window_sequence = 0;
  int ms_mask = 0;
  int max_sfb = 24;
  bool segmented = false;  // each layer a segment with its own coder
};

// `count` consecutive frames of a stream.
std::vector<std::vector<uint8_t>> MakeFrames(const FrameSpec& spec, int count, uint32_t seed);

std::vector<uint8_t> Config(int sampling_index, int channels);

}  // namespace bsac::fixtures
