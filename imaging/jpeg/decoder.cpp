// Baseline sequential decoder: header reading, Huffman decoding MCU by MCU with a position
// index, scaled output in the picture's own sampling, and the parameter calls.

#include <cstring>
#include <new>

#include "imaging/jpeg/internal/dct.h"
#include "imaging/jpeg/internal/decoder.h"
#include "platform/basics.h"

using namespace jpeg;

namespace jpeg {

// ---- Input ----

int InputByte(Input* in) {
  if (in->pos < in->end) return in->buffer[in->pos++];
  if (!in->dry) {
    in->base += in->end;
    in->pos = in->end = 0;
    int n = MStreamRead(in->stream, in->buffer, static_cast<int>(in->capacity));
    if (n > 0) {
      in->end = static_cast<uint32_t>(n);
      return in->buffer[in->pos++];
    }
    in->dry = true;
  }
  ++in->synthetic;
  in->eoi_toggle = !in->eoi_toggle;
  return in->eoi_toggle ? 0xFF : 0xD9;
}

void InputRewind(Input* in, uint64_t offset) {
  MStreamSeek(in->stream, 0, static_cast<int>(offset));
  in->base = offset;
  in->pos = in->end = 0;
  in->dry = false;
  in->eoi_toggle = false;
}

// ---- Bits ----

void BitsReset(BitReader* br) {
  br->acc = 0;
  br->bits = 0;
  br->padding = 0;
  br->overread = false;
}

void BitsFill(BitReader* br, Input* in) {
  while (br->bits <= 56) {
    if (br->marker) {
      br->acc <<= 8;
      br->bits += 8;
      br->padding += 8;
      continue;
    }
    int b = in->pos < in->end ? in->buffer[in->pos++] : InputByte(in);
    if (b == 0xFF) {
      int c = InputByte(in);
      while (c == 0xFF) c = InputByte(in);
      if (c != 0) {
        br->marker = c;
        continue;
      }
    }
    br->acc = (br->acc << 8) | static_cast<uint64_t>(b);
    br->bits += 8;
  }
}

bool BuildHuffmanDecoder(const HuffmanTable& table, bool dc, HuffmanDecoder* t) {
  std::memset(t, 0, sizeof *t);
  t->usable = false;
  int total = 0;
  for (int i = 0; i < 16; ++i) total += table.counts[i];
  if (total > 256 || total > table.symbol_count) return false;
  std::memcpy(t->symbols, table.symbols, static_cast<size_t>(total));
  if (dc) {
    for (int i = 0; i < total; ++i)
      if (table.symbols[i] > 15) return false;
  }
  int32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    int n = table.counts[len - 1];
    if (n == 0) {
      t->maxcode[len] = -1;
    } else {
      t->valoffset[len] = k - code;
      for (int i = 0; i < n; ++i, ++k, ++code) {
        if (code >= (1 << len)) return false;  // the lengths overflow their code space
        if (len <= HuffmanDecoder::kLookBits) {
          int shift = HuffmanDecoder::kLookBits - len;
          for (int j = 0; j < (1 << shift); ++j)
            t->look[(code << shift) | j] = static_cast<uint16_t>((len << 8) | table.symbols[k]);
        }
      }
      t->maxcode[len] = code - 1;
    }
    code <<= 1;
  }
  t->maxcode[17] = 0xFFFFF;
  constexpr int kBits = HuffmanDecoder::kLookBits;
  if (dc) {
    for (int i = 0; i < (1 << kBits); ++i) {
      const int len = t->look[i] >> 8, size = t->look[i] & 15;
      if (len == 0 || len + size > kBits) continue;
      const uint32_t bits = size ? static_cast<uint32_t>(i >> (kBits - len - size)) & ((1u << size) - 1) : 0;
      t->fast[i] = static_cast<int32_t>((static_cast<uint32_t>(Extend(bits, size)) << 16) |
                                        static_cast<uint32_t>(len + size));
    }
  } else {
    for (int i = 0; i < (1 << kBits); ++i) {
      const int len = t->look[i] >> 8, rs = t->look[i] & 0xFF, size = rs & 15;
      if (len == 0) continue;
      int run = rs >> 4;
      if (size == 0 && run != 15) run = 63;  // end of block: the position leaves the block
      uint32_t entry;
      if (size == 0) {
        entry = static_cast<uint32_t>(len);  // a zero is stored at the run's end, where one already is
      } else if (len + size <= kBits) {
        const uint32_t bits = static_cast<uint32_t>(i >> (kBits - len - size)) & ((1u << size) - 1);
        entry = (static_cast<uint32_t>(Extend(bits, size)) << 16) | static_cast<uint32_t>(len + size);
      } else {
        entry = (static_cast<uint32_t>(size) << 16) | HuffmanDecoder::kValueFollows | static_cast<uint32_t>(len);
      }
      t->fast[i] = static_cast<int32_t>(entry | (static_cast<uint32_t>(run) << 8));
    }
  }
  t->usable = true;
  return true;
}

void ProcessRestart(JpegDecoder* d) {
  BitReader* br = &d->br;
  if (!br->marker) {
    for (;;) {
      int b = InputByte(d->in);
      if (b != 0xFF) continue;
      int c = InputByte(d->in);
      while (c == 0xFF) c = InputByte(d->in);
      if (c != 0) {
        br->marker = c;
        break;
      }
    }
  }
  if (br->marker >= 0xD0 && br->marker <= 0xD7) br->marker = 0;
  BitsReset(br);
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
}

// ---- Segments ----

namespace {

struct Segment {
  JpegDecoder* d;
  int remaining;
  bool bad;
  uint64_t synthetic_at_start;

  explicit Segment(JpegDecoder* dec) : d(dec), remaining(0), bad(false) {
    synthetic_at_start = d->in->synthetic;
    int hi = InputByte(d->in), lo = InputByte(d->in);
    remaining = ((hi << 8) | lo) - 2;
    if (remaining < 0 || d->in->synthetic != synthetic_at_start) bad = true;
  }
  int Byte() {
    if (remaining <= 0) {
      bad = true;
      return 0;
    }
    --remaining;
    int b = InputByte(d->in);
    if (d->in->synthetic != synthetic_at_start) bad = true;
    return b;
  }
  int Word() {
    int hi = Byte();
    return (hi << 8) | Byte();
  }
  SegmentResult Finish() { return bad || remaining != 0 ? SegmentResult::kFailed : SegmentResult::kOk; }
};

}  // namespace

int NextMarker(JpegDecoder* d) {
  if (d->br.marker) {
    int m = d->br.marker;
    d->br.marker = 0;
    BitsReset(&d->br);
    return m;
  }
  BitsReset(&d->br);
  for (;;) {
    int b = InputByte(d->in);
    if (b != 0xFF) continue;
    int c = InputByte(d->in);
    while (c == 0xFF) c = InputByte(d->in);
    if (c != 0) return c;
  }
}

SegmentResult ReadHuffmanTables(JpegDecoder* d, int max_index) {
  Segment s(d);
  while (!s.bad && s.remaining > 0) {
    int tc = s.Byte();
    int cls = tc >> 4, index = tc & 15;
    if (cls > 1 || index > max_index) return SegmentResult::kFailed;
    HuffmanTable& h = d->huff[cls * 4 + index];
    int total = 0;
    for (int i = 0; i < 16; ++i) {
      h.counts[i] = static_cast<uint8_t>(s.Byte());
      total += h.counts[i];
    }
    if (total > 256 || total > s.remaining) return SegmentResult::kFailed;
    for (int i = 0; i < total; ++i) h.symbols[i] = static_cast<uint8_t>(s.Byte());
    h.symbol_count = total;
    d->huff_defined[cls * 4 + index] = true;
    d->decoders[cls * 4 + index].usable = false;  // rebuilt before use
  }
  return s.Finish();
}

SegmentResult ReadQuantTables(JpegDecoder* d) {
  Segment s(d);
  while (!s.bad && s.remaining > 0) {
    int pq = s.Byte();
    int precision = pq >> 4, index = pq & 15;
    if (precision > 1 || index > 3) return SegmentResult::kFailed;
    uint16_t* q = d->quant + index * 64;
    for (int k = 0; k < 64; ++k)
      q[kZigzagToNatural[k]] = static_cast<uint16_t>(precision ? s.Word() : s.Byte());
    d->quant_defined[index] = true;
  }
  return s.Finish();
}

SegmentResult ReadRestartInterval(JpegDecoder* d) {
  Segment s(d);
  if (s.remaining != 2) return SegmentResult::kFailed;
  d->restart_interval = s.Word();
  return s.Finish();
}

SegmentResult SkipSegment(JpegDecoder* d) {
  Segment s(d);
  while (!s.bad && s.remaining > 0) s.Byte();
  return s.Finish();
}

SegmentResult ReadFrame(JpegDecoder* d, bool progressive) {
  if (d->frame_seen) return SegmentResult::kFailed;
  Segment s(d);
  int precision = s.Byte();
  d->height = s.Word();
  d->width = s.Word();
  d->ncomp = s.Byte();
  if (s.bad || precision != 8 || d->height < 1 || d->width < 1 || d->ncomp < 1 || d->ncomp > 3 ||
      s.remaining != 3 * d->ncomp)
    return SegmentResult::kFailed;
  for (int c = 0; c < d->ncomp; ++c) {
    FrameComponent& fc = d->comp[c];
    fc.id = s.Byte();
    int hv = s.Byte();
    fc.h = hv >> 4;
    fc.v = hv & 15;
    fc.tq = s.Byte();
    if (fc.tq > 3) return SegmentResult::kFailed;
    if (progressive) {
      if (fc.h < 1 || fc.h > 4 || fc.v < 1 || fc.v > 4) return SegmentResult::kFailed;
    } else if (hv != 0x11 && hv != 0x21 && hv != 0x12 && hv != 0x22) {
      return SegmentResult::kFailed;
    }
  }
  d->rgb = d->ncomp == 3 && (d->comp[0].id | 0x20) == 'r' && (d->comp[1].id | 0x20) == 'g' &&
           (d->comp[2].id | 0x20) == 'b';
  d->frame_seen = true;
  d->progressive = progressive;
  return s.Finish();
}

SegmentResult ReadScan(JpegDecoder* d, int* ss, int* se, int* ah, int* al) {
  if (!d->frame_seen) return SegmentResult::kFailed;
  Segment s(d);
  int n = s.Byte();
  if (n < 1 || n > 3 || s.remaining != 2 * n + 3) return SegmentResult::kFailed;
  for (int i = 0; i < n; ++i) {
    int id = s.Byte(), tables = s.Byte();
    int c = 0;
    while (c < d->ncomp && d->comp[c].id != id) ++c;
    if (c == d->ncomp) {
      if (d->progressive) return SegmentResult::kFailed;
      c = d->ncomp - 1;  // baseline files in the wild name components loosely
    }
    for (int j = 0; j < i; ++j)
      if (d->scan_comp[j] == c) return SegmentResult::kFailed;
    d->scan_comp[i] = c;
    d->comp[c].td = tables >> 4;
    d->comp[c].ta = tables & 15;
    if (d->comp[c].td > 3 || d->comp[c].ta > 3) return SegmentResult::kFailed;
  }
  d->scan_ncomp = n;
  *ss = s.Byte();
  *se = s.Byte();
  int a = s.Byte();
  *ah = a >> 4;
  *al = a & 15;
  SegmentResult r = s.Finish();
  BitsReset(&d->br);
  d->br.marker = 0;
  return r;
}

void BuildMultipliers(JpegDecoder* d) {
  bool aan = d->scale == 1 && !d->accurate;
  for (int c = 0; c < d->ncomp; ++c) {
    const uint16_t* q = d->quant + d->comp[c].tq * 64;
    int32_t* m = d->mult + c * 64;
    for (int k = 0; k < 64; ++k)
      m[k] = aan ? static_cast<int32_t>((uint32_t(q[k]) * kAanScale[k] + 2048) >> 12) : q[k];
  }
  if (aan && d->avx2)
    for (int a = 0; a < d->ncomp; ++a)
      for (int b = 0; b < d->ncomp; ++b) MakePairLanes(d->mult + a * 64, d->mult + b * 64, &d->pair_lanes[a * 3 + b]);
}

void RenderBlock(JpegDecoder* d, const int16_t* coef, int comp, bool edge, uint8_t* out, int pitch) {
  const int32_t* m = d->mult + comp * 64;
  switch (d->scale) {
    case 1:
      if (d->accurate) {
        if (!d->avx2 || !InverseDctAccurateAvx2(coef, m, out, pitch)) InverseDctAccurate(coef, m, out, pitch);
      } else {
        if (!d->avx2 || !InverseDctFastAvx2(coef, m, out, pitch)) InverseDctFast(coef, m, out, pitch);
      }
      break;
    case 2: InverseDct4x4(coef, m, out, pitch, edge); break;
    case 4: InverseDct2x2(coef, m, out, pitch); break;
    default: InverseDct1x1(coef, m, out, pitch); break;
  }
}

}  // namespace jpeg

namespace {

constexpr uint64_t kMaxIndexBytes = 64u << 20;

enum class Headers { kBaseline, kProgressive, kFailed };

Headers ReadHeaders(JpegDecoder* d) {
  // Up to 511 bytes of something else may come before the start-of-image marker.
  int prev = -1;
  bool found = false;
  for (int i = 0; i < 513; ++i) {
    int b = InputByte(d->in);
    if (d->in->synthetic) return Headers::kFailed;
    if (prev == 0xFF && b == 0xD8) {
      found = true;
      break;
    }
    prev = b;
  }
  if (!found) return Headers::kFailed;
  for (;;) {
    int m = NextMarker(d);
    if (d->in->synthetic) return Headers::kFailed;
    SegmentResult r = SegmentResult::kOk;
    switch (m) {
      case 0xC0: r = ReadFrame(d, false); break;
      case 0xC2:
        if (d->frame_seen) return Headers::kFailed;
        return ReadFrame(d, true) == SegmentResult::kOk ? Headers::kProgressive : Headers::kFailed;
      case 0xC1: case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA:
      case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: case 0xDE: case 0xDF: case 0xF0:
      case 0xFD:
        return Headers::kFailed;
      case 0xC4: r = ReadHuffmanTables(d, 3); break;  // a baseline scan may use 0 and 1 only
      case 0xDB: r = ReadQuantTables(d); break;
      case 0xDD: r = ReadRestartInterval(d); break;
      case 0xDC: r = SkipSegment(d); break;
      // A comment may hold any bytes, marker-like pairs too: skipped by its length.
      case 0xFE: r = SkipSegment(d); break;
      case 0xD8: return Headers::kFailed;
      case 0xD9: return Headers::kFailed;
      case 0xDA: {
        int ss, se, ah, al;
        if (ReadScan(d, &ss, &se, &ah, &al) != SegmentResult::kOk) return Headers::kFailed;
        d->data_offset = InputOffset(d->in);
        return Headers::kBaseline;
      }
      default:
        if (m >= 0xE0 && m <= 0xEF) r = SkipSegment(d);
        break;  // unknown codes: go on with the marker search
    }
    if (r != SegmentResult::kOk) return Headers::kFailed;
  }
}

// Layout code by luma sampling; components 2 and 3 are 1x1.
int LayoutCode(int h, int v, bool progressive) {
  static const int8_t kCodes[5][5] = {
      // v: 0  1  2   3   4          (h)
      {0, 0, 0, 0, 0},  {0, 4, 3, 5, 7},  {0, 2, 1, 11, 9}, {0, 6, 12, 0, 0}, {0, 8, 10, 0, 0}};
  int code = kCodes[h][v];
  if (!progressive && code > 4) return 0;
  return code;
}

int SetupPicture(JpegDecoder* d) {
  if (d->ncomp == 2) return JPEG_UNSUPPORTED;
  if (d->ncomp == 1) {
    d->comp[0].h = d->comp[0].v = 1;  // a lone component is coded block by block
    d->layout = JPEG_LAYOUT_GREY;
    d->colour = JPEG_COLOUR_GREY;
  } else {
    // Both chroma components sampled alike, luma a whole multiple of them: the layout is the
    // ratio (luma 2x2 over chroma 1x2 is 4:2:2, as some encoders write it).
    const FrameComponent& y = d->comp[0];
    const int ch = d->comp[1].h, cv = d->comp[1].v;
    if (d->comp[2].h != ch || d->comp[2].v != cv || y.h % ch || y.v % cv) return JPEG_UNSUPPORTED;
    d->layout = LayoutCode(y.h / ch, y.v / cv, d->progressive);
    if (!d->layout) return JPEG_UNSUPPORTED;
    if (y.h * y.v + 2 * ch * cv > kMaxMcuBlocks) return JPEG_UNSUPPORTED;
    d->colour = JPEG_COLOUR_YCBCR;
  }
  d->hmax = d->comp[0].h;
  d->vmax = d->comp[0].v;
  d->blocks = 0;
  for (int c = 0; c < d->ncomp; ++c)
    for (int by = 0; by < d->comp[c].v; ++by)
      for (int bx = 0; bx < d->comp[c].h; ++bx)
        d->block_list[d->blocks++] = {static_cast<uint8_t>(c), static_cast<uint8_t>(bx), static_cast<uint8_t>(by)};
  d->mcu_w = 8 * d->hmax;
  d->mcu_h = 8 * d->vmax;
  d->mcus_across = (d->width + d->mcu_w - 1) / d->mcu_w;
  d->mcus_down = (d->height + d->mcu_h - 1) / d->mcu_h;
  for (int c = 0; c < d->ncomp; ++c) {
    d->comp[c].blocks_across = d->mcus_across * d->comp[c].h;
    d->comp[c].blocks_down = d->mcus_down * d->comp[c].v;
  }
  return JPEG_OK;
}

void DeriveRegion(JpegDecoder* d) {
  const int s = d->scale;
  const int w = (d->width + s - 1) / s, h = (d->height + s - 1) / s;
  const int mw = d->mcu_w / s, mh = d->mcu_h / s;
  if (d->crop_set) {
    int l = d->crop[0] / s, t = d->crop[1] / s;
    int r = (d->crop[2] + s - 1) / s, b = (d->crop[3] + s - 1) / s;
    l -= l % mw;
    t -= t % mh;
    r = (r + mw - 1) / mw * mw;
    b = (b + mh - 1) / mh * mh;
    d->region[0] = l;
    d->region[1] = t;
    d->region[2] = r < w ? r : w;
    d->region[3] = b < h ? b : h;
  } else {
    d->region[0] = d->region[1] = 0;
    d->region[2] = w;
    d->region[3] = h;
  }
  d->next_row = d->region[1];
}

int BuildIndex(JpegDecoder* d, uint32_t budget) {
  const int64_t mcus = int64_t(d->mcus_across) * d->mcus_down;
  const int64_t entry_size = (4 + 2 * d->ncomp + 3) / 4 * 4;
  int64_t count = budget == 0xFFFFFFFFu ? mcus + 1 : budget > 64 ? (int64_t(budget) - 64) / entry_size : 0;
  if (count > mcus + 1) count = mcus + 1;
  if (count < 2) return JPEG_OK;
  if (uint64_t(count) * sizeof(IndexEntry) > kMaxIndexBytes) count = kMaxIndexBytes / sizeof(IndexEntry);
  d->index = static_cast<IndexEntry*>(MMemAlloc(0, static_cast<size_t>(count) * sizeof(IndexEntry)));
  if (!d->index) return JPEG_NO_MEMORY;
  d->index_count = count;
  d->index_step = mcus > 1 ? (mcus - 1 + count - 2) / (count - 1) : 1;
  d->index_filled = 0;
  return JPEG_OK;
}

void SaveEntry(JpegDecoder* d, IndexEntry* e) {
  e->offset = InputOffset(d->in);
  e->acc = d->br.acc;
  e->bits = static_cast<int16_t>(d->br.bits);
  e->padding = static_cast<int16_t>(d->br.padding);
  e->marker = static_cast<int16_t>(d->br.marker);
  for (int c = 0; c < d->ncomp; ++c) e->pred[c] = static_cast<int16_t>(d->comp[c].pred);
}

void RestoreEntry(JpegDecoder* d, const IndexEntry* e) {
  InputRewind(d->in, e->offset);
  d->br.acc = e->acc;
  d->br.bits = e->bits;
  d->br.padding = e->padding;
  d->br.marker = e->marker;
  d->br.overread = false;
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = e->pred[c];
}

void RewindScan(JpegDecoder* d) {
  InputRewind(d->in, d->data_offset);
  BitsReset(&d->br);
  d->br.marker = 0;
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
  d->next_mcu = 0;
}

// The bit reader's unread bits held in registers while an MCU is decoded, at the top of the
// word, so that a look-up index is one shift and taking bits one more; the zeros shifted in
// below are never counted. The input position is held too, with the last place from which
// eight bytes may be read (before it when a marker is pending: only the slow fill then runs).
// The shared reader and input (unread bits at the bottom) are brought up to date only around
// slow refills and at the end of the MCU.
struct LocalBits {
  uint64_t acc;
  int bits;
  const uint8_t* next;
  const uint8_t* stop;
};

inline LocalBits FromReader(const BitReader& br, const Input* in) {
  const uint8_t* next = in->buffer + in->pos;
  const uint8_t* stop = br.marker || in->end - in->pos < 8 ? next - 1 : in->buffer + in->end - 8;
  return {br.bits ? br.acc << (64 - br.bits) : 0, br.bits, next, stop};
}

inline void ToReader(const LocalBits& b, BitReader* br, Input* in) {
  br->acc = b.bits ? b.acc >> (64 - b.bits) : 0;
  br->bits = b.bits;
  in->pos = static_cast<uint32_t>(b.next - in->buffer);
}

// Bits taken from the zero padding after a marker show as bits falling below `padding`;
// between refills the count only falls, so looking before each slow refill and at the end of
// the MCU sees every case the per-skip test would.
inline void NoteOverread(BitReader* br) {
  if (br->bits < br->padding) {
    br->overread = true;
    br->padding = br->bits;
  }
}

// The byte-wise fill of the shared reader, by value so that the caller's bits stay in registers.
[[gnu::noinline]] LocalBits RefillSlowly(JpegDecoder* d, LocalBits b) {
  ToReader(b, &d->br, d->in);
  NoteOverread(&d->br);
  Fill(d);
  return FromReader(d->br, d->in);
}

// Brings the local bits to at least 32 (57 or more once filled): whole bytes from the next
// eight when none is 0xFF, else the shared reader's byte-wise fill.
[[gnu::always_inline]] inline void Refill(JpegDecoder* d, LocalBits& b) {
  if (b.bits >= 32) return;
  if (b.next <= b.stop) {
    uint64_t w;
    std::memcpy(&w, b.next, 8);
    if (NoFFByte(w)) {
      const int n = (64 - b.bits) >> 3;  // 4..8 whole bytes
      b.acc |= (__builtin_bswap64(w) & (~uint64_t(0) << (64 - 8 * n))) >> b.bits;
      b.bits += 8 * n;
      b.next += n;
      return;
    }
  }
  b = RefillSlowly(d, b);
}

inline uint32_t Peek(const LocalBits& b, int n) { return static_cast<uint32_t>(b.acc >> (64 - n)); }

inline void Skip(LocalBits& b, int n) {
  b.acc <<= n;
  b.bits -= n;
}

// Value of `s` extra bits (s 1..16): the upper half as it is, the lower half negative.
inline int ExtendBits(uint32_t v, int s) {
  const int negative = static_cast<int>((v >> (s - 1)) & 1) - 1;  // -1 when the top bit is clear
  return static_cast<int>(v) + (negative & (1 - (1 << s)));
}

// Takes `s` (1..16) value bits and extends them.
inline int TakeValue(LocalBits& b, int s) {
  const uint32_t v = Peek(b, s);
  Skip(b, s);
  return ExtendBits(v, s);
}

// A Huffman symbol with at least 16 bits in hand; lengths past the look-ahead by the code bounds.
inline int Symbol(LocalBits& b, const HuffmanDecoder& t) {
  const int e = t.look[Peek(b, HuffmanDecoder::kLookBits)];
  if (e >> 8) {
    Skip(b, e >> 8);
    return e & 0xFF;
  }
  for (int len = HuffmanDecoder::kLookBits + 1; len <= 16; ++len) {
    const int32_t code = static_cast<int32_t>(Peek(b, len));
    if (code <= t.maxcode[len]) {
      Skip(b, len);
      return t.symbols[(t.valoffset[len] + code) & 0xFF];
    }
  }
  Skip(b, 16);  // no code this long: symbol 0
  return 0;
}

// One block: the DC difference, then the AC run/size symbols. Every value is stored where
// the decoder's store_at sends it, so that neither the scale's last index nor an end of block
// costs a test: values the scale does not keep, and an end of block's zero, land in the spare
// slot.
inline void DecodeBlock(JpegDecoder* d, LocalBits& b, FrameComponent& fc, int16_t* coef) {
  const HuffmanDecoder& dc = d->decoders[fc.td];
  const HuffmanDecoder& ac = d->decoders[4 + fc.ta];
  Refill(d, b);  // a symbol and its bits take at most 31
  if (const int32_t fast = dc.fast[Peek(b, HuffmanDecoder::kLookBits)]) {
    Skip(b, fast & 0xFF);
    fc.pred = static_cast<int16_t>(fc.pred + (fast >> 16));
  } else if (const int s = Symbol(b, dc)) {
    fc.pred = static_cast<int16_t>(fc.pred + TakeValue(b, s));
  }
  coef[0] = static_cast<int16_t>(fc.pred);
  for (int k = 1; k < 64; ++k) {
    Refill(d, b);
    const int32_t fast = ac.fast[Peek(b, HuffmanDecoder::kLookBits)];
    if (fast) {
      Skip(b, fast & 0xFF);
      k += (fast >> 8) & 63;
      int v = fast >> 16;
      if (fast & HuffmanDecoder::kValueFollows) v = TakeValue(b, v);
      coef[d->store_at[k]] = static_cast<int16_t>(v);
      continue;
    }
    const int rs = Symbol(b, ac);
    const int r = rs >> 4;
    const int s = rs & 15;
    if (s) {
      k += r;
      const int v = TakeValue(b, s);
      coef[d->store_at[k]] = static_cast<int16_t>(v);
    } else if (r == 15) {
      k += 15;
    } else {
      break;
    }
  }
}

// Decodes the next MCU into mcu_coef. False when it decodes as nothing (past the data).
bool DecodeNextMcu(JpegDecoder* d) {
  const int64_t m = d->next_mcu;
  if (d->index && m % d->index_step == 0 && m / d->index_step == d->index_filled &&
      d->index_filled < d->index_count && !d->br.overread) {
    SaveEntry(d, &d->index[d->index_filled++]);
  }
  if (d->restart_interval && m > 0 && m % d->restart_interval == 0) ProcessRestart(d);
  d->next_mcu = m + 1;
  if (d->dead_from >= 0 && m >= d->dead_from) return false;
  const int blocks = d->blocks;
  // The whole MCU at once: cleared block by block, the compiler makes each a string store,
  // whose start-up costs more than the stores.
  if (d->scale != 8) std::memset(d->mcu_coef, 0, static_cast<size_t>(blocks) * 64 * sizeof(int16_t));
  LocalBits b = FromReader(d->br, d->in);
  for (int i = 0; i < blocks; ++i) {
    FrameComponent& fc = d->comp[d->block_list[i].comp];
    int16_t* coef = d->mcu_coef + i * 64;
    DecodeBlock(d, b, fc, coef);
  }
  ToReader(b, &d->br, d->in);
  NoteOverread(&d->br);
  if (d->br.overread) {
    bool restart_next = d->br.marker >= 0xD0 && d->br.marker <= 0xD7;
    if (!restart_next && (d->dead_from < 0 || m < d->dead_from)) d->dead_from = m;
    return false;
  }
  return true;
}

bool DecodeMcuAt(JpegDecoder* d, int64_t n) {
  if (n != d->next_mcu) {
    if (d->index && d->index_filled > 0) {
      int64_t j = n / d->index_step;
      if (j > d->index_filled - 1) j = d->index_filled - 1;
      int64_t at = j * d->index_step;
      if (!(d->next_mcu >= at && d->next_mcu <= n)) {
        RestoreEntry(d, &d->index[j]);
        d->next_mcu = at;
      }
    } else if (n < d->next_mcu) {
      RewindScan(d);
    }
    while (d->next_mcu < n) DecodeNextMcu(d);
  }
  return DecodeNextMcu(d);
}

int Progress(JpegDecoder* d, int percent) {
  if (!d->progress.callback) return 0;
  return d->progress.callback(percent, d->progress.user);
}

void SetLastIndex(JpegDecoder* d) {
  d->last_index = d->scale == 1 ? 63 : d->scale == 2 ? 24 : d->scale == 4 ? 4 : 0;
  for (int k = 0; k < 128; ++k) d->store_at[k] = k <= d->last_index ? kZigzagToNatural[k] : 64;
}

void FreeDecoder(JpegDecoder* d) {
  ProgressiveFree(d);
  if (d->index) MMemFree(0, d->index);
  MStream* appended_stream = d->appended_stream;
  uint8_t* appended = d->appended;
  ReleaseRegions(&d->regions);
  if (appended_stream) MStreamClose(appended_stream);
  if (appended) MMemFree(0, appended);
}

int CreateOn(JpegDecoder** out, const JpegDecoderParams* p, MStream* stream, bool check_appended) {
  int bufsize = p->buffer_size <= 0 ? 65536 : p->buffer_size;
  if (bufsize > (1 << 28)) return JPEG_BAD_ARG;
  bufsize = (bufsize + 3) & ~3;
  const uint32_t sizes[7] = {
      sizeof(JpegDecoder),
      static_cast<uint32_t>(sizeof(Input) + bufsize + 64),
      8 * sizeof(HuffmanTable),
      4 * 64 * sizeof(uint16_t),
      8 * sizeof(HuffmanDecoder),
      (kMaxMcuBlocks * 64 + 1) * sizeof(int16_t),
      3 * 64 * sizeof(int32_t) + 9 * sizeof(PairLanes)};
  RegionSet set;
  int rc = ObtainRegions(&set, 7, sizes, p->user, p->prepare, p->release);
  if (rc) return rc;
  JpegMemoryRegion* r = set.layout.regions;
  JpegDecoder* d = new (r[0].pointer) JpegDecoder();
  d->regions = set;
  d->in = new (r[1].pointer) Input();
  d->in->buffer = static_cast<uint8_t*>(r[1].pointer) + sizeof(Input);
  d->in->capacity = static_cast<uint32_t>(bufsize);
  d->in->stream = stream;
  d->in->base = static_cast<uint64_t>(MStreamTell(stream) < 0 ? 0 : MStreamTell(stream));
  d->huff = static_cast<HuffmanTable*>(r[2].pointer);
  d->quant = static_cast<uint16_t*>(r[3].pointer);
  d->decoders = static_cast<HuffmanDecoder*>(r[4].pointer);
  d->mcu_coef = static_cast<int16_t*>(r[5].pointer);
  d->mult = static_cast<int32_t*>(r[6].pointer);
  d->pair_lanes = reinterpret_cast<PairLanes*>(d->mult + 3 * 64);
  d->mode = p->output_mode;
  d->scale = 1;
  d->avx2 = CpuHasAvx2();
  d->dead_from = -1;

  Headers h = ReadHeaders(d);
  rc = JPEG_OK;
  if (h == Headers::kFailed) rc = JPEG_UNSUPPORTED;
  if (h == Headers::kProgressive && d->mode != JPEG_OUTPUT_PIXELS) rc = JPEG_UNSUPPORTED;
  if (!rc && d->ncomp > 1 && h == Headers::kBaseline && d->scan_ncomp != d->ncomp) rc = JPEG_UNSUPPORTED;

  if (!rc && check_appended && d->width == 121 && d->height == 47) {
    // Some cameras write a small picture first and the real one as the last 2454 bytes.
    constexpr int kTail = 2456;
    int size = MStreamGetSize(stream);
    if (size >= kTail) {
      uint64_t resume = InputOffset(d->in);
      uint8_t* tail = static_cast<uint8_t*>(MMemAlloc(0, kTail));
      if (!tail) {
        FreeDecoder(d);
        return JPEG_NO_MEMORY;
      }
      bool ok = MStreamSeek(stream, 0, size - kTail) == 0 && MStreamRead(stream, tail, kTail) == kTail &&
                tail[0] == 0xFF && tail[1] == 0xD9;
      if (ok) {
        std::memmove(tail, tail + 2, kTail - 2);
        MStream* ms = MStreamOpenMemory(tail, kTail - 2);
        if (!ms) {
          MMemFree(0, tail);
          FreeDecoder(d);
          return JPEG_NO_MEMORY;
        }
        FreeDecoder(d);
        JpegDecoder* inner = nullptr;
        rc = CreateOn(&inner, p, ms, false);
        if (rc) {
          MStreamClose(ms);
          MMemFree(0, tail);
          return rc;
        }
        inner->appended = tail;
        inner->appended_stream = ms;
        *out = inner;
        return JPEG_OK;
      }
      MMemFree(0, tail);
      InputRewind(d->in, resume);
    }
  }
  if (!rc) rc = SetupPicture(d);
  if (!rc && h == Headers::kProgressive) rc = ProgressiveSetup(d);
  if (!rc && h == Headers::kBaseline) {
    for (int i = 0; i < d->scan_ncomp && !rc; ++i) {
      const FrameComponent& fc = d->comp[d->scan_comp[i]];
      if (fc.td > 1 || fc.ta > 1 || !d->huff_defined[fc.td] || !d->huff_defined[4 + fc.ta])
        rc = JPEG_UNSUPPORTED;
      else if (!BuildHuffmanDecoder(d->huff[fc.td], true, &d->decoders[fc.td]) ||
               !BuildHuffmanDecoder(d->huff[4 + fc.ta], false, &d->decoders[4 + fc.ta]))
        rc = JPEG_FAILED;
    }
    for (int c = 0; c < d->ncomp && !rc; ++c)
      if (!d->quant_defined[d->comp[c].tq]) rc = JPEG_FAILED;
    if (!rc) rc = BuildIndex(d, p->index_budget);
  }
  if (rc) {
    FreeDecoder(d);
    return rc;
  }
  SetLastIndex(d);
  DeriveRegion(d);
  BuildMultipliers(d);
  *out = d;
  return JPEG_OK;
}

int PutWords(void* value, int size, const int32_t* words, int n) {
  if (!value) return JPEG_BAD_ARG;
  if (size != 4 * n && !(size == 12 && n < 3)) return JPEG_BAD_ARG;
  std::memset(value, 0, static_cast<size_t>(size));
  std::memcpy(value, words, 4 * static_cast<size_t>(n));
  return JPEG_OK;
}

inline int RoundUp(int v, int n) { return (v + n - 1) / n * n; }

}  // namespace

int ImageCodecCreateDecoder(JpegDecoder** out, const JpegDecoderParams* p) {
  if (!out) return JPEG_BAD_ARG;
  *out = nullptr;
  if (!p || !p->stream) return JPEG_BAD_ARG;
  if (p->output_mode != JPEG_OUTPUT_PIXELS && p->output_mode != JPEG_OUTPUT_COEFFICIENTS) return JPEG_BAD_ARG;
  return CreateOn(out, p, p->stream, true);
}

int ImageCodecDestroyDecoder(JpegDecoder* d) {
  if (!d) return JPEG_BAD_ARG;
  FreeDecoder(d);
  return JPEG_OK;
}

int ImageCodecGetDecoderParam(JpegDecoder* d, int id, void* value, int size) {
  if (!d || !value) return JPEG_BAD_ARG;
  const int s = d->scale;
  int32_t w[4] = {0, 0, 0, 0};
  int n = 1;
  switch (id) {
    case JPEG_DEC_SIZE: w[0] = d->width; w[1] = d->height; n = 2; break;
    case JPEG_DEC_BITS_PER_PIXEL: w[0] = 8 * d->ncomp; break;
    case JPEG_DEC_CROP:
      for (int i = 0; i < 4; ++i) w[i] = d->crop_set ? d->region[i] * s : d->region[i];
      n = 4;
      break;
    case JPEG_DEC_SCALE: w[0] = s; break;
    case JPEG_DEC_COMPONENTS: w[0] = d->ncomp; break;
    case JPEG_DEC_BUFFER_SIZES:
    case JPEG_DEC_PITCHES: {
      const int rw = d->region[2] - d->region[0], rh = d->region[3] - d->region[1];
      const bool sizes = id == JPEG_DEC_BUFFER_SIZES;
      if (d->mode == JPEG_OUTPUT_COEFFICIENTS) {
        int across = (rw + d->mcu_w - 1) / d->mcu_w, down = (rh + d->mcu_h - 1) / d->mcu_h;
        int pitch = across * d->blocks * 128;
        w[0] = sizes ? pitch * down : pitch;
      } else if (d->ncomp == 1) {
        w[0] = sizes ? RoundUp(rw, 8) * RoundUp(rh, 8) : RoundUp(rw, 8);
      } else {
        int lp = RoundUp(rw, 8 * d->hmax), lh = RoundUp(rh, 8 * d->vmax);
        const int hr = d->hmax / d->comp[1].h, vr = d->vmax / d->comp[1].v;
        int cp = (lp + hr - 1) / hr, ch = (lh + vr - 1) / vr;
        w[0] = sizes ? lp * lh : lp;
        w[1] = w[2] = sizes ? cp * ch : cp;
        n = 3;
      }
      break;
    }
    case JPEG_DEC_SCALED_SIZE: w[0] = (d->width + s - 1) / s; w[1] = (d->height + s - 1) / s; n = 2; break;
    case JPEG_DEC_MCU_COUNT: w[0] = d->mcus_across; w[1] = d->mcus_down; n = 2; break;
    case JPEG_DEC_MCU_SIZE: w[0] = d->mcu_w; w[1] = d->mcu_h; n = 2; break;
    case JPEG_DEC_COLOUR_TYPE: w[0] = d->colour; break;
    case JPEG_DEC_LAYOUT: w[0] = d->layout; break;
    case JPEG_DEC_BLOCKS_PER_MCU: w[0] = d->blocks; break;
    case JPEG_DEC_RESERVED: return JPEG_UNSUPPORTED;
    case JPEG_DEC_REGION: for (int i = 0; i < 4; ++i) w[i] = d->region[i]; n = 4; break;
    case JPEG_DEC_PROGRESSIVE: w[0] = d->progressive ? 1 : 0; break;
    case JPEG_DEC_RGB: w[0] = d->rgb ? 1 : 0; break;
    default: return JPEG_BAD_ARG;
  }
  return PutWords(value, size, w, n);
}

int ImageCodecSetDecoderParam(JpegDecoder* d, int id, const void* value, int size) {
  if (!d) return JPEG_BAD_ARG;
  switch (id) {
    case JPEG_DEC_CROP: {
      if (!value || size != 16) return JPEG_BAD_ARG;
      int32_t r[4];
      std::memcpy(r, value, 16);
      if (r[0] < 0) r[0] = 0;
      if (r[1] < 0) r[1] = 0;
      if (r[2] > d->width) r[2] = d->width;
      if (r[3] > d->height) r[3] = d->height;
      d->crop_set = r[2] > r[0] && r[3] > r[1];
      std::memcpy(d->crop, r, 16);
      DeriveRegion(d);
      return JPEG_OK;
    }
    case JPEG_DEC_SCALE: {
      if (!value || size != 4) return JPEG_BAD_ARG;
      int32_t s;
      std::memcpy(&s, value, 4);
      if (s != 1 && s != 2 && s != 4 && s != 8) return JPEG_BAD_ARG;
      if (d->mode == JPEG_OUTPUT_COEFFICIENTS && s != 1) return JPEG_BAD_ARG;
      d->scale = s;
      if (s != 1) d->accurate = false;
      SetLastIndex(d);
      DeriveRegion(d);
      BuildMultipliers(d);
      return JPEG_OK;
    }
    case JPEG_DEC_PROGRESS:
      if (size != static_cast<int>(sizeof(JpegProgress))) return JPEG_BAD_ARG;
      if (!value)
        d->progress = {};
      else
        std::memcpy(&d->progress, value, sizeof(JpegProgress));
      if (!d->progress.callback) d->progress = {};
      return JPEG_OK;
    case JPEG_DEC_ACCURATE: {
      if (!value || size != 4) return JPEG_BAD_ARG;
      if (d->scale != 1) return JPEG_BAD_ARG;
      int32_t on;
      std::memcpy(&on, value, 4);
      d->accurate = on != 0;
      BuildMultipliers(d);
      return JPEG_OK;
    }
  }
  return JPEG_BAD_ARG;
}

int ImageCodecDecode(JpegDecoder* d, uint8_t* const* planes, const int32_t* pitches, int32_t* first_row,
                     int32_t* rows) {
  if (!d || !planes || !planes[0] || !pitches || !rows || *rows < 1) return JPEG_BAD_ARG;
  const bool coefficients = d->mode == JPEG_OUTPUT_COEFFICIENTS;
  if (coefficients) {
    if (pitches[0] < 0 || pitches[0] % 64) return JPEG_BAD_ARG;
  } else {
    for (int c = 0; c < d->ncomp; ++c)
      if (!planes[c] || pitches[c] < 0) return JPEG_BAD_ARG;
  }
  if (d->progressive) {
    int rc = ProgressiveDecodeScans(d);
    if (rc) return rc;
  }
  const int s = coefficients ? 1 : d->scale;
  const int mh = d->mcu_h / s, mw = d->mcu_w / s;
  const int remaining = d->region[3] - d->next_row;
  if (first_row) *first_row = d->next_row - d->region[1];
  if (remaining <= 0) {
    *rows = 0;
    return JPEG_OK;
  }
  int band = *rows >= remaining ? (remaining + mh - 1) / mh : *rows / mh;
  if (band == 0) return JPEG_BAD_ARG;  // fewer rows than one MCU row
  const int64_t row0 = d->next_row / mh;
  const int col0 = d->region[0] / mw;
  const int cols = (d->region[2] - d->region[0] + mw - 1) / mw;
  const int64_t last_row = (d->region[3] + mh - 1) / mh - 1;

  int rc = JPEG_OK;
  if (d->progressive) {
    rc = ProgressiveRender(d, planes, pitches, row0, band);
  } else {
    const bool vectors = d->avx2 && s == 1 && !coefficients;
    bool (*const vector)(const int16_t*, const int32_t*, uint8_t*, int) =
        !vectors ? nullptr : d->accurate ? InverseDctAccurateAvx2 : InverseDctFastAvx2;
    void (*const scalar)(const int16_t*, const int32_t*, uint8_t*, int) =
        d->accurate ? InverseDctAccurate : InverseDctFast;
    const bool pairs = vectors && !d->accurate;
    for (int r = 0; r < band && !rc; ++r) {
      if (Progress(d, r * 100 / band)) {
        rc = JPEG_FAILED;
        break;
      }
      const int64_t my = row0 + r;
      for (int cx = 0; cx < cols; ++cx) {
        const int mx = col0 + cx;
        if (!DecodeMcuAt(d, my * d->mcus_across + mx)) continue;
        if (coefficients) {
          uint8_t* dst = planes[0] + static_cast<ptrdiff_t>(r) * pitches[0] +
                         static_cast<ptrdiff_t>(cx) * d->blocks * 128;
          std::memcpy(dst, d->mcu_coef, static_cast<size_t>(d->blocks) * 128);
          continue;
        }
        const bool edge = my == last_row || cx == cols - 1;
        const int bs = 8 / s;
        uint8_t* dsts[kMaxMcuBlocks];
        for (int b = 0; b < d->blocks; ++b) {
          const McuBlock& mb = d->block_list[b];
          const FrameComponent& fc = d->comp[mb.comp];
          const int x = cx * fc.h * bs + mb.bx * bs;
          const int y = r * fc.v * bs + mb.by * bs;
          dsts[b] = planes[mb.comp] + static_cast<ptrdiff_t>(y) * pitches[mb.comp] + x;
        }
        for (int b = 0; b < d->blocks;) {
          if (pairs && b + 1 < d->blocks) {
            // Two blocks at a time in 16-bit lanes; a pair outside their range goes one by one.
            const int ca = d->block_list[b].comp, cb = d->block_list[b + 1].comp;
            if (InverseDctFastPairAvx2(d->mcu_coef + b * 64, d->mcu_coef + (b + 1) * 64, d->pair_lanes[ca * 3 + cb],
                                       dsts[b], pitches[ca], dsts[b + 1], pitches[cb])) {
              b += 2;
              continue;
            }
          }
          const McuBlock& mb = d->block_list[b];
          uint8_t* dst = dsts[b];
          const int16_t* coef = d->mcu_coef + b * 64;
          if (vector) {
            // Scale 1 with the vector transforms: called straight, the scalar one for blocks
            // outside their range.
            const int32_t* m = d->mult + mb.comp * 64;
            if (!vector(coef, m, dst, pitches[mb.comp])) scalar(coef, m, dst, pitches[mb.comp]);
          } else {
            RenderBlock(d, coef, mb.comp, edge, dst, pitches[mb.comp]);
          }
          ++b;
        }
      }
    }
    if (!rc && Progress(d, 100)) rc = JPEG_FAILED;
  }
  if (rc) return rc;
  const int delivered = band * mh < remaining ? band * mh : remaining;
  *rows = delivered;
  d->next_row += delivered;
  return JPEG_OK;
}
