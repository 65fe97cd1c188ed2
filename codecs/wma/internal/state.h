// The decoder's records: stream parameters, bit reader, channel and decoder state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/wma/internal/dsp_kernels.h"
#include "codecs/wma/internal/format_tables.h"
#include "codecs/wma/wma_decoder.h"

namespace wma {

constexpr int kMaxClasses = 8;
constexpr int kMaxBands = 28;

// The decoder's own description of the stream.
struct WaveFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint32_t channelMask = 0;
  uint16_t encodeOptions = 0;
};

// Values derived once from the stream description.
struct Params {
  int version = 0;
  int sampleRate = 0;
  int channels = 0;
  uint32_t bytesPerSecond = 0;
  int blockAlign = 0;
  int options = 0;
  int frameLength = 0;  // N
  int log2Frame = 0;
  bool huffmanExponents = false;
  bool superframes = false;
  bool variableBlocks = false;
  bool blockEnvelope = false;
  int maxRatio = 1;  // R
  int classes = 1;
  int shortestBlock = 0;
  float bps = 0, bps1 = 0;
  int offsetWidth = 0;  // W
  int firstCoded = 0;   // for a block of N
  int codedEnd = 0;
  int tableSet = 3;
  bool noiseCoding = false;
  float noiseFrequency = 0;  // F
  float noiseFactor = 0;
  int noiseStartBand[kMaxClasses] = {};
  int bandCount[kMaxClasses] = {};
  int bandEdges[kMaxClasses][kMaxBands + 1] = {};  // edges[0] = 0 ... edges[count]
  double v1Scale = 0;
};

// Fills `p` from the wave format; 0 or WMA_E_UNSUPPORTED.
int32_t DeriveParams(const WaveFormat& format, Params* p);

// A value of mantissa / 2^bits; normalised mantissas lie in [2^30, 2^31) in magnitude.
struct Scaled {
  int32_t bits = 0;
  int32_t mantissa = 0;
};
Scaled Normalise(int64_t mantissa, int32_t bits);
Scaled Multiply(Scaled a, Scaled b);
// 10^(g/20) with the format's rules for small and negative g.
Scaled DecibelStep(int32_t g);
// 10^(-d/16); 0 for d past the range that can matter.
Scaled ExponentWeight(int32_t d);

// Reads one packet at a time, most significant bit first. Without superframes a packet holds
// one frame, so nothing of a packet is carried into the next.
class BitReader {
 public:
  void StartPacket(const uint8_t* data, size_t bytes);
  void Clear();
  void SetEnd() { end_ = true; }
  bool AtEnd() const { return end_; }
  size_t BitsLeft() const { return bits_ - pos_; }
  size_t Position() const { return pos_; }
  void Restore(size_t pos) { pos_ = pos; }
  size_t UnreadBytes() const { return (bits_ - pos_) / 8; }
  size_t End() const { return bits_; }

  int32_t Ensure(int n) const;
  // Defined here: they run for every field of the stream.
  int32_t Read(int n, uint32_t* out) {
    if (n == 0) {
      *out = 0;
      return 0;
    }
    if (BitsLeft() < static_cast<size_t>(n)) return WMA_E_NEED_INPUT;
    uint32_t v = 0;
    Peek(n, &v);
    *out = v >> (32 - n);
    pos_ += n;
    return 0;
  }
  int32_t Skip(int n) {
    if (BitsLeft() < static_cast<size_t>(n)) return WMA_E_NEED_INPUT;
    pos_ += n;
    return 0;
  }
  // Left-aligned; bits past the data read as 0. Needs input only when nothing at all remains
  // and the end has not been signalled.
  int32_t Peek(int n, uint32_t* out) const {
    if (BitsLeft() < static_cast<size_t>(n) && !end_ && BitsLeft() == 0) return WMA_E_NEED_INPUT;
    uint32_t v = static_cast<uint32_t>(Peek64() >> 32);
    if (n < 32) v &= ~(0xFFFFFFFFu >> n);
    *out = v;
    return 0;
  }
  // The 64 bits from the read position, left-aligned, zeros past the data: the first 57 are
  // the stream's (or its zero padding).
  uint64_t Peek64() const {
    const size_t byte = pos_ >> 3;
    if (byte + 8 <= (bits_ >> 3)) {
      uint64_t acc = 0;
      std::memcpy(&acc, data_ + byte, 8);
      return __builtin_bswap64(acc) << (pos_ & 7);
    }
    return TailBits();
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~size_t{7}; if (pos_ > bits_) pos_ = bits_; }

 private:
  // The 64 bits from the read position near the end of the data, zeros past it, left-aligned.
  uint64_t TailBits() const;

  const uint8_t* data_ = nullptr;
  size_t bits_ = 0;
  size_t pos_ = 0;
  bool end_ = false;
};

// The walk from `group` at `depth` over the left-aligned `bits`.
int32_t HuffmanWalk(const HuffmanTree& tree, uint32_t bits, size_t group, int depth, int* length, int* symbol);

// The code at the read position (not skipped): its length and symbol, and on request the 23
// bits peeked from the code's start. Inline for the common case of a code within the looked-up
// bits.
// The code at the start of the left-aligned `bits` (23 of them, the rest zero).
inline int32_t HuffmanLookup(const HuffmanTree& tree, uint32_t bits, int* length, int* symbol) {
  if (tree.fast.size() != (size_t{1} << kHuffmanFastBits)) return HuffmanWalk(tree, bits, 0, 0, length, symbol);
  const uint32_t ahead = tree.fast[bits >> (32 - kHuffmanFastBits)];
  if (ahead & 0x80000000u) {
    *length = static_cast<int>((ahead >> 16) & 31);
    *symbol = static_cast<int>(ahead & 0xFFFF);
    return 0;
  }
  return HuffmanWalk(tree, bits, ahead, kHuffmanFastBits, length, symbol);
}

inline int32_t HuffmanDecode(BitReader& reader, const HuffmanTree& tree, int* length, int* symbol,
                             uint32_t* peeked = nullptr) {
  uint32_t bits = 0;
  const int32_t r = reader.Peek(23, &bits);
  if (r < 0) return r;
  if (peeked) *peeked = bits;
  return HuffmanLookup(tree, bits, length, symbol);
}

// Run-level codes are looked up whole in two levels: the first kRunLevelFastBits bits, then
// for prefixes of longer codes up to kRunLevelSecondBits more. An entry is one of
//   a pair with its sign bit: bits used (code and sign) in 0..4, run in 5..15, signed level
//     in 16..31;
//   an escape: 0 in 0..4, 1 in bit 5, the code's length in 6..10 (its level and run follow);
//   a second level: 0 in 0..5, its index width in 6..9, its offset in `whole` from bit 10;
//   0: not held (the end of the block, codes longer than both levels, symbols past the
//     tables), left to the tree walk.
constexpr int kRunLevelFastBits = 12;
constexpr int kRunLevelSecondBits = 8;
constexpr uint32_t kRunLevelEscape = 1u << 5;

struct RunLevelTables {
  HuffmanTree tree;
  const uint16_t* runs = nullptr;
  const uint16_t* levels = nullptr;
  int pairs = 0;
  std::vector<uint32_t> whole;  // 1 << kRunLevelFastBits entries and the second levels, or empty
};

// Fills `whole` from the tree and the run and level tables.
void BuildRunLevelLookup(RunLevelTables* t);

struct ChannelState {
  bool coded = false;
  int prevSize = 0, size = 0, nextSize = 0;
  int blockIndex = 0;
  int leftStart = 0, leftEnd = 0, rightStart = 0, rightEnd = 0;
  int codedStart = 0, codedStop = 0;  // coded range of the block
  int noiseStart = 0;                 // first noise coefficient
  int codedCount = 0;                 // coefficients carried by run-level pairs
  int exponents[kMaxBands] = {};
  int exponentClass = -1;  // class the exponents were decoded for; -1 none
  int maxExponent = 0;
  bool updateExponents = true;       // this block carries its own envelope
  std::vector<uint32_t> envelope;    // line-spectral-pair envelope, one per coefficient, 2^21 = 1
  int envelopeSize = 0;              // block length the envelope belongs to; 0 none
  uint32_t envelopeMax = 0;
  int lspCodes[10] = {};
  uint8_t noiseFlags[kMaxBands] = {};
  int noiseBandCount = 0;
  int noisePower[kMaxBands] = {};
  std::vector<int32_t> levels;       // decoded levels over the coded count
  std::vector<int32_t> stored;       // positions in `levels` the pairs wrote, in order
  int storedCount = 0;
  std::vector<int32_t> coefficients; // 32 x value, one block
  std::vector<int32_t> history;      // 2N samples
};

struct Decoder {
  WaveFormat format;
  Params p;
  const FormatTables* tables = nullptr;
  HuffmanTree exponentTree, noiseTree;
  RunLevelTables runLevel[2];  // A, B of the stream's set
  BitReader reader;
  ChannelState ch[2];
  bool midSide = false;
  int totalGain = 0;
  int escapeBits = 13;
  int blockClass = 0;

  // The frame being decoded: block sizes (shared by all channels), the running position and
  // whether its first block is still to come. A block is read whole before anything of it is
  // kept, so a block cut short by the end of the data is read again from its start.
  int prevSize = 0, curSize = 0, nextSize = 0;
  int framePos = 0;
  bool frameStraddles = false;      // the frame began in an earlier packet
  bool inFrame = false;
  bool frameHeaderDue = true;  // the first frame of a packet carries the two block sizes
  int sizeBits = 0;            // width of a block-size field
  int sizeClasses = 1;         // block sizes that can occur: N >> 0 .. N >> (sizeClasses - 1)

  // Transform tables: per class (block size N >> k).
  struct Rotation {
    std::vector<int32_t> cosv, sinv;  // pre-rotation factors per pair, scaled by the gain
    std::vector<int32_t> postCos, postSin;
    std::vector<uint16_t> bitReversed;
    std::vector<std::vector<int32_t>> stageCos, stageSin;  // per FFT stage, largest span first
    int halvings = 0;
  };
  Rotation rotation[kMaxClasses];
  std::vector<int64_t> lspCos;  // 2 cos(pi i / N) in Q30
  std::vector<uint32_t> quarterRoot;  // x^(-1/4) over [1, 2] in 256 steps, Q30
  std::vector<int32_t> fftCos, fftSin;  // Q31 twiddles of the largest FFT
  std::vector<int32_t> windowRise[kMaxClasses];  // Q31 sine window of length N >> k
  std::vector<int32_t> windowFall[kMaxClasses];  // the same, reversed
  const DspKernels* dsp = nullptr;
  std::vector<int32_t> scratch;  // complex work area

  // Output bookkeeping.
  int readPos = 0;
  int readyEnd = 0;
  int startupDrop = 0;
  bool startupSet = false;
  uint32_t noiseSeed = 0, noisePrev = 0;

  // Decode states.
  int state = 1;
  int nextState = 1;
  bool needsHeader = true;
  bool outputPending = false;
  int available = 0, delivered = 0;
  int framesLeft = 0;
  uint32_t packetCounter = 0;
  int64_t lastDecodedPacket = -1;
  bool resync = true;
  bool firstPacket = true;
  uint16_t pieceSize = 0;
  std::vector<uint8_t> carry;  // a packet that arrives in pieces
  std::vector<uint8_t> spareIn;  // the cut-short last packet
  uint32_t packetFill = 0;     // bytes of the current packet received
  // Superframe streams: the unread bits of earlier packets followed by the newest packet's
  // frame data, and where in it the newest packet's data and its first whole frame begin.
  std::vector<uint8_t> joined, spare;
  size_t packetStartBit = 0;
  size_t firstFrameBit = 0;
  uint32_t headerWord = 0;
  bool headerFresh = false;     // the newest packet's header is not yet taken
  int lastSequence = -2;        // none
  bool gapPending = false;      // a packet that met a gap waits to be decoded
  WmaStreamStats stats{};
};

// Coded range, noise start and overlap bounds of a block from the channel's three sizes.
void SetUpBlock(const Params& p, ChannelState& c);

// Width of an escaped level for a total gain.
int EscapeBits(int gain);

// Stages.
// A packet of the stream (or the end signal, length 0): 0, or WMA_HALTED at a sequence gap.
int32_t PacketArrival(Decoder& d, const uint8_t* data, size_t length);
// Frames-left count and, after a gap or reset, the skip to the first whole frame.
int32_t ProcessPacketHeader(Decoder& d);
int32_t DecodeFrame(Decoder& d, int* samplesReady);
int32_t DecodeLsp(Decoder& d, ChannelState& c);
// Fills the envelope of `c` for a block of `size` from its ten codes; WMA_E_FAIL when all zero.
int32_t LspEnvelope(const Decoder& d, ChannelState& c, int size);
void ResizeEnvelope(ChannelState& c, int size);
void FlatEnvelope(ChannelState& c, int size);
void SetUpLsp(Decoder& d);
int LspCodeBits(int pair);
// Minus twice the cosine of the frequency that `code` gives pair `row`.
double LspCodebookValue(int row, int code);
void ResetCodec(Decoder& d);
int32_t DecodeExponents(Decoder& d, ChannelState& c);
int32_t DecodeNoise(Decoder& d);
int32_t DecodeRunLevel(Decoder& d, int channel);
void ReconstructChannel(Decoder& d, ChannelState& c);
void InverseTransform(Decoder& d, ChannelState& c);
void WindowAndOverlap(Decoder& d, ChannelState& c, int pos);
int32_t ComputeSamplesReady(Decoder& d, int* ready);
int DeliverPcm(Decoder& d, int wanted, uint8_t* out, uint32_t freeBytes);
bool SetUpTransform(Decoder& d);
uint32_t NextNoise(Decoder& d);

}  // namespace wma
