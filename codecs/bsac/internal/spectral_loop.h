// The spectral data's bit-plane loop comes in two builds with identical results: a portable
// one and one for processors with BMI2 and LZCNT. The public entry takes the second where the
// processor has both, unless CLIPSMITH_NO_SIMD is set; tests run both on the same frames.
// Where the processor also has AVX2, the second runs each layer's side information and planes
// through one coder (its symbols searched eight entries a step) and applies the lines' signs
// in AVX2 vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/bsac/bsac.h"

namespace bsac {

enum class SpectralLoop { kPortable, kBitOps };

bool BsacSpectralBitOpsAvailable();

// BsacDecodeFrameSpectra with the loop given; -1 also when the processor lacks it. With
// `lines`, channel ch's quantised lines go to lines + 1024 x ch instead of out's (left alone).
int BsacDecodeFrameSpectraWith(SpectralLoop loop, const uint8_t* frame, size_t size, int channels,
                               const BsacBandTables& tables, BsacFrameSpectra* out, int32_t* lines = nullptr);

// BsacDecodeFrameSpectra with the quantised lines written to `lines` as above: the frame
// decoder dequantises them there in place.
int BsacDecodeFrameSpectraInto(const uint8_t* frame, size_t size, int channels, const BsacBandTables& tables,
                               BsacFrameSpectra* out, int32_t* lines);

}  // namespace bsac
