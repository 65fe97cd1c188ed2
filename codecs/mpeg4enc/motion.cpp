// Motion search and macroblock mode decision of a P picture: predictive search with a rate
// term, early exits against thresholds from the neighbours, skip and intra decisions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4enc/internal/encoder.h"
#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

// Codeword length of a vector difference plus its sign, mirrored around 32.
constexpr uint8_t kMvBits[64] = {1,  3,  4,  5,  7,  8,  8,  8,  10, 10, 10, 11, 11, 11, 11, 11,
                                 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13,
                                 13, 13, 12, 12, 12, 12, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11,
                                 11, 11, 11, 11, 11, 11, 10, 10, 10, 8,  8,  8,  7,  5,  4,  3};

// Indexed by score / 32, where the cap of 2016 keeps the index at 63 or below: a score of 640
// picks entry 20, which is 41.
constexpr uint8_t kLambdaTable[64] = {25, 25, 25, 25, 25, 25, 25, 25, 26, 27, 29, 30, 32, 33, 34, 35,
                                      37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 47, 48, 49, 50, 51,
                                      52, 52, 53, 54, 55, 56, 56, 57, 58, 58, 59, 60, 61, 61, 62, 63,
                                      63, 64, 65, 65, 66, 66, 67, 68, 68, 69, 70, 70, 71, 71, 72, 72};

constexpr uint32_t kUnknownSad = 65535;

struct Candidate {
  int x, y;
};

class MbSearch {
 public:
  MbSearch(VideoEncoder* e, int mbx, int mby, const uint8_t* work, const uint8_t* ref)
      : e_(e), work_(work), ref_(ref) {
    // Vectors count half pixels. Outside MPEG-4 mode the window closes towards a picture edge the
    // macroblock touches, so the block stays inside; one macroblock further in, -32 is 16 pixels
    // and just reaches the edge.
    xmin_ = ymin_ = -32;
    xmax_ = ymax_ = 31;
    if (!e->mpeg4) {
      if (mbx == 0) xmin_ = 0;
      if (mbx == e->mbCols - 1) xmax_ = 0;
      if (mby == 0) ymin_ = 0;
      if (mby == e->mbRows - 1) ymax_ = 0;
    }
  }

  void SetPredictor(int px, int py) {
    px_ = px;
    py_ = py;
  }
  bool InWindow(int x, int y) const { return x >= xmin_ && x <= xmax_ && y >= ymin_ && y <= ymax_; }
  // Valid for -32..31 in both directions, the range InWindow enforces: (-32, -32) is cell 0 and
  // (31, 31) is cell 4095.
  SearchCell& Cell(int x, int y) { return e_->searchMap[(y + 32) * 64 + (x + 32)]; }
  // A cell counts as visited when it bears the stamp of the current search, which saves clearing
  // the map for each macroblock.
  bool Visited(int x, int y) { return Cell(x, y).stamp == static_cast<uint16_t>(e_->searchStamp); }

  // Rate term in the scale of the SAD. With predictor (2, 0), vector (4, 1), lambda 25 and quant 8
  // it is (4 + 3) * 25 * 8 / 64 = 21. The table ends at 63, the largest difference between two
  // values in -32..31.
  uint32_t Cost(int x, int y) const {
    return (kMvBits[std::abs(x - px_)] + kMvBits[std::abs(y - py_)]) *
           static_cast<uint32_t>(e_->lambda) * static_cast<uint32_t>(e_->quant) / 64;
  }

  // Records a known SAD of (x, y) and makes it the best when its score is lower.
  bool Offer(int x, int y, uint32_t sad, const uint16_t quad[4]) {
    SearchCell& c = Cell(x, y);
    c.sad = static_cast<uint16_t>(sad);
    c.stamp = static_cast<uint16_t>(e_->searchStamp);
    const uint32_t cost = Cost(x, y);
    // The strict comparison keeps the earlier vector on a tie, so the order of candidates matters.
    if (sad + cost < bestScore_) {
      bestScore_ = sad + cost;
      best_ = {x, y};
      bestSad_ = sad;
      bestCost_ = cost;
      std::memcpy(bestQuad_, quad, sizeof bestQuad_);
      return true;
    }
    return false;
  }

  // Measures (x, y) unless it is outside the window; returns its SAD (kUnknownSad when not
  // measured). A visited vector gives its stored SAD without a new measurement.
  uint32_t Measure(int x, int y, bool* improved) {
    *improved = false;
    if (!InWindow(x, y)) return kUnknownSad;
    // A stored vector was already scored against the best, so improved stays false; this also
    // keeps the descent from returning to an old centre.
    if (Visited(x, y)) return Cell(x, y).sad;
    uint16_t quad[4];
    const uint32_t sad = SadHalfPel16x16Quad(work_, ref_, 16, e_->lumaStride, x, y, quad);
    *improved = Offer(x, y, sad, quad);
    return sad;
  }

  VideoEncoder* e_;
  const uint8_t* work_;
  const uint8_t* ref_;
  int xmin_, xmax_, ymin_, ymax_;
  int px_ = 0, py_ = 0;
  uint32_t bestScore_ = UINT32_MAX;
  Candidate best_{0, 0};
  uint32_t bestSad_ = kUnknownSad;
  uint32_t bestCost_ = 0;
  uint16_t bestQuad_[4] = {0, 0, 0, 0};
};

// Clears the half-pixel bit and so rounds down: 5 gives 4 and -3 gives -4.
inline int FullPel(int v) { return v & ~1; }

}  // namespace

// Macroblocks must run in raster order: predictors and thresholds come from left and upper records
// already rewritten for this picture, while a macroblock's own record still holds the previous
// picture's result until it is overwritten.
void MotionSearchPicture(VideoEncoder* e) {
  alignas(16) uint8_t work[256];
  const int q = e->quant;
  const int q2 = q + 2;
  e->totalSad = 0;
  e->mvCostSum = 0;
  for (int mby = 0; mby < e->mbRows; ++mby) {
    for (int mbx = 0; mbx < e->mbCols; ++mbx) {
      const int idx = mby * e->mbCols + mbx;
      MbRecord& mb = e->mbs[idx];
      const uint32_t prevSad = mb.sad;
      const int prevX = mb.mvx, prevY = mb.mvy;

      // Stamps are 16 bits in the map; huge pictures clear it at least every 32767 searches.
      const uint32_t stampLimit = e->mbCount < 32768 ? 65535u - static_cast<uint32_t>(e->mbCount) : 32767u;
      // Zero marks cleared cells, so live stamps start at 1. Resetting before 65535 keeps the
      // 16-bit copy from wrapping onto old stamps; 99 macroblocks give a limit of 65436.
      if (++e->searchStamp >= stampLimit) {
        std::memset(e->searchMap, 0, 64 * 64 * sizeof(SearchCell));
        e->searchStamp = 1;
      }
      const uint8_t* cur = e->inY + mby * 16 * e->inStride + mbx * 16;
      const uint8_t* ref = e->ref.y + mby * 16 * e->lumaStride + mbx * 16;
      CopyBlock16x16Packed(work, cur, e->inStride);
      uint16_t zeroQuad[4];
      const uint32_t zeroSad = Sad16x16Quad(work, ref, 16, e->lumaStride, zeroQuad);

      int px, py;
      PredictMv(e, mbx, mby, 0, &px, &py);

      const uint32_t skipLimit = 14u * static_cast<uint32_t>(q2);
      // Unless zero motion is forced, every quadrant has to be below the limit, so a change in one
      // corner cannot hide in a low total. With q = 8 the limits are 14 * 10 = 140 per luma
      // quadrant and 29 * 10 = 290 per chroma block.
      if (e->forceZeroMotion ||
          (zeroQuad[0] < skipLimit && zeroQuad[1] < skipLimit && zeroQuad[2] < skipLimit &&
           zeroQuad[3] < skipLimit)) {
        const uint32_t cost =
            (kMvBits[std::abs(px)] + kMvBits[std::abs(py)]) * e->lambda * q * 2 / 64;
        mb.mvx = mb.mvy = 0;
        mb.mvdx = static_cast<int16_t>(-px);
        mb.mvdy = static_cast<int16_t>(-py);
        mb.type = kMbInter;
        mb.sad = static_cast<uint16_t>(zeroSad);
        std::memcpy(mb.sad8, zeroQuad, sizeof zeroQuad);
        // lambda follows the score just reached and weighs the vectors of the macroblocks that
        // come next.
        e->lambda = kLambdaTable[std::min(cost + zeroSad, 2016u) / 32];
        const int cOff = mby * 8 * e->inChromaStride + mbx * 8;
        const int rOff = mby * 8 * e->chromaStride + mbx * 8;
        const uint32_t chromaLimit = 29u * static_cast<uint32_t>(q2);
        // If either chroma block fails, the macroblock stays inter with a zero vector, and its
        // residual can still be coded.
        if (Sad8x8(e->inU + cOff, e->ref.u + rOff, e->inChromaStride, e->chromaStride) < chromaLimit &&
            Sad8x8(e->inV + cOff, e->ref.v + rOff, e->inChromaStride, e->chromaStride) < chromaLimit)
          mb.type = kMbSkipped;
        e->totalSad += zeroSad;
        continue;
      }

      // Neighbours: predictor candidates and the early-exit threshold.
      Candidate cand[3] = {{0, 0}, {0, 0}, {0, 0}};
      uint32_t candSad[3] = {kUnknownSad, kUnknownSad, kUnknownSad};
      uint32_t threshold;
      if (mby == 0) {
        if (mbx > 0) {
          const MbRecord& l = e->mbs[idx - 1];
          cand[0] = {l.mvx, l.mvy};
          candSad[0] = l.sad;
        }
        threshold = candSad[0];
      } else {
        if (mbx > 0) {
          const MbRecord& l = e->mbs[idx - 1];
          cand[0] = {l.mvx, l.mvy};
          candSad[0] = l.sad;
        }
        const MbRecord& a = e->mbs[idx - e->mbCols];
        cand[1] = {a.mvx, a.mvy};
        candSad[1] = a.sad;
        if (mbx + 1 < e->mbCols) {
          const MbRecord& ar = e->mbs[idx - e->mbCols + 1];
          cand[2] = {ar.mvx, ar.mvy};
          candSad[2] = ar.sad;
        }
        bool near = false;
        for (const Candidate& c : cand)
          if (std::abs(px - c.x) <= 3 && std::abs(py - c.y) <= 3) near = true;
        // 21846 / 65536 is about a third: a sum of 900 gives 300 + 1 = 301. A missing neighbour
        // brings in 65535, which lifts the average above 21000 and leaves the cap of 1024 below to
        // decide.
        if (near) threshold = ((candSad[0] + candSad[1] + candSad[2]) * 21846u >> 16) + 1;
        else threshold = std::min({candSad[0], candSad[1], candSad[2]});
      }
      const uint32_t limit = idx == 0 ? 512u : std::min(threshold, 1024u);
      const uint32_t early = limit / 2;
      // Equal candidates also equal the predictor, as missing ones count as zero in both places,
      // so the neighbour step is skipped.
      const bool candidatesEqual = cand[0].x == cand[1].x && cand[0].y == cand[1].y &&
                                   cand[1].x == cand[2].x && cand[1].y == cand[2].y;

      MbSearch s(e, mbx, mby, work, ref);
      s.SetPredictor(px, py);
      bool improved;
      bool done = false;
      // Predictor.
      if (s.InWindow(px, py)) {
        uint32_t sad;
        if (px == 0 && py == 0) {
          sad = zeroSad;
          s.Offer(0, 0, zeroSad, zeroQuad);
        } else {
          sad = s.Measure(px, py, &improved);
        }
        if (sad < limit) {
          if (mbx != 0) done = true;
          else if (sad < prevSad && prevX == px && prevY == py && candidatesEqual &&
                   !e->firstPAfterI)
            done = true;
        }
      }
      // Zero vector.
      if (!done && !s.Visited(0, 0)) {
        s.Offer(0, 0, zeroSad, zeroQuad);
        if (zeroSad < early) done = true;
      }
      // Neighbours at full pixels.
      if (!done && !candidatesEqual) {
        for (const Candidate& c : cand) {
          const int x = FullPel(c.x), y = FullPel(c.y);
          if (!s.InWindow(x, y) || s.Visited(x, y)) continue;
          if (s.Measure(x, y, &improved) < early) {
            done = true;
            break;
          }
        }
      }
      // This macroblock's vector of the previous picture.
      if (!done && s.InWindow(prevX, prevY) && !s.Visited(prevX, prevY)) {
        if (s.Measure(prevX, prevY, &improved) < early) done = true;
      }
      // Diamond descent.
      uint32_t side[4] = {kUnknownSad, kUnknownSad, kUnknownSad, kUnknownSad};  // +x +y -x -y
      if (!done) {
        static constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
        // Starting from full pixels keeps the steps of 2 and 4 on full pixels.
        Candidate centre{FullPel(s.best_.x), FullPel(s.best_.y)};
        int start = 0;
        for (int round = 0; round < 10 && !done; ++round) {
          const int step = s.bestSad_ < 512 ? 2 : 4;
          // Values of the former centre are dropped. After a round without a move, side describes
          // the four positions around the final centre, with kUnknownSad for those outside the
          // window.
          for (uint32_t& v : side) v = kUnknownSad;
          bool moved = false;
          for (int i = 0; i < 4; ++i) {
            const int dir = (start + i) & 3;
            const int x = centre.x + step * kDx[dir], y = centre.y + step * kDy[dir];
            const uint32_t sad = s.Measure(x, y, &improved);
            side[dir] = sad;
            // The first improvement moves the centre at once, and the next round tries the same
            // direction first: dir 2 gives the order 2, 3, 0, 1.
            if (improved) {
              centre = {x, y};
              start = dir;
              moved = true;
              if (sad < early) done = true;
              break;
            }
          }
          if (!moved) break;
        }
      }
      // Half-pixel refinement.
      if (!done) {
        // The half step goes towards the side with the lower full-pixel SAD: 700 at +x and 650 at
        // -x choose -1. Equal sides choose the positive step.
        const Candidate hStep = side[2] > side[0] ? Candidate{-1, 0} : Candidate{1, 0};
        const Candidate vStep = side[3] > side[1] ? Candidate{0, -1} : Candidate{0, 1};
        const bool verticalFirst = std::min(side[0], side[2]) > std::min(side[1], side[3]);
        for (int round = 0; round < 2 && !done; ++round) {
          const bool vertical = (round == 0) == verticalFirst;
          const Candidate bestNow = s.best_;
          // A vector with one zero component keeps it: (0, 6) is not refined horizontally, nor (6,
          // 0) vertically.
          if (!vertical && bestNow.x == 0 && bestNow.y != 0) continue;
          if (vertical && bestNow.y == 0 && bestNow.x != 0) continue;
          const Candidate first = vertical ? vStep : hStep;
          const int fx = bestNow.x + first.x, fy = bestNow.y + first.y;
          const uint32_t firstSad = s.Measure(fx, fy, &improved);
          if (improved) {
            if (firstSad < early) done = true;
            continue;
          }
          const int ox = bestNow.x - first.x, oy = bestNow.y - first.y;
          if (!s.InWindow(ox, oy)) continue;
          if (firstSad != kUnknownSad && firstSad + s.Cost(ox, oy) < s.bestScore_) continue;
          const uint32_t oppSad = s.Measure(ox, oy, &improved);
          if (improved && oppSad < early) done = true;
        }
      }

      // Intra decision.
      const int qq = (!e->mpeg4 && q < 8) ? 8 : q;
      // The bias in favour of inter: q = 10 and lambda 50 give 12 * 50 * 20 / 64 = 187, within the
      // bounds of 128 and 384. Outside MPEG-4 mode a q below 8 counts as 8.
      const int t = std::clamp(((qq + 2) * e->lambda * 20) / 64, 128, 384);
      const int m = static_cast<int>(s.bestSad_ + s.bestCost_) - t;
      // 65535 cannot be below an m of at most 256, so intra needs m > 256 and the deviation is not
      // computed otherwise. The test m > 0 must precede the cast to unsigned.
      const uint32_t dev = m > 256 ? MbMeanDeviation(work, 16) : 65535u;
      if (m > 0 && dev < static_cast<uint32_t>(m)) {
        mb.type = kMbIntra;
        mb.mvx = mb.mvy = 0;
        mb.mvdx = mb.mvdy = 0;
        // The deviation takes the place of the SAD, a quarter per block: 1000 gives 250 each.
        // Later thresholds read it as this record's SAD.
        for (uint16_t& v : mb.sad8) v = static_cast<uint16_t>(dev / 4);
        mb.sad = static_cast<uint16_t>(dev);
        e->totalSad += dev;
        continue;
      }
      mb.type = kMbInter;
      mb.mvx = static_cast<int16_t>(s.best_.x);
      mb.mvy = static_cast<int16_t>(s.best_.y);
      // The raw difference can leave -32..31, and the macroblock writer wraps it: 20 - (-20) = 40
      // is sent as -24.
      mb.mvdx = static_cast<int16_t>(s.best_.x - px);
      mb.mvdy = static_cast<int16_t>(s.best_.y - py);
      mb.sad = static_cast<uint16_t>(s.bestSad_);
      std::memcpy(mb.sad8, s.bestQuad_, sizeof mb.sad8);
      e->mvCostSum += s.bestCost_;
      e->lambda = kLambdaTable[std::min(s.bestCost_ + s.bestSad_, 2016u) / 32];
      e->totalSad += s.bestSad_;
    }
  }
}

}  // namespace m4venc
