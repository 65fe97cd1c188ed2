// What the engine does to every frame it takes from a clip: the clip's colour effect, the
// overlays drawn over it (pictures blended in, or a colour drawn through a mask), and fitting a
// frame of any size into the output size.
//
// Frames are packed YUV 4:2:0 (see picture_frames.h); 24-bit pictures are rows of blue, green,
// red padded to 4 bytes, top row first.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/basics.h"

struct ClipPictureRecord;
struct EffectEntry;
class PictureAccess;

// Picture format codes of the image library.
enum : uint32_t {
  kLibYuv420 = 0x50000811,
  kLibRgb24 = 0x16000777,
  kLibRgb565 = 0x15000454,
  kLibMask8 = 0x64000000,
};

// A frame as the sources describe it: width, height, bytes, colour format (1 YUV 4:2:0, 256
// 24-bit) and a flag word.
struct FrameDescriptor {
  uint32_t width;
  uint32_t height;
  uint32_t bytes;
  uint32_t format;
  uint32_t flag;
};

// A picture handed to the overlay routines: pixels, size, library format and row bytes (the Y
// pitch of a YUV picture, whose chroma rows are half as long).
struct OverlayPicture {
  uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t format;
  uint32_t pitch;
};

// A scratch buffer kept from frame to frame.
struct FrameScratch {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  ~FrameScratch();
  // 1 when it holds at least `bytes` (grown when needed), 0 when memory runs out.
  int Reserve(uint32_t bytes);
};

// The 24-bit colour effect by index (0 none, 1-11): 0, 0x80003 above 11, or the library's code.
MRESULT ApplyColourEffect(uint8_t* picture, uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t index);
// The effect on a YUV frame: in place for the effects of YUV frames, else through a 24-bit
// picture in the scratch buffer and back (nothing happens when the scratch cannot be had).
MRESULT ApplyColourEffectToFrame(FrameScratch* scratch, uint8_t* frame,
                                 const FrameDescriptor* descriptor, uint32_t index);

// The largest size of the frame's aspect inside the box, in even sides; a smaller frame keeps
// its size unless `enlarge`.
void FitInsideBox(uint32_t frameWidth, uint32_t frameHeight, uint32_t boxWidth,
                  uint32_t boxHeight, int enlarge, uint32_t* width, uint32_t* height);
// Brings a YUV frame to the output size in place: scaled to its fitted size when that differs,
// centred on black; a frame of the output size is left alone. The buffer must hold `capacity`
// bytes, at least an output frame. The descriptor takes the output's size. 0; 0x80003 for bad
// arguments or a frame that is not YUV 4:2:0; out of memory leaves the frame unchanged (0).
MRESULT FitFrame(FrameScratch* scratch, uint8_t* frame, uint32_t capacity,
                 FrameDescriptor* descriptor, uint32_t outputWidth, uint32_t outputHeight,
                 int enlarge);

// Y << 16 | U << 8 | V of a colour 0xRRGGBB; 0 when memory is short.
uint32_t ColourToYuv(uint32_t colour);

// Blends a colour into an area of a 24-bit or YUV 4:2:0 picture, by alpha percent, through an
// optional 8-bit mask (mask byte m lets 255 - m of the colour through). The area is cut to the
// picture. 0; 0x80003 for bad arguments or another format.
MRESULT BlendColour(const OverlayPicture* picture, uint32_t colour, const RECT* area,
                    const uint8_t* mask, uint32_t alpha, uint32_t maskStride);
// An 8-bit mask (format kLibMask8, the picture's size, rows padded to 4 bytes) of a 24-bit or
// 16-bit picture: 255 minus the pixel's first colour component. 0; 3 for another mask or
// picture format; 2 for another size.
MRESULT BuildOverlayMask(const OverlayPicture* picture, OverlayPicture* mask);
// Draws the colour through the mask over the rectangle of the frame.
MRESULT DrawMaskedOverlay(const OverlayPicture* frame, const OverlayPicture* mask,
                          const RECT* rect, uint32_t alpha, uint32_t colour);
// Blends the overlay picture over the frame at (left, top) by alpha percent. A YUV frame's
// sides must be multiples of 16. 0, 0x80003, or the library's code.
MRESULT DrawOverlay(const OverlayPicture* frame, const OverlayPicture* overlay, int32_t left,
                    int32_t top, uint32_t alpha);

// Where an overlay lies: the rectangle (all zero meaning the whole output) cut to the output,
// the working size (its sides rounded up to multiples of 4) and the working size centred in it
// at even left and top. 0; 0x80003 for an empty rectangle; 0x80002 for a side below 4.
MRESULT PlaceOverlay(const RECT* asked, uint32_t outputWidth, uint32_t outputHeight,
                     uint32_t* workWidth, uint32_t* workHeight, RECT* placed);
// An overlay from a bitmap record (16-bit 5:6:5 or 24-bit pixels): drawn at the working size
// into a new picture (freed with MMemFree), given the colour effect (0 none), as 24-bit
// (format code 256) or YUV 4:2:0 (1). 0, 0x80003, 0x80002, 0x80005 without a bitmap, 7 out of
// memory.
MRESULT PrepareBitmapOverlay(const ClipPictureRecord* bitmap, const RECT* asked,
                             uint32_t outputWidth, uint32_t outputHeight, uint32_t colourEffect,
                             int yuv, RECT* placed, uint8_t** picture, FrameDescriptor* descriptor);
// The 8-bit mask of a bitmap record (16-bit 5:6:5 or 24-bit pixels) at the overlay's working
// size, placed as PrepareBitmapOverlay places its picture: the colour of a masked overlay is
// drawn through it. The bytes are new (freed with MMemFree); the descriptor tells their size
// and row bytes. 0x80001 for a record of another format; as PrepareBitmapOverlay otherwise.
MRESULT PrepareOverlayMask(const ClipPictureRecord* bitmap, const RECT* asked, uint32_t outputWidth,
                           uint32_t outputHeight, RECT* placed, uint8_t** mask,
                           OverlayPicture* descriptor);
// An overlay from an effect entry: its bitmap record (kind 1), or the picture file held in its
// data, decoded by the picture service and scaled to the working size; the rectangle is the
// given one or the entry's; the colour effect applies when the entry asks for it. As above,
// and 0x80002 when the picture service is not open, 0x80005 for data that is no picture.
MRESULT PrepareOverlay(PictureAccess* engine, const EffectEntry* entry, uint32_t outputWidth,
                       uint32_t outputHeight, const RECT* asked, RECT* placed, uint8_t** picture,
                       FrameDescriptor* descriptor, uint32_t colourEffect, int yuv);
