// Two-input mixing: out = y + ((x - y) * v >> 14). Each layout pair's kernel fixes which
// input is x and its weight v (100 % weighs 16300, not 16384).
#include <algorithm>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/internal/linear.h"
#include "codecs/audioproc/internal/mixrun.h"

namespace audioproc {
namespace {

// Each percent adds 163 to the weight w, so w and its complement 16300 - w both stay within 0 to
// 16300. Since the divisor is 16384, y keeps at least 84 parts: at full weight x = 10000 over y =
// 0 gives 9948.
constexpr int32_t kFullWeight = 16300;

// A difference of at most 65535 times 16300 is about 1.07 billion, which fits in 32 bits. The
// shift rounds down, not toward zero, and the result stays between x and y, so the narrowing never
// wraps.
inline int32_t MixSample(int32_t x, int32_t y, int32_t v) {
  return static_cast<int16_t>(y + (((x - y) * v) >> 14));
}

// Whether the equal-rate kernel for this layout pair takes B as x (weight 16300 - w).
bool TakesBFirst(const AudioBufferDesc& a, const AudioBufferDesc& b, const AudioBufferDesc& out) {
  if (a.channels == 1) return b.channels == 2;
  if (b.channels == 1) return false;
  // Two stereo inputs of one layout leave A as x. With differing layouts the output's channel
  // count decides which arrangement puts B there.
  return out.channels == 1 ? IsPlanarStereo(a) && IsInterleavedStereo(b)
                           : IsInterleavedStereo(a) && IsPlanarStereo(b);
}

// The equal-rate mix of two inputs seen as one frame source at their shared rate.
struct MixedSource {
  // v must already belong to whichever input bFirst makes x; Read does not complement it.
  View a, b;
  bool bFirst;
  int32_t v;
  void Read(int64_t i, uint32_t channels, int32_t* s) const {
    // Channels are converted before weighting, so a stereo input going to mono is averaged first
    // and then mixed. For one channel s[1] is left unset, and the reader does not look at it.
    int32_t fa[2], fb[2];
    a.Read(i, channels, fa);
    b.Read(i, channels, fb);
    const int32_t* x = bFirst ? fb : fa;
    const int32_t* y = bFirst ? fa : fb;
    s[0] = MixSample(x[0], y[0], v);
    if (channels == 2) s[1] = MixSample(x[1], y[1], v);
  }
};

// All three inputs hold their samples in the same order (mono, both interleaved, or all
// planar), so the mix is one run over each block.
bool SameSampleOrder(const AudioBufferDesc& a, const AudioBufferDesc& b,
                     const AudioBufferDesc& out) {
  if (a.channels != out.channels || b.channels != out.channels) return false;
  // Mono blocks match whatever their layout field says, as it has no effect on a single channel.
  return out.channels == 1 ||
         (IsInterleavedStereo(a) == IsInterleavedStereo(out) &&
          IsInterleavedStereo(b) == IsInterleavedStereo(out));
}

// frames must not exceed the frame count of any of the three blocks; nothing here checks it, and
// the caller fills in the used fields.
void MixEqualRate(const AudioBufferDesc& a, const AudioBufferDesc& b, const AudioBufferDesc& out,
                  uint32_t frames, int32_t w) {
  const bool bFirst = TakesBFirst(a, b, out);
  // With B as x the weight is complemented, so w still counts toward A. The two orders differ
  // slightly: at 0 percent A as x yields exactly B, while B as x gets 16300 and leaves A 84 parts
  // of 16384.
  const int32_t v = bFirst ? kFullWeight - w : w;
  if (SameSampleOrder(a, b, out)) {
    const auto* x = static_cast<const uint8_t*>(bFirst ? b.data0 : a.data0);
    const auto* y = static_cast<const uint8_t*>(bFirst ? a.data0 : b.data0);
    // Ten interleaved frames are one run of 20 samples; ten planar frames are two runs of 10, the
    // second over data1.
    const size_t samples = size_t{frames} * (IsInterleavedStereo(out) ? 2 : 1);
    MixRun(x, y, static_cast<uint8_t*>(out.data0), samples, v);
    if (IsPlanarStereo(out)) {
      const auto* x1 = static_cast<const uint8_t*>(bFirst ? b.data1 : a.data1);
      const auto* y1 = static_cast<const uint8_t*>(bFirst ? a.data1 : b.data1);
      MixRun(x1, y1, static_cast<uint8_t*>(out.data1), samples, v);
    }
    return;
  }
  // Some layout or channel count differs here, so the views convert frame by frame.
  const MixedSource mixed{MakeView(a), MakeView(b), bFirst, v};
  const View dst = MakeView(out);
  int32_t s[2] = {};
  for (uint32_t i = 0; i < frames; ++i) {
    mixed.Read(i, out.channels, s);
    dst.Write(i, s);
  }
}

// A and B share a rate other than the output's: mix first, then interpolate the mix.
void MixShared(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
               AudioBufferDesc* out, int32_t w) {
  const bool bFirst = TakesBFirst(*a, *b, *out);
  const MixedSource mixed{MakeView(*a), MakeView(*b), bFirst, bFirst ? kFullWeight - w : w};
  // Both inputs advance together on the single position posA/baseA, so the shorter one bounds the
  // mix and both report the same k frames, each in its own frame size.
  const uint32_t n = std::min(FrameCount(*a), FrameCount(*b));
  const uint32_t k = InterpolateInto(ctx, mixed, n, a->sampleRate, out);
  a->used = k * BytesPerFrame(*a);
  b->used = k * BytesPerFrame(*b);
}

// One input has the output's rate: its frames are x, the other's interpolation y.
void MixOneOnRate(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                  AudioBufferDesc* out, int32_t w) {
  // Exactly one input matches the output, because equal input rates were routed to MixShared.
  const bool aOn = a->sampleRate == out->sampleRate;
  AudioBufferDesc* on = aOn ? a : b;
  AudioBufferDesc* off = aOn ? b : a;
  // x is the input on rate, so B in that place takes the complement: 30 percent gives w = 4890 and
  // v = 11410.
  const int32_t v = aOn ? w : kFullWeight - w;
  const View onView = MakeView(*on);
  const View offView = MakeView(*off);
  const View dst = MakeView(*out);
  const uint32_t oc = out->channels;
  // Each output frame uses up one frame of the on-rate input, so that input limits the room as
  // well.
  const uint32_t room = std::min(FrameCount(*out), FrameCount(*on));
  const uint32_t nOff = FrameCount(*off);
  LinearReader<View> reader(offView, nOff, oc, ctx->posA, ctx->baseA,
                            LinearStep(off->sampleRate, out->sampleRate));
  uint32_t produced = 0;
  int32_t x[2], y[2], r[2];
  // Room is tested first, so a full output stops the loop without calling Next and ranOut stays
  // false; Consumed relies on that difference.
  while (produced < room && reader.Next()) {
    reader.Sample(y);
    onView.Read(produced, oc, x);
    r[0] = MixSample(x[0], y[0], v);
    r[1] = oc == 2 ? MixSample(x[1], y[1], v) : 0;
    dst.Write(produced++, r);
  }
  const uint32_t outBpf = BytesPerFrame(*out);
  out->used = produced * outBpf;
  on->used = produced * BytesPerFrame(*on);
  const uint32_t k = reader.Consumed(
      out->used, WholeBlockBytes(out->sampleRate, nOff, outBpf, off->sampleRate));
  off->used = k * BytesPerFrame(*off);
  reader.Commit(k, off->sampleRate, &ctx->posA, &ctx->baseA);
}

// Every rate differs: both inputs are interpolated. The input on posA/baseA is x; a stereo
// B mixed with a mono A takes that place.
void MixAllDiffer(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                  AudioBufferDesc* out, int32_t w) {
  // The choice depends on channel counts alone, so continuing calls with the same shapes keep each
  // input on its own position pair.
  const bool bFirst = a->channels == 1 && b->channels == 2;
  AudioBufferDesc* first = bFirst ? b : a;
  AudioBufferDesc* second = bFirst ? a : b;
  const int32_t v = bFirst ? kFullWeight - w : w;
  const View v1 = MakeView(*first);
  const View v2 = MakeView(*second);
  const View dst = MakeView(*out);
  const uint32_t oc = out->channels;
  const uint32_t n1 = FrameCount(*first), n2 = FrameCount(*second);
  LinearReader<View> r1(v1, n1, oc, ctx->posA, ctx->baseA,
                        LinearStep(first->sampleRate, out->sampleRate));
  LinearReader<View> r2(v2, n2, oc, ctx->posB, ctx->baseB,
                        LinearStep(second->sampleRate, out->sampleRate));
  const uint32_t room = FrameCount(*out);
  uint32_t produced = 0;
  int32_t x[2], y[2], r[2];
  while (produced < room) {
    // Both readers are asked before either answer is tested. Joining the calls with && would leave
    // r2 with the index and ranOut of the previous frame when r1 ends. Neither position moves on
    // the break, since Sample does that.
    const bool more1 = r1.Next();
    const bool more2 = r2.Next();
    if (!more1 || !more2) break;
    r1.Sample(x);
    r2.Sample(y);
    r[0] = MixSample(x[0], y[0], v);
    r[1] = oc == 2 ? MixSample(x[1], y[1], v) : 0;
    dst.Write(produced++, r);
  }
  const uint32_t outBpf = BytesPerFrame(*out);
  out->used = produced * outBpf;
  // Each input is judged against its own rate and length, so k1 and k2 usually differ.
  const uint32_t k1 =
      r1.Consumed(out->used, WholeBlockBytes(out->sampleRate, n1, outBpf, first->sampleRate));
  const uint32_t k2 =
      r2.Consumed(out->used, WholeBlockBytes(out->sampleRate, n2, outBpf, second->sampleRate));
  first->used = k1 * BytesPerFrame(*first);
  second->used = k2 * BytesPerFrame(*second);
  r1.Commit(k1, first->sampleRate, &ctx->posA, &ctx->baseA);
  r2.Commit(k2, second->sampleRate, &ctx->posB, &ctx->baseB);
}

}  // namespace

int32_t AudioMixResample(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                         AudioBufferDesc* out, uint32_t mixPercent, uint32_t continuing) {
  a->used = b->used = out->used = 0;
  if (!HasData(*a) || !HasData(*b) || !HasData(*out)) return kAudioBadArgument;
  // Rates are divisors in the step and whole-block calculations, so zero has to be refused before
  // any of the mixes run.
  if (a->sampleRate == 0 || b->sampleRate == 0 || out->sampleRate == 0) return kAudioBadArgument;
  // A call that does not continue starts both position pairs at frame zero.
  if (!continuing) ctx->posA = ctx->baseA = ctx->posB = ctx->baseB = 0;
  const int32_t w = static_cast<int32_t>(163 * mixPercent);
  if (a->sampleRate == b->sampleRate) {
    MixShared(ctx, a, b, out, w);
  } else if (a->sampleRate == out->sampleRate || b->sampleRate == out->sampleRate) {
    MixOneOnRate(ctx, a, b, out, w);
  } else {
    MixAllDiffer(ctx, a, b, out, w);
  }
  return kAudioDone;
}

}  // namespace audioproc

using namespace audioproc;

// Checks the descriptors, then mixes directly when all three rates agree or hands over to
// AudioMixResample. The direct path neither reads nor changes the stored positions, so continuing
// has no effect there.
int32_t AudioProcMix(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                     AudioBufferDesc* out, uint32_t mixPercent, uint32_t continuing) {
  // Clearing comes before every check, so a refused call reports nothing consumed or written; the
  // pointers may still be null at this point.
  for (AudioBufferDesc* d : {a, b, out}) {
    if (d) d->used = 0;
  }
  if (!ctx || !a || !b || !out || mixPercent > 100) return kAudioBadArgument;
  // Each property is checked across all blocks before the next one, so a bad channel count in out
  // is reported ahead of a bad sample width in a.
  for (const AudioBufferDesc* d : {a, b, out}) {
    if (!ValidChannels(*d)) return kAudioBadChannels;
  }
  for (const AudioBufferDesc* d : {a, b, out}) {
    if (d->bitsPerSample != 16) return kAudioBadBits;
  }
  for (const AudioBufferDesc* d : {a, b, out}) {
    if (!ValidLayout(*d)) return kAudioBadArgument;
  }
  if (a->sampleRate != b->sampleRate || a->sampleRate != out->sampleRate) {
    return AudioMixResample(ctx, a, b, out, mixPercent, continuing);
  }
  if (!HasData(*a) || !HasData(*b) || !HasData(*out)) return kAudioBadArgument;
  // The shortest block decides: counts of 480, 480 and 256 mix 256 frames, reported as 512 bytes
  // for a mono block and 1024 for a stereo one.
  const uint32_t frames = std::min({FrameCount(*a), FrameCount(*b), FrameCount(*out)});
  MixEqualRate(*a, *b, *out, frames, static_cast<int32_t>(163 * mixPercent));
  for (AudioBufferDesc* d : {a, b, out}) d->used = frames * BytesPerFrame(*d);
  return kAudioDone;
}
