/*
 * Moves 16-bit PCM from a source through the engine to a sink in blocks, for conversion, mixing,
 * fades and gain. Conversion and mixing repeat one cycle: fill the input block, call the engine,
 * write what it produced, then drop the input bytes it reports as used, so that leftovers lead the
 * next block. Fades and gain carry no leftovers and overwrite a single buffer of whole frames. A
 * driver holds one engine context for the whole stream, which lets a ramp continue from block to
 * block.
 */
#include "codecs/audioproc/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/audioproc/audioproc.h"

namespace audioproc {
namespace {

struct ContextDeleter {
  void operator()(AudioProcContext* c) const { AudioProcDestroy(c); }
};
using Context = std::unique_ptr<AudioProcContext, ContextDeleter>;

// One descriptor type serves input and output, hence the const_cast. Value initialization leaves
// `used` and `data1` at zero, so a planar caller has to add the second block itself.
AudioBufferDesc Describe(uint32_t channels, uint32_t rate, const uint8_t* at, size_t bytes) {
  AudioBufferDesc d{};
  d.layout = kAudioInterleaved;
  d.data0 = const_cast<uint8_t*>(at);
  d.channels = channels;
  d.sampleRate = rate;
  d.bitsPerSample = 16;
  d.reserved = 1;
  d.size = static_cast<uint32_t>(bytes);
  return d;
}

// An input block as the engine keeps it: refilled from the source behind what the last
// call left unconsumed.
class InputBlock {
 public:
  InputBlock(PcmSource& src, size_t bytes) : src_(src), buf_(bytes) {}
  // Tops the block up behind the leftover bytes. A read shorter than requested marks the end, so a
  // source whose length is an exact multiple of the block is seen as ended only by a later read
  // that returns 0.
  void Fill() {
    if (ended_ || have_ == buf_.size()) return;
    const size_t want = buf_.size() - have_;
    const size_t got = src_.Read(buf_.data() + have_, want);
    have_ += got;
    ended_ = got < want;
  }
  AudioBufferDesc Desc() const { return Describe(src_.Channels(), src_.SampleRate(), buf_.data(), have_); }
  // `bytes` must not exceed what the block holds, or the unsigned subtraction wraps. The regions
  // can overlap, which is why this is memmove.
  void Drop(size_t bytes) {
    std::memmove(buf_.data(), buf_.data() + bytes, have_ - bytes);
    have_ -= bytes;
  }
  // The source is exhausted: what the block holds is all that is left.
  bool Last() const { return ended_; }

 private:
  PcmSource& src_;
  std::vector<uint8_t> buf_;
  size_t have_ = 0;
  bool ended_ = false;
};

// Output blocks of the requested layout, written interleaved to the sink.
class OutputBlock {
 public:
  // Planar output exists only for two channels; with any other count the request falls back to
  // interleaved.
  OutputBlock(uint32_t ch, uint32_t rate, bool planar, size_t frames)
      : channels_(ch), rate_(rate), planar_(planar && ch == 2) {
    block0_.resize(frames * (planar_ ? 2 : 2 * ch));
    if (planar_) {
      block1_.resize(frames * 2);
      joined_.resize(frames * 4);
    }
  }
  AudioBufferDesc Desc() {
    AudioBufferDesc d = Describe(channels_, rate_, block0_.data(), block0_.size());
    if (planar_) {
      d.layout = kAudioPlanar;
      d.data1 = block1_.data();
    }
    return d;
  }
  bool Emit(const AudioBufferDesc& d, PcmSink& sink) {
    if (!planar_) return sink.Write(block0_.data(), d.used);
    // `used` counts the bytes of one channel block, so the joined data is twice as long. At k = 2,
    // the second frame, left lands at bytes 4-5 and right at 6-7.
    for (uint32_t k = 0; k < d.used; k += 2) {
      std::memcpy(&joined_[2 * k], &block0_[k], 2);
      std::memcpy(&joined_[2 * k + 2], &block1_[k], 2);
    }
    return sink.Write(joined_.data(), 2 * size_t{d.used});
  }

 private:
  uint32_t channels_, rate_;
  bool planar_;
  std::vector<uint8_t> block0_, block1_, joined_;
};

// Room for one input block after the rate change, plus 64 spare frames. 4096 stereo bytes from
// 44100 to 48000 Hz are 1024 frames, giving 1114 + 64 = 1178. The max calls keep the divisions
// defined for zero channels or a zero rate.
size_t OutputFramesFor(size_t inBytes, uint32_t inChannels, uint32_t inRate, uint32_t outRate) {
  const size_t frames = inBytes / (2 * std::max(inChannels, 1u));
  return frames * outRate / std::max(inRate, 1u) + 64;
}

}  // namespace

int32_t StreamConvert(PcmSource& src, const ConvertOptions& options, PcmSink& sink) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  if (options.bandlimited) {
    const uint32_t mode = 1;
    AudioProcSetParam(ctx.get(), &mode, 3);
  }
  InputBlock in(src, options.blockBytes);
  OutputBlock block(options.channels, options.sampleRate, options.planar,
                    OutputFramesFor(options.blockBytes, src.Channels(), src.SampleRate(),
                                    options.sampleRate));
  for (;;) {
    in.Fill();
    AudioBufferDesc d = in.Desc();
    AudioBufferDesc dst = block.Desc();
    const bool last = in.Last();
    const uint32_t flags = options.bandlimited && last ? kAudioEndOfStream : 0u;
    const int32_t r = AudioProcConvert(ctx.get(), &d, &dst, flags);
    // Written before the result is examined, since a pending result loops back and the next call
    // reuses the same output block.
    if (!block.Emit(dst, sink)) return kAudioBadArgument;
    in.Drop(d.used);
    if (r == kAudioOutputPending) continue;
    if (r == kAudioStalled && last) return kAudioDone;  // the final frame stays unconverted
    if (r != kAudioDone) return r;
    // Success without any progress would repeat forever, so it ends the loop: as done after the
    // last block, as a stall before it.
    if (d.used == 0 && dst.used == 0) return last ? kAudioDone : kAudioStalled;
  }
}

int32_t StreamMix(PcmSource& a, PcmSource& b, uint32_t percent, uint32_t sampleRate,
                  uint32_t channels, size_t blockBytes, PcmSink& sink) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  InputBlock inA(a, blockBytes), inB(b, blockBytes);
  // Sized for whichever input expands to more frames at the output rate.
  OutputBlock block(channels, sampleRate, false,
                    std::max(OutputFramesFor(blockBytes, a.Channels(), a.SampleRate(), sampleRate),
                             OutputFramesFor(blockBytes, b.Channels(), b.SampleRate(), sampleRate)));
  for (;;) {
    inA.Fill();
    inB.Fill();
    AudioBufferDesc da = inA.Desc(), db = inB.Desc();
    AudioBufferDesc dst = block.Desc();
    const int32_t r = AudioProcMix(ctx.get(), &da, &db, &dst, percent, 0);
    if (r != kAudioDone) return r;
    if (!block.Emit(dst, sink)) return kAudioBadArgument;
    inA.Drop(da.used);
    inB.Drop(db.used);
    // The shorter input has run out (or both are down to their last frame).
    if (dst.used == 0 || (da.used == 0 && db.used == 0)) return kAudioDone;
  }
}

namespace {

// Runs `op` in place on each block of whole frames.
template <class Op>
int32_t StreamInPlace(PcmSource& src, size_t blockBytes, PcmSink& sink, Op op) {
  const size_t frame = 2 * std::max(src.Channels(), 1u);
  // Rounded down to whole frames, but at least one, because nothing is carried between reads. With
  // 4-byte frames, 4097 becomes 4096 and 3 becomes 4.
  std::vector<uint8_t> buf(std::max(blockBytes - blockBytes % frame, frame));
  for (;;) {
    const size_t n = src.Read(buf.data(), buf.size());
    if (n == 0) return kAudioDone;
    AudioBufferDesc d = Describe(src.Channels(), src.SampleRate(), buf.data(), n);
    const int32_t r = op(&d);
    if (r != kAudioDone) return r;
    if (!sink.Write(buf.data(), n)) return kAudioBadArgument;
  }
}

}  // namespace

int32_t StreamFade(PcmSource& src, bool up, uint32_t durationMs, uint32_t fromPercent,
                   uint32_t toPercent, size_t blockBytes, PcmSink& sink) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  const uint32_t ramp[4] = {durationMs, fromPercent, toPercent, 0};
  // Parameter set 0 is the upward ramp and 1 the downward one, the reverse of the direction
  // argument of AudioProcFade, where 1 means up.
  AudioProcSetParam(ctx.get(), ramp, up ? 0 : 1);
  return StreamInPlace(src, blockBytes, sink, [&](AudioBufferDesc* d) {
    const int32_t r = AudioProcFade(ctx.get(), d, d, up ? 1 : 0, 1);
    // The ramp progress codes are nonzero, and StreamInPlace stops at any result but kAudioDone,
    // so they are folded into it.
    return r >= kAudioRampUpRunning && r <= kAudioRampDownFinished ? kAudioDone : r;
  });
}

int32_t StreamGain(PcmSource& src, int32_t gainDb, size_t blockBytes, PcmSink& sink) {
  Context ctx(AudioProcCreate());
  if (!ctx) return kAudioNoMemory;
  return StreamInPlace(src, blockBytes, sink,
                       [&](AudioBufferDesc* d) { return AudioProcGain(ctx.get(), d, d, gainDb); });
}

int32_t StreamConvert(const Pcm& in, const ConvertOptions& options, Pcm* out) {
  MemorySource src(in);
  out->channels = options.channels;
  out->sampleRate = options.sampleRate;
  out->bytes.clear();
  MemorySink sink(out);
  // The PcmSource and PcmSink arguments select the streaming overload, so this does not recurse.
  return StreamConvert(src, options, sink);
}

int32_t StreamMix(const Pcm& a, const Pcm& b, uint32_t percent, uint32_t sampleRate,
                  uint32_t channels, size_t blockBytes, Pcm* out) {
  MemorySource sa(a), sb(b);
  out->channels = channels;
  out->sampleRate = sampleRate;
  out->bytes.clear();
  MemorySink sink(out);
  return StreamMix(sa, sb, percent, sampleRate, channels, blockBytes, sink);
}

}  // namespace audioproc
