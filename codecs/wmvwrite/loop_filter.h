// The in-loop filter over the writer's reconstruction, as the decoder applies it.
#pragma once

#include <vector>

#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/p_picture.h"

namespace wmvwrite {

// An I or BI picture: every 8x8 block edge inside the picture.
void LoopFilterIntraPicture(Frame* recon, int pquant);

// A P picture of the macroblocks `mbs` (raster order), coded with transform type `transform`.
void LoopFilterPPicture(const std::vector<InterMacroblock>& mbs, int transform, Frame* recon,
                        int pquant);

}  // namespace wmvwrite
