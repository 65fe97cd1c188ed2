// Overlap smoothing and the in-loop filter over the writer's reconstruction, as the decoder
// applies them.
#pragma once

#include <vector>

#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/p_picture.h"

namespace wmvwrite {

// Smooths the kept intra blocks of an overlapped picture across their edges and puts them.
void OverlapPicture(Frame* recon);

// An I or BI picture: every 8x8 block edge inside the picture.
void LoopFilterIntraPicture(Frame* recon, int pquant);

// A P picture of the macroblocks `mbs` (raster order), coded with transform type `transform`.
void LoopFilterPPicture(const std::vector<InterMacroblock>& mbs, Frame* recon,
                        int pquant);

}  // namespace wmvwrite
