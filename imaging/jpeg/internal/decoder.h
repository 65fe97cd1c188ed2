// Decoder state shared by the baseline and the progressive paths.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/jpeg/internal/memory.h"
#include "imaging/jpeg/internal/tables.h"
#include "imaging/jpeg/jpeg.h"

namespace jpeg {

// Input buffer over the stream. Once the stream is dry it yields 0xFF 0xD9 for ever, so every
// reader meets an end-of-image marker instead of running off the data.
struct Input {
  MStream* stream;
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t pos, end;
  uint64_t base;  // stream offset of buffer[0]
  bool dry;           // the stream gave nothing more
  bool eoi_toggle;
  uint64_t synthetic;  // bytes made up after the stream ran dry
};

// Entropy-coded bits, most significant first, in the low `bits` bits of acc. Past a marker the
// reader pads with zero bits; `padding` counts them so that reading into them is noticed.
struct BitReader {
  uint64_t acc;
  int bits;
  int padding;
  int marker;      // marker met while filling, held for the restart logic (0: none)
  bool overread;   // bits were taken from the padding
};

struct HuffmanDecoder {
  static constexpr int kLookBits = 10;
  uint16_t look[1 << kLookBits];  // (length << 8) | symbol; length 0: longer code
  // For every code that fits the look-ahead, the symbol's work in one entry. AC tables:
  // (value << 16) | (run << 8) | bits taken when the value's bits fit too; otherwise
  // (size << 16) | kValueFollows | (run << 8) | code length; end of block has run 63. DC
  // tables: (difference << 16) | bits taken when the difference's bits fit, else 0. 0 marks
  // a longer code.
  static constexpr int32_t kValueFollows = 1 << 14;
  int32_t fast[1 << kLookBits];
  int32_t maxcode[18];            // largest code of each length, -1 when none; [17] sentinel
  int32_t valoffset[17];
  uint8_t symbols[256];
  bool usable;
};

struct FrameComponent {
  int id, h, v, tq;
  int td, ta;  // tables of the current scan
  int pred;
  int blocks_across, blocks_down;  // block grid rounded up to whole MCUs
};

// The most blocks one MCU may hold.
constexpr int kMaxMcuBlocks = 10;

struct McuBlock {
  uint8_t comp, bx, by;
};

struct IndexEntry {
  uint64_t offset;
  uint64_t acc;
  int16_t bits, padding;
  int16_t marker;
  int16_t pred[3];
};

struct ProgressiveState;
struct PairLanes;

}  // namespace jpeg

struct JpegDecoder {
  jpeg::RegionSet regions;
  jpeg::Input* in;
  jpeg::BitReader br;

  jpeg::HuffmanTable* huff;          // DC 0..3, AC 0..3
  uint16_t* quant;                  // 4 x 64, natural order
  jpeg::HuffmanDecoder* decoders;   // DC 0..3, AC 0..3
  int16_t* mcu_coef;                // kMaxMcuBlocks blocks and a spare slot
  int32_t* mult;                    // 3 x 64, per component
  jpeg::PairLanes* pair_lanes;      // 3 x 3, by the components of two blocks (fast transform)
  bool huff_defined[8];
  bool quant_defined[4];

  // Frame.
  bool frame_seen, progressive;
  int width, height, ncomp;
  jpeg::FrameComponent comp[3];
  int hmax, vmax;
  int layout, colour, blocks;
  jpeg::McuBlock block_list[jpeg::kMaxMcuBlocks];
  int mcu_w, mcu_h, mcus_across, mcus_down;
  bool rgb;

  // Scan.
  int scan_ncomp;
  int scan_comp[3];
  int restart_interval;
  uint64_t data_offset;

  // Output.
  int mode, scale;
  bool accurate;
  bool avx2;  // the scale-1 transforms' vector twins may run
  bool crop_set;
  int crop[4];
  int region[4];  // output pixels, whole MCUs
  int next_row;
  int last_index;
  // Where the value at each zig-zag index goes in its block: its natural position up to the
  // last index worth storing, else 64, a spare slot (the next block's DC, written after it,
  // or the slot behind the last block). Indices run past 63 by an end of block's or a run's
  // length.
  uint8_t store_at[128];
  JpegProgress progress;

  // Position in the scan (baseline).
  int64_t next_mcu;
  int64_t dead_from;  // first MCU past the end of the data; -1 none
  jpeg::IndexEntry* index;
  int64_t index_count, index_step, index_filled;

  // A picture found appended behind a 121x47 one.
  uint8_t* appended;
  MStream* appended_stream;

  jpeg::ProgressiveState* prog;
};

namespace jpeg {

// Input.
int InputByte(Input* in);  // next byte (never fails: 0xFF 0xD9 when dry)
void InputRewind(Input* in, uint64_t offset);
inline uint64_t InputOffset(const Input* in) { return in->base + in->pos; }

// Bits.
void BitsReset(BitReader* br);
void BitsFill(BitReader* br, Input* in);
bool BuildHuffmanDecoder(const HuffmanTable& table, bool dc, HuffmanDecoder* out);

// True when none of the eight bytes is 0xFF.
inline bool NoFFByte(uint64_t w) {
  const uint64_t t = ~w;  // a 0xFF byte of w is a zero byte of t
  return ((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) == 0;
}

// Appends whole bytes to a reader holding at most 56 bits, up to 57..64 bits, from the next
// eight bytes of the buffer when they are all there and none is 0xFF; false otherwise.
inline bool TakeWord(uint64_t* acc, int* bits, Input* in) {
  if (in->end - in->pos < 8) return false;
  uint64_t w;
  std::memcpy(&w, in->buffer + in->pos, 8);
  if (!NoFFByte(w)) return false;
  const int n = (64 - *bits) >> 3;  // 1..8
  w = __builtin_bswap64(w);
  *acc = n == 8 ? w : (*acc << (8 * n)) | (w >> (64 - 8 * n));
  *bits += 8 * n;
  in->pos += static_cast<uint32_t>(n);
  return true;
}

// Takes plain bytes straight from the buffer; stuffing, markers and refills go the slow way.
inline void Fill(JpegDecoder* d) {
  BitReader& br = d->br;
  Input* in = d->in;
  if (!br.marker && in->end - in->pos >= 8) {
    if (br.bits <= 56 && TakeWord(&br.acc, &br.bits, in)) return;
    while (br.bits <= 56) {
      const uint8_t b = in->buffer[in->pos];
      if (b == 0xFF) break;
      ++in->pos;
      br.acc = (br.acc << 8) | b;
      br.bits += 8;
    }
    if (br.bits > 56) return;
  }
  BitsFill(&br, in);
}

inline uint32_t PeekBits(JpegDecoder* d, int n) {
  if (d->br.bits < n) Fill(d);
  return static_cast<uint32_t>(d->br.acc >> (d->br.bits - n)) & ((1u << n) - 1);
}
inline void SkipBits(JpegDecoder* d, int n) {
  d->br.bits -= n;
  if (d->br.bits < d->br.padding) {
    d->br.overread = true;
    d->br.padding = d->br.bits;
  }
}
inline uint32_t GetBits(JpegDecoder* d, int n) {
  if (n == 0) return 0;
  uint32_t v = PeekBits(d, n);
  SkipBits(d, n);
  return v;
}
inline int Extend(uint32_t v, int s) {
  return s == 0 ? 0 : (v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v));
}
inline int DecodeSymbol(JpegDecoder* d, const HuffmanDecoder& t) {
  if (d->br.bits < 32) Fill(d);
  uint32_t look = static_cast<uint32_t>(d->br.acc >> (d->br.bits - HuffmanDecoder::kLookBits)) &
                  ((1u << HuffmanDecoder::kLookBits) - 1);
  int e = t.look[look];
  if (e >> 8) {
    SkipBits(d, e >> 8);
    return e & 0xFF;
  }
  for (int len = HuffmanDecoder::kLookBits + 1; len <= 16; ++len) {
    int32_t code = static_cast<int32_t>(d->br.acc >> (d->br.bits - len)) & ((1 << len) - 1);
    if (code <= t.maxcode[len]) {
      SkipBits(d, len);
      return t.symbols[(t.valoffset[len] + code) & 0xFF];
    }
  }
  SkipBits(d, 16);  // no code this long: symbol 0
  return 0;
}

// Takes the pending marker, or looks for the next one in the data; a restart marker is
// consumed, any other is left pending. Resets the predictors and the bit reader.
void ProcessRestart(JpegDecoder* d);

// Marker walk shared by header reading and the progressive scans.
enum class SegmentResult { kOk, kFailed };
int NextMarker(JpegDecoder* d);  // consumes 0xFF fill and the code; uses a pending marker first
SegmentResult ReadHuffmanTables(JpegDecoder* d, int max_index);
SegmentResult ReadQuantTables(JpegDecoder* d);
SegmentResult ReadRestartInterval(JpegDecoder* d);
SegmentResult SkipSegment(JpegDecoder* d);
SegmentResult ReadFrame(JpegDecoder* d, bool progressive);
SegmentResult ReadScan(JpegDecoder* d, int* ss, int* se, int* ah, int* al);

void BuildMultipliers(JpegDecoder* d);
// Writes one block through the transform of the scale into plane at (x, y) in output pixels.
void RenderBlock(JpegDecoder* d, const int16_t* coef, int comp, bool edge, uint8_t* out, int pitch);

// Progressive path (progressive.cpp).
int ProgressiveSetup(JpegDecoder* d);
int ProgressiveDecodeScans(JpegDecoder* d);
int ProgressiveRender(JpegDecoder* d, uint8_t* const* planes, const int32_t* pitches,
                      int64_t mcu_row0, int64_t mcu_rows);
void ProgressiveFree(JpegDecoder* d);

}  // namespace jpeg
