// Constant tables of the JPEG format: scan order, the example quantiser and Huffman tables,
// and the scale factors of the Arai-Agui-Nakajima DCT.
#pragma once

#include <cstdint>

namespace jpeg {

// Natural (row by row) index of each zig-zag position; 16 extra entries of 63 so that a
// decoder that overruns a block by a run still lands inside it.
extern const uint8_t kZigzagToNatural[64 + 16];

// Example quantiser tables for luma and chroma, natural order.
extern const uint8_t kLumaQuant[64];
extern const uint8_t kChromaQuant[64];

// round(16384 * s(u) * s(v)), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16), natural order.
extern const uint16_t kAanScale[64];

struct HuffmanTable {
  uint8_t counts[16];  // number of codes of length 1..16
  uint8_t symbols[256];
  int symbol_count;
};

// The example tables: luma DC, chroma DC, luma AC, chroma AC.
extern const HuffmanTable kLumaDc;
extern const HuffmanTable kChromaDc;
extern const HuffmanTable kLumaAc;
extern const HuffmanTable kChromaAc;

}  // namespace jpeg
