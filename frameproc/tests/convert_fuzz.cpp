// Random requests on exactly sized buffers: every refusal or conversion must stay inside
// the planes (the sanitizers watch the reads and writes), and every vector kernel set must give
// the portable kernels' bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "frameproc/convert/kernels.h"
#include "frameproc/frameconv.h"
#include "tools/testsupport/testsupport.h"

namespace {

struct Plane {
  std::vector<uint8_t> y, u, v;
  frameproc::YuvPlanes desc;
  Plane(int w, int h, int pitch, int chromaRows) {
    const size_t cp = size_t(pitch + 1) / 2;
    y.resize(size_t(pitch) * h);
    u.resize(cp * chromaRows);
    v.resize(cp * chromaRows);
    desc = {y.data(), u.data(), v.data(), w, h, pitch};
  }
};

// Runs `convert` with the portable kernels and with every vector set this processor has, on
// targets that start alike; traps when results or bytes differ.
void SameWithPortableKernels(const std::function<int()>& convert, const std::function<std::vector<uint8_t>()>& bytes,
                             const std::function<void()>& reset) {
  using namespace frameproc;
  reset();
  UseFrameKernels(&PortableFrameKernels());
  const int portable = convert();
  const std::vector<uint8_t> want = bytes();
  for (const FrameKernels* k : {&Sse2FrameKernels(), Avx2FrameKernels(), Avx512FrameKernels()}) {
    if (!k) continue;
    reset();
    UseFrameKernels(k);
    if (convert() != portable || bytes() != want) std::abort();
  }
  UseFrameKernels(nullptr);
}

std::vector<uint8_t> Join(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> all;
  for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace frameproc;
  testsupport::FuzzInput in(data, size);
  const int sw = 1 + in.Next(40), sh = 1 + in.Next(40);
  Plane src(sw, sh, sw + in.Next(4), (sh + 1) / 2);
  // Samples from the input's choices, with runs of equal luma.
  const int seed = in.Next(256), style = in.Next(3);
  for (auto* plane : {&src.y, &src.u, &src.v})
    for (size_t i = 0; i < plane->size(); ++i)
      (*plane)[i] = uint8_t(style == 0 ? i * 7 + seed : style == 1 ? ((i / 3) * 37) ^ seed : (i * seed) >> 3);

  if (in.Next(4) == 0) {
    // Equal-size layout kinds on pictures of the same or nearly the same size.
    const int kind = in.Next(10), tw = sw + in.Next(3) - 1, th = sh + in.Next(3) - 1;
    if (tw < 1 || th < 1) return 0;
    const int tpitch = tw + in.Next(3);
    Plane planes(tw, th, tpitch, th);
    std::vector<uint8_t> packed(size_t(tpitch) * th * 3);
    PackedPicture pk{packed.data(), tw, th, tpitch};
    std::vector<uint8_t> spacked(size_t(src.desc.pitch) * sh * 3);
    for (size_t i = 0; i < spacked.size(); ++i) spacked[i] = uint8_t(i * 13 + seed);
    PackedPicture spk{spacked.data(), sw, sh, src.desc.pitch};
    Plane src422(sw, sh, src.desc.pitch, sh);
    const bool planarTarget = kind == 0 || kind == 1 || kind == 4 || kind == 5 || kind == 7;
    const bool planarSource = kind >= 2 && kind <= 6;
    const YuvPlanes& planarSrc = kind == 5 ? src422.desc : src.desc;
    SameWithPortableKernels(
        [&] {
          return ConvertPixelFormat(planarTarget ? static_cast<void*>(&planes.desc) : &pk,
                                    planarSource ? static_cast<const void*>(&planarSrc) : &spk, kind);
        },
        [&] { return Join({&planes.y, &planes.u, &planes.v, &packed}); },
        [&] {
          for (auto* b : {&planes.y, &planes.u, &planes.v, &packed}) std::fill(b->begin(), b->end(), 0x5A);
        });
    return 0;
  }

  static const int kRotations[] = {0, 90, 180, 270, 45};
  FrameConversion q{};
  q.width = in.Next(3) ? 0 : in.Next(48);
  q.height = in.Next(3) ? q.width : in.Next(48);
  q.rotation = kRotations[in.Next(5)];
  q.flip = in.Next(5);
  q.format = in.Next(4);
  CropRect clip{in.Next(50) - 2, in.Next(50) - 2, in.Next(50) - 2, in.Next(50) - 2};
  q.clip = in.Next(2) ? &clip : nullptr;
  // Mostly the size the request implies, sometimes any size.
  int tw = q.width >= 1 && q.height >= 1 ? q.width : sw;
  int th = q.width >= 1 && q.height >= 1 ? q.height : sh;
  if (q.rotation == 90 || q.rotation == 270) std::swap(tw, th);
  if (q.clip && in.Next(2)) {
    tw = clip.right - clip.left;
    th = clip.bottom - clip.top;
  }
  if (in.Next(4) == 0) {
    tw = 1 + in.Next(48);
    th = 1 + in.Next(48);
  }
  if (tw < 1 || th < 1) return 0;
  const int tpitch = tw + in.Next(3);
  Plane planes(tw, th, tpitch, q.format == kFrameYuv422 ? th : (th + 1) / 2);
  // Any start address, odd ones included.
  const int offset = in.Next(4);
  std::vector<uint8_t> packed(size_t(tpitch) * th * 2 + size_t(offset));
  PackedPicture pk{packed.data() + offset, tw, th, tpitch};
  q.target = q.format == kFrameRgb565 ? static_cast<void*>(&pk) : &planes.desc;
  FrameReference ref{&src.desc, in.Next(8) ? kYuv420Source : 1};
  SameWithPortableKernels([&] { return FrameConvertRotate(&q, &ref); },
                          [&] { return Join({&planes.y, &planes.u, &planes.v, &packed}); },
                          [&] {
                            for (auto* b : {&planes.y, &planes.u, &planes.v, &packed})
                              std::fill(b->begin(), b->end(), 0x5A);
                          });
  return 0;
}
