// Random formats, sizes, parameters and rectangles on exactly sized planes: creation refuses
// or converts, no conversion reads or writes outside a plane, and the vector row kernels (AVX2
// or SSE2) give the bytes the conversion gives without them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/blit.h"
#include "display/convert/component_rows.h"
#include "display/convert/quad_kernels.h"
#include "tools/testsupport/testsupport.h"

namespace {

// Turns fuzzer bytes into one conversion and runs it three times through the same handle and
// source: with the kernels as they stand, with the vector ones off, and with AVX2 off. Each run
// draws into a fresh destination of the same layout, and a difference between them aborts. Plane
// count and row sizes follow from the format code, so a code added to this table needs a fitting
// branch in the plane layout.
constexpr uint32_t kCodes[] = {
    0x15000454, 0x15001454, 0x16000777, 0x17000777, 0x15000444, 0x41000000, 0x43000000,
    0x44000000, 0x50000010, 0x50000110, 0x50000210, 0x50000310, 0x50000410, 0x50000510,
    0x50000610, 0x50000710, 0x50000000, 0x50000200, 0x50000400, 0x50000600, 0x50000811,
    0x50000801, 0x50000810, 0x50000800, 0x50000a11, 0x50000a01, 0x50000a10, 0x50000a00,
    0x50000832, 0x50001811, 0x50003a11, 0x64000000, 0x64002000, 0x70000002, 0x12345678};

// Planes sized from the format the way a caller lays them out: chroma rows of their own
// length or of the luma pitch (halved where the chroma is), top-down or bottom-up (the first
// row's pointer at the end, negative pitches).
struct Picture {
  std::vector<uint8_t> planes[3];
  uint8_t* ptrs[3] = {};
  int32_t pitches[3] = {};
  Picture(uint32_t code, int w, int h, int pad, bool chromaFromLuma, bool bottomUp) {
    // Plane 0 has to be laid out first, because the chroma pitches are worked out from pitches[0].
    auto plane = [&](int k, int rowBytes, int rows) {
      pitches[k] = rowBytes + pad;
      if (k && chromaFromLuma) {
        // Top-down with a luma pitch of 12, a 5-byte chroma row gets 6; with a pitch of 9 the half
        // would be too short, so it gets the full 9.
        const int32_t fromLuma = rowBytes * 2 <= pitches[0] ? pitches[0] >> 1 : pitches[0];
        if (fromLuma >= rowBytes) pitches[k] = fromLuma;
      }
      planes[k].resize(size_t(pitches[k]) * rows);
      ptrs[k] = planes[k].data();
      if (bottomUp) {
        // Rows now run backwards through the buffer, so the first row starts rows - 1 pitches in.
        ptrs[k] += size_t(pitches[k]) * (rows - 1);
        pitches[k] = -pitches[k];
      }
    };
    const uint32_t cls = code >> 28;
    if (cls == 1) {
      const int size = (code >> 24) & 15;
      plane(0, w * (size == 5 ? 2 : size == 6 ? 3 : 4), h);
    } else if (cls == 4) {
      const int bits = code == 0x41000000 ? 1 : code == 0x43000000 ? 4 : 8;
      plane(0, (w * bits + 7) / 8, h);
    } else if (cls == 6 || cls == 0) {
      plane(0, w, h);
    } else if (cls == 7) {
      plane(0, w, h);
      // Chroma pairs round up: a width of 5 takes 3 pairs, 6 bytes.
      plane(1, (w + 1) / 2 * 2, (h + 1) / 2);
    } else if (((code >> 8) & 15) >= 8) {
      // The two low digits hold the chroma divisors less one: 0x50000832 divides by 4 across and 3
      // down, so 10x10 luma has 3x4 chroma.
      const int hs = int((code >> 4) & 15) + 1, vs = int(code & 15) + 1;
      plane(0, w, h);
      plane(1, (w + hs - 1) / hs, (h + vs - 1) / vs);
      plane(2, (w + hs - 1) / hs, (h + vs - 1) / vs);
    } else if ((code & 0xF0) == 0x10) {
      plane(0, (w + 1) / 2 * 4, h);
    } else {
      plane(0, w * 3, h);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace display;
  testsupport::FuzzInput in(data, size);
  const int ncodes = int(sizeof(kCodes) / sizeof(kCodes[0]));
  const uint32_t dcode = kCodes[in.Next(ncodes)], scode = kCodes[in.Next(ncodes)];
  const int dw = 1 + in.Next(40), dh = 1 + in.Next(40), sw = 1 + in.Next(40), sh = 1 + in.Next(40);
  static uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i) * 0x10307u;
  const BlitFormat d{dcode, dw, dh, palette}, s{scode, sw, sh, palette};
  BlitParams p{};
  p.sampling = in.Next(3);
  p.orientation = in.Next(8);
  p.bandMode = in.Next(5);
  static const int kQualities[] = {0, 1, 2, 3, 256};
  p.quality = kQualities[in.Next(5)];
  p.aspect = in.Next(4);
  // Runs from -300 to 299, past the -128 to 128 that creation clamps to.
  p.brightness = in.Next(600) - 300;
  p.contrast = in.Next(600) - 300;
  p.saturation = in.Next(600) - 300;
  p.srcX = in.Next(8) - 2;
  p.srcY = in.Next(8) - 2;
  p.dstX = in.Next(8) - 2;
  p.dstY = in.Next(8) - 2;
  if (in.Next(2)) p.srcRect = {in.Next(50) - 4, in.Next(50) - 4, in.Next(50) - 4, in.Next(50) - 4};
  BlitHandle* h = nullptr;
  // A refused creation leaves no handle to destroy.
  if (BlitCreate(&d, &s, &p, &h) != 0) return 0;
  const int dpad = in.Next(3), spad = in.Next(3);
  const bool dstFromLuma = in.Next(2), dstUp = in.Next(2), srcUp = in.Next(2);
  Picture dst(dcode, dw, dh, dpad, dstFromLuma, dstUp), src(scode, sw, sh, spad, false, srcUp);
  const int seed = in.Next(256);
  for (auto& plane : src.planes)
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 29) ^ (i >> 3) ^ seed);
  // Corners are drawn independently, so the rectangle may be empty, inverted or partly outside the
  // picture.
  BlitRect r{in.Next(50) - 5, in.Next(50) - 5, in.Next(50) - 5, in.Next(50) - 5};
  const BlitRect* rect = in.Next(2) ? &r : nullptr;
  BlitRun(h, dst.ptrs, rect, dst.pitches, src.ptrs, src.pitches);
  Picture again(dcode, dw, dh, dpad, dstFromLuma, dstUp);
  // These switches are not tied to a handle, so they must be turned back on before the next input.
  AllowVectorRgbRowKernels(false);
  AllowVectorComponentRowKernels(false);
  BlitRun(h, again.ptrs, rect, again.pitches, src.ptrs, src.pitches);
  AllowVectorRgbRowKernels(true);
  AllowVectorComponentRowKernels(true);
  // And with the SSE2 row kernels in place of the AVX2 ones.
  Picture narrow(dcode, dw, dh, dpad, dstFromLuma, dstUp);
  AllowAvx2RgbRowKernels(false);
  BlitRun(h, narrow.ptrs, rect, narrow.pitches, src.ptrs, src.pitches);
  AllowAvx2RgbRowKernels(true);
  // Planes start zeroed, so stray writes into row padding show up here too.
  for (int k = 0; k < 3; ++k)
    if (again.planes[k] != dst.planes[k] || narrow.planes[k] != dst.planes[k]) std::abort();
  // The all-zero rectangle is the one filled in: b is taken as a source rectangle and mapped to
  // the destination.
  BlitRect a{}, b{in.Next(40), in.Next(40), in.Next(40), in.Next(40)};
  BlitMapRect(h, &a, &b);
  BlitDestroy(h);
  return 0;
}
