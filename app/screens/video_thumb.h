// The thumbnail decoder of clips: answers the thumbnail decoders' table, so the thumbnail cache
// picks it by the file's extension as it picks the picture decoder, and asks the editing engine
// for the clip's first frame at the thumbnail's size.
#pragma once

#include <windows.h>

#include <cstdint>

#include "frameproc/image_buffer.h"
#include "imaging/thumbnails/thumb_decoder.h"

struct CompManager;

enum : uint32_t { kVideoThumbDecoderType = 0x94140270 };

// The result codes of Step besides the shared ones: the engine gave no frame.
enum : int { kVideoThumbNoFrame = 3, kVideoThumbNoInput = 4 };

struct VideoThumbComponent {
  imaging::ThumbDecoderComponent base;  // word 0 points at base.table
  uint32_t mediaType;                   // of the kept path's extension
  WCHAR path[MAX_PATH];
  frameproc::ImageBuffer* result;
  imaging::ThumbOpenRecord open;
  bool opened;
};

// The creator for CompMgr::RegisterComponent: 0, 4 out of memory, 2 for a null out pointer.
MRESULT VideoThumbInstantiate(CompManager* manager, void** out);
