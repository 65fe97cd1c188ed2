// Trees built from the SBR codebooks, and codeword reading.
#include <algorithm>
#include <array>
#include <iterator>

#include "codecs/aacdec/sbr/huffman_books.h"

namespace aac {
namespace {

constexpr int kEmpty = 0x7F;  // a child not yet filled (never a valid node: at most 127 nodes)

int Child(uint16_t node, int bit) {
  return static_cast<int8_t>(bit ? node & 0xFF : node >> 8);
}

void SetChild(uint16_t* node, int bit, int value) {
  const uint16_t v = static_cast<uint8_t>(static_cast<int8_t>(value));
  *node = bit ? static_cast<uint16_t>((*node & 0xFF00) | v) : static_cast<uint16_t>((*node & 0x00FF) | (v << 8));
}

// A leaf's entry: the delta (child + 64) stored + 64.
uint16_t Leaf(int child, int length) { return static_cast<uint16_t>(length << 7 | (child + 128)); }

// Walks `bits` (left-aligned in 32) from `node` for at most `limit` bits: the leaf's child and
// the bits used, or the node reached (*leaf false).
int Walk(const SbrHuffmanTree& tree, uint32_t bits, int limit, int node, int* used, bool* leaf) {
  for (*used = 1; *used <= limit; ++*used, bits <<= 1) {
    const int child = Child(tree.nodes[node], static_cast<int>(bits >> 31));
    if (child < 0) {
      *leaf = true;
      return child;
    }
    node = child;
  }
  *used = limit;
  *leaf = false;
  return node;
}

// The deepest leaf below `node`, counted from it.
int Depth(const SbrHuffmanTree& tree, int node) {
  int deepest = 0;
  for (int bit = 0; bit < 2; ++bit) {
    const int child = Child(tree.nodes[node], bit);
    deepest = std::max(deepest, 1 + (child < 0 ? 0 : Depth(tree, child)));
  }
  return deepest;
}

bool BuildLookup(const SbrHuffmanTree& tree, SbrHuffmanTree* out) {
  int used_long = 0;
  for (uint32_t v = 0; v < (1u << kSbrLookupBits); ++v) {
    int used;
    bool leaf;
    const int reached = Walk(tree, v << (32 - kSbrLookupBits), kSbrLookupBits, 0, &used, &leaf);
    if (leaf) {
      out->lookup[v] = Leaf(reached, used);
      continue;
    }
    const int width = Depth(tree, reached);
    if (kSbrLookupBits + width > 31 || width > 15 || used_long + (1 << width) > kSbrLookupLongSize) return false;
    out->lookup[v] = static_cast<uint16_t>(0x8000 | width << 11 | used_long);
    for (uint32_t w = 0; w < (1u << width); ++w) {
      int more;
      const int child = Walk(tree, w << (32 - width), width, reached, &more, &leaf);
      out->lookup_long[used_long + w] = Leaf(leaf ? child : -64, kSbrLookupBits + more);
    }
    used_long += 1 << width;
  }
  return true;
}

}  // namespace

SbrBookId SbrEnvelopeBook(bool balance, int amp_res, bool time_direction) {
  if (amp_res == 0) {
    if (balance) return time_direction ? kSbrEnvBalance15Time : kSbrEnvBalance15Freq;
    return time_direction ? kSbrEnvLevel15Time : kSbrEnvLevel15Freq;
  }
  if (balance) return time_direction ? kSbrEnvBalance30Time : kSbrEnvBalance30Freq;
  return time_direction ? kSbrEnvLevel30Time : kSbrEnvLevel30Freq;
}

SbrBookId SbrNoiseBook(bool balance, bool time_direction) {
  if (time_direction) return balance ? kSbrNoiseBalance30Time : kSbrNoiseLevel30Time;
  return balance ? kSbrEnvBalance30Freq : kSbrEnvLevel30Freq;
}

bool SbrBuildTree(const SbrCodebook& book, SbrHuffmanTree* tree) {
  std::fill(std::begin(tree->lookup), std::end(tree->lookup), Leaf(-64, 1));
  if (book.size < 2 || book.size > 128 || book.lav > 63) return false;
  tree->count = 1;
  tree->nodes[0] = kEmpty << 8 | kEmpty;
  for (int i = 0; i < book.size; ++i) {
    const SbrCodeword& w = book.words[i];
    if (w.length < 1 || w.length > 31) return false;
    int node = 0;
    for (int b = w.length - 1; b >= 0; --b) {
      const int bit = static_cast<int>((w.code >> b) & 1);
      const int child = Child(tree->nodes[node], bit);
      if (b == 0) {
        if (child != kEmpty) return false;  // a codeword ends on a used branch
        SetChild(&tree->nodes[node], bit, i - book.lav - 64);
        break;
      }
      if (child < 0) return false;  // a leaf on the path: not a prefix code
      if (child == kEmpty) {
        if (tree->count >= kEmpty) return false;
        tree->nodes[tree->count] = kEmpty << 8 | kEmpty;
        SetChild(&tree->nodes[node], bit, tree->count);
        node = tree->count++;
      } else {
        node = child;
      }
    }
  }
  // Complete: every branch ends in a leaf or a node.
  for (int n = 0; n < tree->count; ++n) {
    if (Child(tree->nodes[n], 0) == kEmpty || Child(tree->nodes[n], 1) == kEmpty) return false;
  }
  return BuildLookup(*tree, tree);
}

const SbrHuffmanTree& SbrTree(SbrBookId id) {
  static const std::array<SbrHuffmanTree, kSbrBookCount> trees = [] {
    std::array<SbrHuffmanTree, kSbrBookCount> t{};
    for (int b = 0; b < kSbrBookCount; ++b) SbrBuildTree(SbrBook(static_cast<SbrBookId>(b)), &t[b]);
    return t;
  }();
  return trees[id];
}

int SbrReadDelta(AacBitReader* reader, const SbrHuffmanTree& tree) {
  if (reader->overrun) return 0;
  // Codewords are at most 20 bits; the word holds at least 57 from the position on.
  const uint64_t word = BitReaderWordAt(reader->data, reader->size, reader->pos);
  uint16_t entry = tree.lookup[word >> (64 - kSbrLookupBits)];
  if (entry & 0x8000) {
    const int width = (entry >> 11) & 15;
    entry = tree.lookup_long[(entry & 0x7FF) + ((word << kSbrLookupBits) >> (64 - width))];
  }
  BitReaderSkip(reader, (entry >> 7) & 31);
  return (entry & 0x7F) - 64;
}

}  // namespace aac
