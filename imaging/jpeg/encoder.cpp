// Baseline sequential encoder: one interleaved Huffman-coded scan with a JFIF header.
#include <cstring>
#include <new>

#include "imaging/jpeg/internal/block_scan.h"
#include "imaging/jpeg/internal/dct.h"
#include "imaging/jpeg/internal/memory.h"
#include "imaging/jpeg/internal/tables.h"
#include "imaging/jpeg/jpeg.h"

using namespace jpeg;

namespace {

constexpr uint32_t kOutputSize = 65536;
// Room past the 64 KB that the coder may fill before the full buffer goes out: a coded block
// with every byte stuffed stays below 512 bytes, and an MCU has at most six blocks.
constexpr uint32_t kOutputSlack = 6 * 512;
constexpr int kMaxDimension = 65536;

struct Output {
  MStream* stream;
  uint8_t* buffer;  // kOutputSize + kOutputSlack
  uint32_t pos;
  uint64_t written;  // bytes already handed to the stream
  uint64_t acc;      // pending bits, the newest lowest; only the low 64 - free are meaningful
  int free;          // room left in acc, 1..64
  int error;
};

// Per symbol: the code shifted past room for the symbol's value bits (as many as its low
// nibble, the category), over 5 bits of code length plus category; 0 for a symbol without a
// code and for categories past 11, which no block may use. The largest, a 16-bit AC code
// with 10 value bits, takes 31 bits.
struct CodeTable {
  uint32_t entry[256];
};

struct Divisor {
  uint64_t reciprocal;  // ceil(2^32 / d): exact floor division for numerators below 2^18
  uint32_t half;
  uint32_t d;
};


struct Component {
  int id, h, v, tq, td, ta;
  int pred;
};

}  // namespace

struct JpegEncoder {
  RegionSet regions;
  Output* out;
  HuffmanTable* huff;  // DC 0, DC 1, AC 0, AC 1
  uint16_t* quant;    // 4 x 64, natural order
  CodeTable* codes;   // DC 0, DC 1, AC 0, AC 1
  int16_t* coef;      // 6 blocks
  Divisor* divisors;  // 4 x 64
  QuantLanes* lanes;  // 4
  uint8_t* samples;   // 6 blocks of 8x8

  int width, height;
  bool defer_width, defer_height;
  uint64_t width_offset, height_offset;
  bool band_partial;  // a band that ended inside an MCU row: nothing may follow
  int rows_done;

  int colour, layout, planar, input_mode;
  int ncomp;
  Component comp[3];
  int blocks;
  int block_comp[6];
  int hmax, vmax;
  bool quant_written[4], huff_written[4];
  bool quant_present[4];

  const uint8_t* header;
  int header_len;
  JpegProgress progress;
  bool headers_done;
};

namespace {

bool BuildCodes(const HuffmanTable& huff, CodeTable* table) {
  std::memset(table, 0, sizeof *table);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < huff.counts[len - 1]; ++i, ++k) {
      if (code >= (1u << len) || k >= huff.symbol_count) return false;
      const int sym = huff.symbols[k], cat = sym & 15;
      if (cat <= 11 && len + cat < 32 && (code << cat) < (1u << 27))
        table->entry[sym] = ((code << cat) << 5) | static_cast<uint32_t>(len + cat);
      ++code;
    }
    code <<= 1;
  }
  return true;
}

void ScaleQuant(uint16_t* table, const uint8_t* base, int quality) {
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i) {
    int v = (base[i] * scale + 50) / 100;
    table[i] = static_cast<uint16_t>(v < 1 ? 1 : v > 255 ? 255 : v);
  }
}

int BuildDivisors(JpegEncoder* e) {
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    if (t < 0 || t > 3 || !e->quant_present[t]) return JPEG_FAILED;
    uint32_t plain[64];
    for (int k = 0; k < 64; ++k) {
      uint32_t d = (uint32_t(e->quant[t * 64 + k]) * kAanScale[k] + 1024) >> 11;
      if (d == 0) d = 1;
      Divisor& dv = e->divisors[t * 64 + k];
      dv.d = d;
      dv.half = d / 2;
      dv.reciprocal = ((uint64_t(1) << 32) + d - 1) / d;
      plain[k] = d;
    }
    MakeQuantLanes(plain, &e->lanes[t]);
  }
  return JPEG_OK;
}

// ---- Output ----

bool FlushBuffer(Output* o) {
  if (o->pos == 0) return true;
  int n = MStreamWrite(o->stream, o->buffer, static_cast<int>(o->pos));
  if (n != static_cast<int>(o->pos)) {
    o->error = JPEG_WRITE_FAILED;
    return false;
  }
  o->written += o->pos;
  o->pos = 0;
  return true;
}

inline void PutByteChecked(Output* o, uint8_t b) {
  if (o->pos == kOutputSize && !FlushBuffer(o)) return;
  o->buffer[o->pos++] = b;
}

void PutWord(Output* o, int v) {
  PutByteChecked(o, static_cast<uint8_t>(v >> 8));
  PutByteChecked(o, static_cast<uint8_t>(v));
}

void PutMarker(Output* o, int code) {
  PutByteChecked(o, 0xFF);
  PutByteChecked(o, static_cast<uint8_t>(code));
}

// Writes one accumulator word, most significant byte first, each 0xFF followed by a 0x00.
inline void EmitWord(uint8_t*& p, uint64_t w) {
  const uint64_t t = ~w;  // a 0xFF byte of w is a zero byte of t
  if (((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) == 0) {
    const uint64_t be = __builtin_bswap64(w);
    std::memcpy(p, &be, 8);
    p += 8;
    return;
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(w >> shift);
    *p++ = b;
    if (b == 0xFF) *p++ = 0;
  }
}

// The coder's working copy of the output's bit state, kept in registers through a block.
struct BitSink {
  uint64_t acc;
  int free;
  uint8_t* p;
};

// Appends `count` bits (1..32; bits below 2^count), emitting whole words as acc fills.
inline void Put(BitSink& s, uint32_t bits, int count) {
  if (count < s.free) {
    s.acc = (s.acc << count) | bits;
    s.free -= count;
    return;
  }
  count -= s.free;
  EmitWord(s.p, (s.acc << s.free) | (uint64_t(bits) >> count));
  s.acc = bits;  // the bits above `count` were just emitted; later shifts push them out
  s.free = 64 - count;
}

// Category and value bits of every AC value (-1023..1023) in one look-up, cheaper than
// counting zeros and masking: (category << 16) | value bits.
struct AcValueTable {
  uint32_t entry[2047];
};
constexpr AcValueTable MakeAcValueTable() {
  AcValueTable t{};
  for (int v = -1023; v <= 1023; ++v) {
    const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    int cat = 0;
    while ((a >> cat) != 0) ++cat;
    const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << cat) - 1);
    t.entry[v + 1023] = (static_cast<uint32_t>(cat) << 16) | bits;
  }
  return t;
}
constexpr AcValueTable kAcValue = MakeAcValueTable();

inline int Category(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

// The low `cat` bits of a value's code: negative values as value - 1.
inline uint32_t ValueBits(int v, int cat) {
  return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << cat) - 1);
}

// A symbol's code followed by its value bits, both placed by the table entry.
inline void PutSymbol(BitSink& s, uint32_t entry, uint32_t value_bits) {
  Put(s, (entry >> 5) | value_bits, static_cast<int>(entry & 31));
}

// Codes a block; nonzero: its mask of non-zero coefficients in natural order.
int EncodeBlock(BitSink& s, const int16_t* block, uint64_t nonzero, int* pred, const CodeTable& dc,
                const CodeTable& ac) {
  const int diff = block[0] - *pred;
  *pred = block[0];
  int cat = Category(diff);
  if (cat > 11 || dc.entry[cat] == 0) return JPEG_WRITE_FAILED;
  PutSymbol(s, dc.entry[cat], ValueBits(diff, cat));
  // Walk only the non-zero coefficients, in zig-zag order, by a bit mask.
  uint64_t mask = ToZigzagMask(nonzero) & ~uint64_t(1);
  int last = 0;
  while (mask) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int run = k - last - 1;
    last = k;
    while (run >= 16) {
      if (ac.entry[0xF0] == 0) return JPEG_WRITE_FAILED;
      PutSymbol(s, ac.entry[0xF0], 0);
      run -= 16;
    }
    const unsigned index = static_cast<unsigned>(block[kZigzagToNatural[k]] + 1023);
    if (index > 2046) return JPEG_WRITE_FAILED;  // category 11 and up
    const uint32_t value = kAcValue.entry[index];
    cat = static_cast<int>(value >> 16);
    const uint32_t entry = ac.entry[(run << 4) | cat];
    if (entry == 0) return JPEG_WRITE_FAILED;
    PutSymbol(s, entry, value & 0xFFFF);
  }
  if (last != 63) {
    if (ac.entry[0] == 0) return JPEG_WRITE_FAILED;
    PutSymbol(s, ac.entry[0], 0);
  }
  return JPEG_OK;
}

// Hands the full 64 KB to the stream in one write and moves what spilled past it to the front.
bool FlushFull(Output* o) {
  if (MStreamWrite(o->stream, o->buffer, static_cast<int>(kOutputSize)) != static_cast<int>(kOutputSize)) {
    o->error = JPEG_WRITE_FAILED;
    return false;
  }
  o->written += kOutputSize;
  o->pos -= kOutputSize;
  std::memmove(o->buffer, o->buffer + kOutputSize, o->pos);
  return true;
}

// Ends the coded data: the pending bits padded with one bits to a whole byte, stuffed.
void FlushBits(Output* o) {
  int pending = 64 - o->free;
  if (pending == 0) return;
  const int pad = (8 - pending % 8) % 8;
  uint64_t acc = (o->acc << pad) | ((1u << pad) - 1);
  pending += pad;
  for (int shift = pending - 8; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(acc >> shift);
    PutByteChecked(o, b);
    if (b == 0xFF) PutByteChecked(o, 0);
  }
  o->acc = 0;
  o->free = 64;
}

int WriteHeaders(JpegEncoder* e) {
  Output* o = e->out;
  PutMarker(o, 0xD8);
  if (e->header && e->header_len > 0) {
    for (int i = 0; i < e->header_len; ++i) PutByteChecked(o, e->header[i]);
  } else {
    static const uint8_t kApp0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0,
                                    1,    1,    0, 0,  1,   0,   1,   0,   0};
    for (uint8_t b : kApp0) PutByteChecked(o, b);
  }
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    if (e->quant_written[t]) continue;
    PutMarker(o, 0xDB);
    PutWord(o, 67);
    PutByteChecked(o, static_cast<uint8_t>(t));
    for (int k = 0; k < 64; ++k) PutByteChecked(o, static_cast<uint8_t>(e->quant[t * 64 + kZigzagToNatural[k]]));
    e->quant_written[t] = true;
  }
  for (int c = 0; c < e->ncomp; ++c) {
    if (e->comp[c].td > 1 || e->comp[c].ta > 1 || e->comp[c].td < 0 || e->comp[c].ta < 0) return JPEG_FAILED;
  }
  PutMarker(o, 0xC0);
  PutWord(o, 8 + 3 * e->ncomp);
  PutByteChecked(o, 8);
  if (e->defer_height) e->height_offset = o->written + o->pos;
  PutWord(o, e->defer_height ? 0 : e->height);
  if (e->defer_width) e->width_offset = o->written + o->pos;
  PutWord(o, e->defer_width ? 0 : e->width);
  PutByteChecked(o, static_cast<uint8_t>(e->ncomp));
  for (int c = 0; c < e->ncomp; ++c) {
    PutByteChecked(o, static_cast<uint8_t>(e->comp[c].id));
    PutByteChecked(o, static_cast<uint8_t>((e->comp[c].h << 4) | e->comp[c].v));
    PutByteChecked(o, static_cast<uint8_t>(e->comp[c].tq));
  }
  for (int c = 0; c < e->ncomp; ++c) {
    const int which[2] = {e->comp[c].td, 2 + e->comp[c].ta};
    for (int t : which) {
      if (e->huff_written[t]) continue;
      const HuffmanTable& h = e->huff[t];
      PutMarker(o, 0xC4);
      PutWord(o, 19 + h.symbol_count);
      PutByteChecked(o, static_cast<uint8_t>(t < 2 ? t : 0x10 | (t - 2)));
      for (int i = 0; i < 16; ++i) PutByteChecked(o, h.counts[i]);
      for (int i = 0; i < h.symbol_count; ++i) PutByteChecked(o, h.symbols[i]);
      e->huff_written[t] = true;
    }
  }
  PutMarker(o, 0xDA);
  PutWord(o, 6 + 2 * e->ncomp);
  PutByteChecked(o, static_cast<uint8_t>(e->ncomp));
  for (int c = 0; c < e->ncomp; ++c) {
    PutByteChecked(o, static_cast<uint8_t>(e->comp[c].id));
    PutByteChecked(o, static_cast<uint8_t>((e->comp[c].td << 4) | e->comp[c].ta));
  }
  PutByteChecked(o, 0);
  PutByteChecked(o, 63);
  PutByteChecked(o, 0);
  return o->error;
}

// ---- Input gathering ----

// Where the samples of a component come from inside one interleaved input row.
struct PackedSource {
  int row_div;  // pixel rows per input row (luma)
};

// Byte offset, inside input row (y / row_div), of luma sample (x, y) or chroma sample (x, y)
// of component c, for the interleaved layouts.
inline int PackedOffset(int colour, int layout, int c, int x, int y) {
  if (colour == JPEG_COLOUR_GREY) return x;
  switch (layout) {
    case JPEG_LAYOUT_444: return 3 * x + c;
    case JPEG_LAYOUT_420: return c == 0 ? 6 * (x >> 1) + ((y & 1) << 1) + (x & 1) : 6 * x + 3 + c;
    case JPEG_LAYOUT_440: return c == 0 ? 4 * x + (y & 1) : 4 * x + 1 + c;
    case JPEG_LAYOUT_CBYCRY: return c == 0 ? 4 * (x >> 1) + ((x & 1) ? 3 : 1) : 4 * x + (c == 1 ? 0 : 2);
    case JPEG_LAYOUT_YCBYCR: return c == 0 ? 4 * (x >> 1) + ((x & 1) << 1) : 4 * x + (c == 1 ? 1 : 3);
    case JPEG_LAYOUT_CRYCBY: return c == 0 ? 4 * (x >> 1) + ((x & 1) ? 1 : 3) : 4 * x + (c == 1 ? 2 : 0);
  }
  return 0;
}

inline int RowsPerInputRow(const JpegEncoder* e) {
  if (e->colour == JPEG_COLOUR_GREY) return 1;
  return (e->layout == JPEG_LAYOUT_420 || e->layout == JPEG_LAYOUT_440) ? 2 : 1;
}

// Copies one 8x8 block of component c whose top-left sample is (x0, y0) in the component's
// band coordinates, repeating the last valid column and row past (valid_w, valid_h).
void GatherBlock(const JpegEncoder* e, const uint8_t* const* planes, const int32_t* pitches, int c,
                 int x0, int y0, int valid_w, int valid_h, uint8_t* dst) {
  for (int y = 0; y < 8; ++y) {
    int sy = y0 + y < valid_h ? y0 + y : valid_h - 1;
    for (int x = 0; x < 8; ++x) {
      int sx = x0 + x < valid_w ? x0 + x : valid_w - 1;
      uint8_t v;
      if (e->planar) {
        v = planes[c][static_cast<ptrdiff_t>(sy) * pitches[c] + sx];
      } else {
        int div = c == 0 ? RowsPerInputRow(e) : 1;
        int row = sy / div;
        v = planes[0][static_cast<ptrdiff_t>(row) * pitches[0] + PackedOffset(e->colour, e->layout, c, sx, sy)];
      }
      dst[y * 8 + x] = v;
    }
  }
}

void QuantiseBlock(const int32_t* dct, const Divisor* div, int16_t* out) {
  for (int k = 0; k < 64; ++k) {
    int32_t c = dct[k];
    uint32_t a = static_cast<uint32_t>(c < 0 ? -c : c) + div[k].half;
    int32_t q = static_cast<int32_t>((a * div[k].reciprocal) >> 32);
    out[k] = static_cast<int16_t>(c < 0 ? -q : q);
  }
}

int Progress(JpegEncoder* e, int percent) {
  if (!e->progress.callback) return 0;
  return e->progress.callback(percent, e->progress.user);
}

}  // namespace

int ImageCodecCreateEncoder(JpegEncoder** out, const JpegEncoderParams* p) {
  if (!out) return JPEG_BAD_ARG;
  *out = nullptr;
  if (!p || !p->stream || p->width > kMaxDimension || p->height > kMaxDimension) return JPEG_BAD_ARG;
  int luma_h = 1, luma_v = 1, ncomp = 3;
  if (p->colour_type == JPEG_COLOUR_GREY) {
    ncomp = 1;
  } else if (p->colour_type == JPEG_COLOUR_YCBCR) {
    switch (p->layout) {
      case JPEG_LAYOUT_420: luma_h = 2; luma_v = 2; break;
      case JPEG_LAYOUT_422:
        // The packed readers know only the three byte orders; plain 4:2:2 must come planar.
        if (!p->planar && p->input_mode == JPEG_INPUT_PIXELS) return JPEG_FAILED;
        luma_h = 2; break;
      case JPEG_LAYOUT_CBYCRY: case JPEG_LAYOUT_YCBYCR: case JPEG_LAYOUT_CRYCBY: luma_h = 2; break;
      case JPEG_LAYOUT_440: luma_v = 2; break;
      case JPEG_LAYOUT_444: break;
      default: return JPEG_FAILED;
    }
  } else {
    return JPEG_FAILED;
  }
  if (p->input_mode != JPEG_INPUT_PIXELS && p->input_mode != JPEG_INPUT_COEFFICIENTS) return JPEG_BAD_ARG;

  const uint32_t sizes[8] = {
      sizeof(JpegEncoder),        sizeof(Output) + kOutputSize + kOutputSlack, 4 * sizeof(HuffmanTable),
      4 * 64 * sizeof(uint16_t),  4 * sizeof(CodeTable),        6 * 64 * sizeof(int16_t),
      4 * 64 * sizeof(Divisor) + 4 * sizeof(QuantLanes), 6 * 64};
  RegionSet set;
  int rc = ObtainRegions(&set, 8, sizes, p->user, p->prepare, p->release);
  if (rc) return rc;
  JpegMemoryRegion* r = set.layout.regions;
  JpegEncoder* e = new (r[0].pointer) JpegEncoder();
  e->regions = set;
  e->out = new (r[1].pointer) Output();
  e->out->buffer = static_cast<uint8_t*>(r[1].pointer) + sizeof(Output);
  e->out->stream = p->stream;
  e->out->free = 64;
  e->huff = static_cast<HuffmanTable*>(r[2].pointer);
  e->quant = static_cast<uint16_t*>(r[3].pointer);
  e->codes = static_cast<CodeTable*>(r[4].pointer);
  e->coef = static_cast<int16_t*>(r[5].pointer);
  e->divisors = static_cast<Divisor*>(r[6].pointer);
  e->lanes = reinterpret_cast<QuantLanes*>(e->divisors + 4 * 64);
  e->samples = static_cast<uint8_t*>(r[7].pointer);

  e->width = p->width > 0 ? p->width : 0;
  e->height = p->height > 0 ? p->height : 0;
  e->defer_width = p->width <= 0;
  e->defer_height = p->height <= 0;
  e->colour = p->colour_type;
  e->layout = p->colour_type == JPEG_COLOUR_GREY ? JPEG_LAYOUT_GREY : p->layout;
  e->planar = p->planar ? 1 : 0;
  e->input_mode = p->input_mode;
  e->ncomp = ncomp;
  e->comp[0] = {1, luma_h, luma_v, 0, 0, 0, 0};
  e->comp[1] = {2, 1, 1, 1, 1, 1, 0};
  e->comp[2] = {3, 1, 1, 1, 1, 1, 0};
  e->hmax = luma_h;
  e->vmax = luma_v;
  e->blocks = 0;
  for (int c = 0; c < ncomp; ++c)
    for (int i = 0; i < e->comp[c].h * e->comp[c].v; ++i) e->block_comp[e->blocks++] = c;

  ScaleQuant(e->quant, kLumaQuant, 85);
  ScaleQuant(e->quant + 64, kChromaQuant, 85);
  e->quant_present[0] = e->quant_present[1] = true;
  e->huff[0] = kLumaDc;
  e->huff[1] = kChromaDc;
  e->huff[2] = kLumaAc;
  e->huff[3] = kChromaAc;
  for (int t = 0; t < 4; ++t) {
    if (!BuildCodes(e->huff[t], &e->codes[t])) {
      ReleaseRegions(&e->regions);
      return JPEG_FAILED;
    }
  }
  rc = BuildDivisors(e);
  if (rc) {
    ReleaseRegions(&e->regions);
    return rc;
  }
  *out = e;
  return JPEG_OK;
}

int ImageCodecSetEncoderParam(JpegEncoder* e, int id, const void* value, int size) {
  if (!e) return JPEG_BAD_ARG;
  switch (id) {
    case JPEG_ENC_PROGRESS:
      if (size != static_cast<int>(sizeof(JpegProgress))) return JPEG_BAD_ARG;
      if (!value) {
        e->progress = {};
      } else {
        std::memcpy(&e->progress, value, sizeof(JpegProgress));
      }
      return JPEG_OK;
    case JPEG_ENC_QUALITY: {
      if (size != 4 || !value) return JPEG_BAD_ARG;
      int32_t q;
      std::memcpy(&q, value, 4);
      if (q <= 0) return JPEG_OK;
      ScaleQuant(e->quant, kLumaQuant, q);
      ScaleQuant(e->quant + 64, kChromaQuant, q);
      e->quant_written[0] = e->quant_written[1] = false;
      return BuildDivisors(e);
    }
    case JPEG_ENC_HEADER:
      if (size < 0 || (size > 0 && !value)) return JPEG_BAD_ARG;
      e->header = static_cast<const uint8_t*>(value);
      e->header_len = size;
      return JPEG_OK;
    case JPEG_ENC_RESERVED:
      return JPEG_UNSUPPORTED;
  }
  return JPEG_BAD_ARG;
}

int ImageCodecEncode(JpegEncoder* e, const uint8_t* const* planes, const int32_t* pitches,
                     const int32_t* rows_in) {
  if (!e || !rows_in || *rows_in < 1) return JPEG_BAD_ARG;
  if (e->out->error) return e->out->error;
  bool coefficients = e->input_mode == JPEG_INPUT_COEFFICIENTS;
  if (!planes || !planes[0]) return coefficients ? JPEG_BAD_ARG : JPEG_FAILED;
  if (!pitches) return JPEG_FAILED;
  if (e->planar && !coefficients) {
    if (e->layout >= JPEG_LAYOUT_CBYCRY) return JPEG_FAILED;
    for (int c = 0; c < e->ncomp; ++c) {
      if (!planes[c]) return JPEG_FAILED;
      if (pitches[c] < 0) return JPEG_BAD_ARG;
    }
  } else if (pitches[0] < 0) {
    return JPEG_BAD_ARG;
  }
  // Nothing gives a deferred width, and a band that ended inside an MCU row ends the picture.
  if (e->width == 0 || e->band_partial) return JPEG_BAD_ARG;

  int rows = *rows_in;
  if (e->defer_height) {
    if (e->height + int64_t(rows) > kMaxDimension - 1) return JPEG_BAD_ARG;
  } else {
    // Rows past the picture's height are not coded.
    if (rows > e->height - e->rows_done) rows = e->height - e->rows_done;
    if (rows <= 0) return JPEG_BAD_ARG;
  }
  if (!e->headers_done) {
    int rc = WriteHeaders(e);
    if (rc) return rc;
    e->headers_done = true;
  }
  const int mcu_w = 8 * e->hmax, mcu_h = 8 * e->vmax;
  if (rows % mcu_h) e->band_partial = true;
  if (e->defer_height) e->height += rows;
  e->rows_done += rows;
  const int mcus_across = (e->width + mcu_w - 1) / mcu_w;
  const int mcu_rows = (rows + mcu_h - 1) / mcu_h;
  Output* o = e->out;
  const bool avx2 = CpuHasAvx2();
  const bool simd = SimdAllowed();
  // Valid samples of each component in the band, right of and below the band's origin.
  int comp_w[3], comp_h[3];
  for (int c = 0; c < e->ncomp; ++c) {
    comp_w[c] = (e->width * e->comp[c].h + e->hmax - 1) / e->hmax;
    comp_h[c] = (rows * e->comp[c].v + e->vmax - 1) / e->vmax;
  }

  for (int my = 0; my < mcu_rows; ++my) {
    int stop = Progress(e, my * 100 / mcu_rows);
    if (stop) return stop;
    for (int mx = 0; mx < mcus_across; ++mx) {
      const int16_t* mcu_coef = nullptr;
      if (coefficients) {
        int pitch = pitches[0] & ~1;
        mcu_coef = reinterpret_cast<const int16_t*>(planes[0] + static_cast<ptrdiff_t>(my) * pitch) +
                   static_cast<ptrdiff_t>(mx) * e->blocks * 64;
      }
      // Where each block's samples lie; edge blocks are gathered with their last row and
      // column repeated.
      const uint8_t* src[6];
      int src_pitch[6];
      int block = 0;
      for (int c = 0; c < e->ncomp; ++c) {
        const Component& comp = e->comp[c];
        for (int by = 0; by < comp.v; ++by) {
          for (int bx = 0; bx < comp.h; ++bx, ++block) {
            if (coefficients) continue;
            int x0 = (mx * comp.h + bx) * 8, y0 = (my * comp.v + by) * 8;
            if (e->planar && x0 + 8 <= comp_w[c] && y0 + 8 <= comp_h[c]) {
              src[block] = planes[c] + static_cast<ptrdiff_t>(y0) * pitches[c] + x0;
              src_pitch[block] = pitches[c];
            } else {
              uint8_t* s = e->samples + block * 64;
              GatherBlock(e, planes, pitches, c, x0, y0, comp_w[c], comp_h[c], s);
              src[block] = s;
              src_pitch[block] = 8;
            }
          }
        }
      }
      uint64_t nonzero[6];
      if (coefficients) {
        std::memcpy(e->coef, mcu_coef, static_cast<size_t>(e->blocks) * 64 * sizeof(int16_t));
        for (int b = 0; b < e->blocks; ++b)
          nonzero[b] = simd ? NonZeroMaskSse2(e->coef + b * 64) : NonZeroMask(e->coef + b * 64);
      } else if (avx2) {
        // Two blocks per pass; an odd one goes alone.
        int b = 0;
        for (; b + 1 < e->blocks; b += 2) {
          const QuantLanes& la = e->lanes[e->comp[e->block_comp[b]].tq];
          const QuantLanes& lb = e->lanes[e->comp[e->block_comp[b + 1]].tq];
          ForwardDctQuantisePairAvx2(src[b], src_pitch[b], la, e->coef + b * 64, &nonzero[b], src[b + 1],
                                     src_pitch[b + 1], lb, e->coef + (b + 1) * 64, &nonzero[b + 1]);
        }
        if (b < e->blocks) {
          ForwardDctQuantiseAvx2(src[b], src_pitch[b], e->lanes[e->comp[e->block_comp[b]].tq], e->coef + b * 64);
          nonzero[b] = NonZeroMaskSse2(e->coef + b * 64);
        }
      } else {
        for (int b = 0; b < e->blocks; ++b) {
          int32_t dct[64];
          ForwardDctFast(src[b], src_pitch[b], dct);
          QuantiseBlock(dct, e->divisors + e->comp[e->block_comp[b]].tq * 64, e->coef + b * 64);
          nonzero[b] = simd ? NonZeroMaskSse2(e->coef + b * 64) : NonZeroMask(e->coef + b * 64);
        }
      }
      BitSink sink = {o->acc, o->free, o->buffer + o->pos};
      int rc = JPEG_OK;
      for (int b = 0; b < e->blocks && !rc; ++b) {
        Component& comp = e->comp[e->block_comp[b]];
        rc = EncodeBlock(sink, e->coef + b * 64, nonzero[b], &comp.pred, e->codes[comp.td], e->codes[2 + comp.ta]);
      }
      o->acc = sink.acc;
      o->free = sink.free;
      o->pos = static_cast<uint32_t>(sink.p - o->buffer);
      // Every MCU starts inside the 64 KB, even after a block that failed, so that the slack
      // always holds the next one.
      if (o->pos >= kOutputSize && !FlushFull(o)) return o->error;
      if (rc) return rc;
    }
  }
  int stop = Progress(e, 100);
  return stop;
}

int ImageCodecDestroyEncoder(JpegEncoder* e) {
  if (!e) return JPEG_BAD_ARG;
  Output* o = e->out;
  int result = o->error;
  if (!result) {
    FlushBits(o);
    if (e->headers_done) PutMarker(o, 0xD9);
    FlushBuffer(o);
    result = o->error;
  }
  if (!result && e->headers_done && (e->defer_height || e->defer_width)) {
    uint64_t end = o->written;
    struct Field { bool deferred; uint64_t offset; int value; } fields[2] = {
        {e->defer_height, e->height_offset, e->height}, {e->defer_width, e->width_offset, e->width}};
    for (const Field& f : fields) {
      if (!f.deferred || result) continue;
      if (MStreamSeek(o->stream, 0, static_cast<int>(f.offset)) != 0) {
        result = JPEG_FAILED;
        break;
      }
      uint8_t be[2] = {static_cast<uint8_t>(f.value >> 8), static_cast<uint8_t>(f.value)};
      if (MStreamWrite(o->stream, be, 2) != 2) result = JPEG_WRITE_FAILED;
    }
    if (!result && MStreamSeek(o->stream, 0, static_cast<int>(end)) != 0) result = JPEG_FAILED;
  }
  ReleaseRegions(&e->regions);
  return result;
}
