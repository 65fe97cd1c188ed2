// The PowerVR video acceleration library ("PVRVADD.DLL"), reached only by name: the entry types
// the display back end binds and the overlay attribute record it hands over.
#pragma once

#include <windows.h>

#include <cstdint>

// The 40-byte overlay attribute record, little-endian.
struct PvrOverlayAttributes {
  uint16_t kind;  // 0x77
  uint16_t top, left, bottom, right;  // destination, screen coordinates
  uint16_t reserved1, reserved2;
  uint16_t sourceWidth, sourceHeight;
  uint16_t reserved3;
  uint32_t keyEnabled;
  uint32_t key565;
  uint32_t overlayOn;
  uint32_t reserved4;
  uint16_t rotation;  // degrees the overlay turns the frame: 0, 90, 180, 270
  uint16_t reserved5;
};
static_assert(sizeof(PvrOverlayAttributes) == 40);

using PvrFrame = void*;
enum : uint32_t { PVR_OK = 0, PVR_UNUSABLE = 5 };

using PvrInitialiseProc = uint32_t (*)(uint32_t flags);
using PvrDeinitialiseProc = uint32_t (*)();
using PvrFrameDimensionsProc = uint32_t (*)(uint32_t height, uint32_t width);
using PvrFrameAllocateProc = uint32_t (*)(PvrFrame* frames, uint32_t count);
using PvrFrameFreeProc = uint32_t (*)(PvrFrame* frames, uint32_t count);
using PvrFrameBeginAccessProc = uint32_t (*)(PvrFrame frame, uint8_t** address, uint32_t* pitch,
                                             uint32_t flag);
using PvrFrameEndAccessProc = uint32_t (*)(PvrFrame frame);
using PvrSetAttributesProc = uint32_t (*)(const PvrOverlayAttributes* record, PvrFrame frame);
using PvrFlipProc = uint32_t (*)(PvrFrame frame, uint32_t flags);
using PvrOtherProc = uint32_t (*)();
