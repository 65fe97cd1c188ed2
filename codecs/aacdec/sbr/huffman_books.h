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
// negative child is a leaf holding delta - 64.
struct SbrHuffmanTree {
  uint16_t nodes[128];
  int count;
  // The walk over each value of the first 8 bits, done ahead: bit 15 set for a codeword that
  // ends there (length in bits 8..11, the leaf's child byte below), bit 14 for the node the
  // walk reaches after all 8 (in the low byte), 0 where the bit-by-bit walk must decide.
  uint16_t first[256];
  // Long codewords mostly start with a run of ones: indexed by the run's length and the 4
  // bits after the zero that ends it, the leaf reached (bit 15, the whole length in bits
  // 8..13, the leaf's child byte below), or 0 where the other paths must decide.
  uint16_t ones[32][16];
};

// The tree of a book (built once, on first use).
const SbrHuffmanTree& SbrTree(SbrBookId id);

// Builds a tree; false when the book is not a complete prefix code that fits the layout.
bool SbrBuildTree(const SbrCodebook& book, SbrHuffmanTree* tree);

// One delta read with a tree; a reader past its end stops the walk (the overrun flag tells).
int SbrReadDelta(AacBitReader* reader, const SbrHuffmanTree& tree);

// `count` deltas times `scale` into `out`; as SbrReadDelta, a run past the reader's end
// raises the overrun flag (the values read then are not defined).
void SbrReadDeltas(AacBitReader* reader, const SbrHuffmanTree& tree, int count, int scale, int16_t* out);

}  // namespace aac
