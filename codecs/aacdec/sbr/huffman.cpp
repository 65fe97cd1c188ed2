// Trees built from the SBR codebooks, and codeword reading.
#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>

#include "codecs/aacdec/sbr/huffman_books.h"

namespace aac {
namespace {

// It is the largest positive signed byte, so a test for a negative child never takes it for a
// leaf. In a finished tree it is also never below count, which SbrDeltaWalk and SbrReadDelta rely
// on to stop.
constexpr int kEmpty = 0x7F;  // a child not yet filled (never a valid node: at most 127 nodes)

// The signed cast restores a leaf's sign: byte 0xC2 gives -62, which is delta 2.
int Child(uint16_t node, int bit) {
  return static_cast<int8_t>(bit ? node & 0xFF : node >> 8);
}

// Narrowing to a byte first keeps a negative value's sign bits out of the other child's half.
void SetChild(uint16_t* node, int bit, int value) {
  const uint16_t v = static_cast<uint8_t>(static_cast<int8_t>(value));
  *node = bit ? static_cast<uint16_t>((*node & 0xFF00) | v) : static_cast<uint16_t>((*node & 0x00FF) | (v << 8));
}

// The book choice is arithmetic on the books' order.
static_assert(SbrEnvelopeBook(false, 0, true) == kSbrEnvLevel15Time && SbrEnvelopeBook(true, 0, false) == kSbrEnvBalance15Freq &&
              SbrEnvelopeBook(false, 1, false) == kSbrEnvLevel30Freq && SbrEnvelopeBook(true, 1, true) == kSbrEnvBalance30Time);

}  // namespace

// Inserts the codewords one at a time from the root, rejecting conflicts, then checks completeness
// and only then derives the lookup tables by walking the finished nodes.
bool SbrBuildTree(const SbrCodebook& book, SbrHuffmanTree* tree) {
  std::fill(std::begin(tree->first), std::end(tree->first), 0);
  if (book.size < 2 || book.size > 128 || book.lav > 63) return false;
  tree->count = 1;
  tree->max_length = 0;
  tree->nodes[0] = kEmpty << 8 | kEmpty;
  for (int i = 0; i < book.size; ++i) {
    const SbrCodeword& w = book.words[i];
    if (w.length < 1 || w.length > 31) return false;
    tree->max_length = std::max<int>(tree->max_length, w.length);
    int node = 0;
    for (int b = w.length - 1; b >= 0; --b) {
      const int bit = static_cast<int>((w.code >> b) & 1);
      const int child = Child(tree->nodes[node], bit);
      if (b == 0) {
        if (child != kEmpty) return false;  // a codeword ends on a used branch
        // With size = 2 lav + 1 and lav at most 63, this stays within -127..-1, so every leaf is
        // negative.
        SetChild(&tree->nodes[node], bit, i - book.lav - 64);
        break;
      }
      if (child < 0) return false;  // a leaf on the path: not a prefix code
      if (child == kEmpty) {
        // Node indices stop at 126, because 127 would read back as an empty branch. A complete
        // code of 128 words needs exactly 127 inner nodes.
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
    // The table walks below follow children without testing for empty branches, so this has to
    // come first.
    if (Child(tree->nodes[n], 0) == kEmpty || Child(tree->nodes[n], 1) == kEmpty) return false;
  }
  for (int v = 0; v < 256; ++v) {
    int node = 0;
    for (int used = 1; used <= 8; ++used) {
      const int child = Child(tree->nodes[node], (v >> (8 - used)) & 1);
      if (child < 0) {
        // A codeword shorter than 8 bits fills every v that begins with it: 101 with delta 2 (byte
        // 0xC2) puts 0x83C2 in entries 0xA0 to 0xBF.
        tree->first[v] = static_cast<uint16_t>(0x8000 | used << 8 | static_cast<uint8_t>(child));
        break;
      }
      node = child;
      if (used == 8) tree->first[v] = static_cast<uint16_t>(0x4000 | node);
    }
  }
  std::fill(std::begin(tree->ones_length), std::end(tree->ones_length), 0);
  std::fill(std::begin(tree->ones_value), std::end(tree->ones_value), 0);
  for (int run = 0; run < 32; ++run) {
    for (int v = 0; v < 16; ++v) {
      // The bits "1" * run, "0", then v's four.
      const uint64_t bits = ((uint64_t{1} << run) - 1) << 5 | static_cast<uint64_t>(v);
      // For run 2 and v 0101 the bits are 1100101, seven in all, stored at index 37.
      const int total = run + 5;
      const int index = run * 16 + v;
      int node = 0;
      for (int used = 1; used <= total; ++used) {
        const int child = Child(tree->nodes[node], static_cast<int>((bits >> (total - used)) & 1));
        if (child < 0) {
          // An all-ones codeword ends inside the run, so it fills the rows of all longer runs too.
          // One that needs more than run + 5 bits leaves the length at 0.
          tree->ones_length[index] = static_cast<uint8_t>(used);
          tree->ones_value[index] = static_cast<int8_t>(child + 64);
          break;
        }
        node = child;
      }
    }
  }
  return true;
}

const SbrHuffmanTree* SbrTrees() {
  static const std::array<SbrHuffmanTree, kSbrBookCount> trees = [] {
    std::array<SbrHuffmanTree, kSbrBookCount> t{};
    for (int b = 0; b < kSbrBookCount; ++b) SbrBuildTree(SbrBook(static_cast<SbrBookId>(b)), &t[b]);
    return t;
  }();
  return trees.data();
}

const SbrHuffmanTree& SbrTree(SbrBookId id) { return SbrTrees()[id]; }

// A processor without LZCNT runs the same encoding as BSR, which gives other counts, hence the
// explicit check. The environment variable counts as set even when empty.
bool SbrUseBitScan() {
  static const bool use = [] {
    // LZCNT is bit 5 of ECX in the extended feature leaf.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
    return lzcnt && __builtin_cpu_supports("bmi2") && !std::getenv("CLIPSMITH_NO_SIMD");
  }();
  return use;
}

int SbrDeltaWalk(const SbrHuffmanTree& tree, uint64_t word, uint16_t ahead, int* used) {
  int node = 0;
  int n = 1;
  // The first 8 bits are already resolved to a node, so the walk resumes with the ninth.
  if (ahead & 0x4000) {
    node = ahead & 0xFF;
    word <<= 8;
    n = 9;
  }
  for (; n <= 31; ++n, word <<= 1) {
    const uint16_t entry = tree.nodes[node];
    const int child = static_cast<int8_t>(word >> 63 ? entry & 0xFF : entry >> 8);
    // An index outside the tree ends the walk with value 0 instead of reading an unused node.
    if (child < 0 || child >= tree.count) {
      *used = n;
      return child < 0 ? child + 64 : 0;
    }
    node = child;
  }
  *used = 31;
  return 0;
}

int SbrReadDelta(AacBitReader* reader, const SbrHuffmanTree& tree) {
  // Codewords are at most 31 bits: with 57 bits ahead one word holds the whole codeword
  // instead of one bounds-checked read a bit.
  if (!reader->overrun && BitReaderBitsLeft(reader) >= 57) {
    int used = 0;
    const int value = SbrDeltaFromWord(tree, BitReaderWordAt(reader->data, reader->size, reader->pos), &used);
    // Only the codeword's own bits are consumed, however many the word held.
    reader->pos += static_cast<size_t>(used);
    return value;
  }
  int node = 0;
  for (;;) {
    const int child = Child(tree.nodes[node], static_cast<int>(AudioGetBits(reader, 1)));
    if (child < 0) return child + 64;
    // 0 is also a valid delta, so only the overrun flag tells the caller that the data ran out.
    if (reader->overrun || child >= tree.count) return 0;
    node = child;
  }
}

// The cursor advances its own copy of the position, so the reader stays behind until Sync.
void SbrReadDeltas(AacBitReader* reader, const SbrHuffmanTree& tree, int count, int scale, int16_t* out) {
  SbrBitCursor cursor(reader);
  cursor.Deltas(tree, scale, out, count);
  cursor.Sync();
}

}  // namespace aac
