// The WAV reader never reads outside the image, and what it accepts renders in any format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "winapi/mm/internal/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  winapi::mm::WavData wav;
  if (!winapi::mm::ParseWav(data, size, &wav)) return 0;
  std::vector<uint8_t> out(64 * 4);
  winapi::mm::RenderFrames(&wav, 0, 64, 2, 16, 8000, out.data());
  winapi::mm::RenderFrames(&wav, wav.Frames() ? wav.Frames() - 1 : 0, 64, 1, 8, 44100, out.data());
  return 0;
}
