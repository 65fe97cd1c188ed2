// Geometric side of the frame library: nearest-sample scaling with 10-bit fixed-point steps,
// the eight orientations and windows, into planar YUV 4:2:0 / 4:2:2 or dithered RGB565.
//
// A window is given in the coordinates of the scaled and oriented picture (right and bottom
// exclusive); the target's size is the window's. Source positions are (index x step) >> 10
// with step = (source size << 10) / scaled size, so every position lies inside the source.
#pragma once

#include <cstdint>

#include "frameproc/frameconv.h"

namespace frameproc {

enum class Orientation {
  kIdentity,
  kTurn90,
  kTurn180,
  kTurn270,
  kMirror,         // left-right
  kFlip,           // upside down
  kTranspose,      // target (r, c) from (c, r)
  kAntiTranspose,  // reflection on the anti-diagonal
};

// Rotation (clockwise) first, then the flip: the eight (rotation, flip) pairs per orientation.
Orientation OrientationOf(int rotation, int flip);
inline bool SwapsAxes(Orientation o) {
  return o == Orientation::kTurn90 || o == Orientation::kTurn270 ||
         o == Orientation::kTranspose || o == Orientation::kAntiTranspose;
}

// 10-bit step of one axis; positions i * step >> 10.
inline int64_t ScaleStep(int32_t sourceSize, int32_t scaledSize) {
  return (int64_t(sourceSize) << 10) / scaledSize;
}

// One plane: target row j samples source row (j * stepY) >> 10 at columns (i * stepX) >> 10.
void ScalePlane(uint8_t* target, const uint8_t* source, int rows, int64_t stepY, int64_t stepX,
                int columns, int sourcePitch, int targetPitch);

// YUV 4:2:0 to YUV 4:2:0. The source is scaled to vw x vh, oriented, and the part under the
// window written to the target. Results 0, 1 (sizes or window), 9 (out of memory).
int OrientYuv(const YuvPlanes& t, const YuvPlanes& s, Orientation o, const CropRect& window,
              int vw, int vh);
int ScaleYuv(const YuvPlanes& t, const YuvPlanes& s);
int ScaleYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh);
int ScaleYuvMirror(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                   int flip);
int ScaleYuvRot(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                int rotation);
int ScaleYuvRotMirror(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                      int rotation, int flip);
// Same size: copies, mirrors and turns of the planes (window in target coordinates).
int CopyYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r);
int MirrorYuv(const YuvPlanes& t, const YuvPlanes& s, int flip);
int MirrorYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int flip);
int RotateYuv(const YuvPlanes& t, const YuvPlanes& s, int rotation);
int RotateYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int rotation);
int RotateMirrorYuv(const YuvPlanes& t, const YuvPlanes& s, int rotation, int flip);
int RotateMirrorYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int rotation,
                        int flip);

// Scaled, dithered RGB565 (rotation 0), and turned by 90, 180 or 270.
int ScaleYuvToRgb565(const PackedPicture& t, const YuvPlanes& s, const CropRect& r, int vw,
                     int vh);
int ScaleYuvToRgb565Rot(const PackedPicture& t, const YuvPlanes& s, const CropRect& r, int vw,
                        int vh, int rotation);

// Scaled planar 4:2:2 (rotation 0), and turned.
int ScaleYuvToYuv422(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh);
int ScaleYuvToYuv422Rot(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw,
                        int vh, int rotation);

// Same-size turns into RGB565 (format 1) or planar 4:2:2 (format 3); 5 for another angle or
// format. The window form first moves the source to the part the window selects.
int RotateYuvToRgb565(const PackedPicture& t, const YuvPlanes& s, int rotation);
int RotateYuvToYuv422(const YuvPlanes& t, const YuvPlanes& s, int rotation);
int RotateConvert(void* target, const YuvPlanes& s, int rotation, int format);
int RotateConvertRect(void* target, const YuvPlanes& s, const CropRect& r, int rotation,
                      int format);

// The source planes moved to a rectangle of source coordinates: luma by top x pitch + left,
// chroma by (top / 2) x chroma pitch + left / 2.
YuvPlanes MoveToRect(const YuvPlanes& s, const CropRect& r);

}  // namespace frameproc
