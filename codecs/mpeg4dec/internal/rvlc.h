// Backward pass over the texture partition of a packet coded with reversible codes: it finds
// where each macroblock's texture starts, so that macroblocks behind a damaged spot decode.
#pragma once

#include <cstdint>

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

// Reads bits [start, end) of `data` from the end back. For mbs[0..count) (coded-block pattern,
// type, quantiser) sets each textureStart. Returns the lowest index from which on every
// macroblock parsed cleanly backwards: 0 when the whole partition did, count when none did.
uint32_t rvlcScanBackward(const uint8_t* data, int64_t start, int64_t end, MbInfo* mbs, uint32_t count,
                          uint32_t dcThreshold);

// The forward pass noticed damage in macroblock `forwardError`, the backward pass kept
// [backwardGood, count). The damage lies between the two points where it was noticed, and
// what either pass decoded inside that span is suspect: keep [0, forwardEnd) from the forward
// pass and [backwardFrom, count) from the backward pass.
struct RvlcKeep {
  uint32_t forwardEnd;
  uint32_t backwardFrom;
};
RvlcKeep rvlcKeepRule(uint32_t forwardError, uint32_t backwardGood, uint32_t count);

}  // namespace m4vdec
