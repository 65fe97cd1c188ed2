// The SBR Huffman codebooks, held once: the decoder builds its trees from them and test-stream
// writers take their codes.
#pragma once

#include <cstdint>
#include <cstring>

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
constexpr SbrBookId SbrEnvelopeBook(bool balance, int amp_res, bool time_direction) {
  return static_cast<SbrBookId>((amp_res ? kSbrEnvLevel30Time : kSbrEnvLevel15Time) + (balance ? 2 : 0) +
                                (time_direction ? 0 : 1));
}
constexpr SbrBookId SbrNoiseBook(bool balance, bool time_direction) {
  if (time_direction) return balance ? kSbrNoiseBalance30Time : kSbrNoiseLevel30Time;
  return balance ? kSbrEnvBalance30Freq : kSbrEnvLevel30Freq;
}

// A book as a binary tree of 16-bit entries, one per inner node from the root at 0: the high
// byte is the child for bit 0, the low byte the child for bit 1, each a signed byte; a
// negative child is a leaf holding delta - 64.
struct SbrHuffmanTree {
  uint16_t nodes[128];
  int count;
  int max_length;  // of the book's longest codeword
  // The walk over each value of the first 8 bits, done ahead: bit 15 set for a codeword that
  // ends there (length in bits 8..11, the leaf's child byte below), bit 14 for the node the
  // walk reaches after all 8 (in the low byte), 0 where the bit-by-bit walk must decide.
  uint16_t first[256];
  // Long codewords mostly start with a run of ones: indexed by the run's length times 16
  // plus the 5 bits from the zero that ends it, the codeword's length (0 where the other
  // paths must decide: runs of 32 or more are never a codeword's) and its value.
  // Runs of 64 (an all-ones word, in the LZCNT form) index the last 32 entries.
  static constexpr int kOnesEntries = 66 * 16;
  uint8_t ones_length[kOnesEntries];
  int8_t ones_value[kOnesEntries];
};

// The tree of a book (built once, on first use).
const SbrHuffmanTree& SbrTree(SbrBookId id);
// All the trees, indexed by book: taken once, it spares a reader the check of first use.
const SbrHuffmanTree* SbrTrees();

// Builds a tree; false when the book is not a complete prefix code that fits the layout.
bool SbrBuildTree(const SbrCodebook& book, SbrHuffmanTree* tree);

// Whether codewords are read with LZCNT and BMI2: the processor has both and CLIPSMITH_NO_SIMD
// is not set (decided once).
bool SbrUseBitScan();

// The tree walk for the codewords the two lookups leave (`ahead`: the first-8-bits entry).
int SbrDeltaWalk(const SbrHuffmanTree& tree, uint64_t word, uint16_t ahead, int* used);

// The run-of-ones entry of the bits of `word`: the run's length times 16 plus the five bits
// from the zero after it (the top one is that zero but where all 64 bits are ones).
// `kBitScan`: for code built with LZCNT and BMI2, where a count of 64 and a shift masked to 6
// bits cost nothing: an all-ones word takes a run of 64 instead of 63, one step less on the
// chain from one codeword to the next.
template <bool kBitScan = false>
inline unsigned SbrOnesIndex(uint64_t word) {
  if constexpr (kBitScan) {
    const uint64_t flipped = ~word;
    const unsigned run = flipped ? static_cast<unsigned>(__builtin_clzll(flipped)) : 64u;
    return run * 16 + static_cast<unsigned>((word << (run & 63)) >> 59);
  } else {
    const int run = __builtin_clzll(~word | 1);
    return static_cast<unsigned>(run) * 16 + static_cast<unsigned>((word << run) >> 59);
  }
}

// One codeword from the bits of `word` (left-aligned, at least 31 valid): its value, and its
// length in `*used`.
template <bool kBitScan = false>
inline int SbrDeltaFromWord(const SbrHuffmanTree& tree, uint64_t word, int* used) {
  const unsigned index = SbrOnesIndex<kBitScan>(word);
  if (tree.ones_length[index]) {
    *used = tree.ones_length[index];
    return tree.ones_value[index];
  }
  const uint16_t ahead = tree.first[word >> 56];
  if (ahead & 0x8000) {
    *used = (ahead >> 8) & 15;
    return static_cast<int8_t>(ahead & 0xFF) + 64;
  }
  return SbrDeltaWalk(tree, word, ahead, used);
}

// One delta read with a tree; a reader past its end stops the walk (the overrun flag tells).
int SbrReadDelta(AacBitReader* reader, const SbrHuffmanTree& tree);

// A local copy of a reader's position for runs of codewords and short fields: while 57 bits
// or more lie ahead each read takes the bits held in a register, without the reader's checks;
// nearer the end the reader's own checked path takes over. Sync() hands the position back.
// The register is topped up before every read without a branch (a load from the byte after
// its valid bits, issued while the codeword before is still decoding): a refill taken when
// the bits run low mispredicts every few codewords. `slack`: bytes past the reader's end that
// may be loaded though never read (a payload record's zero bytes). `kBitScan`: the lookups'
// LZCNT form (SbrOnesIndex), for readers built with LZCNT and BMI2.
template <bool kBitScan = false>
class SbrBitCursor {
 public:
  explicit SbrBitCursor(AacBitReader* reader, size_t slack = 0)
      : reader_(reader), data_(reader->data), end_(FastEnd(reader, slack)), pos_(reader->pos) {
    Start();
  }

  int Delta(const SbrHuffmanTree& tree) {
    if (pos_ < end_) {
      Refill();
      int used = 0;
      const int value = SbrDeltaFromWord<kBitScan>(tree, cache_, &used);
      Consume(used);
      return value;
    }
    reader_->pos = pos_;
    const int value = SbrReadDelta(reader_, tree);
    pos_ = reader_->pos;
    return value;
  }

  // `count` codewords, their values handed to `sink(k, value)` in order. The common codewords
  // (a run of ones and at most five bits more, away from the reader's end) are read in a loop
  // that calls nothing, so that the cursor's state stays in registers; the others one at a
  // time by Delta.
  template <class Sink>
  void DeltasTo(const SbrHuffmanTree& tree, int count, Sink&& sink) {
    int k = 0;
    while (k < count) {
      if (pos_ < end_) {
        uint64_t cache = cache_;
        unsigned avail = avail_;
        size_t pos = pos_;
        const uint8_t* next = next_;
        const size_t end = end_;
        do {
          // The codeword is looked up before the top-up joins the register: the valid bits
          // (at least 56 after a top-up, less the 20 at most a looked-up codeword takes) hold
          // every bit a run-of-ones entry depends on, and the top-up stays off the chain
          // that runs from one codeword's length to the next one's lookup.
          const uint64_t fill = Load(next) >> avail;
          const unsigned index = SbrOnesIndex<kBitScan>(cache);
          const int used = tree.ones_length[index];
          cache |= fill;
          next += (63 - avail) >> 3;
          avail |= 56;
          if (!used) break;
          sink(k, static_cast<int>(tree.ones_value[index]));
          cache <<= used;
          avail -= static_cast<unsigned>(used);
          pos += static_cast<size_t>(used);
          ++k;
        } while (k < count && pos < end);
        cache_ = cache;
        avail_ = avail;
        pos_ = pos;
        next_ = next;
        if (k == count) break;
      }
      sink(k, Delta(tree));
      ++k;
    }
  }

  // `count` codewords, their values times `scale` into `out`.
  void Deltas(const SbrHuffmanTree& tree, int scale, int16_t* out, int count) {
    DeltasTo(tree, count, [out, scale](int k, int value) { out[k] = static_cast<int16_t>(value * scale); });
  }

  // A run's first value: a codeword of `tree` when `coded`, else a field of kBits bits. Both
  // are looked up from the same bits and a mask keeps one, so that a direction that changes
  // at random costs no branch; the rare codeword the run-of-ones table leaves, and the bits
  // near the reader's end, take the paths of Delta and Bits.
  // As in DeltasTo, the lookup and the field take the bits before the top-up joins them.
  template <int kBits>
  int First(const SbrHuffmanTree& tree, bool coded) {
    static_assert(kBits >= 1 && kBits <= 24);
    if (pos_ < end_) {
      const uint64_t bits = cache_;
      Refill();
      const unsigned index = SbrOnesIndex<kBitScan>(bits);
      const int length = tree.ones_length[index];
      if ((length != 0) | !coded) {
        const int keep = -static_cast<int>(coded);
        const int field = static_cast<int>(bits >> (64 - kBits));
        const int value = (tree.ones_value[index] & keep) | (field & ~keep);
        Consume((length & keep) | (kBits & ~keep));
        return value;
      }
    }
    return coded ? Delta(tree) : static_cast<int>(Bits(kBits));
  }

  // n bits, 0..32, taken from the bits ahead like a codeword.
  uint32_t Bits(int n) {
    if (pos_ < end_) {
      Refill();
      const uint32_t value = static_cast<uint32_t>((cache_ >> 1) >> (63 - n));
      Consume(n);
      return value;
    }
    reader_->pos = pos_;
    const uint32_t value = AudioGetBits(reader_, n);
    pos_ = reader_->pos;
    return value;
  }

  void Sync() { reader_->pos = pos_; }

 private:
  // Reads start below this bit: the codeword or field lies within the reader's bytes (57 bits
  // ahead, as the checked path would find it), and each load of 8 bytes, from at most 8 bytes
  // past the position, within them and the slack.
  static size_t FastEnd(const AacBitReader* r, size_t slack) {
    if (r->overrun || r->size < 8) return 0;
    const size_t within = (r->size - 7) * 8;
    const size_t loads = r->size + slack >= 16 ? (r->size + slack - 15) * 8 : 0;
    return within < loads ? within : loads;
  }
  static uint64_t Load(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
  }
  // The first load; the valid bits then end on a byte boundary, where `next_` points.
  void Start() {
    if (pos_ >= end_) return;
    const int skip = static_cast<int>(pos_ & 7);
    next_ = data_ + (pos_ >> 3);
    cache_ = Load(next_) << skip;
    next_ += 7;
    avail_ = 56u - static_cast<unsigned>(skip);
  }
  // At least 56 valid bits after; the bits below the valid ones are the stream's own or zero.
  void Refill() {
    cache_ |= Load(next_) >> avail_;
    next_ += (63 - avail_) >> 3;
    avail_ |= 56;
  }
  void Consume(int n) {
    cache_ <<= n;
    avail_ -= static_cast<unsigned>(n);
    pos_ += static_cast<size_t>(n);
  }

  AacBitReader* reader_;
  const uint8_t* data_;
  size_t end_;
  size_t pos_;
  const uint8_t* next_ = nullptr;
  uint64_t cache_ = 0;
  unsigned avail_ = 0;  // valid bits at the top of cache_
};

// `count` deltas times `scale` into `out`; as SbrReadDelta, a run past the reader's end
// raises the overrun flag (the values read then are not defined).
void SbrReadDeltas(AacBitReader* reader, const SbrHuffmanTree& tree, int count, int scale, int16_t* out);

}  // namespace aac
