// The frame converter: checks a request, reduces it to scale / rotate / flip / clip / format
// flags, runs exactly one member, then paints the edge an odd source height leaves.
#include <algorithm>
#include <cstring>

#include "frameproc/convert/colour.h"
#include "frameproc/convert/geometry.h"
#include "frameproc/frameconv.h"

namespace frameproc {

namespace {

// Chosen once by FrameConvertRotate and then used to pick a member. rotate covers 90, 180 and 270;
// clip is set only for a window smaller than the whole picture.
struct Flags {
  bool scale = false, rotate = false, flip = false, clip = false;
};

// vw and vh are the scaled size before rotation, while rect is measured in the rotated picture.
// The format decides which descriptor type target points to, so it must match what the caller
// passed.
int RunScaled(const FrameConversion& q, const YuvPlanes& s, void* target, const CropRect& rect,
              const Flags& f) {
  const int vw = q.width, vh = q.height;
  if (q.format == kFrameRgb565) {
    const auto& t = *static_cast<const PackedPicture*>(target);
    return f.rotate ? ScaleYuvToRgb565Rot(t, s, rect, vw, vh, q.rotation)
                    : ScaleYuvToRgb565(t, s, rect, vw, vh);
  }
  const auto& t = *static_cast<const YuvPlanes*>(target);
  if (q.format == kFrameYuv422) {
    return f.rotate ? ScaleYuvToYuv422Rot(t, s, rect, vw, vh, q.rotation)
                    : ScaleYuvToYuv422(t, s, rect, vw, vh);
  }
  // Flip is tested first because this member takes the rotation as well, including 0. Testing
  // rotate first would lose the mirroring.
  if (f.flip) return ScaleYuvRotMirror(t, s, rect, vw, vh, q.rotation, q.flip);
  if (f.rotate) return ScaleYuvRot(t, s, rect, vw, vh, q.rotation);
  // ScaleYuv receives no size: without rotation or a window, the target has already been checked
  // to be exactly vw by vh.
  return f.clip ? ScaleYuvRect(t, s, rect, vw, vh) : ScaleYuv(t, s);
}

// Used when the picture keeps its source size. Unclipped 4:2:0 requests also go through the rect
// members, since rect then spans the whole picture.
int RunSameSize(const FrameConversion& q, const YuvPlanes& s, void* target, const CropRect& rect,
                const Flags& f) {
  if (q.format == kFrameYuv420) {
    const auto& t = *static_cast<const YuvPlanes*>(target);
    if (f.rotate && f.flip) return RotateMirrorYuvRect(t, s, rect, q.rotation, q.flip);
    if (f.rotate) return RotateYuvRect(t, s, rect, q.rotation);
    if (f.flip) return MirrorYuvRect(t, s, rect, q.flip);
    return CopyYuvRect(t, s, rect);
  }
  // From here the format is RGB565 or 4:2:2, and a flip has already been refused for both.
  if (f.rotate) {
    return f.clip ? RotateConvertRect(target, s, rect, q.rotation, q.format)
                  : RotateConvert(target, s, q.rotation, q.format);
  }
  if (q.format == kFrameRgb565) {
    const auto& t = *static_cast<const PackedPicture*>(target);
    return Yuv420ToRgb565(t, f.clip ? MoveToRect(s, rect) : s);
  }
  // Planar 4:2:2 under a window without scaling: the scaling member at unit steps.
  const auto& t = *static_cast<const YuvPlanes*>(target);
  return f.clip ? ScaleYuvToYuv422(t, s, rect, s.width, s.height) : Yuv420ToYuv422(t, s);
}

// Black where the members leave the odd source row's edge: RGB565 0, luma 16, chroma 128.
// Target buffers span pitch x height.
int FillOddEdge(const FrameConversion& q) {
  // This test comes before the format test, so a 4:2:2 target at 180 degrees returns ok with
  // nothing painted.
  if (q.rotation == 180) return kFrameOk;
  if (q.format == kFrameYuv422) return kFrameUnsupported;
  if (q.format == kFrameRgb565) {
    const auto& t = *static_cast<const PackedPicture*>(q.target);
    auto* px = static_cast<uint8_t*>(t.pixels);
    // The packed pitch counts pixels, so it is doubled to get bytes.
    const ptrdiff_t stride = ptrdiff_t(t.pitch) * 2;
    if (q.rotation == 0) {
      for (int r = std::max(t.height - 2, 0); r < t.height; ++r)
        std::memset(px + r * stride, 0, size_t(stride));
      return kFrameOk;
    }
    // The last source row lands on the left at 90 degrees and on the right at 270. With width 8
    // and pitch 10, 270 clears columns 6 to 9, padding included, while 90 clears columns 0 and 1.
    const int from = q.rotation == 90 ? 0 : std::max(t.width - 2, 0);
    const int to = q.rotation == 90 ? std::min(2, t.pitch) : t.pitch;
    for (int r = 0; r < t.height; ++r)
      std::memset(px + r * stride + 2 * from, 0, size_t(2 * (to - from)));
    return kFrameOk;
  }
  const auto& t = *static_cast<const YuvPlanes*>(q.target);
  const int cp = ChromaPitch(t.pitch);
  // A target one row high gives chroma row -1, which is skipped. The empty-range test also keeps a
  // negative length from turning into a huge size_t.
  auto fillChroma = [&](int row, int from, int to) {
    if (row < 0 || from >= to) return;
    std::memset(t.u + ptrdiff_t(row) * cp + from, 128, size_t(to - from));
    std::memset(t.v + ptrdiff_t(row) * cp + from, 128, size_t(to - from));
  };
  if (q.rotation == 0) {
    for (int r = std::max(t.height - 2, 0); r < t.height; ++r)
      std::memset(t.y + ptrdiff_t(r) * t.pitch, 16, size_t(t.pitch));
    // One chroma row covers two luma rows: at height 6, luma rows 4 and 5 go with chroma row 2.
    fillChroma(t.height / 2 - 1, 0, cp);
    return kFrameOk;
  }
  // Only 90 and 270 get this far, so not left means the right edge.
  const bool left = q.rotation == 90;
  const int from = left ? 0 : std::max(t.width - 2, 0);
  const int to = left ? std::min(2, t.pitch) : t.pitch;
  for (int r = 0; r < t.height; ++r)
    std::memset(t.y + ptrdiff_t(r) * t.pitch + from, 16, size_t(to - from));
  for (int r = 0; r < t.height / 2; ++r)
    fillChroma(r, left ? 0 : std::max(t.width / 2 - 1, 0), left ? 1 : cp);
  return kFrameOk;
}

// Reads target through the type the format implies, so the format range must be checked before
// this is called.
bool ValidTarget(const FrameConversion& q) {
  return q.format == kFrameRgb565 ? ValidPacked(*static_cast<const PackedPicture*>(q.target))
                                  : ValidPlanes(*static_cast<const YuvPlanes*>(q.target));
}

void TargetSize(const FrameConversion& q, int& w, int& h) {
  if (q.format == kFrameRgb565) {
    const auto& t = *static_cast<const PackedPicture*>(q.target);
    w = t.width;
    h = t.height;
  } else {
    const auto& t = *static_cast<const YuvPlanes*>(q.target);
    w = t.width;
    h = t.height;
  }
}

}  // namespace

// Settles the output size in the order scale, rotate, clip, then requires the target to match it.
// Requests refused by these checks return before a conversion member runs, so the target is still
// untouched.
int FrameConvertRotate(const FrameConversion* request, const FrameReference* source) {
  if (!request || !source) return kFrameBadSize;
  const FrameConversion& q = *request;
  if (source->format != kYuv420Source) return kFrameUnsupported;
  // A numeric range test that also protects the later casts, which treat any format other than
  // RGB565 as planar.
  if (q.format < kFrameRgb565 || q.format > kFrameYuv422) return kFrameUnsupported;
  if (!source->picture || !q.target) return kFrameBadSize;
  const YuvPlanes& s = *source->picture;

  Flags f;
  int w = s.width, h = s.height;
  // Both sizes must be at least 1 to request scaling. Asking for 320 by 0 from a 640 by 480 source
  // therefore keeps 640 by 480.
  if (q.width >= 1 && q.height >= 1 && (q.width != s.width || q.height != s.height)) {
    f.scale = true;
    w = q.width;
    h = q.height;
  }
  switch (q.rotation) {
    case 0: break;
    // The swap follows scaling, so 320 by 240 turned by 90 becomes 240 by 320, and the clip window
    // and target are measured against that.
    case 90: case 270: std::swap(w, h); f.rotate = true; break;
    case 180: f.rotate = true; break;
    default: return kFrameUnsupported;
  }
  if (q.flip < 0 || q.flip > 3) return kFrameUnsupported;
  f.flip = q.flip != 0;

  CropRect rect{0, 0, w, h};
  const CropRect* c = q.clip;
  // A negative edge means no window rather than an error, and rect stays the whole picture.
  if (c && c->left >= 0 && c->top >= 0 && c->right >= 0 && c->bottom >= 0) {
    // right and bottom are exclusive: at w = 240 a right edge of 240 is accepted and 241 refused.
    // Empty or reversed windows are refused too.
    if (c->left >= w || c->right > w || c->top >= h || c->bottom > h || c->left >= c->right ||
        c->top >= c->bottom)
      return kFrameBadSize;
    // A window equal to the whole picture leaves clip false, so the unclipped members handle it.
    if (c->right - c->left < w || c->bottom - c->top < h) {
      f.clip = true;
      rect = *c;
      w = c->right - c->left;
      h = c->bottom - c->top;
    }
  }
  int tw, th;
  TargetSize(q, tw, th);
  // The target must match exactly; a larger one is refused, not partly filled.
  if (tw != w || th != h) return kFrameBadSize;
  // A flipped picture exists only as YUV 4:2:0.
  if (f.flip && q.format != kFrameYuv420) return kFrameUnsupported;
  if (!ValidTarget(q) || !ValidPlanes(s)) return kFrameBadSize;

  const int result = f.scale ? RunScaled(q, s, q.target, rect, f)
                             : RunSameSize(q, s, q.target, rect, f);
  if (result != kFrameOk) return result;
  // The source height decides this, even when scaling or clipping gives the target an even height.
  // The fill runs last so the conversion cannot overwrite it, and its status becomes the result.
  return s.height % 2 ? FillOddEdge(q) : kFrameOk;
}

// kind fixes both descriptor types behind the void pointers, so a caller must pass matching ones;
// a mismatch cannot be detected here.
int ConvertPixelFormat(void* target, const void* source, int kind) {
  if (kind < 0 || kind > 8) return kFrameBadKind;
  if (!target || !source) return kFrameBadSize;
  // These casts sit in lambdas so that a pointer is read only as the type its case names.
  auto yuvT = [&] { return *static_cast<const YuvPlanes*>(target); };
  auto packT = [&] { return *static_cast<const PackedPicture*>(target); };
  auto yuvS = [&] { return *static_cast<const YuvPlanes*>(source); };
  auto packS = [&] { return *static_cast<const PackedPicture*>(source); };
  switch (kind) {
    case 0: return Rgb24ToYuv420(yuvT(), packS());
    case 1: return Rgb565ToYuv420(yuvT(), packS());
    case 2: return Yuv420ToRgb24(packT(), yuvS());
    case 3: return Yuv420ToRgb565(packT(), yuvS());
    case 4: return Yuv420ToYuv422(yuvT(), yuvS());
    case 5: return Yuv422ToYuv420(yuvT(), yuvS());
    case 6: return Yuv420ToYuyv(packT(), yuvS());
    case 7: return YuyvToYuv420(yuvT(), packS());
    // The range check above leaves 8 as the one value that reaches default.
    default: return YuyvToRgb565(packT(), packS());
  }
}

}  // namespace frameproc
