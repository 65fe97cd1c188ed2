#include "codecs/audioproc/internal/mixrun.h"

#include "codecs/audioproc/internal/pcm.h"

namespace audioproc {

void MixRunScalar(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  for (size_t k = 0; k < samples; ++k) {
    const int32_t xs = LoadSample(x + 2 * k);
    const int32_t ys = LoadSample(y + 2 * k);
    StoreSample(out + 2 * k, ys + (((xs - ys) * v) >> 14));
  }
}

void MixRun(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  MixRunScalar(x, y, out, samples, v);
}

}  // namespace audioproc
