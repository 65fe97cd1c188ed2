/*
 * Builds test signals, lays them out in memory behind descriptors, and computes by plain
 * arithmetic what a conversion or mix should yield. Buffer turns a Signal into bytes and bytes
 * back into frames, so real output and model output can be compared directly. The linear models
 * pull interpolated frames through Walk until room or input ends, then hand its final position to
 * Consumed to get the input count. The bandlimited model filters the whole signal at once instead.
 * The tests compare samples exactly, so the rounding and the order of steps here are part of the
 * expected result.
 */
#include "codecs/audioproc/tests/model.h"

#include "tools/testsupport/testsupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/audioproc/internal/context.h"

namespace audioproc::test {

Signal MakeSignal(uint32_t channels, size_t frames, uint32_t seed) {
  Signal s;
  s.channels = channels;
  // Unsigned arithmetic wraps, so a seed gives the same signal on every run.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < frames; ++i) {
    Frame f{};
    for (uint32_t c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      // The upper half is used because the low bits of a generator of this kind repeat after short
      // periods.
      const uint32_t r = x >> 16;
      // Multiples of 17 become a full-scale sample, with the lowest bit choosing the sign, to
      // bring out overflow and clamping.
      f[c] = (r % 17 == 0) ? ((r & 1) ? 32767 : -32768) : static_cast<int16_t>(r);
    }
    if (channels == 1) f[1] = f[0];
    s.frames.push_back(f);
  }
  return s;
}

const char* LayoutName(Layout l) {
  return l == Layout::kMono ? "mono" : l == Layout::kInterleaved ? "interleaved" : "planar";
}

namespace {
void Put(uint8_t* p, int32_t v) {
  const auto s = static_cast<int16_t>(v);
  // Copied bytewise because the address may be odd.
  std::memcpy(p, &s, 2);
}
int32_t Get(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, 2);
  return s;
}
}  // namespace

Buffer::Buffer(Layout layout, uint32_t rate, size_t frames, size_t offset) : layout_(layout) {
  // An empty block still has an address: data is present, there is just none of it.
  block0_.assign(std::max<size_t>(offset + frames * Bpf(layout), 1), 0xA5);
  // The filler differs from that of the first block, so untouched bytes show which block they
  // belong to.
  if (layout == Layout::kPlanar) block1_.assign(std::max<size_t>(offset + frames * 2, 1), 0x5A);
  desc.layout = layout == Layout::kPlanar ? kAudioPlanar : kAudioInterleaved;
  desc.data0 = block0_.data() + offset;
  desc.data1 = layout == Layout::kPlanar ? block1_.data() + offset : nullptr;
  desc.channels = ChannelsOf(layout);
  desc.sampleRate = rate;
  desc.bitsPerSample = 16;
  desc.reserved = 1;
  // Leaves out the offset and, for planar, counts one block: 100 frames are 200 bytes in planar
  // and 400 in interleaved.
  desc.size = static_cast<uint32_t>(frames * Bpf(layout));
}

Buffer::Buffer(const Signal& s, Layout layout, uint32_t rate, size_t offset)
    : Buffer(layout, rate, s.frames.size(), offset) {
  auto* p0 = static_cast<uint8_t*>(desc.data0);
  auto* p1 = static_cast<uint8_t*>(desc.data1);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const Frame& f = s.frames[i];
    switch (layout) {
      case Layout::kMono: Put(p0 + 2 * i, f[0]); break;
      case Layout::kInterleaved: Put(p0 + 4 * i, f[0]); Put(p0 + 4 * i + 2, f[1]); break;
      case Layout::kPlanar: Put(p0 + 2 * i, f[0]); Put(p1 + 2 * i, f[1]); break;
    }
  }
}

Signal Buffer::Read(uint32_t bytes) const {
  Signal s;
  s.channels = ChannelsOf(layout_);
  const auto* p0 = static_cast<const uint8_t*>(desc.data0);
  const auto* p1 = static_cast<const uint8_t*>(desc.data1);
  // The division drops an incomplete frame at the end: 7 interleaved bytes give one frame.
  for (uint32_t i = 0; i < bytes / Bpf(layout_); ++i) {
    switch (layout_) {
      case Layout::kMono: s.frames.push_back({Get(p0 + 2 * i), Get(p0 + 2 * i)}); break;
      case Layout::kInterleaved: s.frames.push_back({Get(p0 + 4 * i), Get(p0 + 4 * i + 2)}); break;
      case Layout::kPlanar: s.frames.push_back({Get(p0 + 2 * i), Get(p1 + 2 * i)}); break;
    }
  }
  return s;
}

Signal Buffer::Written() const { return Read(desc.used); }
Signal Buffer::All() const { return Read(desc.size); }

int32_t Mix(int32_t x, int32_t y, int32_t v) {
  // floor matches an arithmetic right shift by 14 for negative differences too: x - y = -1 with v
  // = 16300 gives -1, where truncation would give 0. For v from 0 to 16384 the result lies between
  // y and x, so the cast loses nothing.
  return static_cast<int16_t>(y + static_cast<int32_t>(std::floor((x - y) * v / 16384.0)));
}

Frame Downmix(const Frame& f, uint32_t from, uint32_t to) {
  if (from == 2 && to == 1) {
    // Integer division rounds toward zero: -3 and 0 average to -1, where a shift would give -2.
    const int32_t m = (f[0] + f[1]) / 2;
    return {m, m};
  }
  if (from == 1) return {f[0], f[0]};
  return f;
}

namespace {

int32_t Lerp(int32_t a, int32_t b, uint32_t f) {
  // Round half up of a + (b - a) * f / 2048, clamped to 16 bits.
  const double exact = a + (b - a) * (f / 2048.0);
  // Halves go up, not away from zero: 1.5 becomes 2 and -1.5 becomes -1.
  const int64_t r = static_cast<int64_t>(std::floor(exact + 0.5));
  return static_cast<int32_t>(std::clamp<int64_t>(r, -32768, 32767));
}

Frame LerpFrame(const Frame& a, const Frame& b, uint32_t f) {
  return {Lerp(a[0], b[0], f), Lerp(a[1], b[1], f)};
}

// What the consumption rule lets go of an input of n frames.
uint32_t Consumed(int64_t n, int64_t lastIndex, bool ranOut, uint64_t usedBytes,
                  uint64_t wholeBytes) {
  if (n == 0) return 0;
  // Two ways to take everything. With 10 frames and a step of 6, the walk goes 0, 6, 12 and has
  // jumped past the end. With 10 mono frames at 16000 going to 8000 and room for 5, it stops at
  // index 8, but the 10 bytes written equal the whole converted size. The test for more than 0
  // stops an empty output from matching a whole size that rounds to 0.
  if ((ranOut && lastIndex >= n) || (usedBytes > 0 && usedBytes == wholeBytes)) return n;
  // The last frame is held back, as the next block needs it as the left end of an interpolation.
  if (lastIndex >= n - 1) return n - 1;
  // If room ended the loop, this is the frame the last output started from, since Has was not
  // called again; it will be read once more.
  return lastIndex;
}

// One input walked at 11-bit positions from 0 (a block restarted with `continuing` 0).
struct Walk {
  // A reference, so the signal must outlive the walk.
  const Signal& s;
  uint32_t outChannels;
  uint32_t step;
  uint32_t pos = 0;
  int64_t last = 0;
  bool ranOut = false;
  // Must come before each Take, which relies on the index set here. It asks for the following
  // frame as well, because Take interpolates between the two.
  bool Has() {
    last = pos >> 11;
    ranOut = last + 1 >= static_cast<int64_t>(s.frames.size());
    return !ranOut;
  }
  Frame Take() {
    // Channels are reduced before interpolating; the other order would round differently.
    const Frame a = Downmix(s.frames[last], s.channels, outChannels);
    const Frame b = Downmix(s.frames[last + 1], s.channels, outChannels);
    const Frame y = LerpFrame(a, b, pos & 2047);
    pos += step;
    return y;
  }
};

// Equal-rate kernels: does the kernel for (out, A, B) put B in the x place?
bool BFirst(Layout lo, Layout la, Layout lb) {
  using L = Layout;
  const bool monoOut = lo == L::kMono;
  // Rows: A mono, interleaved, planar; columns: B mono, interleaved, planar.
  static const bool kMonoOut[3][3] = {{false, true, true}, {false, false, false}, {false, true, false}};
  static const bool kStereoOut[3][3] = {{false, true, true}, {false, false, true}, {false, false, false}};
  // The tables are indexed by the enum's values, so the order mono, interleaved, planar in Layout
  // must not change.
  const int r = static_cast<int>(la), c = static_cast<int>(lb);
  return monoOut ? kMonoOut[r][c] : kStereoOut[r][c];
}

Frame MixFrames(const Frame& a, uint32_t ca, const Frame& b, uint32_t cb, uint32_t co, bool bFirst,
                uint32_t percent) {
  // The place matters because 16300 is short of 16384. At 30 percent w is 4890: as x, A gets
  // 4890/16384, about 29.8 percent; as y, it gets what 11410 leaves, 4974/16384, about 30.4
  // percent.
  const int32_t w = 163 * static_cast<int32_t>(percent);
  const Frame fa = Downmix(a, ca, co), fb = Downmix(b, cb, co);
  const Frame& x = bFirst ? fb : fa;
  const Frame& y = bFirst ? fa : fb;
  const int32_t v = bFirst ? 16300 - w : w;
  return {Mix(x[0], y[0], v), Mix(x[1], y[1], v)};
}

}  // namespace

ModelResult ModelConvert(const Signal& in, uint32_t inRate, Layout lo, uint32_t outRate,
                         uint32_t room) {
  ModelResult r;
  r.out.channels = ChannelsOf(lo);
  // The step is cut, not rounded: 44100 to 8000 gives 11289 for 11289.6. The 64-bit product avoids
  // overflow.
  Walk walk{in, r.out.channels, static_cast<uint32_t>((uint64_t{inRate} * 2048) / outRate)};
  while (r.out.frames.size() < room && walk.Has()) r.out.frames.push_back(walk.Take());
  const uint64_t n = in.frames.size();
  r.consumed = Consumed(static_cast<int64_t>(n), walk.last, walk.ranOut,
                        r.out.frames.size() * Bpf(lo), uint64_t{outRate} * n * Bpf(lo) / inRate);
  return r;
}

Signal ModelMixEqual(const Signal& a, Layout la, const Signal& b, Layout lb, Layout lo,
                     uint32_t percent) {
  Signal out;
  out.channels = ChannelsOf(lo);
  const size_t n = std::min(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < n; ++i) {
    out.frames.push_back(MixFrames(a.frames[i], a.channels, b.frames[i], b.channels, out.channels,
                                   BFirst(lo, la, lb), percent));
  }
  return out;
}

ModelResult ModelMixResample(const Signal& a, Layout la, uint32_t rateA, const Signal& b,
                             Layout lb, uint32_t rateB, Layout lo, uint32_t rateOut,
                             uint32_t room, uint32_t percent) {
  const uint32_t co = ChannelsOf(lo);
  const int32_t w = 163 * static_cast<int32_t>(percent);
  auto step = [&](uint32_t rate) { return static_cast<uint32_t>((uint64_t{rate} << 11) / rateOut); };
  auto whole = [&](size_t n, uint32_t rate) { return uint64_t{rateOut} * n * Bpf(lo) / rate; };
  ModelResult r;
  r.out.channels = co;
  // With a shared rate the mix comes first and is then resampled as one signal, so both inputs are
  // consumed by the same number of frames, limited by the shorter.
  if (rateA == rateB) {
    Signal mixed = ModelMixEqual(a, la, b, lb, lo, percent);
    r = ModelConvert(mixed, rateA, lo, rateOut, room);
    r.consumedB = r.consumed;
    return r;
  }
  if (rateA == rateOut || rateB == rateOut) {
    const bool aOn = rateA == rateOut;
    const Signal& on = aOn ? a : b;
    const Signal& off = aOn ? b : a;
    Walk walk{off, co, step(aOn ? rateB : rateA)};
    // Room and the on-rate length are tested before Has, so a stop on either leaves the walk at
    // the last frame it used.
    while (r.out.frames.size() < std::min<size_t>(room, on.frames.size()) && walk.Has()) {
      const Frame y = walk.Take();
      const Frame x = Downmix(on.frames[r.out.frames.size()], on.channels, co);
      // The on-rate input is x whatever the layouts, so the BFirst tables play no part here.
      const int32_t v = aOn ? w : 16300 - w;
      r.out.frames.push_back({Mix(x[0], y[0], v), Mix(x[1], y[1], v)});
    }
    const uint32_t kOff = Consumed(static_cast<int64_t>(off.frames.size()), walk.last, walk.ranOut,
                                   r.out.frames.size() * Bpf(lo),
                                   whole(off.frames.size(), aOn ? rateB : rateA));
    const auto kOn = static_cast<uint32_t>(r.out.frames.size());
    r.consumed = aOn ? kOn : kOff;
    r.consumedB = aOn ? kOff : kOn;
    return r;
  }
  // With three different rates, B leads only when it is stereo and A is mono; the counts are
  // swapped back at the end.
  const bool bFirst = a.channels == 1 && b.channels == 2;
  const Signal& first = bFirst ? b : a;
  const Signal& second = bFirst ? a : b;
  const uint32_t rate1 = bFirst ? rateB : rateA, rate2 = bFirst ? rateA : rateB;
  Walk w1{first, co, step(rate1)}, w2{second, co, step(rate2)};
  while (r.out.frames.size() < room) {
    // Both walks are asked before either answer is tested. Joined with a short-circuit, the second
    // would keep an old position when the first ran out, and its consumed count would be wrong.
    const bool more1 = w1.Has(), more2 = w2.Has();
    if (!more1 || !more2) break;
    const Frame x = w1.Take(), y = w2.Take();
    const int32_t v = bFirst ? 16300 - w : w;
    r.out.frames.push_back({Mix(x[0], y[0], v), Mix(x[1], y[1], v)});
  }
  const uint64_t used = r.out.frames.size() * Bpf(lo);
  const uint32_t k1 = Consumed(static_cast<int64_t>(first.frames.size()), w1.last, w1.ranOut, used,
                               whole(first.frames.size(), rate1));
  const uint32_t k2 = Consumed(static_cast<int64_t>(second.frames.size()), w2.last, w2.ranOut, used,
                               whole(second.frames.size(), rate2));
  r.consumed = bFirst ? k2 : k1;
  r.consumedB = bFirst ? k1 : k2;
  return r;
}

Signal ModelBandlimited(const Signal& in, uint32_t inRate, uint32_t outRate, uint32_t outChannels,
                        bool interpolate) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};
  // Picks the highest listed rate not above the given one, so 47000 counts as 44100. Below 8000 it
  // gives 0, and the ratio needs both rates to have a class.
  auto classRate = [&](uint32_t rate) {
    for (uint32_t r : kRates) if (r <= rate) return r;
    return 0u;
  };
  const double ratio = static_cast<double>(classRate(outRate)) / classRate(inRate);
  // For 44100 to 8000 the ratio is about 0.181, giving a pad of 191 and a scale of 2541.
  const int pad = static_cast<int>(std::floor(33 * std::max(1.0, 1 / ratio) + 10));
  const int32_t scale = static_cast<int32_t>(std::lround(14008 * std::min(1.0, ratio)));
  const bool up = outRate >= inRate;
  const uint32_t dtb = static_cast<uint32_t>(((uint64_t{inRate} << 15) + outRate / 2) / outRate);
  const uint32_t dhb = static_cast<uint32_t>(((uint64_t{outRate} << 15) + inRate / 2) / inRate);
  const size_t n = in.frames.size();
  // One pad of zeros goes in front and three behind, so the wings can reach past both ends of the
  // data.
  std::vector<std::vector<int32_t>> padded(in.channels, std::vector<int32_t>(n + 4 * pad, 0));
  for (uint32_t c = 0; c < in.channels; ++c) {
    for (size_t i = 0; i < n; ++i) padded[c][pad + i] = in.frames[i][c];
  }
  // Coefficient at filter position p (in 1/128 of a table entry), zero past the table.
  // With interpolation the fraction of the position moves along to the next entry.
  auto coef = [&](uint64_t p) -> int32_t {
    if ((p >> 7) >= kFilterLength) return 0;
    const int32_t c = kFilterCoef[p >> 7];
    return interpolate ? c + ((kFilterDiff[p >> 7] * static_cast<int32_t>(p & 127)) >> 7) : c;
  };
  auto wing = [&](const std::vector<int32_t>& x, int64_t at, uint32_t ph, int dir) {
    // Going up, an input frame is 256 table entries. Going down, the stride shrinks with the rate:
    // 44100 to 22050 gives 16384, or 128 entries, so twice as many taps are summed.
    const uint64_t stride = up ? 256 * 128 : dhb;
    uint64_t p = up ? uint64_t{ph} : (uint64_t{ph} * dhb) >> 15;
    // At phase 0 the right wing's first frame lies a full stride from the centre, and the centre
    // tap already belongs to the left wing.
    if (dir > 0 && ph == 0) p += stride;
    const uint64_t limit = dir > 0 ? kFilterLength - 1 : kFilterLength;
    int64_t sum = 0;
    for (; (p >> 7) < limit; p += stride, at += dir) {
      const int64_t t = int64_t{coef(p)} * x[at];
      // Rounded tap by tap; rounding the finished sum instead could change the sample.
      sum += (t + 8192) >> 14;
    }
    return sum;
  };
  Signal out;
  out.channels = outChannels;
  // Time has 15 fraction bits, and output starts only at positions within the data, not in the
  // zeros.
  for (uint64_t t = uint64_t(pad) << 15; t < (uint64_t(pad) + n) << 15; t += dtb) {
    Frame f{};
    for (uint32_t c = 0; c < in.channels; ++c) {
      const int64_t at = static_cast<int64_t>(t >> 15);
      const uint32_t ph = t & 0x7FFF;
      const int64_t v = wing(padded[c], at, ph, -1) + wing(padded[c], at + 1, (0x8000 - ph) & 0x7FFF, 1);
      f[c] = static_cast<int32_t>(std::clamp<int64_t>(((v >> 2) * scale + 4096) >> 13, -32768, 32767));
    }
    // Both channels are filtered and clamped before the downmix, the reverse of the order in Walk.
    out.frames.push_back(Downmix(f, in.channels, outChannels));
  }
  return out;
}

// One folder a process: the test cases run as parallel processes and write files of the same
// names.
std::string WorkDir() { return testsupport::FixtureDir("audioproc_work"); }

std::string ToolPath() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/audioproc"; }

int RunCommand(const std::string& command) {
  const int status = std::system((command + " 2>/dev/null").c_str());
  // A shell that did not exit normally, for instance one killed by a signal, gives -1, which no
  // exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace audioproc::test
