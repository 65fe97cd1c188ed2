// Whole streams through the decoder: 4 header bytes, width and height (one byte each), then
// pictures, each a 2-byte big-endian length and its bytes; a flush at the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/wmvdec/wmvdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  WMVDecContext* dec = WMVDecCreate();
  if (!dec) return 0;
  const int32_t dims[2] = {data[4], data[5]};
  WMVDecSetParam(dec, kWMVDecParamSize, dims);
  WMVOutputFrame* described = nullptr;
  WMVDecGetParam(dec, kWMVDecParamOutputFrame, &described);
  if (WMVDecSetParam(dec, kWMVDecParamSequenceHeader, data) == kWMVDecOk) {
    std::vector<uint8_t> copy(size_t(dims[0]) * dims[1] * 3 / 2 + 1);
    size_t at = 6;
    while (at + 2 <= size) {
      size_t length = size_t(data[at]) << 8 | data[at + 1];
      at += 2;
      if (length > size - at) length = size - at;
      // Each picture in a buffer of its own, so that reads past it are seen.
      std::vector<uint8_t> picture(data + at, data + at + length);
      at += length;
      WMVDecodeIO io{copy.data(), 0, picture.data(), uint32_t(picture.size()), 0};
      WMVDecDecode(dec, &io);
      if (described && described->status == kWMVOutputDescribed) {
        volatile uint8_t last = described->y[(described->height - 1) * described->lumaPitch + described->width - 1];
        (void)last;
      }
      if (picture.size() % 7 == 3) WMVDecReset(dec);
    }
    WMVDecodeIO flush{copy.data(), 0, nullptr, 0, 0};
    WMVDecDecode(dec, &flush);
  }
  WMVDecDestroy(dec);
  return 0;
}
