// Bandlimited resampling with a stored windowed-sinc table, stepped through at a rate set by
// the conversion ratio. Time counts input frames with a 15-bit fraction; the filter phase is
// the fraction's top 8 bits. Input is gathered per channel behind a zero pad so the filter
// always has its neighbours; finished output that does not fit is held back.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/internal/dot.h"

namespace audioproc {
namespace {

constexpr uint32_t kClassRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint32_t kOne = 1u << 15;  // one input frame in time units

struct Filter {
  const int16_t* coef;
  const int16_t* diff;
  bool interpolate;
  uint32_t step;  // filter position advance per tap, 1/128 entry: 256 entries up, dhb down
};

// Longest wing: the pad limit keeps the ratio below 31, so dhb stays above 1060.
constexpr uint32_t kMaxWing = 1024;

// Where one side of the filter starts in the table (in 1/128 entries) at phase ph, and how
// many taps it has before the table ends. The right side leaves out the centre tap.
struct WingSpan {
  uint32_t p;
  uint32_t n;
};

WingSpan Span(const Filter& f, uint32_t ph, bool right) {
  uint32_t p = static_cast<uint32_t>((uint64_t{ph} * f.step) >> 15);
  uint32_t end = kFilterLength;
  if (right) {
    end = kFilterLength - 1;
    if (ph == 0) p += f.step;
  }
  const uint32_t limit = end << 7;
  if (p >= limit) return {p, 0};
  return {p, std::min((limit - p + f.step - 1) / f.step, kMaxWing)};
}

// Interpolated coefficients of one side, ordered by the input sample each meets
// (ascending addresses): the left side ends at the sample under the time.
template <bool kRight>
uint32_t FilterWing(const Filter& f, uint32_t ph, int16_t* c) {
  const WingSpan w = Span(f, ph, kRight);
  uint32_t p = w.p;
  for (uint32_t k = 0; k < w.n; ++k, p += f.step) {
    const int32_t v = f.coef[p >> 7] + ((f.diff[p >> 7] * static_cast<int32_t>(p & 127)) >> 7);
    c[kRight ? k : w.n - 1 - k] = static_cast<int16_t>(v);
  }
  return w.n;
}

// Room for the taps of every wing start, laid out contiguously: row r holds
// coef[(r + k * step) >> 7] for k < rowLength, zero past the table. With a step of whole
// entries only r >> 7 matters. A row is filled when a wing first starts in it (RowTaps): a
// down-sampling step has thousands of rows of a few dozen taps, about 2 MB, of which a short
// stream uses few. Returns false (and leaves no rows) when the memory is not there; the caller
// then reads the table tap by tap.
bool BuildRows(FilterState& s, uint32_t step) {
  if (s.rows && s.rowStep == step) return true;
  if (s.rows) Release(s.rows);
  s.rows = nullptr;
  const bool whole = step % 128 == 0;
  const uint32_t count = whole ? step >> 7 : step;
  const uint32_t length = (kFilterLength * 128 + step - 1) / step + 1;
  const size_t tapBytes = size_t{count} * length * 2, filledBytes = (count + 7) / 8;
  auto* rows = static_cast<int16_t*>(Allocate(tapBytes + filledBytes));
  if (!rows) return false;
  s.rowFilled = reinterpret_cast<uint8_t*>(rows) + tapBytes;
  std::memset(s.rowFilled, 0, filledBytes);
  s.rows = rows;
  s.rowStep = step;
  s.rowCount = count;
  s.rowLength = length;
  return true;
}

// The taps of a wing starting at position p, from its row, filled on first use.
inline const int16_t* RowTaps(FilterState& s, uint32_t p) {
  const uint32_t r = p % s.rowStep;
  const uint32_t row = s.rowCount == s.rowStep ? r : r >> 7;
  int16_t* taps = s.rows + size_t{row} * s.rowLength;
  if (!(s.rowFilled[row >> 3] & (1u << (row & 7)))) {
    uint32_t q = s.rowCount == s.rowStep ? row : row << 7;
    for (uint32_t k = 0; k < s.rowLength; ++k, q += s.rowStep) {
      taps[k] = (q >> 7) < kFilterLength ? s.coef[q >> 7] : int16_t{0};
    }
    s.rowFilled[row >> 3] |= static_cast<uint8_t>(1u << (row & 7));
  }
  return taps + p / s.rowStep;
}

inline int16_t ScaleOutput(int32_t v, int32_t scale) {
  return static_cast<int16_t>(Saturate16((int64_t{v >> 2} * scale + 4096) >> 13));
}

// Filters every channel from `time` for `count` input frames; returns the frames produced.
// Up- and down-sampling differ only in how far the filter moves per tap; both step the
// time by dtb. The channels share each output's coefficients. `reversed` holds each
// channel buffer back to front, so the left wing, which walks back from the sample under
// the time, reads forward like the right one.
uint32_t FilterSrc(const Filter& f, FilterState& s, const int16_t* const* in,
                   const int16_t* const* reversed, int16_t* const* out, uint32_t channels,
                   uint32_t* time, uint32_t count) {
  const WingDotFn wingDot = BestWingDot();
  int16_t left[kMaxWing], right[kMaxWing];
  uint32_t t = *time, n = 0;
  const uint32_t end = t + (count << 15);
  for (; t < end && n < s.outFrames; t += s.dtb, ++n) {
    const uint32_t at = t >> 15;
    const uint32_t ph = t & (kOne - 1), phRight = (0u - t) & (kOne - 1);
    int32_t sums[2] = {0, 0};
    if (f.interpolate) {
      const uint32_t nl = FilterWing<false>(f, ph, left);
      const uint32_t nr = FilterWing<true>(f, phRight, right);
      for (uint32_t c = 0; c < channels; ++c) {
        sums[c] = Dot(left, in[c] + at + 1 - nl, nl) + Dot(right, in[c] + at + 1, nr);
      }
    } else if (s.rows) {
      const WingSpan l = Span(f, ph, false), r = Span(f, phRight, true);
      const int16_t* cl = RowTaps(s, l.p);
      const int16_t* cr = RowTaps(s, r.p);
      for (uint32_t c = 0; c < channels; ++c) {
        sums[c] = Dot(cl, reversed[c] + (kFilterLimit - 1 - at), l.n) + Dot(cr, in[c] + at + 1, r.n);
      }
    } else {
      const WingSpan l = Span(f, ph, false), r = Span(f, phRight, true);
      const int16_t* xl[2] = {in[0] + at + 1 - l.n, in[1] + at + 1 - l.n};
      const int16_t* xr[2] = {in[0] + at + 1, in[1] + at + 1};
      if (l.n) wingDot(f.coef, l.p + (l.n - 1) * f.step, -static_cast<int32_t>(f.step), l.n, xl, channels, sums);
      wingDot(f.coef, r.p, static_cast<int32_t>(f.step), r.n, xr, channels, sums);
    }
    for (uint32_t c = 0; c < channels; ++c) out[c][n] = ScaleOutput(sums[c], s.outScale);
  }
  *time = t;
  return n;
}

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
  uint32_t time = ctx->posA;
  int32_t pad = s.inPad, scale = s.outScale;
  uint32_t dtb = s.dtb, dhb = s.dhb;
  const bool fresh = pad < 0;
  if (fresh) {
    const bool up = out->sampleRate >= in->sampleRate;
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

  // The stream keeps the direction it was set up with (rates that change without a reset
  // are taken as the first pair), so the pad, steps and buffers always agree.
  const Filter filter{s.coef, s.diff, s.interpolate != 0, s.dhb == 0 ? 256u << 7 : s.dhb};
  int16_t reversed[2][kFilterLimit];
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
    const int16_t* ins[2] = {s.inBuf, s.inBuf + kFilterLimit};
    int16_t* outs[2] = {s.outBuf, s.outBuf + s.outFrames};
    if (!filter.interpolate && BuildRows(s, filter.step)) {
      for (uint32_t c = 0; c < channels; ++c) std::reverse_copy(ins[c], ins[c] + kFilterLimit, reversed[c]);
    }
    const int16_t* revs[2] = {reversed[0], reversed[1]};
    const uint32_t produced = FilterSrc(filter, s, ins, revs, outs, channels, &time, count);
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
