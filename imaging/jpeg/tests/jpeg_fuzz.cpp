// Decoder fuzz target: any bytes, both output modes, every scale, a crop and small bands.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/jpeg/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  // The first byte chooses the options; the rest is the file.
  const uint8_t opt = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  MStream* stream = MStreamOpenMemory(file.data(), static_cast<int>(file.size()));
  if (!stream) return 0;
  const int mode = (opt & 0x80) ? JPEG_OUTPUT_COEFFICIENTS : JPEG_OUTPUT_PIXELS;
  JpegDecoderParams params = {stream, (opt & 0x40) ? 0xFFFFFFFFu : 0u, 256, mode, nullptr, nullptr, nullptr};
  JpegDecoder* d = nullptr;
  if (ImageCodecCreateDecoder(&d, &params) == 0) {
    int32_t wh[2] = {};
    ImageCodecGetDecoderParam(d, JPEG_DEC_SIZE, wh, 8);
    if (int64_t(wh[0]) * wh[1] <= (1 << 20)) {
      int32_t scale = mode == JPEG_OUTPUT_PIXELS ? 1 << (opt & 3) : 1;
      ImageCodecSetDecoderParam(d, JPEG_DEC_SCALE, &scale, 4);
      if (opt & 4) {
        int32_t on = 1;
        ImageCodecSetDecoderParam(d, JPEG_DEC_ACCURATE, &on, 4);
      }
      if (opt & 8) {
        int32_t crop[4] = {wh[0] / 3, wh[1] / 4, wh[0] - wh[0] / 5, wh[1]};
        ImageCodecSetDecoderParam(d, JPEG_DEC_CROP, crop, 16);
      }
      int32_t ncomp = 0, sizes[3] = {}, pitches[3] = {}, region[4] = {}, mcu[2] = {};
      ImageCodecGetDecoderParam(d, JPEG_DEC_COMPONENTS, &ncomp, 4);
      ImageCodecGetDecoderParam(d, JPEG_DEC_BUFFER_SIZES, sizes, 12);
      ImageCodecGetDecoderParam(d, JPEG_DEC_PITCHES, pitches, 12);
      ImageCodecGetDecoderParam(d, JPEG_DEC_REGION, region, 16);
      ImageCodecGetDecoderParam(d, JPEG_DEC_MCU_SIZE, mcu, 8);
      std::vector<uint8_t> planes[3];
      uint8_t* ptrs[3] = {};
      const int n = mode == JPEG_OUTPUT_PIXELS ? ncomp : 1;
      for (int c = 0; c < n; ++c) {
        planes[c].resize(static_cast<size_t>(sizes[c]));
        ptrs[c] = planes[c].data();
      }
      // Bands of one MCU row when asked, the whole region otherwise.
      const int band = (opt & 16) ? mcu[1] / (mode == JPEG_OUTPUT_PIXELS ? scale : 1) : region[3] - region[1];
      const int vmax = ncomp == 3 && pitches[0] > 0 && pitches[1] > 0 && sizes[1] >= pitches[1]
                           ? std::max(1, (sizes[0] / pitches[0]) / (sizes[1] / pitches[1]))
                           : 1;
      for (int done = 0, guard = 0; done < region[3] - region[1] && guard < 100000; ++guard) {
        uint8_t* band_ptrs[3] = {};
        for (int c = 0; c < n; ++c) {
          int rows = mode == JPEG_OUTPUT_COEFFICIENTS ? done / (mcu[1] ? mcu[1] : 1) : c == 0 ? done : done / vmax;
          band_ptrs[c] = ptrs[c] + static_cast<size_t>(rows) * pitches[c];
        }
        int32_t rows = band > 0 ? band : 1;
        if (ImageCodecDecode(d, band_ptrs, pitches, nullptr, &rows) != 0 || rows <= 0) break;
        done += rows;
      }
    }
    ImageCodecDestroyDecoder(d);
  }
  MStreamClose(stream);
  return 0;
}
