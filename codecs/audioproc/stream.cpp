#include "codecs/audioproc/stream.h"

#include <algorithm>
#include <memory>

#include "codecs/audioproc/audioproc.h"

namespace audioproc {
namespace {

struct ContextDeleter {
  void operator()(AudioProcContext* c) const { AudioProcDestroy(c); }
};
using Context = std::unique_ptr<AudioProcContext, ContextDeleter>;

AudioBufferDesc Describe(const Pcm& pcm, const uint8_t* at, size_t bytes) {
  AudioBufferDesc d{};
  d.layout = kAudioInterleaved;
  d.data0 = const_cast<uint8_t*>(at);
  d.channels = pcm.channels;
  d.sampleRate = pcm.sampleRate;
  d.bitsPerSample = 16;
  d.reserved = 1;
  d.size = static_cast<uint32_t>(bytes);
  return d;
}

// Output blocks of the requested layout, appended to an interleaved result.
struct OutputBlock {
  uint32_t channels, sampleRate;
  bool planar;
  std::vector<uint8_t> block0, block1;

  OutputBlock(uint32_t ch, uint32_t rate, bool pl, size_t frames)
      : channels(ch), sampleRate(rate), planar(pl && ch == 2) {
    block0.resize(frames * (planar ? 2 : 2 * ch));
    if (planar) block1.resize(frames * 2);
  }
  AudioBufferDesc Desc() {
    AudioBufferDesc d{};
    d.layout = planar ? kAudioPlanar : kAudioInterleaved;
    d.data0 = block0.data();
    d.data1 = planar ? block1.data() : nullptr;
    d.channels = channels;
    d.sampleRate = sampleRate;
    d.bitsPerSample = 16;
    d.reserved = 1;
    d.size = static_cast<uint32_t>(block0.size());
    return d;
  }
  void Append(const AudioBufferDesc& d, Pcm* out) const {
    if (!planar) {
      out->bytes.insert(out->bytes.end(), block0.begin(), block0.begin() + d.used);
      return;
    }
    for (uint32_t k = 0; k < d.used; k += 2) {
      out->bytes.insert(out->bytes.end(), block0.begin() + k, block0.begin() + k + 2);
      out->bytes.insert(out->bytes.end(), block1.begin() + k, block1.begin() + k + 2);
    }
  }
};

size_t OutputFramesFor(size_t inFrames, uint32_t inRate, uint32_t outRate) {
  return inFrames * outRate / std::max(inRate, 1u) + 64;
}

}  // namespace

int32_t StreamConvert(const Pcm& in, const ConvertOptions& options, Pcm* out) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  if (options.bandlimited) {
    const uint32_t mode = 1;
    AudioProcSetParam(ctx.get(), &mode, 3);
  }
  out->channels = options.channels;
  out->sampleRate = options.sampleRate;
  out->bytes.clear();
  const size_t blockFrames = options.blockBytes / (2 * std::max(in.channels, 1u));
  OutputBlock block(options.channels, options.sampleRate, options.planar,
                    OutputFramesFor(blockFrames, in.sampleRate, options.sampleRate));
  size_t cursor = 0;
  for (;;) {
    const size_t avail = std::min(options.blockBytes, in.bytes.size() - cursor);
    const bool last = cursor + avail == in.bytes.size();
    AudioBufferDesc src = Describe(in, in.bytes.data() + cursor, avail);
    AudioBufferDesc dst = block.Desc();
    const uint32_t flags = options.bandlimited && last ? kAudioEndOfStream : 0u;
    const int32_t r = AudioProcConvert(ctx.get(), &src, &dst, flags);
    block.Append(dst, out);
    cursor += src.used;
    if (r == kAudioOutputPending) continue;
    if (r == kAudioStalled && last) return kAudioDone;  // the final frame stays unconverted
    if (r != kAudioDone) return r;
    if (src.used == 0 && dst.used == 0) return last ? kAudioDone : kAudioStalled;
  }
}

int32_t StreamMix(const Pcm& a, const Pcm& b, uint32_t percent, uint32_t sampleRate,
                  uint32_t channels, size_t blockBytes, Pcm* out) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  out->channels = channels;
  out->sampleRate = sampleRate;
  out->bytes.clear();
  const size_t framesA = blockBytes / (2 * std::max(a.channels, 1u));
  const size_t framesB = blockBytes / (2 * std::max(b.channels, 1u));
  OutputBlock block(channels, sampleRate, false,
                    std::max(OutputFramesFor(framesA, a.sampleRate, sampleRate),
                             OutputFramesFor(framesB, b.sampleRate, sampleRate)));
  size_t cursorA = 0, cursorB = 0;
  for (;;) {
    AudioBufferDesc da = Describe(a, a.bytes.data() + cursorA,
                                  std::min(blockBytes, a.bytes.size() - cursorA));
    AudioBufferDesc db = Describe(b, b.bytes.data() + cursorB,
                                  std::min(blockBytes, b.bytes.size() - cursorB));
    AudioBufferDesc dst = block.Desc();
    const int32_t r = AudioProcMix(ctx.get(), &da, &db, &dst, percent, 0);
    if (r != kAudioDone) return r;
    block.Append(dst, out);
    cursorA += da.used;
    cursorB += db.used;
    // The shorter input has run out (or both are down to their last frame).
    if (dst.used == 0 || (da.used == 0 && db.used == 0)) return kAudioDone;
  }
}

int32_t StreamFade(Pcm* pcm, bool up, uint32_t durationMs, uint32_t fromPercent,
                   uint32_t toPercent, size_t blockBytes) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  const uint32_t ramp[4] = {durationMs, fromPercent, toPercent, 0};
  AudioProcSetParam(ctx.get(), ramp, up ? 0 : 1);
  const size_t step = std::max<size_t>(blockBytes - blockBytes % (2 * pcm->channels), 2 * pcm->channels);
  for (size_t at = 0; at < pcm->bytes.size(); at += step) {
    AudioBufferDesc d = Describe(*pcm, pcm->bytes.data() + at, std::min(step, pcm->bytes.size() - at));
    const int32_t r = AudioProcFade(ctx.get(), &d, &d, up ? 1 : 0, 1);
    if (r < kAudioRampUpRunning || r > kAudioRampDownFinished) return r;
  }
  return kAudioDone;
}

int32_t StreamGain(Pcm* pcm, int32_t gainDb, size_t blockBytes) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  const size_t step = std::max<size_t>(blockBytes - blockBytes % (2 * pcm->channels), 2 * pcm->channels);
  for (size_t at = 0; at < pcm->bytes.size(); at += step) {
    AudioBufferDesc d = Describe(*pcm, pcm->bytes.data() + at, std::min(step, pcm->bytes.size() - at));
    const int32_t r = AudioProcGain(ctx.get(), &d, &d, gainDb);
    if (r != kAudioDone) return r;
  }
  return kAudioDone;
}

}  // namespace audioproc
