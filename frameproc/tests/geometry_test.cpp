#include <gtest/gtest.h>

#include <functional>

#include "frameproc/convert/geometry.h"
#include "frameproc/tests/model.h"

namespace frameproc::test {
namespace {

// Target (r, c) of a picture turned and flipped to W x H comes from unturned (sr, sc); the
// rotation is applied first (clockwise), then the flip.
void Unturn(int rotation, int flip, int W, int H, int r, int c, int& sr, int& sc) {
  int rot = rotation;
  if (flip == 3) {
    rot = (rot + 180) % 360;
    flip = 0;
  }
  // Undo the flip on the turned picture first, then the turn.
  if (flip == 1) c = W - 1 - c;
  if (flip == 2) r = H - 1 - r;
  switch (rot) {
    case 0: sr = r, sc = c; break;
    case 90: sr = W - 1 - c, sc = r; break;
    case 180: sr = H - 1 - r, sc = W - 1 - c; break;
    default: sr = c, sc = H - 1 - r; break;
  }
}

int Step(int from, int to) { return (from << 10) / to; }

struct GeoCase {
  int sw, sh, spitch;  // source
  int vw, vh;          // scaled size before turning
  CropRect win;        // in the turned picture; right/bottom 0 = whole picture
};

CropRect Resolve(const CropRect& w, int W, int H) {
  return w.right ? w : CropRect{0, 0, W, H};
}

const GeoCase kGeo[] = {
    {16, 8, 16, 16, 8, {}},            // same size
    {17, 9, 20, 17, 9, {}},            // same size, odd
    {17, 9, 20, 11, 23, {}},           // enlarge one axis, reduce the other
    {32, 24, 40, 13, 7, {}},           // reduce, odd target
    {12, 10, 12, 30, 26, {3, 5, 20, 18}},  // enlarge with a window at odd offsets
    {9, 7, 9, 9, 7, {1, 1, 6, 5}},     // same size with a window
    {5, 3, 8, 1, 1, {}},               // one pixel
};

TEST(ScaleStep, WorkedExamples) {
  EXPECT_EQ(ScaleStep(176, 320), 563);
  EXPECT_EQ((319 * ScaleStep(176, 320)) >> 10, 175);
  EXPECT_EQ(ScaleStep(320, 176), 1861);
  EXPECT_EQ((175 * ScaleStep(320, 176)) >> 10, 318);

  // The same through a plane: a ramp picture shows which column each output samples.
  Planar s(320, 2, 320);
  for (int c = 0; c < 320; ++c) s.y.data()[c] = s.y.data()[320 + c] = uint8_t(c);
  Planar t(176, 2, 176);
  YuvPlanes td = t.desc(), sd = s.desc();
  ASSERT_EQ(ScaleYuv(td, sd), 0);
  EXPECT_EQ(t.Y(0, 175), 318 & 0xFF);
  EXPECT_EQ(t.Y(1, 1), 1861 >> 10);
}

TEST(OrientYuv, EveryRotationAndFlipMatchesModel) {
  for (const GeoCase& k : kGeo) {
    for (int rotation : {0, 90, 180, 270}) {
      for (int flip = 0; flip < 4; ++flip) {
        const bool swap = rotation % 180 != 0;
        const int W = swap ? k.vh : k.vw, H = swap ? k.vw : k.vh;
        const CropRect win = Resolve(k.win, W, H);
        const int tw = win.right - win.left, th = win.bottom - win.top;
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << "->" << k.vw << "x" << k.vh
                                        << " rot " << rotation << " flip " << flip);
        Planar s(k.sw, k.sh, k.spitch), t(tw, th, tw + 3);
        s.Noise(k.sw + rotation + flip);
        YuvPlanes td = t.desc(), sd = s.desc();
        ASSERT_EQ(ScaleYuvRotMirror(td, sd, win, k.vw, k.vh, rotation, flip), 0);
        const int sx = Step(k.sw, k.vw), sy = Step(k.sh, k.vh);
        for (int r = 0; r < th; ++r)
          for (int c = 0; c < tw; ++c) {
            int ur, uc;
            Unturn(rotation, flip, W, H, r + win.top, c + win.left, ur, uc);
            ASSERT_EQ(t.Y(r, c), s.Y((ur * sy) >> 10, (uc * sx) >> 10)) << r << "," << c;
          }
        // Chroma: the same rule on the half-size planes, the window's origin halved.
        const int CW = (W + 1) / 2, CH = (H + 1) / 2;
        for (int r = 0; r < (th + 1) / 2; ++r)
          for (int c = 0; c < (tw + 1) / 2; ++c) {
            int ur, uc;
            Unturn(rotation, flip, CW, CH, r + win.top / 2, c + win.left / 2, ur, uc);
            ASSERT_EQ(t.U(r, c), s.U((ur * sy) >> 10, (uc * sx) >> 10)) << r << "," << c;
            ASSERT_EQ(t.V(r, c), s.V((ur * sy) >> 10, (uc * sx) >> 10));
          }
        EXPECT_TRUE(t.GuardsIntact());
      }
    }
  }
}

// ---- RGB565 ----------------------------------------------------------------------------

// The expected RGB565 target of one member: passes of pixel groups (one pixel, or a pair
// whose second copies the first when their luma is equal and the shortcut applies).
struct Rgb565Model {
  int w, h;
  std::function<void(int, int, int&, int&, int&)> sample;  // (r, c) -> Y, U, V
  bool shortcut;
  std::vector<uint16_t> out;

  using Group = std::vector<std::pair<int, int>>;
  void Pass(const std::vector<Group>& groups) {
    ModelDither d;
    for (const Group& g : groups) {
      int y0, u, v;
      sample(g[0].first, g[0].second, y0, u, v);
      const uint16_t p0 = d.Next(y0, u, v);
      out[g[0].first * w + g[0].second] = p0;
      if (g.size() == 2) {
        int y1;
        sample(g[1].first, g[1].second, y1, u, v);
        out[g[1].first * w + g[1].second] = shortcut && y1 == y0 ? p0 : d.Next(y1, u, v);
      }
    }
  }
  // One pass per row, left to right, pairs from the left.
  void Rows() {
    for (int r = 0; r < h; ++r) {
      std::vector<Group> groups;
      for (int c = 0; c < w; c += 2)
        groups.push_back(c + 1 < w ? Group{{r, c}, {r, c + 1}} : Group{{r, c}});
      Pass(groups);
    }
  }
  void Expect(Packed& t) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) ASSERT_EQ(t.Pixel16(r, c), out[r * w + c]) << r << "," << c;
  }
};

// Runs one check for each target start: word-aligned, 2-byte aligned and odd.
const size_t kOffsets[] = {0, 2, 1};

TEST(ScaleYuvToRgb565, EveryRotationMatchesModel) {
  for (const GeoCase& k : kGeo) {
    for (int rotation : {0, 90, 180, 270}) {
      for (size_t offset : kOffsets) {
        const bool swap = rotation % 180 != 0;
        const int W = swap ? k.vh : k.vw, H = swap ? k.vw : k.vh;
        const CropRect win = Resolve(k.win, W, H);
        const int w = win.right - win.left, h = win.bottom - win.top;
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << "->" << k.vw << "x" << k.vh
                                        << " rot " << rotation << " off " << offset);
        Planar s(k.sw, k.sh, k.spitch);
        s.Noise(k.vw * 3 + rotation);
        Packed t(w, h, w + 1, 2, offset);
        YuvPlanes sd = s.desc();
        PackedPicture td = t.desc();
        const int rc = rotation ? ScaleYuvToRgb565Rot(td, sd, win, k.vw, k.vh, rotation)
                                : ScaleYuvToRgb565(td, sd, win, k.vw, k.vh);
        ASSERT_EQ(rc, 0);
        const int sx = Step(k.sw, k.vw), sy = Step(k.sh, k.vh);
        auto srow = [&](int ur) { return (ur * sy) >> 10; };
        auto scol = [&](int uc) { return (uc * sx) >> 10; };
        Rgb565Model m{w, h, nullptr, true, std::vector<uint16_t>(size_t(w) * h)};
        if (!swap) {
          // Source order over the unturned window; at 180 stored from the bottom right.
          const CropRect u = rotation ? CropRect{W - win.right, H - win.bottom, W - win.left,
                                                 H - win.top}
                                      : win;
          auto at = [&](int r, int c, int& y, int& cu, int& cv) {
            y = s.Y(srow(u.top + r), scol(u.left + c));
            // Chroma of the 2x2 block: its first column, its second row.
            const int second = std::min(r | 1, h - 1);
            cu = s.U(srow(u.top + second) >> 1, scol(u.left + (c & ~1)) >> 1);
            cv = s.V(srow(u.top + second) >> 1, scol(u.left + (c & ~1)) >> 1);
          };
          Rgb565Model unturned{w, h, at, true, std::vector<uint16_t>(size_t(w) * h)};
          unturned.Rows();
          for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
              m.out[r * w + c] = rotation ? unturned.out[(h - 1 - r) * w + (w - 1 - c)]
                                          : unturned.out[r * w + c];
        } else {
          // Turned: each target row is one source column, each target column one source row.
          const bool t90 = rotation == 90;
          auto unturn = [&](int r, int c, int& ur, int& uc) {
            Unturn(rotation, 0, W, H, r + win.top, c + win.left, ur, uc);
          };
          // Blocks: rows paired in walking order (down at 90, up at 270), columns paired
          // from the right at 90, from the left at 270.
          auto firstRow = [&](int r) { return t90 ? r & ~1 : h - 1 - ((h - 1 - r) & ~1); };
          auto secondCol = [&](int c) {
            const int k2 = t90 ? (w - 1 - c) | 1 : c | 1;
            if (k2 >= w) return c;
            return t90 ? w - 1 - k2 : k2;
          };
          m.sample = [&](int r, int c, int& y, int& cu, int& cv) {
            int ur, uc;
            unturn(r, c, ur, uc);
            y = s.Y(srow(ur), scol(uc));
            int xr, xc, yr, yc;
            unturn(firstRow(r), c, xr, xc);
            unturn(r, secondCol(c), yr, yc);
            cu = s.U(srow(yr) >> 1, scol(xc) >> 1);
            cv = s.V(srow(yr) >> 1, scol(xc) >> 1);
          };
          // One pass through both columns of a pair, row by row.
          for (int k2 = 0; k2 < w; k2 += 2) {
            const int c1 = t90 ? w - 1 - k2 : k2, c2 = t90 ? c1 - 1 : c1 + 1;
            std::vector<Rgb565Model::Group> groups;
            for (int i = 0; i < h; ++i) {
              const int r = t90 ? i : h - 1 - i;
              groups.push_back(k2 + 1 < w ? Rgb565Model::Group{{r, c1}, {r, c2}}
                                          : Rgb565Model::Group{{r, c1}});
            }
            m.Pass(groups);
          }
        }
        m.Expect(t);
        EXPECT_TRUE(t.px.GuardsIntact());
      }
    }
  }
}

TEST(RotateYuvToRgb565, EveryAngleMatchesModelInEveryVariant) {
  struct Case {
    int sw, sh, spitch;
  };
  for (const Case k : {Case{16, 8, 16}, Case{6, 10, 8}, Case{7, 5, 7}, Case{2, 2, 2}}) {
    for (int rotation : {90, 180, 270}) {
      for (size_t offset : kOffsets) {
        const bool swap = rotation != 180;
        const int w = swap ? k.sh : k.sw, h = swap ? k.sw : k.sh;
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " rot " << rotation
                                        << " off " << offset);
        Planar s(k.sw, k.sh, k.spitch);
        s.Noise(k.sw + rotation);
        const int tpitch = w + 2;
        Packed t(w, h, tpitch, 2, offset);
        YuvPlanes sd = s.desc();
        PackedPicture td = t.desc();
        ASSERT_EQ(RotateConvert(&td, sd, rotation, kFrameRgb565), 0);
        // Only the word-aligned variant (even sizes and pitches) skips equal luma pairs.
        const bool aligned = offset == 0 && k.sw % 2 == 0 && k.sh % 2 == 0 &&
                             k.spitch % 2 == 0 && tpitch % 2 == 0;
        Rgb565Model m{w, h, nullptr, aligned, std::vector<uint16_t>(size_t(w) * h)};
        auto source = [&](int r, int c, int& y, int& u, int& v) {
          y = s.Y(r, c);
          u = s.U(r / 2, c / 2);
          v = s.V(r / 2, c / 2);
        };
        if (rotation == 180) {
          Rgb565Model unturned{w, h, source, aligned, std::vector<uint16_t>(size_t(w) * h)};
          unturned.Rows();
          for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
              m.out[r * w + c] = unturned.out[(h - 1 - r) * w + (w - 1 - c)];
        } else {
          m.sample = [&](int r, int c, int& y, int& u, int& v) {
            int sr, sc;
            Unturn(rotation, 0, w, h, r, c, sr, sc);
            source(sr, sc, y, u, v);
          };
          // Each target column is a pass: down at 90, up at 270, consecutive pixels paired.
          for (int c = 0; c < w; ++c) {
            std::vector<Rgb565Model::Group> groups;
            for (int i = 0; i < h; i += 2) {
              const int r0 = rotation == 90 ? i : h - 1 - i;
              const int r1 = rotation == 90 ? r0 + 1 : r0 - 1;
              groups.push_back(i + 1 < h ? Rgb565Model::Group{{r0, c}, {r1, c}}
                                         : Rgb565Model::Group{{r0, c}});
            }
            m.Pass(groups);
          }
        }
        m.Expect(t);
        EXPECT_TRUE(t.px.GuardsIntact());
      }
    }
  }
}

TEST(ScaleYuvToYuv422, ChromaRowsSampledPerRowPair) {
  for (const GeoCase& k : kGeo) {
    const CropRect win = Resolve(k.win, k.vw, k.vh);
    const int w = win.right - win.left, h = win.bottom - win.top;
    SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << "->" << k.vw << "x" << k.vh);
    Planar s(k.sw, k.sh, k.spitch), t(w, h, w, true);
    s.Noise(k.vh);
    YuvPlanes td = t.desc(), sd = s.desc();
    ASSERT_EQ(ScaleYuvToYuv422(td, sd, win, k.vw, k.vh), 0);
    const int sx = Step(k.sw, k.vw), sy = Step(k.sh, k.vh);
    for (int r = 0; r < h; ++r) {
      const int j = win.top + (r & ~1);
      for (int c = 0; c < w; ++c) ASSERT_EQ(t.Y(r, c), s.Y(((win.top + r) * sy) >> 10, ((win.left + c) * sx) >> 10));
      for (int c = 0; c < (w + 1) / 2; ++c) {
        const int col = (win.left * sx / 2 + c * sx) >> 10;
        ASSERT_EQ(t.U(r, c), s.U(((j * sy) >> 10) / 2, col)) << r << "," << c;
        ASSERT_EQ(t.V(r, c), s.V(((j * sy) >> 10) / 2, col));
      }
    }
    EXPECT_TRUE(t.GuardsIntact());
  }
}

TEST(ScaleYuvToYuv422, TurnedChromaIsTheTurned420ChromaOnEveryRow) {
  for (int rotation : {90, 180, 270}) {
    Planar s(13, 9, 16);
    s.Noise(rotation);
    const int vw = 10, vh = 7;
    const int W = rotation == 180 ? vw : vh, H = rotation == 180 ? vh : vw;
    Planar t422(W, H, W, true), t420(W, H, W);
    YuvPlanes d422 = t422.desc(), d420 = t420.desc(), sd = s.desc();
    const CropRect whole{0, 0, W, H};
    ASSERT_EQ(ScaleYuvToYuv422Rot(d422, sd, whole, vw, vh, rotation), 0);
    ASSERT_EQ(ScaleYuvRot(d420, sd, whole, vw, vh, rotation), 0);
    for (int r = 0; r < H; ++r) {
      for (int c = 0; c < W; ++c) ASSERT_EQ(t422.Y(r, c), t420.Y(r, c));
      for (int c = 0; c < (W + 1) / 2; ++c) ASSERT_EQ(t422.U(r, c), t420.U(r / 2, c));
    }
    EXPECT_TRUE(t422.GuardsIntact());
  }
}

TEST(Members, RefuseBadRotationsWindowsAndDescriptors) {
  Planar s(8, 6, 8), t(8, 6, 8);
  YuvPlanes sd = s.desc(), td = t.desc();
  EXPECT_EQ(ScaleYuvRot(td, sd, {0, 0, 8, 6}, 8, 6, 45), 5);
  EXPECT_EQ(RotateYuvToYuv422(td, sd, 0), 5);
  EXPECT_EQ(ScaleYuvRect(td, sd, {0, 0, 9, 6}, 8, 6), 1);   // past the right edge
  EXPECT_EQ(ScaleYuvRect(td, sd, {-1, 0, 7, 6}, 8, 6), 1);  // negative
  EXPECT_EQ(ScaleYuvRect(td, sd, {0, 0, 8, 5}, 8, 6), 1);   // not the target's size
  EXPECT_EQ(CopyYuvRect(td, sd, {2, 2, 2, 6}), 1);          // empty
  YuvPlanes bad = sd;
  bad.pitch = 4;
  EXPECT_EQ(ScaleYuv(td, bad), 1);
  bad = sd;
  bad.v = nullptr;
  EXPECT_EQ(MirrorYuv(td, bad, 1), 1);
  EXPECT_TRUE(t.GuardsIntact());
}

}  // namespace
}  // namespace frameproc::test
