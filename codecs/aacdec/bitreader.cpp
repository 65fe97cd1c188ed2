#include "codecs/aacdec/bitreader.h"

namespace aac {

int BitReaderInit(AacBitReader* r, const uint8_t* data, size_t size) {
  if (!r || !data || size == 0) return -1;
  *r = AacBitReader{data, size, 0, false};
  return 0;
}

int BitLength(uint32_t value) {
  int n = 0;
  while (value) {
    ++n;
    value >>= 1;
  }
  return n;
}

}  // namespace aac
