// The edge filter kernels of the in-loop filter, sample by sample: each 4-sample segment is
// decided by its third pair, then every pair passing its own tests moves its two samples
// nearest the edge toward each other.
#include <algorithm>
#include <cstdlib>

#include "codecs/wmvcommon/loop_filter.h"

namespace wmv {
namespace {

// The pair across the edge at p (p[-step] before it, p[0] after it). Returns whether it passed
// the three tests.
bool FilterPair(uint8_t* p, int step, int pquant) {
  const int p4 = p[-step], p5 = p[0];
  const int clip = (p4 - p5) / 2;
  if (clip == 0) return false;
  const int p3 = p[-2 * step], p6 = p[step];
  const int a0 = (2 * (p3 - p6) - 5 * (p4 - p5) + 4) >> 3;
  const int abs0 = std::abs(a0);
  if (abs0 >= pquant) return false;
  const int p1 = p[-4 * step], p2 = p[-3 * step], p7 = p[2 * step], p8 = p[3 * step];
  const int a1 = (2 * (p1 - p4) - 5 * (p2 - p3) + 4) >> 3;
  const int a2 = (2 * (p5 - p8) - 5 * (p6 - p7) + 4) >> 3;
  const int a3 = std::min(std::abs(a1), std::abs(a2));
  if (a3 >= abs0) return false;
  int d = (5 * (abs0 - a3)) >> 3;
  if (a0 > 0) d = -d;
  d = clip > 0 ? std::clamp(d, 0, clip) : std::clamp(d, clip, 0);
  p[-step] = uint8_t(std::clamp(p4 - d, 0, 255));
  p[0] = uint8_t(std::clamp(p5 + d, 0, 255));
  return true;
}

// `along` steps from one pair to the next, `across` over the edge.
void Deblock(uint8_t* p, int along, int across, int pquant, int length) {
  for (int s = 0; s < length; s += 4, p += 4 * along) {
    if (!FilterPair(p + 2 * along, across, pquant)) continue;
    FilterPair(p, across, pquant);
    FilterPair(p + along, across, pquant);
    FilterPair(p + 3 * along, across, pquant);
  }
}

}  // namespace

void DeblockRowsPortable(uint8_t* p, int pitch, int pquant, int length) {
  Deblock(p, 1, pitch, pquant, length);
}

void DeblockColumnsPortable(uint8_t* p, int pitch, int pquant, int length) {
  Deblock(p, pitch, 1, pquant, length);
}

void DeblockRowSegmentsPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  for (int i = 0; i < count; ++i)
    if (on[i]) Deblock(p + 4 * i, 1, pitch, pquant, 4);
}

void DeblockColumnSegmentsPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  for (int i = 0; i < count; ++i)
    if (on[i]) Deblock(p + 4 * i * pitch, pitch, 1, pquant, 4);
}

void DeblockColumnEdgesPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges) {
  for (int e = 0; e < edges; ++e) DeblockColumnSegmentsPortable(p + 8 * e, pitch, pquant, on + 2 * e, 2);
}

void DeblockColumnEdgesSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges) {
  for (int e = 0; e < edges; ++e) DeblockColumnSegmentsSse2(p + 8 * e, pitch, pquant, on + 2 * e, 2);
}

namespace {
const bool kUseSimd = !std::getenv("CLIPSMITH_NO_SIMD");
const bool kUseAvx2 = kUseSimd && HasAvx2();
}  // namespace

void DeblockColumnEdges(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges) {
  if (kUseAvx2)
    DeblockColumnEdgesAvx2(p, pitch, pquant, on, edges);
  else if (kUseSimd)
    DeblockColumnEdgesSse2(p, pitch, pquant, on, edges);
  else
    DeblockColumnEdgesPortable(p, pitch, pquant, on, edges);
}

void DeblockRowSegments(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  if (kUseAvx2)
    DeblockRowSegmentsAvx2(p, pitch, pquant, on, count);
  else if (kUseSimd)
    DeblockRowSegmentsSse2(p, pitch, pquant, on, count);
  else
    DeblockRowSegmentsPortable(p, pitch, pquant, on, count);
}

void DeblockColumnSegments(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  if (kUseSimd)
    DeblockColumnSegmentsSse2(p, pitch, pquant, on, count);
  else
    DeblockColumnSegmentsPortable(p, pitch, pquant, on, count);
}

void DeblockRows(uint8_t* p, int pitch, int pquant, int length) {
  if (kUseAvx2)
    DeblockRowsAvx2(p, pitch, pquant, length);
  else if (kUseSimd)
    DeblockRowsSse2(p, pitch, pquant, length);
  else
    DeblockRowsPortable(p, pitch, pquant, length);
}

void DeblockColumns(uint8_t* p, int pitch, int pquant, int length) {
  if (kUseSimd)
    DeblockColumnsSse2(p, pitch, pquant, length);
  else
    DeblockColumnsPortable(p, pitch, pquant, length);
}

void FilterEdgeH(int slot, uint8_t* p, int pitch, int pquant) {
  const EdgeSlot& s = kEdgeSlots[slot & 15];
  for (int i = 0; i < s.count; ++i) DeblockRows(p + 4 * s.runs[i].start, pitch, pquant, s.runs[i].length);
}

void FilterEdgeV(int slot, uint8_t* p, int pitch, int pquant) {
  const EdgeSlot& s = kEdgeSlots[slot & 15];
  for (int i = 0; i < s.count; ++i)
    DeblockColumns(p + 4 * s.runs[i].start * pitch, pitch, pquant, s.runs[i].length);
}

}  // namespace wmv
