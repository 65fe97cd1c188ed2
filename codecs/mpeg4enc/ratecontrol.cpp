// Model-based rate control: a quantiser per picture from complexity models of I and P
// pictures and a virtual buffer, with not-coded pictures when the buffer would overflow.
#include <algorithm>
#include <cstring>

#include "codecs/mpeg4enc/internal/encoder.h"
#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

// Ring buffer: next is the slot to write, and once count has reached kHistory each push overwrites
// the oldest entry.
void Push(RateHistory* h, int quant, uint32_t complexity, int32_t header, int32_t texture) {
  h->e[h->next] = {static_cast<uint8_t>(quant), complexity, header, texture};
  h->next = static_cast<uint8_t>((h->next + 1) % kHistory);
  if (h->count < kHistory) ++h->count;
}

// back = 0 gives the newest entry. Adding kHistory first keeps the index from going negative: with
// next = 0 the newest entry is in slot kHistory - 1. Callers check count first, since a slot not
// yet pushed holds only zeros.
const RateHistoryEntry& Recent(const RateHistory& h, int back) {
  return h.e[(h.next + kHistory - 1 - back) % kHistory];
}

// Least-squares coefficient of bits x quantiser against complexity over a history.
float FitModel(const RateHistory& h) {
  // Minimising the squared error of quant x bits = k x complexity gives k = sum(quant x bits x c)
  // / sum(c x c). One entry with quantiser 10, 4000 texture bits and complexity 80000 gives k =
  // 0.5.
  float num = 0, den = 0;
  for (int i = 0; i < h.count; ++i) {
    const float c = static_cast<float>(h.e[i].complexity);
    num += static_cast<float>(h.e[i].quant) * static_cast<float>(h.e[i].textureBits) * c;
    den += c * c;
  }
  // The small addend avoids 0 / 0 on an empty history. The lower limit keeps the coefficient
  // positive even when texture counts are negative.
  return std::clamp(num / (den + 0.01f), 0.03f, 2000.0f);
}

// Sets only the values that follow from rate and period; fullness, histories and fitted
// coefficients stay as they are. frameRate must not be zero.
void Derive(RateControl* rc, int bitRate, int intraPeriod, int frameRate) {
  rc->bitRate = bitRate;
  rc->pFramesPerGroup = intraPeriod - 1;
  rc->frameRate = frameRate;
  rc->bitsPerFrame = (bitRate + frameRate / 2) / frameRate;
  // Takes up the rounding of bitsPerFrame, so that frameRate - 1 ordinary shares plus this one
  // make exactly bitRate. At 100000 bits and 30 frames: 3333 per frame and 100000 - 29 x 3333 =
  // 3343 for the last.
  rc->lastFrameShare = bitRate - (frameRate - 1) * rc->bitsPerFrame;
  rc->bufferSize = 25 * rc->bitsPerFrame;
}

int Truncate(double v) { return static_cast<int>(v); }

}  // namespace

// Needs rc.bitRate, intraPeriod and frameRate set beforehand. The bit rate lives inside the record
// being cleared, so it is saved across the memset.
void RateControlInit(VideoEncoder* e) {
  RateControl* rc = &e->rc;
  const int bitRate = rc->bitRate;
  std::memset(rc, 0, sizeof *rc);
  rc->xi = 0.67f;
  rc->xp = 0.43f;
  rc->ratio = 4.5f;
  Derive(rc, bitRate, e->intraPeriod, e->frameRate);
  const double b = rc->bufferSize;
  const int first = Truncate(0.15 * b);
  const int second = Truncate(static_cast<double>(rc->bitsPerFrame) * e->intraPeriod * 8 /
                                  (rc->pFramesPerGroup + 8) -
                              0.8 * b);
  // Starts the buffer partly filled. With 3200 bits per frame and an intra period of 30 the buffer
  // is 80000, first is 12000 and second is -43243, which gives a fullness of 27621, about 35
  // percent.
  rc->initialFullness = (first - second) >> 1;
  rc->fullness = rc->initialFullness;
}

// For a change of rate or period in mid-stream: the buffer level and what the models have learned
// carry over, unlike in RateControlInit.
void RateControlRederive(VideoEncoder* e) {
  Derive(&e->rc, e->rc.bitRate, e->intraPeriod, e->frameRate);
}

uint32_t IntraComplexity(VideoEncoder* e) {
  int q = e->quant;
  // The raised quantiser is a local value for this estimate; e->quant is not changed.
  if (!e->mpeg4 && q < 8) q = 8;
  // The lower limit gives even a flat picture some complexity: 99 macroblocks yield at least 99 x
  // 128 = 12672.
  const uint32_t t = static_cast<uint32_t>(std::clamp(((q + 2) * e->lambda * 20) >> 6, 128, 384));
  // Only macroblocks on one colour of a checkerboard are measured, which halves the work; the sum
  // is doubled at the end to stand for the whole picture.
  uint32_t deviation = 0;
  for (int row = 0; row < e->mbRows; ++row)
    for (int col = 0; col < e->mbCols; ++col)
      if (((e->mbRows - row) + col) & 1)
        deviation += MbMeanDeviation(e->inY + row * 16 * e->inStride + col * 16, e->inStride);
  return static_cast<uint32_t>(e->mbCount) * t + 2 * deviation;
}

// Chooses the key frame quantiser from the bit budget of a whole group, and also leaves lastIBits
// and targetP behind for RateControlPQuant. e->complexity must already be that of this picture.
int RateControlIQuant(VideoEncoder* e) {
  RateControl* rc = &e->rc;
  const int np = rc->pFramesPerGroup;
  const double bufferSize = rc->bufferSize;
  const double fullness = static_cast<double>(rc->fullness);
  double group = static_cast<double>(np + 1) * rc->bitsPerFrame;
  // Fullness outside 10 to 80 percent is corrected within this group. With a buffer of 80000, a
  // fullness of 72000 takes 8000 bits off the budget and one of 4000 adds 4000.
  if (fullness / bufferSize > 0.8) group -= fullness - 0.8 * bufferSize;
  else if (fullness / bufferSize < 0.1) group -= fullness - 0.1 * bufferSize;
  const double complexity = e->complexity;
  int quant;
  if (rc->pHist.count) {
    if (rc->iHist.count) {
      float ci = 0, qi = 0, ti = 0, hi = 0, cp = 0, qp = 0, tp = 0, hp = 0;
      for (int i = 0; i < rc->iHist.count; ++i) {
        ci += static_cast<float>(rc->iHist.e[i].complexity);
        qi += rc->iHist.e[i].quant;
        ti += static_cast<float>(rc->iHist.e[i].textureBits);
        hi += static_cast<float>(rc->iHist.e[i].headerBits);
      }
      for (int i = 0; i < rc->pHist.count; ++i) {
        cp += static_cast<float>(rc->pHist.e[i].complexity);
        qp += rc->pHist.e[i].quant;
        tp += static_cast<float>(rc->pHist.e[i].textureBits);
        hp += static_cast<float>(rc->pHist.e[i].headerBits);
      }
      // Texture sums can be zero or negative when headers dominate; the ratio stays then.
      if (ti > 0 && hp + tp > 0 && qp > 0) {
        const float a = ci * rc->xi;
        const float b = cp * rc->xp / qp;
        const float c = a / (b * qi + 0.001f);
        const float d = c * (hi + ti) / ti * tp / (hp + tp);
        rc->ratio = std::clamp(d, 1.0f, 20.0f);
      }
    }
    double meanC = 0, meanH = 0;
    for (int i = 0; i < rc->pHist.count; ++i) {
      meanC += rc->pHist.e[i].complexity;
      meanH += rc->pHist.e[i].headerBits;
    }
    meanC /= rc->pHist.count;
    meanH /= rc->pHist.count;
    // Headers cost the same at any quantiser, so their expected bits come off before the model is
    // solved for texture.
    double target = group - meanH * np;
    if (rc->iHist.count) target -= Recent(rc->iHist, 0).headerBits;
    if (target > 0) {
      // Solves for one quantiser shared by the key frame and its np P pictures. The key frame then
      // gets a somewhat finer one: y = 10 gives 9.29, so 9, and the floor y = 2 gives 2.25, so 2.
      double y = (np * meanC * rc->xp + complexity * rc->xi) / target;
      if (y < 2) y = 2;
      quant = std::min(Truncate(y * 0.88 + 0.49), 31);
    } else {
      quant = 31;
    }
    // A prediction only; RateControlFinish replaces it, and targetP, with values from the bits
    // really spent.
    rc->lastIBits = Truncate(complexity * rc->xi / quant);
    if (np != 0)
      rc->targetP = Truncate((static_cast<double>(np + 1) * rc->bitsPerFrame - rc->lastIBits) / np);
  } else {
    // Without P history the key frame counts as ratio P pictures. A group of 96000 bits with np =
    // 29 and ratio 4.5 gives 96000 / 33.5 = 2865 per P picture and 12892 for the key frame.
    rc->targetP = Truncate(group / (np + rc->ratio));
    rc->lastIBits = Truncate(static_cast<double>(rc->targetP) * rc->ratio);
    double target = rc->lastIBits;
    if (rc->iHist.count) target -= Recent(rc->iHist, 0).headerBits;
    quant = std::clamp(Truncate(complexity * rc->xi / std::max(target, 1.0) + 0.5), 2, 31);
  }
  return quant;
}

// Sets a bit target from the buffer level, turns it into a quantiser with the P model, then limits
// the step from e->quant, which must still hold the previous value at the call.
int RateControlPQuant(VideoEncoder* e) {
  RateControl* rc = &e->rc;
  const double bufferSize = rc->bufferSize;
  const double fullness = static_cast<double>(rc->fullness);
  const double low = 0.15 * bufferSize;
  const int np = std::max(rc->pFramesPerGroup, 1);
  // The wanted fullness starts at 80 percent after a key frame and sinks by nearly lastIBits over
  // the group, making room for the next one. With a buffer of 80000, lastIBits 12892 and np 29 it
  // goes from 64000 to 51552.
  double level = Truncate(0.8 * bufferSize -
                          (static_cast<double>(e->framesSinceKey - 1) * rc->lastIBits) / np);
  if (level < low) level = Truncate(low + 0.5);
  double target;
  if (fullness <= level) {
    if (fullness < low) {
      target = (low - fullness) + rc->targetP;
    } else {
      double k = 1.0;
      // The factor runs from 0.8 at the wanted level up to 1.4 at the low mark. The test before it
      // avoids a division by zero when the two meet.
      if (level > low) k = (level - fullness) * 0.6 / (level - low) + 0.8;
      target = rc->targetP * k;
    }
  } else {
    target = rc->targetP + (level - fullness);
  }
  double header = 0;
  if (rc->pHist.count >= 2) header = (Recent(rc->pHist, 0).headerBits + Recent(rc->pHist, 1).headerBits) / 2.0;
  else if (rc->pHist.count == 1) header = Recent(rc->pHist, 0).headerBits;
  // Stays at the coarsest value when the expected header alone uses up the target, which can even
  // be negative.
  int quant = 31;
  if (target - header > 0)
    quant = std::clamp(Truncate(e->totalSad * static_cast<double>(rc->xp) / (target - header) + 0.5), 2, 31);

  const int p = e->quant;
  // The fuller the buffer, the less the quantiser may drop: not at all above 57 percent, to 0.875
  // p in the middle band, to 0.7 p below 15 percent. Large rises are damped: with p = 10 in the 57
  // to 80 percent band, 20 becomes 18 while 11 stays 11.
  if (fullness > 0.8 * bufferSize) {
    quant = std::max(quant, p);
  } else if (fullness > 0.57 * bufferSize) {
    if (quant < p) quant = p;
    else if (0.9 * quant > p) quant = Truncate(0.9 * quant + 0.49);
  } else if (fullness > low) {
    if (quant < 0.875 * p) quant = Truncate(0.875 * p + 0.49);
    else if (0.8 * quant > p) quant = Truncate(0.8 * quant + 0.49);
  } else {
    if (quant < 0.7 * p) quant = Truncate(0.7 * p + 0.49);
    else if (0.7 * quant > p) quant = Truncate(0.7 * quant + 0.49);
  }
  return std::clamp(quant, 1, 31);
}

bool RateControlOverflows(VideoEncoder* e, int64_t bits) {
  // Rounds up to whole bytes and always adds at least one bit: 16 and 17 both become 24.
  // RateControlFinish must count the same way, or this forecast would not match what is booked.
  const int64_t b = (bits + 8) & ~int64_t{7};
  return e->rc.fullness - e->rc.lastFrameShare + b > e->rc.bufferSize;
}

// Books a finished picture: drain one frame share, add its bits, then refit the model of its type.
// e->quant, headerBits and the complexity values must still belong to that picture.
void RateControlFinish(VideoEncoder* e, int64_t bits) {
  RateControl* rc = &e->rc;
  const int64_t b = (bits + 8) & ~int64_t{7};
  if (++rc->groupPos >= rc->pFramesPerGroup + 1) {
    rc->groupPos = 0;
    rc->fullness -= rc->lastFrameShare;
  } else {
    rc->fullness -= rc->bitsPerFrame;
  }
  // Fullness stops at zero, so capacity left idle is not saved up for later pictures.
  rc->fullness = std::max<int64_t>(rc->fullness + b, 0);
  rc->totalBits += b;
  // A replaced picture still fills the buffer, but its bits say nothing about the models, so the
  // histories skip it.
  if (e->replaced) return;
  const int32_t texture = static_cast<int32_t>(b - e->headerBits);
  if (e->frameType == kFrameI) {
    Push(&rc->iHist, e->quant, std::max<uint32_t>(e->complexity, 1), e->headerBits, texture);
    rc->lastIBits = static_cast<int32_t>(b);
    if (rc->pFramesPerGroup != 0)
      rc->targetP = static_cast<int32_t>(
          (static_cast<int64_t>(rc->pFramesPerGroup + 1) * rc->bitsPerFrame - b) / rc->pFramesPerGroup);
    rc->xi = FitModel(rc->iHist);
  } else {
    // The P model is fitted on totalSad because RateControlPQuant predicts from the same measure;
    // the two must change together.
    Push(&rc->pHist, e->quant, std::max<uint32_t>(e->totalSad, 1), e->headerBits, texture);
    rc->xp = FitModel(rc->pHist);
  }
}

}  // namespace m4venc
