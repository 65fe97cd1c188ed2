#pragma once

#include "codecs/mpeg4dec/internal/state.h"
#include "codecs/mpeg4dec/m4vdec.h"

struct M4VDecContext {
  uint32_t directOutput = 0;
  M4VDecPicture outputPicture{};
  m4vdec::M4VDecState state;
  // Set when the picture handed out by the last call had already been handed out (the
  // first anchor leaves at once and again one anchor late).
  uint32_t outputRepeated = 0;
  const uint8_t* lastOutputY = nullptr;
  uint32_t lastOutputSerial = 0;
  uint32_t serial[3] = {};  // decode serial of the picture in each frame buffer
  uint32_t decodeSerial = 0;
};

namespace m4vdec {
// The deblocking post-filter over a plane; 0.
int deblockPlane(const uint8_t tables[2][511], uint8_t* plane, const uint32_t* qpMap, int width, int height,
                 int stride);
}  // namespace m4vdec
