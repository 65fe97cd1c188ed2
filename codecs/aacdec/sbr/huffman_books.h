// The SBR Huffman codebooks, held once: the decoder builds its trees from them and test-stream
// writers take their codes.
#pragma once

#include <cstdint>

#include "codecs/aacdec/bitreader.h"

namespace aac {

struct SbrCodeword {
  uint32_t code;  // right-aligned
  uint8_t length;
};

// Codeword i codes the delta i - lav, for i in 0..size-1 (size = 2 lav + 1).
struct SbrCodebook {
  const SbrCodeword* words;
  int size;
  int lav;
};

enum SbrBookId {
  kSbrEnvLevel15Time,
  kSbrEnvLevel15Freq,
  kSbrEnvBalance15Time,
  kSbrEnvBalance15Freq,
  kSbrEnvLevel30Time,
  kSbrEnvLevel30Freq,
  kSbrEnvBalance30Time,
  kSbrEnvBalance30Freq,
  kSbrNoiseLevel30Time,
  kSbrNoiseBalance30Time,
  kSbrBookCount
};

const SbrCodebook& SbrBook(SbrBookId id);

// The book for envelope values (amplitude resolution 0: 1.5 dB steps) or noise floors.
SbrBookId SbrEnvelopeBook(bool balance, int amp_res, bool time_direction);
SbrBookId SbrNoiseBook(bool balance, bool time_direction);

// A book as a binary tree of 16-bit entries, one per inner node from the root at 0: the high
// byte is the child for bit 0, the low byte the child for bit 1, each a signed byte; a
// negative child is a leaf holding delta - 64. Reading goes through two lookup levels built
// from it: one lookup gives most codewords whole.
inline constexpr int kSbrLookupBits = 10;
inline constexpr int kSbrLookupLongSize = 1280;
struct SbrHuffmanTree {
  uint16_t nodes[128];
  int count;
  // Indexed by the next kSbrLookupBits bits. A codeword that ends within them: its delta + 64
  // in bits 0..6, its length in bits 7..11. A longer one: bit 15 set, the width of its
  // second-level table in bits 11..14, the table's start in `lookup_long` in bits 0..10;
  // that table, indexed by the bits after the first ones, holds entries of the first kind
  // (with the whole length).
  uint16_t lookup[1 << kSbrLookupBits];
  uint16_t lookup_long[kSbrLookupLongSize];
};

// The tree of a book (built once, on first use).
const SbrHuffmanTree& SbrTree(SbrBookId id);

// Builds a tree; false when the book is not a complete prefix code that fits the layout.
bool SbrBuildTree(const SbrCodebook& book, SbrHuffmanTree* tree);

// One delta read with a tree's lookup tables; a codeword running past the reader's end
// raises the overrun flag.
int SbrReadDelta(AacBitReader* reader, const SbrHuffmanTree& tree);

}  // namespace aac
