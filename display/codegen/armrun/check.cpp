#include "display/codegen/armrun/check.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "display/codegen/nearest.h"

namespace display {

namespace {

constexpr size_t kArgBlock = 64, kGuard = 64;

void Put(std::vector<uint8_t>& image, size_t at, uint32_t w) {
  std::memcpy(&image[at], &w, 4);
}

size_t Round4(size_t n) {
  return (n + 3) & ~size_t(3);
}

}  // namespace

ArmCheck ArmPrepareRuns(const std::vector<ArmCheckRun>& runs, uint32_t seed, ArmPitches pitches) {
  ArmCheck k;
  if (runs.empty()) return k;
  const BlitContext& c = *runs[0].context;
  std::mt19937 rng(seed);
  int32_t dstPitches[3] = {};
  for (int p = 0; p < c.dst.planes; ++p)
    dstPitches[p] = int32_t(Round4(size_t(RowBytes(c.dst, p)) + 12));
  if (pitches == ArmPitches::kOddFirst) dstPitches[0] -= 2;
  if (pitches == ArmPitches::kChromaFollowsLuma)
    for (int p = 1; p < c.dst.planes; ++p)
      dstPitches[p] = c.dst.hsub > 1 ? dstPitches[0] >> 1 : dstPitches[0];
  int32_t srcPitches[3] = {};
  size_t srcPlaneAt[3] = {};
  struct Band {
    const ArmCheckRun* run;
    ArmBandCall call;
  };
  std::vector<Band> bands;
  for (const ArmCheckRun& run : runs)
    for (const ArmBandCall& b : ArmBandCalls(*run.context, run.rect, dstPitches))
      bands.push_back({&run, b});
  size_t at = Round4(kArgBlock * std::max<size_t>(1, bands.size()));
  const size_t srcAt = at;
  for (int p = 0; p < c.src.planes; ++p) {
    srcPitches[p] = int32_t(Round4(size_t(RowBytes(c.src, p)) + 8));
    srcPlaneAt[p] = at;
    at += Round4(size_t(srcPitches[p]) * size_t(p ? c.src.ChromaHeight() : c.src.height));
  }
  const size_t dstAt = at;
  for (int p = 0; p < c.dst.planes; ++p) {
    const int rows = p ? c.dst.ChromaHeight() : c.dst.height;
    const int bytes = c.dst.rgb ? c.dst.bitsPerPixel / 8 : 1;
    k.planes.push_back({at + kGuard - dstAt, dstPitches[p], RowBytes(c.dst, p), rows, bytes});
    at += 2 * kGuard + Round4(size_t(dstPitches[p]) * size_t(rows));
  }
  std::vector<uint8_t> image(at);
  for (size_t i = srcAt; i < image.size(); ++i) image[i] = uint8_t(rng());

  // The portable engine on the same memory, with host pointers.
  std::vector<uint8_t> host = image;
  uint8_t* dstPlanes[3] = {};
  for (size_t p = 0; p < k.planes.size(); ++p) dstPlanes[p] = host.data() + dstAt + k.planes[p].at;
  const uint8_t* srcPlanes[3] = {};
  for (int p = 0; p < c.src.planes; ++p) srcPlanes[p] = host.data() + srcPlaneAt[p];
  for (const ArmCheckRun& run : runs)
    RunContext(*run.context, run.rect, dstPlanes, dstPitches, srcPlanes, srcPitches);
  k.expected.assign(host.begin() + ptrdiff_t(dstAt), host.end());

  for (size_t i = 0; i < bands.size(); ++i) {
    const ArmBandCall& b = bands[i].call;
    at = kArgBlock * i;
    Put(image, at + 0, uint32_t(b.rect.left));
    Put(image, at + 4, uint32_t(b.rect.top));
    Put(image, at + 8, uint32_t(b.rect.right));
    Put(image, at + 12, uint32_t(b.rect.bottom));
    for (size_t p = 0; p < k.planes.size(); ++p) {
      Put(image, at + 16 + 4 * p, uint32_t(b.dstPitch[p]));
      Put(image, at + 40 + 4 * p,
          kArmArenaBase + uint32_t(dstAt + k.planes[p].at) + uint32_t(b.dstOffset[p]));
    }
    for (int p = 0; p < c.src.planes; ++p) {
      Put(image, at + 28 + 4 * size_t(p), uint32_t(srcPitches[p]));
      Put(image, at + 52 + 4 * size_t(p), kArmArenaBase + uint32_t(srcPlaneAt[p]));
    }
    ArmCall call;
    call.code = b.routine ? bands[i].run->edges : bands[i].run->code;
    call.args[0] = kArmArenaBase + uint32_t(at);
    call.args[1] = kArmArenaBase + uint32_t(at + 16);
    call.args[2] = kArmArenaBase + uint32_t(at + 28);
    call.args[3] = kArmArenaBase + uint32_t(at + 40);
    call.args[4] = kArmArenaBase + uint32_t(at + 52);
    call.keepImage = i > 0;
    // Only the last band's image is compared.
    call.returnImage = i == 0 || i + 1 == bands.size();
    k.calls.push_back(std::move(call));
  }
  // The image travels with the first band (filled in after the argument blocks).
  if (!k.calls.empty()) k.calls[0].image = std::move(image);
  k.dstAt = dstAt;
  return k;
}

std::vector<ArmCheckRun> ArmRunsOf(const BlitHandle& h, const BlitRect& rect,
                                   const std::vector<ArmCheckRun>& routines) {
  const BlitContext& first = *h.contexts[0];
  const BlitRect r{std::max(rect.left, 0), std::max(rect.top, 0),
                   std::min(rect.right, first.dst.width), std::min(rect.bottom, first.dst.height)};
  SplitRun parts[5];
  const int n = SplitBlitRun(h, r, true, parts);
  std::vector<ArmCheckRun> runs;
  for (int i = 0; i < n; ++i) {
    if (size_t(parts[i].context) >= routines.size()) continue;
    runs.push_back(routines[size_t(parts[i].context)]);
    runs.back().rect = parts[i].rect;
  }
  return runs;
}

ArmCheck ArmPrepareCheck(const BlitContext& c, const std::vector<uint32_t>& code, uint32_t seed,
                         const BlitRect* rect, const std::vector<uint32_t>& edges) {
  const BlitRect whole = rect ? *rect : BlitRect{0, 0, c.dst.width, c.dst.height};
  return ArmPrepareRuns({{&c, whole, code, edges}}, seed);
}

std::string ArmCompareCheck(const ArmCheck& k, const ArmOutcome* outcomes) {
  for (size_t i = 0; i < k.calls.size(); ++i)
    if (!outcomes[i].preserved) return "band " + std::to_string(i) + " changed r4-r11 or sp";
  const ArmOutcome& last = outcomes[k.calls.size() - 1];
  if (last.image.size() < k.dstAt + k.expected.size()) return "short image";
  const uint8_t* got = last.image.data() + k.dstAt;
  for (size_t i = 0; i < k.expected.size(); ++i) {
    if (got[i] == k.expected[i]) continue;
    const std::string values =
        " (routine " + std::to_string(got[i]) + ", engine " + std::to_string(k.expected[i]) + ")";
    // The plane whose guarded region holds byte i.
    size_t p = 0;
    while (p + 1 < k.planes.size() && i + kGuard >= k.planes[p + 1].at) ++p;
    const ArmCheck::Plane& pl = k.planes[p];
    const long off = long(i) - long(pl.at);
    const long row = off >= 0 ? off / pl.pitch : -1, inRow = off >= 0 ? off % pl.pitch : -1;
    if (off < 0 || row >= pl.rows || inRow >= pl.rowBytes)
      return "guard byte changed in plane " + std::to_string(p) + " at offset " +
             std::to_string(off) + values;
    return "plane " + std::to_string(p) + " x " + std::to_string(inRow / pl.bytesPerSample) +
           " y " + std::to_string(row) + " byte " + std::to_string(inRow % pl.bytesPerSample) +
           values;
  }
  return "";
}

}  // namespace display
