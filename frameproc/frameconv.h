// Frame conversion: YUV 4:2:0 frames scaled, turned, mirrored, cut and converted to
// RGB565, 24-bit RGB, planar YUV 4:2:0 / 4:2:2 or packed YUYV.
//
// Descriptors carry the caller's buffers; nothing here allocates pixels. Chroma planes of a
// planar picture always use the pitch (luma pitch + 1) / 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frameproc {

using std::ptrdiff_t;

// Planar YUV picture: Y, U (Cb), V (Cr) planes. Chroma is ceil(w/2) x ceil(h/2) for 4:2:0,
// ceil(w/2) x h for 4:2:2.
struct YuvPlanes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t width;
  int32_t height;
  int32_t pitch;  // luma bytes per row
};

// Packed picture: RGB565 (2 bytes/pixel), packed YUYV (2) or 24-bit B, G, R (3).
struct PackedPicture {
  void* pixels;
  int32_t width;
  int32_t height;
  int32_t pitch;  // in pixels, not bytes
};

// Right and bottom exclusive.
struct CropRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

enum FrameFormat : int32_t {
  kFrameRgb565 = 1,
  kFrameYuv420 = 2,
  kFrameYuv422 = 3,
};

// What the caller asks of one frame conversion.
struct FrameConversion {
  void* target;          // PackedPicture for kFrameRgb565, YuvPlanes otherwise
  int32_t width;         // scaled size before rotation; < 1 in either = no scaling
  int32_t height;
  int32_t rotation;      // 0, 90, 180, 270 clockwise
  int32_t flip;          // 0 none, 1 mirror left-right, 2 upside down, 3 both
  const CropRect* clip;  // in target coordinates; null or any negative value = none
  int32_t format;        // FrameFormat
};

// The source frame: a YUV 4:2:0 picture and its kind, which must be kYuv420Source.
struct FrameReference {
  const YuvPlanes* picture;
  int32_t format;
};
inline constexpr int32_t kYuv420Source = 2;

enum FrameResult : int {
  kFrameOk = 0,
  kFrameBadSize = 1,        // null argument, sizes that disagree, bad window or pitch
  kFrameBadKind = 2,        // ConvertPixelFormat: kind outside 0..8
  kFrameBadRotation = 5,
  kFrameUnsupported = 8,
  kFrameNoMemory = 9,
};

// Scales, orients, cuts and converts one frame in a single pass; then blackens the edge an
// odd source height leaves (see the .cpp).
int FrameConvertRotate(const FrameConversion* request, const FrameReference* source);

// Equal-size layout conversions, by kind:
// 0 RGB24->YUV420, 1 RGB565->YUV420, 2 YUV420->RGB24, 3 YUV420->RGB565,
// 4 YUV420->YUV422, 5 YUV422->YUV420, 6 YUV420->YUYV, 7 YUYV->YUV420, 8 YUYV->RGB565.
int ConvertPixelFormat(void* target, const void* source, int kind);

}  // namespace frameproc
