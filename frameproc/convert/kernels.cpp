// The portable kernels, and the choice of kernel set.
#include "frameproc/convert/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "frameproc/convert/pixels.h"

namespace frameproc {

void Rgb565RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int from, int w, Dither& d) {
  int c = from;
  for (; c + 1 < w; c += 2) {
    const Chroma ch = ChromaOf(u[c >> 1], v[c >> 1]);
    const uint16_t p0 = d.Pixel(y[c], ch);
    const uint16_t p1 = y[c + 1] == y[c] ? p0 : d.Pixel(y[c + 1], ch);
    Store32(out + 2 * c, uint32_t(p0) | uint32_t(p1) << 16);
  }
  if (c < w) Store16(out + 2 * c, d.Pixel(y[c], ChromaOf(u[c >> 1], v[c >> 1])));
}

void Rgb24RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                    int from, int w) {
  for (int c = from; c < w; ++c) {
    const Chroma ch = ChromaOf(u[c / 2], v[c / 2]);
    const int l = kColour.luma[y[c]];
    out[3 * c + 0] = Clamp8((l + ch.cb) >> 8);
    out[3 * c + 1] = Clamp8((l - ch.cg) >> 8);
    out[3 * c + 2] = Clamp8((l + ch.cr) >> 8);
  }
}

void TurnPlaneScalar(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                     ptrdiff_t across, int from, int w, int h) {
  // Tiles keep the source columns being read in the cache.
  constexpr int kTile = 32;
  for (int r0 = from; r0 < h; r0 += kTile) {
    const int r1 = r0 + kTile < h ? r0 + kTile : h;
    for (int c0 = 0; c0 < w; c0 += kTile) {
      const int c1 = c0 + kTile < w ? c0 + kTile : w;
      for (int r = r0; r < r1; ++r) {
        const uint8_t* s = src + r * down;
        uint8_t* d = dst + r * dpitch;
        for (int c = c0; c < c1; ++c) d[c] = s[c * across];
      }
    }
  }
}

namespace {

int NoRgb565(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, Dither&) { return 0; }
int NoRgb24(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoTurn(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, ptrdiff_t, int, int) { return 0; }
int NoMirror(uint8_t*, const uint8_t*, int) { return 0; }
int NoRgbPair(uint8_t*, uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoGather(uint8_t*, const uint8_t*, const GatherPlan&) { return 0; }
int NoFill(uint8_t*, int, int, const uint8_t*, int, int) { return 0; }

const FrameKernels kPortable{"portable", NoRgb565, NoRgb24, NoTurn, NoMirror, NoRgbPair, NoGather, NoFill};

const FrameKernels& StartupChoice() {
  static const FrameKernels& k = []() -> const FrameKernels& {
    if (std::getenv("CLIPSMITH_NO_SIMD")) return kPortable;
    if (const FrameKernels* avx2 = Avx2FrameKernels()) return *avx2;
    return Sse2FrameKernels();
  }();
  return k;
}

std::atomic<const FrameKernels*> chosen{nullptr};

}  // namespace

const FrameKernels& PortableFrameKernels() { return kPortable; }

const FrameKernels& ActiveFrameKernels() {
  const FrameKernels* k = chosen.load(std::memory_order_relaxed);
  return k ? *k : StartupChoice();
}

void UseFrameKernels(const FrameKernels* k) { chosen.store(k, std::memory_order_relaxed); }

void Rgb565Row(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
               Dither& d) {
  const int done = ActiveFrameKernels().rgb565Row(out, y, u, v, w, d);
  Rgb565RowScalar(out, y, u, v, done, w, d);
}

void Rgb24Row(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  const int done = ActiveFrameKernels().rgb24Row(out, y, u, v, w);
  Rgb24RowScalar(out, y, u, v, done, w);
}

void TurnPlane(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
               ptrdiff_t across, int w, int h) {
  const int done = ActiveFrameKernels().turnPlane(dst, dpitch, src, down, across, w, h);
  TurnPlaneScalar(dst, dpitch, src, down, across, done, w, h);
}

bool GatherPlan::Build(const ptrdiff_t* offsets, int n, ptrdiff_t limit) {
  groups = 0;
  const int most = n / 16;
  if (most == 0) return true;
  base.reset(new (std::nothrow) ptrdiff_t[size_t(most)]);
  picks.reset(new (std::nothrow) uint8_t[size_t(most) * 32]);
  if (!base || !picks) return false;
  for (; groups < most; ++groups) {
    const ptrdiff_t* o = offsets + 16 * groups;
    const ptrdiff_t lo = *std::min_element(o, o + 16), hi = *std::max_element(o, o + 16);
    if (lo < 0 || hi - lo >= 32 || lo + 32 > limit) break;
    base[groups] = lo;
    uint8_t* p = picks.get() + 32 * groups;
    for (int i = 0; i < 16; ++i) {
      const int d = int(o[i] - lo);
      p[i] = d < 16 ? uint8_t(d) : 0x80;            // 0x80 picks nothing
      p[16 + i] = d >= 16 ? uint8_t(d - 16) : 0x80;
    }
  }
  return true;
}

void GatherRow(uint8_t* dst, const uint8_t* src, const ptrdiff_t* offsets, int n,
               const GatherPlan& plan) {
  for (int i = ActiveFrameKernels().gatherRow(dst, src, plan); i < n; ++i) dst[i] = src[offsets[i]];
}

void FillRowScalar(uint8_t* p, int from, int n, int target, const uint8_t* mask, int maskStep,
                   int opacity) {
  for (int i = from; i < n; ++i) {
    const int k = mask ? (255 - mask[i * maskStep]) * opacity * 81 : opacity * 20736;
    p[i] = uint8_t(p[i] + (((target - p[i]) * k) >> 21));
  }
}

void FillRow(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  FillRowScalar(p, ActiveFrameKernels().fillRow(p, n, target, mask, maskStep, opacity), n, target, mask,
                maskStep, opacity);
}

void MirrorRow(uint8_t* dst, const uint8_t* src, int n) {
  for (int c = ActiveFrameKernels().mirrorRow(dst, src, n); c < n; ++c) dst[c] = src[-c];
}

}  // namespace frameproc
