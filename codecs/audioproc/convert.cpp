// Rate, channel and layout conversion: a same-rate copy, linear interpolation, or the
// bandlimited resampler when the context asks for it.
#include <algorithm>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/internal/linear.h"

namespace audioproc {

uint32_t ConsumedFrames(int64_t n, int64_t i, bool ranOut, uint64_t outBytes,
                        uint64_t wholeBlockBytes) {
  if (n <= 0) return 0;
  // An output that got what the whole block should give takes the block; an empty output
  // never does, or input would vanish without a sample written.
  if ((ranOut && i > n - 1) || (outBytes != 0 && outBytes == wholeBlockBytes)) {
    return static_cast<uint32_t>(n);
  }
  if (i > n - 2) return static_cast<uint32_t>(n - 1);
  return static_cast<uint32_t>(std::max<int64_t>(i, 0));
}

}  // namespace audioproc

using namespace audioproc;

void AudioCopyConvert(AudioBufferDesc* in, AudioBufferDesc* out) {
  if (!in || !out || !HasData(*in) || !HasData(*out)) return;
  const uint32_t inBpf = BytesPerFrame(*in), outBpf = BytesPerFrame(*out);
  const uint32_t inLeft = in->used < in->size ? (in->size - in->used) / inBpf : 0;
  const uint32_t outLeft = out->used < out->size ? (out->size - out->used) / outBpf : 0;
  const uint32_t frames = std::min(inLeft, outLeft);
  if (in != out) CopyFrames(MakeView(*in, in->used), MakeView(*out, out->used), frames);
  in->used += frames * inBpf;
  if (out != in) out->used += frames * outBpf;
}

int32_t AudioProcConvert(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                         uint32_t continuing) {
  if (!ctx || !in || !out) return kAudioBadArgument;
  in->used = 0;
  out->used = 0;
  if (!ValidLayout(*in) || !ValidLayout(*out)) return kAudioBadArgument;
  if (!ValidChannels(*in) || !ValidChannels(*out)) return kAudioBadChannels;
  if (in->bitsPerSample != 16 || out->bitsPerSample != 16) return kAudioBadBits;
  if (!HasData(*in) || !HasData(*out)) return kAudioBadArgument;
  if (in->sampleRate == out->sampleRate) {
    AudioCopyConvert(in, out);
    return kAudioDone;
  }
  if (in->sampleRate == 0 || out->sampleRate == 0) return kAudioBadArgument;
  if (ctx->resamplerMode & 1) return AudioFilterResample(ctx, in, out, continuing);

  if (!continuing) ctx->posA = ctx->baseA = 0;
  const uint32_t consumed =
      InterpolateInto(ctx, MakeView(*in), FrameCount(*in), in->sampleRate, out);
  in->used = consumed * BytesPerFrame(*in);
  return in->size != 0 && consumed == 0 ? kAudioStalled : kAudioDone;
}
