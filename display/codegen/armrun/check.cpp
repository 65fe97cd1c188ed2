#include "display/codegen/armrun/check.h"

#include <cstring>
#include <random>

#include "display/codegen/nearest.h"

namespace display {

namespace {

constexpr size_t kArgBlock = 64, kGuard = 64;

void Put(std::vector<uint8_t>& image, size_t at, uint32_t w) { std::memcpy(&image[at], &w, 4); }

size_t Round4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace

ArmCheck ArmPrepareCheck(const BlitContext& c, const std::vector<uint32_t>& code, uint32_t seed,
                         const BlitRect* rect) {
  ArmCheck k;
  std::mt19937 rng(seed);
  const int32_t dstPitch = int32_t(Round4(size_t(RowBytes(c.dst, 0)) + 12));
  int32_t srcPitches[3] = {};
  size_t srcPlaneAt[3] = {};
  const BlitRect whole = rect ? *rect : BlitRect{0, 0, c.dst.width, c.dst.height};
  const std::vector<ArmBandCall> bands = ArmBandCalls(c, whole, &dstPitch);
  size_t at = Round4(kArgBlock * std::max<size_t>(1, bands.size()));
  const size_t srcAt = at;
  for (int p = 0; p < c.src.planes; ++p) {
    srcPitches[p] = int32_t(Round4(size_t(RowBytes(c.src, p)) + 8));
    srcPlaneAt[p] = at;
    at += Round4(size_t(srcPitches[p]) * size_t(p ? c.src.ChromaHeight() : c.src.height));
  }
  const size_t dstAt = at;
  const size_t dstBytes = 2 * kGuard + size_t(dstPitch) * size_t(c.dst.height);
  std::vector<uint8_t> image(dstAt + dstBytes);
  for (size_t i = srcAt; i < image.size(); ++i) image[i] = uint8_t(rng());

  // The portable engine on the same memory, with host pointers.
  std::vector<uint8_t> host = image;
  uint8_t* dstPlanes[3] = {host.data() + dstAt + kGuard, nullptr, nullptr};
  const uint8_t* srcPlanes[3] = {};
  for (int p = 0; p < c.src.planes; ++p) srcPlanes[p] = host.data() + srcPlaneAt[p];
  const int32_t dstPitches[3] = {dstPitch, 0, 0};
  RunContext(c, whole, dstPlanes, dstPitches, srcPlanes, srcPitches);
  k.expected.assign(host.begin() + ptrdiff_t(dstAt), host.end());

  for (size_t i = 0; i < bands.size(); ++i) {
    const ArmBandCall& b = bands[i];
    at = kArgBlock * i;
    Put(image, at + 0, uint32_t(b.rect.left));
    Put(image, at + 4, uint32_t(b.rect.top));
    Put(image, at + 8, uint32_t(b.rect.right));
    Put(image, at + 12, uint32_t(b.rect.bottom));
    Put(image, at + 16, uint32_t(b.dstPitch[0]));
    Put(image, at + 40, kArmArenaBase + uint32_t(dstAt + kGuard) + uint32_t(b.dstOffset[0]));
    for (int p = 0; p < c.src.planes; ++p) {
      Put(image, at + 28 + 4 * size_t(p), uint32_t(srcPitches[p]));
      Put(image, at + 52 + 4 * size_t(p), kArmArenaBase + uint32_t(srcPlaneAt[p]));
    }
    ArmCall call;
    call.code = code;
    call.args[0] = kArmArenaBase + uint32_t(at);
    call.args[1] = kArmArenaBase + uint32_t(at + 16);
    call.args[2] = kArmArenaBase + uint32_t(at + 28);
    call.args[3] = kArmArenaBase + uint32_t(at + 40);
    call.args[4] = kArmArenaBase + uint32_t(at + 52);
    call.keepImage = i > 0;
    k.calls.push_back(std::move(call));
  }
  // The image travels with the first band (filled in after the argument blocks).
  if (!k.calls.empty()) k.calls[0].image = std::move(image);
  k.dstAt = dstAt;
  k.guard = kGuard;
  k.pitch = dstPitch;
  k.rowBytes = RowBytes(c.dst, 0);
  k.rows = c.dst.height;
  k.bytesPerPixel = std::max(1, c.dst.bitsPerPixel / 8);
  return k;
}

std::string ArmCompareCheck(const ArmCheck& k, const ArmOutcome& last) {
  if (!last.preserved) return "the routine changed r4-r11 or sp";
  if (last.image.size() < k.dstAt + k.expected.size()) return "short image";
  const uint8_t* got = last.image.data() + k.dstAt;
  for (size_t i = 0; i < k.expected.size(); ++i) {
    if (got[i] == k.expected[i]) continue;
    const long off = long(i) - long(k.guard);
    const long row = off >= 0 ? off / k.pitch : -1, inRow = off >= 0 ? off % k.pitch : -1;
    const std::string values = " (routine " + std::to_string(got[i]) + ", engine " +
                               std::to_string(k.expected[i]) + ")";
    if (off < 0 || row >= k.rows || inRow >= k.rowBytes)
      return "guard byte changed at offset " + std::to_string(off) + values;
    return "plane 0 x " + std::to_string(inRow / k.bytesPerPixel) + " y " + std::to_string(row) +
           " byte " + std::to_string(inRow % k.bytesPerPixel) + values;
  }
  return "";
}

}  // namespace display
