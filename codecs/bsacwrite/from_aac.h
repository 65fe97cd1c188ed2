// The source of a bit-sliced frame from an AAC-LC frame's first channel element.
#pragma once

#include <string>

#include "codecs/aacdec/inspect.h"
#include "codecs/bsacwrite/frame_writer.h"

namespace bsacwrite {

// Maps the element's spectrum and side information: intensity bands (codebooks 15 and 14,
// the phase turned by ms_used) become stereo_info 2 and 3, zero bands take the channel's
// largest scale factor, TNS filters are cut at band 0, noise bands keep their energy. -1 with
// `error` set for what the writer does not carry.
int SourceFromAac(const aac::AacChannelsView& view, SourceFrame* source, std::string* error);

}  // namespace bsacwrite
