// The sequence header and the picture layer (bitplanes included) of one picture: 4 header
// bytes, width and height in macroblocks (one byte each, 1..64), then the picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/wmvdec/internal/inspect.h"
#include "codecs/wmvdec/wmvdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  WMVDecContext* dec = WMVDecCreate();
  if (!dec) return 0;
  const int32_t dims[2] = {16 * (1 + data[4] % 64), 16 * (1 + data[5] % 64)};
  WMVDecSetParam(dec, kWMVDecParamSize, dims);
  if (WMVDecSetParam(dec, kWMVDecParamSequenceHeader, data) == kWMVDecOk) {
    std::vector<uint8_t> picture(data + 6, data + size);
    std::string line;
    wmvdec::ReadHeaderOnly(dec, picture.data(), uint32_t(picture.size()), &line);
  }
  WMVDecDestroy(dec);
  return 0;
}
