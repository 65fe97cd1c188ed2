// Every vector kernel set against the portable one: whole conversions over a table of odd
// sizes, orientations, scalings and formats, on planes that end (or start) at an
// inaccessible page, with random content; and the row kernels on their own, dither state
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "frameproc/convert/kernels.h"
#include "frameproc/frameconv.h"
#include "tools/testsupport/testsupport.h"

namespace frameproc::test {
namespace {

using testsupport::GuardedBytes;

std::vector<const FrameKernels*> VectorSets() {
  std::vector<const FrameKernels*> sets{&Sse2FrameKernels()};
  if (const FrameKernels* avx2 = Avx2FrameKernels()) sets.push_back(avx2);
  if (const FrameKernels* avx512 = Avx512FrameKernels()) sets.push_back(avx512);
  return sets;
}

// Runs the body with one kernel set, then goes back to the start-up choice.
class WithKernels {
 public:
  explicit WithKernels(const FrameKernels& k) { UseFrameKernels(&k); }
  ~WithKernels() { UseFrameKernels(nullptr); }
};

// A plane of `rows` rows of `width` bytes, `pitch` apart, whose last byte (or first) touches
// a guard page. A source's last row ends at its width; a target's runs to its pitch, which
// the black edges of odd heights fill.
std::unique_ptr<GuardedBytes> PlaneBytes(int width, int rows, int pitch, bool atStart,
                                         uint8_t fill, bool target = false) {
  const int last = target ? pitch : width;
  return std::make_unique<GuardedBytes>(size_t(pitch) * (rows - 1) + size_t(last), atStart, fill);
}

// A planar picture with each plane in its own guarded buffer; chroma rows are
// ceil(h / 2) (4:2:0) or h (4:2:2).
struct Planes {
  std::unique_ptr<GuardedBytes> y, u, v;
  YuvPlanes desc;
  Planes(int w, int h, int pitch, bool full422, bool atStart, uint8_t fill, bool target = false) {
    const int cw = (w + 1) / 2, ch = full422 ? h : (h + 1) / 2, cp = (pitch + 1) / 2;
    y = PlaneBytes(w, h, pitch, atStart, fill, target);
    u = PlaneBytes(cw, ch, cp, !atStart, fill, target);
    v = PlaneBytes(cw, ch, cp, atStart, fill, target);
    desc = {y->data(), u->data(), v->data(), w, h, pitch};
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const auto* b : {y.get(), u.get(), v.get()}) all.insert(all.end(), b->data(), b->data() + b->size());
    return all;
  }
};

// Random samples with runs of equal neighbours (the equal-luma shortcut) and the extremes
// (clamping, negative sums).
void Randomise(GuardedBytes& b, std::mt19937& rng) {
  const int style = int(rng() % 4);
  for (size_t i = 0; i < b.size(); ++i) {
    uint8_t x = uint8_t(rng());
    if (style == 1 && i > 0 && rng() % 2) x = b.data()[i - 1];
    if (style == 2) x = rng() % 2 ? 0 : 255;
    b.data()[i] = x;
  }
}

struct Request {
  int rotation, flip, format;
  int vw, vh;  // scaled size, 0 for none
};

// The target of one request, laid out by its format, and what a conversion leaves in it.
struct Target {
  std::unique_ptr<Planes> planes;
  std::unique_ptr<GuardedBytes> packed;
  PackedPicture pk{};
  Target(const Request& q, int tw, int th, int pad, bool atStart) {
    if (q.format == kFrameRgb565) {
      packed = PlaneBytes(2 * tw, th, 2 * (tw + pad), atStart, 0x5A, true);
      pk = {packed->data(), tw, th, tw + pad};
    } else {
      planes = std::make_unique<Planes>(tw, th, tw + pad, q.format == kFrameYuv422, atStart, 0x5A, true);
    }
  }
  void* desc() { return planes ? static_cast<void*>(&planes->desc) : &pk; }
  std::vector<uint8_t> Bytes() const {
    return planes ? planes->Bytes() : std::vector<uint8_t>(packed->data(), packed->data() + packed->size());
  }
};

TEST(FrameKernels, WholeConversionsMatchThePortableSet) {
  std::mt19937 rng(65);
  const int widths[] = {1, 2, 3, 4, 7, 8, 9, 16, 17, 33, 37};
  const int heights[] = {1, 2, 3, 8, 9, 17, 29};
  int compared = 0;
  for (const int w : widths) {
    for (const int h : heights) {
      const int pitch = w + int(rng() % 5);
      const bool atStart = rng() % 2;
      Planes src(w, h, pitch, false, atStart, 0);
      for (auto* b : {src.y.get(), src.u.get(), src.v.get()}) Randomise(*b, rng);
      FrameReference ref{&src.desc, kYuv420Source};
      const int scales[][2] = {{0, 0}, {w + 1 + w / 2, h + h / 3}, {std::max(1, w / 2), std::max(1, (h + 1) / 3)}};
      for (const int rotation : {0, 90, 180, 270}) {
        for (int flip = 0; flip < 4; ++flip) {
          for (const int format : {kFrameRgb565, kFrameYuv420, kFrameYuv422}) {
            if (flip && format != kFrameYuv420) continue;  // refused before any kernel runs
            for (const auto& sc : scales) {
              const Request q{rotation, flip, format, sc[0], sc[1]};
              int tw = sc[0] ? sc[0] : w, th = sc[0] ? sc[1] : h;
              if (rotation == 90 || rotation == 270) std::swap(tw, th);
              // Half the cases cut a window off the top left corner.
              const bool cut = rng() % 2 && tw > 1 && th > 1;
              CropRect clip{int(rng() % 2), int(rng() % 2), tw, th};
              if (cut) tw -= clip.left, th -= clip.top;
              const int pad = int(rng() % 3);
              Target expected(q, tw, th, pad, atStart);
              FrameConversion fc{expected.desc(), q.vw, q.vh, rotation, flip, cut ? &clip : nullptr, format};
              int want;
              {
                WithKernels portable(PortableFrameKernels());
                want = FrameConvertRotate(&fc, &ref);
              }
              for (const FrameKernels* k : VectorSets()) {
                Target got(q, tw, th, pad, !atStart);
                fc.target = got.desc();
                WithKernels use(*k);
                ASSERT_EQ(FrameConvertRotate(&fc, &ref), want);
                ASSERT_EQ(got.Bytes(), expected.Bytes())
                    << k->name << " " << w << "x" << h << " pitch " << pitch << " rotation " << rotation
                    << " flip " << flip << " format " << format << " scaled " << sc[0] << "x" << sc[1]
                    << (cut ? " cut" : "");
                ++compared;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// The equal-size layout kinds: source and target layouts, packed bytes a pixel.
struct Layout {
  int kind;
  bool planarSource, source422;
  int sourceBytes;  // packed sources
  bool planarTarget, target422;
  int targetBytes;  // packed targets
  bool packedPairs;  // packed Y0 U Y1 V rows hold whole pairs
};

TEST(FrameKernels, ColourLayoutsMatchThePortableSet) {
  const Layout layouts[] = {
      {0, false, false, 3, true, false, 0, false},  // RGB24 to YUV 4:2:0
      {1, false, false, 2, true, false, 0, false},  // RGB565 to YUV 4:2:0
      {2, true, false, 0, false, false, 3, false},  // to RGB24
      {3, true, false, 0, false, false, 2, false},  // to RGB565
      {4, true, false, 0, true, true, 0, false},    // to 4:2:2
      {5, true, true, 0, true, false, 0, false},    // 4:2:2 to 4:2:0
      {6, true, false, 0, false, false, 2, true},   // to packed 4:2:2
      {7, false, false, 2, true, false, 0, true},   // packed 4:2:2 to 4:2:0
      {8, false, false, 2, false, false, 2, true},  // packed 4:2:2 to RGB565
  };
  std::mt19937 rng(66);
  for (const Layout& l : layouts) {
    for (const int w : {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 37, 48, 65, 94, 129, 192, 255}) {
      for (const int h : {1, 2, 5, 29}) {
        const int even = w + (w & 1);
        const int pitch = w + int(rng() % 4) + (l.packedPairs ? 1 : 0);
        const bool atStart = rng() % 2;
        Planes planar(w, h, pitch, l.source422, atStart, 0);
        for (auto* b : {planar.y.get(), planar.u.get(), planar.v.get()}) Randomise(*b, rng);
        auto packed = PlaneBytes(l.sourceBytes * (l.packedPairs ? even : w), h, l.sourceBytes * pitch, atStart, 0);
        Randomise(*packed, rng);
        const PackedPicture packedDesc{packed->data(), w, h, pitch};
        const void* source = l.planarSource ? static_cast<const void*>(&planar.desc) : &packedDesc;
        // Packed targets start at an odd address in half the cases.
        const int tpitch = w + int(rng() % 3) + (l.packedPairs ? 1 : 0), shift = int(rng() % 2);
        std::vector<uint8_t> want;
        std::vector<const FrameKernels*> sets = VectorSets();
        sets.insert(sets.begin(), &PortableFrameKernels());
        for (const FrameKernels* k : sets) {
          WithKernels use(*k);
          std::vector<uint8_t> got;
          if (l.planarTarget) {
            Planes out(w, h, tpitch, l.target422, k == &Sse2FrameKernels(), 0x33, true);
            ASSERT_EQ(ConvertPixelFormat(&out.desc, source, l.kind), kFrameOk);
            got = out.Bytes();
          } else {
            const int rowBytes = l.targetBytes * (l.packedPairs ? even : w);
            GuardedBytes out(size_t(l.targetBytes) * tpitch * (h - 1) + size_t(rowBytes + shift), false, 0x33);
            PackedPicture t{out.data() + shift, w, h, tpitch};
            ASSERT_EQ(ConvertPixelFormat(&t, source, l.kind), kFrameOk);
            got.assign(out.data(), out.data() + out.size());
          }
          if (want.empty()) want = got;
          ASSERT_EQ(got, want) << k->name << " kind " << l.kind << " " << w << "x" << h;
        }
      }
    }
  }
}

// Packed rows into 4:2:0 from every start within a cache line (a vector form may start its
// groups where the source's loads are aligned, overlapping the first group, and end flush with
// the row), widths either side of the groups: a single group of 32, a flush group overlapping
// the first by most or a little of it, and wider rows.
TEST(FrameKernels, PackedRowsFromEveryStartMatchThePortableSet) {
  std::mt19937 rng(71);
  const std::pair<int, int> kinds[] = {{0, 3}, {1, 2}, {7, 2}};  // kind, source bytes a pixel
  for (const auto& [kind, bytes] : kinds) {
    for (const int w : {32, 34, 63, 66, 130, 321}) {
      const int h = 3, pitch = w + (w & 1) + int(rng() % 3);
      for (int skew = 0; skew < 64; ++skew) {
        // The rows end `skew` bytes before the guard, so the first starts at every alignment.
        const size_t need = size_t(bytes) * pitch * (h - 1) + size_t(bytes) * (w + (w & 1));
        GuardedBytes packed(need + size_t(skew));
        Randomise(packed, rng);
        const PackedPicture source{packed.data(), w, h, pitch};
        std::vector<uint8_t> want;
        std::vector<const FrameKernels*> sets = VectorSets();
        sets.insert(sets.begin(), &PortableFrameKernels());
        for (const FrameKernels* k : sets) {
          WithKernels use(*k);
          Planes out(w, h, w + 1, false, false, 0x33, true);
          ASSERT_EQ(ConvertPixelFormat(&out.desc, &source, kind), kFrameOk);
          if (want.empty()) want = out.Bytes();
          ASSERT_EQ(out.Bytes(), want) << k->name << " kind " << kind << " width " << w << " skew " << skew;
        }
      }
    }
  }
}

// Same-size turns into RGB565 at every target address: word-aligned targets pair equal luma,
// others compute every pixel; both run through the vector passes.
TEST(FrameKernels, TurnedRgb565AtAnyAddressMatchesThePortableSet) {
  std::mt19937 rng(69);
  for (const int w : {2, 3, 8, 17, 34}) {
    for (const int h : {1, 2, 9, 16, 33}) {
      Planes src(w, h, w + int(rng() % 3) * 2, false, rng() % 2, 0);
      for (auto* b : {src.y.get(), src.u.get(), src.v.get()}) Randomise(*b, rng);
      FrameReference ref{&src.desc, kYuv420Source};
      for (const int rotation : {90, 180, 270}) {
        const int tw = rotation == 180 ? w : h, th = rotation == 180 ? h : w, tpitch = tw + int(rng() % 2);
        for (const int shift : {0, 1, 2, 3}) {
          std::vector<uint8_t> want;
          for (const FrameKernels* k : {&PortableFrameKernels(), &Sse2FrameKernels(), Avx2FrameKernels()}) {
            if (!k) continue;
            WithKernels use(*k);
            // The target starts `shift` bytes past a word boundary; the bytes after its last row
            // (which runs to the pitch), up to the guard, must stay as they were.
            const size_t need = size_t(2 * tpitch) * th;  // the last row to its pitch
            GuardedBytes out(need + 3, false, 0x5A);
            const int lead = int((shift - reinterpret_cast<uintptr_t>(out.data())) & 3);
            PackedPicture t{out.data() + lead, tw, th, tpitch};
            FrameConversion fc{&t, 0, 0, rotation, 0, nullptr, kFrameRgb565};
            ASSERT_EQ(FrameConvertRotate(&fc, &ref), kFrameOk);
            ASSERT_TRUE(std::all_of(out.data() + lead + need, out.data() + out.size(), [](uint8_t b) { return b == 0x5A; }))
                << k->name << " " << w << "x" << h << " rotation " << rotation << " shift " << shift << " lead " << lead;
            std::vector<uint8_t> got(out.data() + lead, out.data() + lead + need);
            if (want.empty()) want = got;
            ASSERT_EQ(got, want) << k->name << " " << w << "x" << h << " rotation " << rotation << " shift " << shift;
          }
        }
      }
    }
  }
}

// The row kernels on their own: rows of every width up to 80, and longer ones that take each
// size of step the kernels have (511 takes every one once), ending at a guard page; any dither
// state in, the same state out.
TEST(FrameKernels, RowKernelsMatchTheirPortableTwins) {
  std::mt19937 rng(67);
  std::vector<int> widths;
  for (int w = 1; w <= 80; ++w) widths.push_back(w);
  for (const int w : {255, 256, 289, 448, 511, 512, 543, 1001}) widths.push_back(w);
  for (const FrameKernels* k : VectorSets()) {
    for (const int w : widths) {
      for (int trial = 0; trial < 4; ++trial) {
        GuardedBytes y(size_t(w), trial % 2), u(size_t(w + 1) / 2, trial % 2), v(size_t(w + 1) / 2);
        for (auto* b : {&y, &u, &v}) Randomise(*b, rng);
        if (trial == 3) std::fill(y.data(), y.data() + w, uint8_t(128));

        Dither a{int(rng() % 8), int(rng() % 4), int(rng() % 8)}, b = a;
        GuardedBytes fast(size_t(2 * w)), slow(size_t(2 * w));
        const int done = k->rgb565Row(fast.data(), y.data(), u.data(), v.data(), w, a);
        ASSERT_TRUE(done >= 0 && done <= w && done % 2 == 0) << k->name << " " << done;
        Rgb565RowScalar(fast.data(), y.data(), u.data(), v.data(), done, w, a);
        Rgb565RowScalar(slow.data(), y.data(), u.data(), v.data(), 0, w, b);
        ASSERT_TRUE(std::equal(fast.data(), fast.data() + 2 * w, slow.data())) << k->name << " width " << w;
        EXPECT_EQ(a.r & 7, b.r & 7);
        EXPECT_EQ(a.g & 3, b.g & 3);
        EXPECT_EQ(a.b & 7, b.b & 7);

        // Every pixel computed, from planes and from packed Y0 U Y1 V pairs.
        GuardedBytes yuyv(size_t(2 * (w + (w & 1))), trial % 2);
        for (int c = 0; c < w + (w & 1); ++c) {
          yuyv.data()[2 * c] = y.data()[std::min(c, w - 1)];
          yuyv.data()[2 * c + 1] = (c % 2 ? v : u).data()[c / 2];
        }
        for (const bool packed : {false, true}) {
          Dither e{int(rng() % 8), int(rng() % 4), int(rng() % 8)}, f = e;
          const int each = packed ? k->yuyvRgb565Row(fast.data(), yuyv.data(), w, e)
                                  : k->rgb565RowEach(fast.data(), y.data(), u.data(), v.data(), w, e);
          ASSERT_TRUE(each >= 0 && each <= w && each % 2 == 0) << k->name << " " << each;
          if (packed) {
            YuyvRgb565RowScalar(fast.data(), yuyv.data(), each, w, e);
            YuyvRgb565RowScalar(slow.data(), yuyv.data(), 0, w, f);
          } else {
            Rgb565RowEachScalar(fast.data(), y.data(), u.data(), v.data(), each, w, e);
            Rgb565RowEachScalar(slow.data(), y.data(), u.data(), v.data(), 0, w, f);
          }
          ASSERT_TRUE(std::equal(fast.data(), fast.data() + 2 * w, slow.data()))
              << k->name << (packed ? " packed" : " planar") << " width " << w;
          EXPECT_EQ(e.r & 7, f.r & 7);
          EXPECT_EQ(e.g & 3, f.g & 3);
          EXPECT_EQ(e.b & 7, f.b & 7);
        }

        GuardedBytes fast24(size_t(3 * w)), slow24(size_t(3 * w));
        const int done24 = k->rgb24Row(fast24.data(), y.data(), u.data(), v.data(), w);
        ASSERT_TRUE(done24 >= 0 && done24 <= w && done24 % 2 == 0) << k->name << " " << done24;
        Rgb24RowScalar(fast24.data(), y.data(), u.data(), v.data(), done24, w);
        Rgb24RowScalar(slow24.data(), y.data(), u.data(), v.data(), 0, w);
        ASSERT_TRUE(std::equal(fast24.data(), fast24.data() + 3 * w, slow24.data())) << k->name << " width " << w;

        // Resampled rows: offsets stepping by 0 to 3 (enlarging and reducing), the row
        // ending at the guard.
        std::vector<ptrdiff_t> offsets(static_cast<size_t>(w));
        for (int c = 1; c < w; ++c) offsets[c] = offsets[c - 1] + ptrdiff_t(rng() % (trial + 1));
        GuardedBytes row(size_t(offsets[w - 1] + 1 + trial % 2));
        Randomise(row, rng);
        GatherPlan plan;
        ASSERT_TRUE(plan.Build(offsets.data(), w, ptrdiff_t(row.size())));
        GuardedBytes gathered{size_t(w)};
        const int g = k->gatherRow(gathered.data(), row.data(), plan);
        ASSERT_TRUE(g >= 0 && g <= w) << k->name;
        for (int c = 0; c < g; ++c) ASSERT_EQ(gathered.data()[c], row.data()[offsets[c]]) << k->name << " " << c;

        // Colour fills: no mask, every mask byte, every second one; at any opacity, none (whose
        // moves are all whole) and the largest powers of two.
        const int opacities[] = {int(rng() % 101), 0, 64, 100, 32};
        for (const int step : {0, 1, 2}) for (const int opacity : opacities) {
          GuardedBytes mask{size_t(std::max(step, 1) * w)}, fill{size_t(w)}, slowFill{size_t(w)};
          for (auto* b : {&mask, &fill}) Randomise(*b, rng);
          std::copy(fill.data(), fill.data() + w, slowFill.data());
          const int target = int(rng() % 256);
          const uint8_t* m = step ? mask.data() : nullptr;
          const int f = k->fillRow(fill.data(), w, target, m, step, opacity);
          ASSERT_TRUE(f >= 0 && f <= w) << k->name;
          FillRowScalar(fill.data(), f, w, target, m, step, opacity);
          FillRowScalar(slowFill.data(), 0, w, target, m, step, opacity);
          ASSERT_TRUE(std::equal(fill.data(), fill.data() + w, slowFill.data())) << k->name << " fill " << w;
        }

        // RGB565 fills at an odd address, with and without a mask.
        for (const bool masked : {false, true}) for (const int opacity : opacities) {
          GuardedBytes mask{size_t(w)}, fill{size_t(2 * w + 1)}, slowFill{size_t(2 * w + 1)};
          for (auto* b : {&mask, &fill}) Randomise(*b, rng);
          std::copy(fill.data(), fill.data() + 2 * w + 1, slowFill.data());
          const int th = int(rng() % 256), tm = int(rng() % 256), tl = int(rng() % 256);
          const uint8_t* m = masked ? mask.data() : nullptr;
          const int f = k->fill565Row(fill.data() + 1, w, th, tm, tl, m, opacity);
          ASSERT_TRUE(f >= 0 && f <= w) << k->name;
          Fill565RowScalar(fill.data() + 1, f, w, th, tm, tl, m, opacity);
          Fill565RowScalar(slowFill.data() + 1, 0, w, th, tm, tl, m, opacity);
          ASSERT_TRUE(std::equal(fill.data(), fill.data() + 2 * w + 1, slowFill.data())) << k->name << " 565 fill " << w;
        }

        // Mirrored rows read backwards from their last byte: the guard sits before the row.
        GuardedBytes src(size_t(w), true);
        GuardedBytes mirrored{size_t(w)};
        Randomise(src, rng);
        const int m = k->mirrorRow(mirrored.data(), src.data() + w - 1, w);
        for (int c = m; c < w; ++c) mirrored.data()[c] = src.data()[w - 1 - c];
        for (int c = 0; c < w; ++c) ASSERT_EQ(mirrored.data()[c], src.data()[w - 1 - c]) << k->name << " " << w;

        // Averaged rows (the floor of the mean), every row against a guard page.
        GuardedBytes first{size_t(w)}, second(size_t(w), true), mean{size_t(w)};
        Randomise(first, rng);
        Randomise(second, rng);
        const int averaged = k->averageRows(mean.data(), first.data(), second.data(), w);
        ASSERT_TRUE(averaged >= 0 && averaged <= w) << k->name;
        for (int c = averaged; c < w; ++c) mean.data()[c] = uint8_t((first.data()[c] + second.data()[c]) >> 1);
        for (int c = 0; c < w; ++c)
          ASSERT_EQ(mean.data()[c], (first.data()[c] + second.data()[c]) >> 1) << k->name << " " << w << " " << c;
        // In place over the first row (a 4:2:2 picture halved into its own planes).
        const int inPlace = k->averageRows(first.data(), first.data(), second.data(), w);
        for (int c = inPlace; c < w; ++c) first.data()[c] = uint8_t((first.data()[c] + second.data()[c]) >> 1);
        ASSERT_TRUE(std::equal(first.data(), first.data() + w, mean.data())) << k->name << " in place " << w;
      }
    }
  }
}

// Every (Y, U, V): the 64-pixel steps reach the clamps through saturating sums, so the edges
// of every chroma pair are checked, not only random ones. Y runs up one row and down the other.
TEST(FrameKernels, Rgb24RowsMatchThePortableFormForEveryColour) {
  constexpr int kWidth = 256;
  std::vector<uint8_t> y0(kWidth), y1(kWidth), u(kWidth / 2), v(kWidth / 2);
  for (int c = 0; c < kWidth; ++c) y0[size_t(c)] = uint8_t(c), y1[size_t(c)] = uint8_t(255 - c);
  std::vector<uint8_t> want0(3 * kWidth), want1(3 * kWidth), got0(3 * kWidth), got1(3 * kWidth);
  const auto sets = VectorSets();
  for (int cu = 0; cu < 256; ++cu) {
    for (int cv = 0; cv < 256; ++cv) {
      std::fill(u.begin(), u.end(), uint8_t(cu));
      std::fill(v.begin(), v.end(), uint8_t(cv));
      Rgb24RowScalar(want0.data(), y0.data(), u.data(), v.data(), 0, kWidth);
      Rgb24RowScalar(want1.data(), y1.data(), u.data(), v.data(), 0, kWidth);
      for (const FrameKernels* k : sets) {
        const int pair = k->rgb24RowPair(got0.data(), got1.data(), y0.data(), y1.data(), u.data(), v.data(), kWidth);
        Rgb24RowScalar(got0.data(), y0.data(), u.data(), v.data(), pair, kWidth);
        Rgb24RowScalar(got1.data(), y1.data(), u.data(), v.data(), pair, kWidth);
        ASSERT_TRUE(got0 == want0 && got1 == want1) << k->name << " pair, U " << cu << " V " << cv;
        const int single = k->rgb24Row(got0.data(), y1.data(), u.data(), v.data(), kWidth);
        Rgb24RowScalar(got0.data(), y1.data(), u.data(), v.data(), single, kWidth);
        ASSERT_TRUE(got0 == want1) << k->name << " row, U " << cu << " V " << cv;
      }
    }
  }
}

// RGB24 row pairs on their own, widths either side of whole groups of 32 and 64 pixels and
// below the first: all six rows end at a guard page (or start after one), so a group that
// reads or writes past its row's end faults; both rows must match the portable form.
TEST(FrameKernels, Rgb24RowPairsMatchThePortableFormAtEveryGroupEdge) {
  std::mt19937 rng(73);
  const int widths[] = {2, 30, 31, 32, 33, 34, 62, 63, 64, 65, 66, 94, 95, 96, 97, 98, 127, 128, 129, 160};
  for (const FrameKernels* k : VectorSets()) {
    for (const int w : widths) {
      for (const bool atStart : {false, true}) {
        const size_t cw = size_t(w + 1) / 2;
        GuardedBytes y0(size_t(w), atStart), y1(size_t(w), !atStart), u(cw, atStart), v(cw, !atStart);
        for (auto* b : {&y0, &y1, &u, &v}) Randomise(*b, rng);
        GuardedBytes got0(size_t(3 * w), atStart), got1(size_t(3 * w), !atStart);
        std::vector<uint8_t> want0(size_t(3 * w)), want1(size_t(3 * w));
        Rgb24RowScalar(want0.data(), y0.data(), u.data(), v.data(), 0, w);
        Rgb24RowScalar(want1.data(), y1.data(), u.data(), v.data(), 0, w);
        const int done = k->rgb24RowPair(got0.data(), got1.data(), y0.data(), y1.data(), u.data(), v.data(), w);
        ASSERT_TRUE(done >= 0 && done <= w && done % 2 == 0) << k->name << " width " << w << " did " << done;
        Rgb24RowScalar(got0.data(), y0.data(), u.data(), v.data(), done, w);
        Rgb24RowScalar(got1.data(), y1.data(), u.data(), v.data(), done, w);
        EXPECT_TRUE(std::equal(want0.begin(), want0.end(), got0.data()) &&
                    std::equal(want1.begin(), want1.end(), got1.data()))
            << k->name << " width " << w << (atStart ? " guard before" : " guard after");
      }
    }
  }
}

// Row pairs of a 4:2:0 fill: the four rows and both masks each touch a guard page (after the
// row, or before it), widths either side of the groups of 16, 32 and 64 and of 64 chroma
// samples, with and without a mask, at any opacity.
TEST(FrameKernels, YuvFillPairsMatchThePortableForm) {
  std::mt19937 rng(69);
  for (const FrameKernels* k : VectorSets()) {
    for (const int n : {2, 4, 14, 30, 32, 34, 62, 64, 66, 96, 126, 128, 130, 190, 256, 258, 318}) {
      for (const bool atStart : {false, true}) {
        std::vector<std::unique_ptr<GuardedBytes>> b;
        for (const int size : {n, n, n / 2, n / 2, n, n}) {
          b.push_back(std::make_unique<GuardedBytes>(size_t(size), atStart));
          Randomise(*b.back(), rng);
        }
        // Mask bytes of every weight, the extremes included.
        b[4]->data()[0] = 255, b[4]->data()[n - 1] = 0;
        std::vector<uint8_t> before;
        for (int i = 0; i < 4; ++i) before.insert(before.end(), b[i]->data(), b[i]->data() + b[i]->size());
        for (const bool masked : {true, false}) {
          for (const int opacity : {int(rng() % 101), 0, 1, 32, 64, 100}) {
            YuvFillRows rows{b[0]->data(), b[1]->data(), b[2]->data(), b[3]->data(),
                             masked ? b[4]->data() : nullptr, masked ? b[5]->data() : nullptr,
                             n, int(rng() % 256), int(rng() % 256), int(rng() % 256), opacity};
            std::vector<uint8_t> fast, slow;
            for (auto* out : {&slow, &fast}) {
              size_t at = 0;
              for (int i = 0; i < 4; ++i) std::copy_n(before.data() + at, b[i]->size(), b[i]->data()), at += b[i]->size();
              if (out == &slow) {
                FillYuvPairScalar(rows, 0);
              } else {
                const int done = k->fillYuvPair(rows);
                ASSERT_TRUE(done >= 0 && done <= n && done % 2 == 0) << k->name << " " << done;
                FillYuvPairScalar(rows, done);
              }
              for (int i = 0; i < 4; ++i) out->insert(out->end(), b[i]->data(), b[i]->data() + b[i]->size());
            }
            ASSERT_EQ(fast, slow) << k->name << " width " << n << " opacity " << opacity << (masked ? " masked" : "");
          }
        }
      }
    }
  }
}

TEST(FrameKernels, MaskedFillsMatchForEveryMoveAndOpacity) {
  // Every sample value against every mask byte, moved towards both ends (so every signed
  // difference), at every opacity: the vector forms leave out the rounding check for the
  // opacities where no move is whole.
  std::vector<uint8_t> samples(65536), mask(65536), want, got;
  for (int i = 0; i < 65536; ++i) samples[i] = uint8_t(i), mask[i] = uint8_t(i >> 8);
  for (const FrameKernels* k : VectorSets()) {
    for (int opacity = 0; opacity <= 100; ++opacity) {
      for (const int target : {0, 255, 1, 128}) {
        want = got = samples;
        FillRowScalar(want.data(), 0, 65536, target, mask.data(), 1, opacity);
        FillRowScalar(got.data(), k->fillRow(got.data(), 65536, target, mask.data(), 1, opacity), 65536, target,
                      mask.data(), 1, opacity);
        ASSERT_EQ(got, want) << k->name << " opacity " << opacity << " target " << target;
      }
    }
  }
}

// Converted columns stored across target rows walked down or up: columns of their own, or
// two to a pass (pixel pairs side by side, either column first), each pass ending at a guard
// page; the bytes between the rows stay as they were.
TEST(FrameKernels, ColumnStoresMatchThePortableForm) {
  std::mt19937 rng(70);
  for (const FrameKernels* k : VectorSets()) {
    for (const int n : {1, 7, 8, 9, 16, 17, 23, 40}) {
      for (const int dir : {1, -1}) {
        for (const int step : {1, 2}) {
          std::vector<std::unique_ptr<GuardedBytes>> passes;
          const uint8_t* col[8];
          for (int c = 0; c < 8; ++c) {
            if (step == 1 || c % 2 == 0) {
              passes.push_back(std::make_unique<GuardedBytes>(size_t(2 * step * n)));
              Randomise(*passes.back(), rng);
            }
            col[c] = passes.back()->data() + (step == 2 && (c % 2 == 0) == (dir < 0) ? 2 : 0);
          }
          const ptrdiff_t pitch = 16 + int(rng() % 7);
          GuardedBytes fast(size_t(pitch) * (n - 1) + 16, dir < 0, 0x5A), slow(fast.size(), false, 0x5A);
          const auto start = [&](GuardedBytes& b) { return b.data() + (dir > 0 ? 0 : pitch * (n - 1)); };
          const int done = k->storeColumns(start(fast), dir * pitch, col, n, step);
          ASSERT_TRUE(done >= 0 && done <= n) << k->name;
          for (int i = 0; i < n; ++i)
            for (int c = 0; c < 8; ++c)
              for (auto [b, from] : {std::pair{&fast, done}, std::pair{&slow, 0}})
                if (i >= from) std::copy_n(col[c] + 2 * step * i, 2, start(*b) + i * dir * pitch + 2 * c);
          ASSERT_TRUE(std::equal(fast.data(), fast.data() + fast.size(), slow.data()))
              << k->name << " " << n << " dir " << dir << " step " << step;
        }
      }
    }
  }
}

// A w x h plane turned by set k (finished by the portable form from the rows it did) and by the
// portable form alone, into targets `dpitch` apart: true when the bytes agree.
testing::AssertionResult TurnMatches(const FrameKernels& k, ptrdiff_t dpitch, const uint8_t* origin, ptrdiff_t down,
                                     ptrdiff_t across, int w, int h) {
  GuardedBytes fast(size_t(dpitch) * (h - 1) + size_t(w)), slow(fast.size());
  const int rows = k.turnPlane(fast.data(), dpitch, origin, down, across, w, h);
  if (rows < 0 || rows > h) return testing::AssertionFailure() << k.name << " rows " << rows;
  TurnPlaneScalar(fast.data(), dpitch, origin, down, across, rows, w, h);
  TurnPlaneScalar(slow.data(), dpitch, origin, down, across, 0, w, h);
  if (std::equal(fast.data(), fast.data() + fast.size(), slow.data())) return testing::AssertionSuccess();
  return testing::AssertionFailure() << k.name << " " << w << "x" << h << " down " << down << " across " << across;
}

// Turned planes in both walking directions and with source strides of both signs.
TEST(FrameKernels, TurnedPlanesMatchThePortableForm) {
  std::mt19937 rng(68);
  for (const FrameKernels* k : VectorSets()) {
    // Widths and heights either side of the eight-, sixteen-, thirty-two- and sixty-four-wide
    // blocks and bands (the last of which may overlap the one before), and of the column tiles
    // (256) the blocks are walked in.
    for (const int w : {1, 7, 8, 9, 16, 31, 32, 33, 47, 48, 64, 65, 127, 255, 256, 257, 305, 328}) {
      for (const int h : {1, 7, 8, 15, 16, 24, 31, 32, 33, 40, 64, 71}) {
        for (const int down : {1, -1}) {
          for (const int acrossSign : {1, -1}) {
            // The source holds h bytes along its rows and w rows, `spitch` apart.
            const int spitch = h + int(rng() % 9), dpitch = w + int(rng() % 5);
            GuardedBytes src(size_t(spitch) * (w - 1) + size_t(h), down < 0);
            Randomise(src, rng);
            const uint8_t* origin = src.data() + (down < 0 ? h - 1 : 0) +
                                    (acrossSign < 0 ? ptrdiff_t(spitch) * (w - 1) : 0);
            ASSERT_TRUE(TurnMatches(*k, dpitch, origin, down, ptrdiff_t(acrossSign) * spitch, w, h));
          }
        }
      }
    }
  }
}

// Tall turned planes whose source rows all share one alignment (a pitch of a multiple of 32),
// from every start within 32 bytes: the bands may start where the loads are aligned.
TEST(FrameKernels, TallTurnedPlanesAtEveryAlignmentMatchThePortableForm) {
  std::mt19937 rng(69);
  for (const FrameKernels* k : VectorSets()) {
    for (const int down : {1, -1}) {
      for (int start = 0; start < 32; start += 5) {
        const int w = 40 + int(rng() % 40), h = 512 + int(rng() % 40), spitch = 576;
        GuardedBytes src(size_t(spitch) * w + 64);
        Randomise(src, rng);
        const uint8_t* origin = src.data() + start + (down < 0 ? h - 1 : 0);
        ASSERT_TRUE(TurnMatches(*k, w, origin, down, spitch, w, h)) << "start " << start;
      }
    }
  }
}

// The start-up choice is made once a process, so a fresh process makes it with the flag set.
TEST(FrameKernelsDeathTest, NoSimdKeepsThePortableSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CLIPSMITH_NO_SIMD", "1", 1);
        std::exit(&ActiveFrameKernels() == &PortableFrameKernels() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  if (!std::getenv("CLIPSMITH_NO_SIMD")) {
    EXPECT_NE(&ActiveFrameKernels(), &PortableFrameKernels());
  }
}

}  // namespace
}  // namespace frameproc::test
