// Stream headers of both syntaxes and the per-packet header readers.
#pragma once

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

int parseMpeg4Headers(M4VDecState& s);
void readVideoPacketHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e);

int parseH263PictureHeader(M4VDecState& s);
void readSliceHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e);
void readGobHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e);

// Macroblock-address length of H.263 slices for a picture of mbCount macroblocks.
uint32_t h263MbNumberBits(uint32_t mbCount);

}  // namespace m4vdec
