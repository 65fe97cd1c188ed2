// Linear interpolation at an 11-bit fractional input position, shared by the conversion and
// the mix: one reader per input walks its frames and tells what it consumed.
#pragma once

#include <cstdint>

#include "codecs/audioproc/internal/context.h"

namespace audioproc {

// Source is anything with Read(frame, channels, int32_t* samples), a View among them.
template <class Source>
struct LinearReader {
  const Source& src;
  int64_t frames;     // N
  uint32_t channels;  // channels wanted (the output's)
  uint32_t pos;
  uint32_t base;
  uint32_t step;
  int64_t i = 0;
  bool ranOut = false;

  LinearReader(const Source& s, uint32_t n, uint32_t ch, uint32_t p, uint32_t b, uint32_t st)
      : src(s), frames(n), channels(ch), pos(p), base(b), step(st) {
    // A position behind the block (only after a caller's `continuing` with less input than
    // it consumed) restarts at the block's first frame rather than reading before it.
    if ((pos >> 11) < base) pos = base << 11;
  }

  // Index of the next output frame; false once frame i + 1 is not in the block.
  bool Next() {
    i = int64_t{pos >> 11} - base;
    ranOut = i > frames - 2;
    return !ranOut;
  }

  void Sample(int32_t* y) {
    int32_t a[2], b[2];
    src.Read(i, channels, a);
    src.Read(i + 1, channels, b);
    const uint32_t f = pos & 0x7FF;
    y[0] = Interpolate(a[0], b[0], f);
    if (channels == 2) y[1] = Interpolate(a[1], b[1], f);
    pos += step;
  }

  // Frames the caller may drop, given the bytes written and those a whole block should give.
  uint32_t Consumed(uint64_t outBytes, uint64_t wholeBlockBytes) const {
    return ConsumedFrames(frames, i, ranOut, outBytes, wholeBlockBytes);
  }

  // Keeps the position; the pair restarts once a second of input has gone by.
  void Commit(uint32_t consumed, uint32_t rate, uint32_t* posOut, uint32_t* baseOut) const {
    uint32_t b = base + consumed;
    uint32_t p = pos;
    if (b >= rate) p = b = 0;
    *posOut = p;
    *baseOut = b;
  }
};

// Bytes a whole input block of n frames should give at the output.
inline uint64_t WholeBlockBytes(uint32_t outRate, uint32_t n, uint32_t outBpf, uint32_t inRate) {
  return uint64_t{outRate} * n * outBpf / inRate;
}

// Interpolates one source into `out` on the context's posA/baseA until the output is full
// or the source runs out; sets out->used and returns the source frames the caller may drop.
template <class Source>
uint32_t InterpolateInto(AudioProcContext* ctx, const Source& src, uint32_t frames,
                         uint32_t inRate, AudioBufferDesc* out) {
  LinearReader<Source> reader(src, frames, out->channels, ctx->posA, ctx->baseA,
                              LinearStep(inRate, out->sampleRate));
  const View dst = MakeView(*out);
  const uint32_t room = FrameCount(*out);
  uint32_t produced = 0;
  int32_t y[2] = {};
  while (produced < room && reader.Next()) {
    reader.Sample(y);
    dst.Write(produced++, y);
  }
  const uint32_t outBpf = BytesPerFrame(*out);
  out->used = produced * outBpf;
  const uint32_t consumed =
      reader.Consumed(out->used, WholeBlockBytes(out->sampleRate, frames, outBpf, inRate));
  reader.Commit(consumed, inRate, &ctx->posA, &ctx->baseA);
  return consumed;
}

}  // namespace audioproc
