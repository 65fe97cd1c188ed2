// Bandlimited resampling with a stored windowed-sinc table, stepped through at a rate set by
// the conversion ratio. Time counts input frames with a 15-bit fraction; the filter phase is
// the fraction's top 8 bits. Input is gathered per channel behind a zero pad so the filter
// always has its neighbours; finished output that does not fit is held back.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "codecs/audioproc/internal/context.h"

namespace audioproc {
namespace {

constexpr uint32_t kClassRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint32_t kOne = 1u << 15;  // one input frame in time units

struct Filter {
  const int16_t* coef;
  const int16_t* diff;
  bool interpolate;
  uint32_t dhb;
};

// One side of the filter sum at phase ph, walking the input in direction d.
int32_t FilterWingUp(const Filter& f, const int16_t* x, uint32_t ph, int d) {
  uint32_t h = ph >> 7;
  const uint32_t a = ph & 127;
  uint32_t end = kFilterLength;
  if (d > 0) {
    end = kFilterLength - 1;
    if (ph == 0) h += 256;  // the centre tap belongs to the left side
  }
  int32_t sum = 0;
  for (; h < end; h += 256, x += d) {
    int32_t c = f.coef[h];
    if (f.interpolate) c += (f.diff[h] * static_cast<int32_t>(a)) >> 7;
    sum += (c * *x + 8192) >> 14;
  }
  return sum;
}

// The same with the filter stretched by dhb, so it cuts off below the output's Nyquist.
int32_t FilterWingDown(const Filter& f, const int16_t* x, uint32_t ph, int d) {
  uint32_t ho = (ph * f.dhb) >> 15;
  uint32_t end = kFilterLength;
  if (d > 0) {
    end = kFilterLength - 1;
    if (ph == 0) ho += f.dhb;
  }
  int32_t sum = 0;
  for (; (ho >> 7) < end; ho += f.dhb, x += d) {
    int32_t c = f.coef[ho >> 7];
    if (f.interpolate) c += (f.diff[ho >> 7] * static_cast<int32_t>(ho & 127)) >> 7;
    sum += (c * *x + 8192) >> 14;
  }
  return sum;
}

inline int16_t ScaleOutput(int32_t v, int32_t scale) {
  return static_cast<int16_t>(Saturate16((int64_t{v >> 2} * scale + 4096) >> 13));
}

// Filters one channel from `time` for `count` input frames; returns the frames produced.
// Both directions step the time by dtb; the wing decides how the filter is stretched.
template <int32_t (*Wing)(const Filter&, const int16_t*, uint32_t, int)>
uint32_t FilterSrc(const Filter& f, int32_t scale, uint32_t dtb, const int16_t* in, int16_t* out,
                   uint32_t capacity, uint32_t* time, uint32_t count) {
  uint32_t t = *time, n = 0;
  const uint32_t end = t + (count << 15);
  for (; t < end && n < capacity; t += dtb) {
    const int16_t* x = in + (t >> 15);
    const int32_t v = Wing(f, x, t & (kOne - 1), -1) + Wing(f, x + 1, (0u - t) & (kOne - 1), 1);
    out[n++] = ScaleOutput(v, scale);
  }
  *time = t;
  return n;
}

constexpr auto FilterSrcUp = FilterSrc<FilterWingUp>;
constexpr auto FilterSrcDown = FilterSrc<FilterWingDown>;

// Appends input frames behind the pad and what is buffered; returns the frames taken.
uint32_t FilterReadInput(FilterState& s, const View& src, uint32_t available) {
  const uint32_t at = static_cast<uint32_t>(s.inPad) + s.buffered;
  const uint32_t take = std::min(kFilterLimit - at, available);
  for (uint32_t c = 0; c < src.channels; ++c) {
    int16_t* dst = s.inBuf + c * kFilterLimit + at;
    for (uint32_t j = 0; j < take; ++j) dst[j] = static_cast<int16_t>(src.Get(c, j));
  }
  s.buffered += take;
  return take;
}

// Writes up to `frames` produced frames from `offset` in the output buffer to `dst`,
// converting channels and layout; returns the frames that fit.
uint32_t FilterWriteOutput(const FilterState& s, const View& dst, uint32_t room, uint32_t offset,
                           uint32_t frames) {
  const uint32_t n = std::min(frames, room);
  View produced{};
  produced.channels = s.producedChannels;
  produced.stride = 2;
  produced.ch[0] = reinterpret_cast<uint8_t*>(s.outBuf + offset);
  produced.ch[1] = s.producedChannels == 2 ? reinterpret_cast<uint8_t*>(s.outBuf + s.outFrames + offset)
                                           : produced.ch[0];
  CopyFrames(produced, dst, n);
  return n;
}

uint32_t OutputFrames(uint32_t inRate, uint32_t outRate, uint32_t dtb) {
  // Enough for the most a pass can produce, whichever way the time step rounded.
  const uint64_t byRatio = (uint64_t{outRate} << 11) / inRate + 2;
  const uint64_t byStep = (uint64_t{kFilterLimit} * kOne + dtb - 1) / dtb + 2;
  return static_cast<uint32_t>(std::max(byRatio, byStep));
}

}  // namespace

int RateClass(uint32_t rate) {
  for (int k = 0; k < static_cast<int>(std::size(kClassRates)); ++k) {
    if (kClassRates[k] <= rate) return k;
  }
  return -1;
}

bool FilterPadAndScale(const FilterState& f, uint32_t inRate, uint32_t outRate, int32_t* pad,
                       int32_t* scale) {
  const int ci = RateClass(inRate), co = RateClass(outRate);
  if (ci < 0 || co < 0) return false;
  const bool large = f.filterScale == kFilterScale;
  const uint64_t half = ((large ? kFilterMultiplies : 13) + 1) / 2;
  const uint64_t base = large ? 14008 : 12471;
  const uint64_t rin = kClassRates[ci], rout = kClassRates[co];
  uint64_t p = rout >= rin ? half + 10 : half * rin / rout + 10;
  // A rate above its class entry reaches further than the class pad: widen the pad so the
  // filter never reads in front of the buffer.
  const uint64_t actual = outRate >= inRate ? half + 10 : half * inRate / outRate + 10;
  p = std::max(p, actual);
  if (2 * p >= kFilterLimit) return false;  // no room left for a pass
  *pad = static_cast<int32_t>(p);
  *scale = static_cast<int32_t>(rout >= rin ? base : (2 * base * rout + rin) / (2 * rin));
  return true;
}

int32_t AudioFilterResample(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                            uint32_t flags) {
  FilterState& s = ctx->filter;
  in->used = 0;
  out->used = 0;
  const bool up = out->sampleRate >= in->sampleRate;
  uint32_t time = ctx->posA;
  int32_t pad = s.inPad, scale = s.outScale;
  uint32_t dtb = s.dtb, dhb = s.dhb;
  const bool fresh = pad < 0;
  if (fresh) {
    if (!FilterPadAndScale(s, in->sampleRate, out->sampleRate, &pad, &scale)) {
      return kAudioBadArgument;
    }
    time = static_cast<uint32_t>(pad) << 15;
    dtb = static_cast<uint32_t>(((uint64_t{in->sampleRate} << 15) + out->sampleRate / 2) /
                                out->sampleRate);
    dhb = up ? 0
             : static_cast<uint32_t>(((uint64_t{out->sampleRate} << 15) + in->sampleRate / 2) /
                                     in->sampleRate);
  }
  if (!s.inBuf) {
    s.inBuf = static_cast<int16_t*>(Allocate(kFilterInputBytes));
    if (!s.inBuf) return kAudioNoMemory;
    s.inBufBytes = kFilterInputBytes;
  }
  const uint32_t outFrames = OutputFrames(in->sampleRate, out->sampleRate, dtb);
  if (!s.outBuf || s.outFrames < outFrames) {
    // Grows after a reset to a steeper ratio; pending frames move with the halves.
    auto* grown = static_cast<int16_t*>(Allocate(size_t{outFrames} * 4));
    if (!grown) return kAudioNoMemory;
    if (s.outBuf) {
      std::memcpy(grown, s.outBuf, size_t{s.outFrames} * 2);
      std::memcpy(grown + outFrames, s.outBuf + s.outFrames, size_t{s.outFrames} * 2);
      Release(s.outBuf);
    }
    s.outBuf = grown;
    s.outFrames = outFrames;
    s.outBufBytes = outFrames * 4;
  }
  if (fresh) {
    s.inPad = pad;
    s.outScale = scale;
    s.dtb = dtb;
    s.dhb = dhb;
    s.buffered = 0;
    std::memset(s.inBuf, 0, size_t{kFilterInputBytes});
  }

  const View dst = MakeView(*out);
  const uint32_t inFrames = FrameCount(*in);
  const uint32_t room = FrameCount(*out);
  uint32_t taken = 0, written = 0;
  auto finish = [&](int32_t result) {
    in->used = taken * BytesPerFrame(*in);
    out->used = written * BytesPerFrame(*out);
    ctx->posA = time;
    return result;
  };

  if (s.pendingFrames) {
    const uint32_t w = FilterWriteOutput(s, dst, room, s.pendingOffset, s.pendingFrames);
    written += w;
    s.pendingOffset += w;
    s.pendingFrames -= w;
    if (s.pendingFrames) return finish(kAudioOutputPending);
  }
  if (s.buffered == 0 && inFrames == 0) return finish(kAudioDone);

  const Filter filter{s.coef, s.diff, s.interpolate != 0, s.dhb};
  const uint32_t upad = static_cast<uint32_t>(s.inPad);
  const uint32_t channels = in->channels;
  for (;;) {
    taken += FilterReadInput(s, MakeView(*in, taken * BytesPerFrame(*in)), inFrames - taken);
    uint32_t limit = kFilterLimit;
    uint32_t count = kFilterLimit - 2 * upad;
    bool last = false;
    if (upad + s.buffered < kFilterLimit) {
      if (!(flags & kAudioEndOfStream) || s.buffered == 0) return finish(kAudioDone);
      const uint32_t dataEnd = upad + s.buffered;
      if (s.buffered + 2 * upad <= kFilterLimit) {
        count = s.buffered;
        limit = s.buffered + 2 * upad;
        last = true;
      } else {
        // More left than a closing pass can hold: run a full pass over the data and the
        // first zeros, and close with what remains.
        limit = dataEnd;
      }
      const uint32_t zeroEnd = last ? limit : kFilterLimit;
      for (uint32_t c = 0; c < channels; ++c) {
        int16_t* b = s.inBuf + c * kFilterLimit;
        std::fill(b + dataEnd, b + zeroEnd, int16_t{0});
      }
    }
    uint32_t produced = 0;
    const uint32_t start = time;
    for (uint32_t c = 0; c < channels; ++c) {
      time = start;
      const int16_t* b = s.inBuf + c * kFilterLimit;
      int16_t* o = s.outBuf + c * s.outFrames;
      produced = up ? FilterSrcUp(filter, s.outScale, s.dtb, b, o, s.outFrames, &time, count)
                    : FilterSrcDown(filter, s.outScale, s.dtb, b, o, s.outFrames, &time, count);
    }
    s.producedChannels = channels;

    time -= count << 15;
    uint32_t readPoint = count + upad;
    const uint32_t creep = (time >> 15) - upad;
    if (creep != 0) {
      time -= creep << 15;
      readPoint += creep;
    }
    if (last) {
      s.buffered = 0;
    } else {
      const uint32_t from = readPoint - upad;
      const uint32_t keep = limit > from ? limit - from : 0;
      for (uint32_t c = 0; c < channels; ++c) {
        int16_t* b = s.inBuf + c * kFilterLimit;
        std::memmove(b, b + from, size_t{keep} * 2);
      }
      s.buffered = limit > readPoint ? limit - readPoint : 0;
    }

    const uint32_t w = FilterWriteOutput(s, MakeView(*out, written * BytesPerFrame(*out)),
                                         room - written, 0, produced);
    written += w;
    if (w < produced) {
      s.pendingOffset = w;
      s.pendingFrames = produced - w;
      return finish(kAudioOutputPending);
    }
    if (last || written >= room) return finish(kAudioDone);
  }
}

}  // namespace audioproc
