// The generic draw: one frame from the caller's planes into the surface through the pixel
// converter (or a plain copy when nothing changes), then shown.
#include <algorithm>
#include <cstring>

#include "display/backends/backend_object.h"
#include "display/convert/side.h"

namespace {

bool Turned(int32_t angle) { return angle == 90 || angle == 270; }

// Rows of each plane the format has, from the rectangle's origin: the copy stage when source
// and target are described alike.
uint32_t CopyPlanes(uint32_t code, int32_t width, int32_t height, const int32_t rect[4],
                    const uint8_t* const planes[3], const int32_t pitches[3], uint8_t* const out[3],
                    const int32_t outPitches[3]) {
  display::Side side;
  if (display::ParseFormat({code, width, height, nullptr}, side) != 0) return kDispMissing;
  for (int p = 0; p < side.planes; ++p) {
    const int rowBytes = display::RowBytes(side, p);
    if (!planes[p] || !out[p] || pitches[p] < rowBytes) return kDispBadArgument;
    const bool chroma = p > 0 && side.planar;
    const int rows = chroma ? side.ChromaHeight() : height;
    const int32_t x = chroma ? rect[0] / side.hsub : rect[0];
    const int32_t y = chroma ? rect[1] / side.vsub : rect[1];
    const int bytesPerPixel = p == 0 ? rowBytes / std::max(width, 1) : rowBytes / std::max(side.ChromaWidth(), 1);
    const uint8_t* from = planes[p] + int64_t(y) * pitches[p] + int64_t(x) * bytesPerPixel;
    for (int row = 0; row < rows; ++row)
      std::memcpy(out[p] + int64_t(row) * outPitches[p], from + int64_t(row) * pitches[p], size_t(rowBytes));
  }
  return kDispOk;
}

uint32_t Draw(DisplayBackend* b, uint32_t format, const uint8_t* const planes[3],
              const int32_t pitches[3], const int32_t sourceRect[4],
              const int32_t* destinationRect, bool checkFrame) {
  // 1. The source's pixel format code.
  uint32_t code = 0;
  if (const uint32_t rc = DispDisplayFormatCode(&code, format)) return rc;
  const int32_t srcW = sourceRect[2] - sourceRect[0], srcH = sourceRect[3] - sourceRect[1];
  if (srcW <= 0 || srcH <= 0 || sourceRect[0] < 0 || sourceRect[1] < 0) return kDispBadArgument;

  // 2. The converter's destination size and the frame size.
  const int32_t angle = b->geometry.effectiveAngle;
  const DispRect& d = b->geometry.destination;
  const DispRect dest = destinationRect ? DispRect{destinationRect[0], destinationRect[1],
                                                   destinationRect[2], destinationRect[3]}
                                        : d;
  int32_t W = dest.right - dest.left, H = dest.bottom - dest.top;
  const uint32_t options = b->surfaceOptions;
  const bool selfRotating = (options & 7) != 0;
  if (options & 8) (Turned(angle) ? H : W) = srcW;
  if (options & 16) (Turned(angle) ? W : H) = srcH;
  int32_t frameW = d.right - d.left, frameH = d.bottom - d.top;
  if (Turned(angle)) std::swap(frameW, frameH);
  if (options & 8) frameW = srcW;
  if (options & 16) frameH = srcH;
  if (Turned(angle)) {
    if (selfRotating)
      std::swap(W, H);
    else
      std::swap(frameW, frameH);
  }
  if (W <= 0 || H <= 0) return kDispBadArgument;
  // The converter's rectangle must lie in the surface made at Open (a bitmap of the
  // destination's size, or the whole screen's memory at the destination's offset).
  const int32_t atX = b->directBuffer ? 0 : dest.left, atY = b->directBuffer ? 0 : dest.top;
  if (atX < 0 || atY < 0 || int64_t(atX) + W > b->surfaceWidth ||
      int64_t(atY) + H > b->surfaceHeight)
    return kDispBadArgument;

  // 3. Orientation, and the surface made again when the frame size changes after the first.
  int32_t orientation = angle == 90 ? 3 : angle == 180 ? 6 : angle == 270 ? 5 : 0;
  if (selfRotating) orientation = 0;
  const DispRect frame{0, 0, frameW, frameH};
  if (checkFrame && std::memcmp(&frame, &b->preparedFrame, sizeof frame) != 0) {
    if (b->firstFrame == 0) {
      b->firstFrame = 1;
    } else {
      b->Close(b);
      if (const uint32_t rc = b->Open(b)) return rc;
      b->firstFrame = 0;
    }
    b->preparedFrame = frame;
  }
  if (checkFrame && b->PrepareSurface) {
    const int32_t copy[3] = {pitches[0], pitches[1], pitches[2]};
    if (const uint32_t rc = b->PrepareSurface(b, copy)) return rc;
  }

  // 4. The converter stays while nothing it was made for changes.
  auto& last = b->lastConversion;
  if (last.sourceFormat != code || last.sourceWidth != srcW || last.sourceHeight != srcH ||
      last.destinationWidth != W || last.destinationHeight != H ||
      std::memcmp(b->adjustment + 1, b->appliedAdjustment + 1, 4 * sizeof(int32_t)) != 0) {
    last.sourceFormat = code;
    last.sourceWidth = srcW;
    last.sourceHeight = srcH;
    last.destinationWidth = W;
    last.destinationHeight = H;
    DispDropConverter(b);
  }

  // 5. The surface's pixels.
  // A back end with its own lock hands out the three plane addresses and reports its pitch;
  // otherwise the words are the address and the pitch.
  uintptr_t locked[3] = {};
  if (const uint32_t rc = DispBackendLock(b, locked)) return rc;
  const bool planeWords = b->Lock != nullptr;
  if (locked[0] == 0 && (planeWords || locked[1] == 0)) return 1;
  if (locked[0] == 0) return kDispSurfaceUnusable;
  const int32_t pitch = !planeWords && locked[1] ? int32_t(locked[1]) : b->reportedPitch;

  // 6. The converter's parameters.
  display::BlitParams params{};
  params.sampling = b->geometry.sampling;
  params.orientation = orientation;
  params.quality = 3;
  params.brightness = b->adjustment[2];
  params.contrast = b->adjustment[3];
  params.saturation = b->adjustment[4];
  params.srcRect = {sourceRect[0], sourceRect[1], sourceRect[2], sourceRect[3]};
  std::memcpy(b->appliedAdjustment, b->adjustment, sizeof b->adjustment);

  // 7. The stage, chosen once a conversion.
  uint8_t* const out[3] = {reinterpret_cast<uint8_t*>(locked[0]),
                           planeWords ? reinterpret_cast<uint8_t*>(locked[1]) : nullptr,
                           planeWords ? reinterpret_cast<uint8_t*>(locked[2]) : nullptr};
  const int32_t outPitches[3] = {pitch, b->planePitch[0], b->planePitch[1]};
  if (b->copyStage == 0) {
    const bool plain = params.brightness == 0 && params.contrast == 0 && params.saturation == 0;
    b->copyStage = code == last.targetFormat && srcW == W && srcH == H && orientation == 0 && plain ? 1 : 2;
  }
  uint32_t rc;
  if (b->copyStage == 1) {
    rc = CopyPlanes(code, srcW, srcH, sourceRect, planes, pitches, out, outPitches);
  } else {
    if (!b->converter) {
      const display::BlitFormat target{last.targetFormat, W, H, nullptr};
      const display::BlitFormat source{code, sourceRect[2], sourceRect[3], nullptr};
      if (const int made = display::BlitCreate(&target, &source, &params, &b->converter)) {
        b->converter = nullptr;
        return uint32_t(made);
      }
    }
    rc = uint32_t(display::BlitRun(b->converter, out, nullptr, outPitches, planes, pitches));
  }
  if (rc) return rc;

  // 8. Shown.
  return b->Present(b);
}

}  // namespace

uint32_t DispGenericDraw(DisplayBackend* b, uint32_t format, const uint8_t* const planes[3],
                         const int32_t pitches[3], const int32_t sourceRect[4],
                         const int32_t* destinationRect) {
  return Draw(b, format, planes, pitches, sourceRect, destinationRect, true);
}

uint32_t DispLockDraw(DisplayBackend* b, uint32_t format, const uint8_t* const planes[3],
                      const int32_t pitches[3], const int32_t sourceRect[4],
                      const int32_t* destinationRect) {
  return Draw(b, format, planes, pitches, sourceRect, destinationRect, false);
}
