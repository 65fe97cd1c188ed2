// Motion-compensated prediction of one macroblock of a P picture with one vector: luma by the
// four-tap bicubic filters (quarter or half samples) or bilinear half samples, chroma bilinear
// at quarter samples from the luma vector.
#pragma once

#include <cstdint>

#include "codecs/wmvwrite/frame.h"

namespace wmvwrite {

struct MotionPrediction {
  uint8_t luma[256];  // 16x16
  uint8_t cb[64], cr[64];
};

enum class LumaFilter { kBicubic, kBilinear };

// The chroma vector of a luma vector (quarter samples both), rounded toward zero to an even
// value under fast chroma motion.
void ChromaVector(int mvx, int mvy, bool fastUvMc, int* cx, int* cy);

// Predicts the macroblock at (mbx, mby) from `ref` displaced by (mvx, mvy) quarter samples.
// `rnd` is the picture's rounding control. The samples read must lie inside the frame.
void PredictMacroblock(const Frame& ref, int mbx, int mby, int mvx, int mvy, LumaFilter filter,
                       bool fastUvMc, int rnd, MotionPrediction* out);

// Predicts the size x size luma block whose top-left sample is (x, y) into `out` (size a row).
void PredictLuma(const Frame& ref, int x, int y, int size, int mvx, int mvy, LumaFilter filter,
                 int rnd, uint8_t* out);
// Predicts the 8x8 chroma blocks of macroblock (mbx, mby) at chroma vector (cx, cy).
void PredictChroma(const Frame& ref, int mbx, int mby, int cx, int cy, int rnd, uint8_t* cb,
                   uint8_t* cr);

// Whether every sample the prediction reads lies inside the picture's own samples.
bool PredictionInside(const Frame& ref, int mbx, int mby, int mvx, int mvy, bool fastUvMc);

}  // namespace wmvwrite
