/*
 * Manages the context that the audio operations share: creation with defaults, parameter changes,
 * reset and release. Memory goes through a replaceable pair of process-wide hooks. Creation zeroes
 * the block before setting the defaults that are not zero, and destruction relies on that to tell
 * which filter buffers were ever allocated.
 */
#include <cstdlib>
#include <cstring>

#include "codecs/audioproc/internal/context.h"

namespace audioproc {
namespace {

AudioProcAllocFn g_alloc = nullptr;
AudioProcFreeFn g_free = nullptr;

void InstallLargeFilter(FilterState& f) {
  f.length = kFilterLength;
  f.multiplies = kFilterMultiplies;
  f.coef = kFilterCoef;
  f.diff = kFilterDiff;
  f.filterScale = kFilterScale;
}

// Zeroes the progress fields along with storing the four words, so the next fade latches its rate
// again and starts from the beginning.
void SetRamp(RampSet& r, const uint32_t* v) {
  r = RampSet{v[0], v[1], v[2], v[3], 0, 0, 0, 0};
}

}  // namespace

void* Allocate(size_t bytes) { return g_alloc ? g_alloc(bytes) : std::malloc(bytes); }
void Release(void* p) {
  if (g_free) {
    g_free(p);
  } else {
    std::free(p);
  }
}

}  // namespace audioproc

using namespace audioproc;

// A block is released through the hook installed at that moment, not the one that allocated it, so
// swap hooks while no context exists.
void AudioProcSetAllocator(AudioProcAllocFn alloc, AudioProcFreeFn release) {
  g_alloc = alloc;
  g_free = release;
}

AudioProcContext* AudioProcCreate() {
  auto* ctx = static_cast<AudioProcContext*>(Allocate(sizeof(AudioProcContext)));
  if (!ctx) return nullptr;
  std::memset(ctx, 0, sizeof *ctx);
  ctx->ramp[0] = RampSet{5000, 0, 100, 0, 0, 0, 0, 0};
  ctx->ramp[1] = RampSet{5000, 100, 0, 0, 0, 0, 0, 0};
  ctx->spare[0] = 1;
  FilterState& f = ctx->filter;
  InstallLargeFilter(f);
  f.outScale = -1;
  f.inPad = -1;
  f.inBufBytes = kFilterInputBytes;
  return ctx;
}

void AudioProcDestroy(AudioProcContext* ctx) {
  if (!ctx) return;
  if (ctx->filter.inBuf) Release(ctx->filter.inBuf);
  if (ctx->filter.outBuf) Release(ctx->filter.outBuf);
  if (ctx->filter.rows) Release(ctx->filter.rows);
  Release(ctx);
}

// Drops progress and buffered audio but keeps the ramp settings, the resampler mode and the
// allocated buffers. A null context gives -1, which is not an AudioProcResult value.
int32_t AudioProcReset(AudioProcContext* ctx) {
  if (!ctx) return -1;
  for (RampSet& r : ctx->ramp) {
    r.rampFrames = 0;
    r.doneFrames = 0;
  }
  ctx->posA = ctx->baseA = ctx->posB = ctx->baseB = 0;
  FilterState& f = ctx->filter;
  f.buffered = 0;
  f.pendingOffset = 0;
  f.pendingFrames = 0;
  f.outScale = -1;
  f.inPad = -1;
  f.dtb = 0;
  f.dhb = 0;
  return 0;
}

int32_t AudioProcSetParam(AudioProcContext* ctx, const uint32_t* values, int32_t id) {
  if (!ctx) return kAudioBadArgument;
  // Tested before values, so an unknown id succeeds even with a null pointer.
  if (id < 0 || id > 3) return kAudioDone;
  if (!values) return kAudioBadArgument;
  switch (id) {
    case 0:
    case 1:
      SetRamp(ctx->ramp[id], values);
      break;
    case 2:
      ctx->spare[0] = values[0];
      ctx->spare[1] = values[1];
      break;
    case 3:
      if (values[0] > 1) return kAudioBadArgument;
      // Stores 2 or 3; AudioProcConvert looks at bit 0 to choose the bandlimited resampler.
      ctx->resamplerMode = values[0] | 2u;
      InstallLargeFilter(ctx->filter);
      break;
  }
  return kAudioDone;
}
