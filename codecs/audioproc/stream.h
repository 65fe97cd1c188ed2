// Whole-stream drivers that feed the operations block by block the way the render chain
// does: `continuing` 0, unconsumed input presented again at the front of the next block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/audioproc/wav.h"

namespace audioproc {

struct ConvertOptions {
  uint32_t sampleRate;
  uint32_t channels;
  bool planar = false;       // the output blocks are planar (re-interleaved for the sink)
  bool bandlimited = false;  // parameter 3 = 1, end flag with the last block
  size_t blockBytes = 4096;
};

// Each returns an operation's result code, 0 when the whole input went through, or 9 when
// the sink failed.
int32_t StreamConvert(PcmSource& in, const ConvertOptions& options, PcmSink& out);
int32_t StreamMix(PcmSource& a, PcmSource& b, uint32_t percent, uint32_t sampleRate,
                  uint32_t channels, size_t blockBytes, PcmSink& out);
// Fade and gain work in place on each block.
int32_t StreamFade(PcmSource& in, bool up, uint32_t durationMs, uint32_t fromPercent,
                   uint32_t toPercent, size_t blockBytes, PcmSink& out);
int32_t StreamGain(PcmSource& in, int32_t gainDb, size_t blockBytes, PcmSink& out);

// The same over signals in memory.
int32_t StreamConvert(const Pcm& in, const ConvertOptions& options, Pcm* out);
int32_t StreamMix(const Pcm& a, const Pcm& b, uint32_t percent, uint32_t sampleRate,
                  uint32_t channels, size_t blockBytes, Pcm* out);

}  // namespace audioproc
