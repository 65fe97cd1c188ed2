// Pictures prepared for playing: still-picture names, sizes fitted for the output, RGB rows
// converted for drawing, pictures loaded at a size, and "mos://" handles of picture sources.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/clips/picture_service.h"
#include "platform/basics.h"

class ClipItem;
struct EngineWorker;

// 1 when the name ends in ".bmp", ".gif", ".jpg", ".jpeg", ".png" or ".wbmp" (any case).
int IsStillPicture(const WCHAR* name);

// Fits a picture size (w, h) to a target (W, H). A picture at least as large as the target in
// both dimensions becomes W x H, or with `keepAspect` the target's aspect cut from the picture;
// a smaller one loses the part that does not have the target's aspect. Sides below 2 become 2
// and odd sides are made even. A target with a zero side only applies that last rule.
void FitPictureSize(uint32_t targetWidth, uint32_t targetHeight, uint32_t* width,
                    uint32_t* height, int keepAspect);

// 24-bit pixels (blue, green, red) to RGB565 (low byte first) or to 32 bits (a zero fourth
// byte). Pitches in bytes; with `flip` the source rows are read bottom-up.
void Rgb24ToRgb565Rows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height,
                       uint32_t srcPitch, uint32_t dstPitch, int flip);
void Rgb24ToRgb32Rows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height,
                      uint32_t srcPitch, uint32_t dstPitch, int flip);

// The bytes of one frame of a frame format (1 YUV 4:2:0, 256 24-bit RGB, 512 and 1024 16-bit
// RGB); 0 for another format.
uint32_t FrameBytes(uint32_t width, uint32_t height, uint32_t format);

enum : uint32_t {
  kPictureFromFile = 0,  // decode the named file through the image service
  kPictureFromItem = 1,  // the picture an item holds in memory
};
// A new frame buffer (freed with MMemFree) of the picture at width x height (rounded up to
// multiples of 4). 2 for a missing service, out, name (kind 0) or item (kind 1), an unknown
// kind or format, or an item picture whose pixels are not of the format; 5 when the service is
// not open; 7 out of memory; else the service's or the item's code.
MRESULT LoadPictureScaled(PictureService* service, ClipItem* item, const WCHAR* name,
                          uint32_t sourceKind, uint32_t width, uint32_t height, uint32_t format,
                          uint8_t** out);

// Makes the picture source that plays a picture file (a still for 2000 ms, or an animation of
// more than one frame with its own timing), at most 320 x 240 and in multiples of 4, and writes
// its "mos://" handle into the buffer. A still takes a and b as its picture preparation's
// colour effect and its black-frame flag; an animation ignores them. 0; 0x80005 when the file is
// no picture; 0x80001 when its size cannot be read; 3 out of memory; 0x80003 for a missing
// argument or image service; 0x80004 for a buffer too small for the handle.
MRESULT MakePictureHandle(WCHAR* buffer, int capacity, const WCHAR* name, EngineWorker* worker,
                          uint32_t a, uint32_t b);

// Fills a picture item's timing and size from its file through the image service: at most
// 320 x 240 (rounded up to multiples of 4), 2000 ms, frames of 125 ms; an animation of several
// frames lasts its own time with frames of its mean delay. 0; 0x80005 when the
// file is no picture; 0x80001 when its size cannot be read or the item has no file; 0x80003
// without a service.
MRESULT OpenPictureItem(ClipItem* item, EngineWorker* worker);
// The same for a picture given in memory (its record's width and height).
MRESULT SetPictureItem(ClipItem* item, const struct ClipPictureRecord* record);
