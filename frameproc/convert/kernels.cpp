// The portable kernels, and the choice of kernel set.
#include "frameproc/convert/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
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

void Rgb565RowEachScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         int from, int w, Dither& d) {
  for (int c = from; c < w; ++c) Store16(out + 2 * c, d.Pixel(y[c], ChromaOf(u[c >> 1], v[c >> 1])));
}

void YuyvRgb565RowScalar(uint8_t* out, const uint8_t* yuyv, int from, int w, Dither& d) {
  for (int c = from; c < w; ++c) {
    const uint8_t* pair = yuyv + 4 * (c >> 1);
    Store16(out + 2 * c, d.Pixel(yuyv[2 * c], ChromaOf(pair[1], pair[3])));
  }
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
int NoYuyvRgb565(uint8_t*, const uint8_t*, int, Dither&) { return 0; }
int NoPack(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoLuma(uint8_t*, const uint8_t*, int) { return 0; }
int NoChroma(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoAverage(uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoFill565(uint8_t*, int, int, int, int, const uint8_t*, int) { return 0; }
int NoFillPair(const YuvFillRows&) { return 0; }
int NoColumns(uint8_t*, ptrdiff_t, const uint8_t* const*, int, int) { return 0; }
int NoRgb24Pair(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int NoRgbPairs(const RgbRowPairs&) { return 0; }

const FrameKernels kPortable{"portable", NoRgb565,     NoRgb24,   NoTurn,    NoMirror, NoRgbPair, NoGather,
                             NoFill,     NoRgb565,     NoYuyvRgb565, NoRgbPair, NoPack, NoLuma,  NoChroma,
                             NoAverage,  NoFill565,    NoFillPair, NoColumns, NoRgbPair, NoRgb24Pair,
                             NoRgbPairs, NoRgbPairs};

const FrameKernels& StartupChoice() {
  static const FrameKernels& k = []() -> const FrameKernels& {
    if (std::getenv("CLIPSMITH_NO_SIMD")) return kPortable;
    if (const FrameKernels* avx512 = Avx512FrameKernels()) return *avx512;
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

void Rgb565RowEach(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                   Dither& d) {
  const int done = ActiveFrameKernels().rgb565RowEach(out, y, u, v, w, d);
  Rgb565RowEachScalar(out, y, u, v, done, w, d);
}

void YuyvRgb565Row(uint8_t* out, const uint8_t* yuyv, int w, Dither& d) {
  YuyvRgb565RowScalar(out, yuyv, ActiveFrameKernels().yuyvRgb565Row(out, yuyv, w, d), w, d);
}

void PackYuyvRow(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  const int pairs = (w + 1) / 2;
  for (int k = ActiveFrameKernels().packYuyv(out, y, u, v, w / 2); k < pairs; ++k) {
    out[4 * k + 0] = y[2 * k];
    out[4 * k + 1] = u[k];
    out[4 * k + 2] = 2 * k + 1 < w ? y[2 * k + 1] : y[2 * k];
    out[4 * k + 3] = v[k];
  }
}

void YuyvLumaRow(uint8_t* y, const uint8_t* row, int w) {
  for (int c = ActiveFrameKernels().yuyvLuma(y, row, w); c < w; ++c) y[c] = row[2 * c];
}

void YuyvChromaRow(uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int pairs) {
  for (int k = ActiveFrameKernels().yuyvChroma(u, v, a, b, pairs); k < pairs; ++k) {
    u[k] = uint8_t((a[4 * k + 1] + b[4 * k + 1]) >> 1);
    v[k] = uint8_t((a[4 * k + 3] + b[4 * k + 3]) >> 1);
  }
}

void AverageRows(uint8_t* o, const uint8_t* a, const uint8_t* b, int n) {
  for (int c = ActiveFrameKernels().averageRows(o, a, b, n); c < n; ++c) o[c] = uint8_t((a[c] + b[c]) >> 1);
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

void Fill565RowScalar(uint8_t* p, int from, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  const auto toward = [](int c, int t, int k) { return c + (((t - c) * k) >> 21); };
  for (int i = from; i < n; ++i) {
    const int k = mask ? (255 - mask[i]) * opacity * 81 : opacity * 20736;
    const uint16_t px = Load16(p + 2 * i);
    const int high = toward((px >> 8) & 0xF8, th, k);
    const int mid = toward((px >> 3) & 0xFC, tm, k);
    const int low = toward((px & 31) * 8, tl, k);
    Store16(p + 2 * i, uint16_t(((high >> 3) << 11) | ((mid * 8) & 0x7E0) | (low >> 3)));
  }
}

void Fill565Row(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  Fill565RowScalar(p, ActiveFrameKernels().fill565Row(p, n, th, tm, tl, mask, opacity), n, th, tm, tl, mask,
                   opacity);
}

void FillYuvPairScalar(const YuvFillRows& r, int from) {
  FillRowScalar(r.y0, from, r.n, r.ty, r.m0, 1, r.opacity);
  FillRowScalar(r.y1, from, r.n, r.ty, r.m1, 1, r.opacity);
  FillRowScalar(r.u, from / 2, r.n / 2, r.tu, r.m0, 2, r.opacity);
  FillRowScalar(r.v, from / 2, r.n / 2, r.tv, r.m0, 2, r.opacity);
}

void FillYuvPair(const YuvFillRows& rows) { FillYuvPairScalar(rows, ActiveFrameKernels().fillYuvPair(rows)); }

int FillYuvPairByRows(const FrameKernels& k, const YuvFillRows& r) {
  const auto row = [&](uint8_t* p, int n, int target, const uint8_t* mask, int step) {
    FillRowScalar(p, k.fillRow(p, n, target, mask, step, r.opacity), n, target, mask, step, r.opacity);
  };
  row(r.y0, r.n, r.ty, r.m0, 1);
  row(r.y1, r.n, r.ty, r.m1, 1);
  row(r.u, r.n / 2, r.tu, r.m0, 2);
  row(r.v, r.n / 2, r.tv, r.m0, 2);
  return r.n;
}

void StoreColumns(uint8_t* dst, ptrdiff_t dstep, const uint8_t* const col[8], int n, int step) {
  for (int i = ActiveFrameKernels().storeColumns(dst, dstep, col, n, step); i < n; ++i)
    for (int k = 0; k < 8; ++k) std::memcpy(dst + i * dstep + 2 * k, col[k] + 2 * step * i, 2);
}

void MirrorRow(uint8_t* dst, const uint8_t* src, int n) { MirrorRows(dst, 0, src, 0, n, 1); }

void MirrorRows(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down, int n, int rows) {
  // The kernel is fetched once a plane: a short row costs little more than the fetch and call.
  const auto mirror = ActiveFrameKernels().mirrorRow;
  for (int r = 0; r < rows; ++r, dst += dpitch, src += down)
    for (int c = mirror(dst, src, n); c < n; ++c) dst[c] = src[-c];
}

}  // namespace frameproc
