// Row kernels of the level-3 YUV-to-RGB bodies: a run of luma samples with their chroma
// (every sample, every second, or one constant value) converted through the context's
// tables into packed pixels, error diffusion included. A portable set and an AVX2 set that
// gives identical pixels; the converter takes the AVX2 set where the processor has it,
// unless CLIPSMITH_NO_SIMD is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "display/convert/context.h"

namespace display {

// A context's colour tables as the row kernels read them.
struct RgbRowTables {
  const uint8_t* base;  // the clamp tables start here
  const uint8_t* yTable;
  const uint8_t* uTable;
  const uint8_t* vTable;
  int shift[3];      // right shift of each channel's sum to its clamp-table index
  uint32_t err[3];   // diffusion: the bits of a sum below its channel's precision
  uint32_t half[3];  // the error each row starts from
  int toAligned[3];  // left shift of a clamped value to the common 8-bit alignment
  uint32_t keep[3];  // the aligned bits the destination field holds
  uint32_t bits[3];  // 16-bit: the mask of a clamped value's bits the field holds
  int field[3];      // shift from the clamp table's value into the destination field
                     // (16-bit), or from the aligned value (wider; negative: right)
  // Each channel's clamp table, as a span of indices [clampLo, clampHi) whose bytes are
  // clamp(index - clampBase, 0, clampMax); the vector kernels compute these and look up
  // only indices outside (empty when the bytes are not of that form).
  int clampLo[3], clampHi[3], clampBase[3], clampMax[3];
  // The luma table's words are i x yStep (mod 2^32), which the vector kernels multiply out.
  bool yLinear;
  uint32_t yStep;
  // The picture's whole aligned lines are stored past the cache (BlitContext::streamed).
  bool streamed;
  // 24- and 32-bit rows in 16-bit lanes (the vector kernels), made by SetPairLanes from the
  // fields above: whether the layout allows them (each channel filling one of bytes 0, 1, 2
  // of the word, one shift and clamp span for the three channels, which 16-bit lanes hold;
  // the luma must also be linear), the channel in each byte, and the lanes' constants:
  // yStep's low and high halves, then the clamp span's first and last index, base and maximum.
  bool pairLanes;
  int byteAt[3];
  alignas(32) int16_t lanes[6][16];
  // 16-bit rows in 16-bit lanes (the vector kernels), also made by SetPairLanes: rows 5 k ..
  // 5 k + 4 hold channel k's clamp span's first and last index, base and maximum and the bits
  // its field keeps; row 15 the bits of each channel's error below its precision, in the
  // vector kernels' carry fields (bits 0, 5 and 10); then the kernels' fixed constants
  // (Lane16), read from here so that rows set none of them up.
  alignas(32) int16_t lanes16[23][16];
  // RGB565 rows without diffusion whose sums the vector kernels make wholly in 16-bit lanes,
  // also set by SetPairLanes: the layout is RGB565's, the luma linear, and every sum's high
  // half, for any samples, neither wraps nor leaves its channel's clamp span.
  bool halves565;
  // 24-bit rows likewise (pairLanes, each channel's clamp index the sum's high half >> 4 and
  // its maximum 255): the same sums, clamped the same way, whose top 8 bits are the bytes.
  bool halves24;
  // RGB565 rows of halves565 made from the luma's key (its word >> kFoldShift) with no carry
  // from the low halves, also set by SetPairLanes: one term a chroma sample for red and one
  // for blue, the carry out of the bits below the key folded into it, give every clamped value
  // the whole words give (FoldedTerms in quad_kernels.cpp), and green's terms give its room
  // (Sums512) at four times the scale, which the key's sum takes as it is (FoldedGreen). The
  // terms as halves16 orders them: blue's (U), green's of U, red's (V), green's of V; red's and
  // blue's lifted as the kernels' saturating clamps take them (kFoldTop), green's room less
  // foldedGreenLift.
  bool folded565;
  int foldedGreenLift;
  alignas(64) uint16_t foldedTerms[4][256];
  // The same terms two to a word, a plane's pair for each sample (blue's and green's of U, red's
  // and green's of V, the first in the low half), for kernels that look them up one sample at a
  // time: one look-up a plane, not two.
  alignas(64) uint32_t foldedWords[2][256];
  // With halves565 or halves24, each chroma sample's 16-bit halves as those rows take them, for
  // the kernels that look them up many at a time: U's high half lifted by blue's clamp (HighLift)
  // and the room its low half leaves below 2^16 (65535 - low), then V's likewise for red (with
  // folded565, the folded terms). The kernels make them where they first need them
  // (`halves16Made`; SetPairLanes clears it), so that tables made for rows that never look them
  // up cost nothing more.
  mutable bool halves16Made;
  alignas(64) mutable uint16_t halves16[4][256];
  // The same halves split into their low bytes (termBytes[k][0]) and high bytes ([k][1]), for
  // the kernels that look them up by byte permutes; made with them.
  alignas(64) mutable uint8_t termBytes[4][2][256];
  // The U and V words as byte planes (chromaPlanes[table][byte of the word][sample]), for the
  // kernels that look the pairs' words up by byte permutes; made as halves16 are
  // (`chromaPlanesMade`), so that each call of those kernels only reads them.
  mutable bool chromaPlanesMade;
  alignas(64) mutable uint8_t chromaPlanes[2][4][256];
};

// The lift of each channel's high half in the rows of halves565 and halves24: 65535 - 4095 less
// its clamp span's base moved up to the high half's scale.
inline int HighLift(const RgbRowTables& t, int k) {
  return 0xFFFF - 4095 - (t.clampBase[k] << (t.shift[k] - 16));
}

// The fixed rows of lanes16: 7 at bit 0, 4, 5 and 10, 7 in each carry field, 8 in each, and
// the shuffle control that picks a 128-bit half's last 16-bit lane.
enum Lane16 { kLane16Seven = 16, kLane16SevenAt4, kLane16SevenAt5, kLane16SevenAt10, kLane16Fields, kLane16Eights,
              kLane16Last };

// The folded sums' luma key is the luma word >> kFoldShift, so that a step of a 5-bit clamp
// index is 512 steps of the key (and of green's, 256): red's and blue's clamped sums keep to
// [kFoldTop, 65536) before the kernels take kFoldTop off them, green's clamped value to
// [0, kFoldGreenMost].
constexpr int kFoldShift = 14;
constexpr int kFoldTop = 0x10000 - (32 << (23 - kFoldShift));
constexpr int kFoldGreenMost = (64 << (22 - kFoldShift)) - 1;

RgbRowTables RgbRowTablesOf(const BlitContext& c);
// The tables a context keeps from its creation to its end: RgbRowTablesOf with every part any
// kernel set on this processor looks up already made, so that runs, even at once on several
// threads, only read them. Null when memory runs out.
KeptRowTables KeptRgbRowTables(const BlitContext& c);
// Whether the shifts and clamp spans fit 16-bit lanes.
bool ClampsFitLanes(const RgbRowTables& t);
// Makes the lanes above (again after a change to the fields they come from).
void SetPairLanes(RgbRowTables& t);

// The per-pixel arithmetic: red = Y + V words, blue = Y + U, green = Y + the low halves of
// U and V moved up; each channel's carried error added and its low bits kept; each clamped
// by the table and packed.
template <bool kSixteen, bool kDiffuse>
class RgbRowConverter {
 public:
  // The tables' fields are copied so that they stay in registers across the stores.
  RgbRowConverter(const RgbRowTables& t, const uint32_t* err)
      : base_(t.base), y_(t.yTable), u_(t.uTable), v_(t.vTable),
        s0_(t.shift[0]), s1_(t.shift[1]), s2_(t.shift[2]),
        m0_(t.err[0]), m1_(t.err[1]), m2_(t.err[2]),
        b0_(t.bits[0]), b1_(t.bits[1]), b2_(t.bits[2]),
        e0_(err[0]), e1_(err[1]), e2_(err[2]) {
    for (int k = 0; k < 3; ++k) {
      toAligned_[k] = t.toAligned[k];
      keep_[k] = t.keep[k];
      field_[k] = t.field[k];
    }
  }
  struct Chroma {
    uint32_t u, v, g;  // the U and V words, and their green parts moved up
  };
  Chroma ChromaOf(int u, int v) const {
    const uint32_t uw = Word(u_ + 4 * u), vw = Word(v_ + 4 * v);
    return {uw, vw, (uw + vw) << 16};
  }
  uint32_t Pixel(int y, const Chroma& c) {
    const uint32_t yw = Word(y_ + 4 * y);
    uint32_t r = yw + c.v, g = yw + c.g, b = yw + c.u;
    if (kDiffuse) {
      r += e0_, g += e1_, b += e2_;
      e0_ = r & m0_, e1_ = g & m1_, e2_ = b & m2_;
    }
    const uint32_t cr = base_[r >> s0_], cg = base_[g >> s1_], cb = base_[b >> s2_];
    if (kSixteen) return (cr & b0_) << field_[0] | (cg & b1_) << field_[1] | (cb & b2_) << field_[2];
    return Field(cr, 0) | Field(cg, 1) | Field(cb, 2);
  }
  void Save(uint32_t* err) const { err[0] = e0_, err[1] = e1_, err[2] = e2_; }

  static uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);  // the tables hold little-endian words
    return w;
  }

 private:
  uint32_t Field(uint32_t value, int k) const {
    const uint32_t a = (value << toAligned_[k]) & keep_[k];
    return field_[k] >= 0 ? a << field_[k] : a >> -field_[k];
  }

  const uint8_t* base_;
  const uint8_t *y_, *u_, *v_;
  int s0_, s1_, s2_;
  uint32_t m0_, m1_, m2_;
  uint32_t b0_, b1_, b2_;
  uint32_t e0_, e1_, e2_;
  int toAligned_[3];
  uint32_t keep_[3];
  int field_[3];
};

// The U and V words of `pairs` chroma samples (a pair's, where two pixels share one) from their
// tables (256 little-endian words each) into uw and vw, one by one, four samples of each plane
// read at once; the words after the last, up to a multiple of sixteen, are zero. Kept scalar for the vector kernels that split the words into
// halves: a vector form inserts the words one by one, which is slower, and a step's two words
// are stored as one.
inline void LookUpPairWords(const uint8_t* uTable, const uint8_t* vTable, const uint8_t* u, const uint8_t* v,
                            int pairs, uint32_t* uw, uint32_t* vw) {
  auto word = [](const uint8_t* table, uint32_t i) { return RgbRowConverter<true, false>::Word(table + 4 * size_t(i)); };
  auto two = [&](const uint8_t* table, uint32_t four, int at) {
    return word(table, four >> (8 * at) & 0xFF) | uint64_t(word(table, four >> (8 * at + 8) & 0xFF)) << 32;
  };
  size_t j = 0;
  for (; j + 4 <= size_t(pairs); j += 4) {
    uint32_t u4, v4;
    std::memcpy(&u4, u + j, 4);
    std::memcpy(&v4, v + j, 4);
    __asm__("" : "+r"(u4), "+r"(v4));
    const uint64_t words[4] = {two(uTable, u4, 0), two(uTable, u4, 2), two(vTable, v4, 0), two(vTable, v4, 2)};
    std::memcpy(uw + j, words, 16);
    std::memcpy(vw + j, words + 2, 16);
  }
  for (; j < size_t(pairs); ++j) uw[j] = word(uTable, u[j]), vw[j] = word(vTable, v[j]);
  for (; j % 16 != 0; ++j) uw[j] = vw[j] = 0;
}

// How the vector kernels read the luma of sixteen pixels of a scaled row: the two columns
// their 16-byte reads start at (the first negative when the samples are gathered instead) and
// the shuffles that pick the samples out of them.
struct LumaRead {
  int32_t first[2];
  uint8_t control[64];
};

// The source columns of a scaled row's pixels: each pixel's luma column, and the chroma
// column of each pixel (chromaEvery 1) or of each pair of pixels (2). Four bytes may be read
// from a luma column below lumaWide and a chroma column below chromaWide.
struct RowColumns {
  const int* luma;
  const int* chroma;
  int chromaEvery;
  int lumaWide = 0, chromaWide = 0;
  // Optional, for 16-bit rows: room for the U and V table words of the row's chroma columns
  // (one a pair or one a pixel), which the vector kernels fill, or take as they are when
  // `kept` says that a row before with the same chroma rows and columns filled them.
  uint32_t* uWords = nullptr;
  uint32_t* vWords = nullptr;
  bool kept = false;
  // Optional, as for the words: room for a LumaRead a sixteen pixels, filled by one row and
  // taken by the rows after it when `lumaKept` says the columns and lumaWide are the same.
  LumaRead* lumaReads = nullptr;
  bool lumaKept = false;
};

struct RgbRowKernels {
  // n pixels of a 16-bit destination from luma y[0..n) and chroma u, v: u[i / hsub] for
  // hsub 1 or 2, u[0] for hsub 0; with `diffuse` the errors run on from err[] and end there.
  void (*run16)(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                const uint8_t* v, int hsub, int n, uint32_t* err, uint16_t* out);
  // Rows of n pixels as run16: row r from y[r], u[r], v[r] into out + r * n, its errors running
  // on from err[3 r..3 r + 3) and ending there.
  void (*rows16)(const RgbRowTables& t, bool diffuse, const uint8_t* const* y, const uint8_t* const* u,
                 const uint8_t* const* v, int hsub, int n, int rows, uint32_t* err, uint16_t* out);
  // Rows of run16 without diffusion straight into a picture: row r from y[r], u[r], v[r] into
  // out + r * pitch (in pixels, either sign), whose lines may be streamed (t.streamed). A row
  // reading the same chroma rows as the row before takes the chroma's table words looked up
  // for it (the rows of a 4:2:0 chroma row).
  void (*runs16)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                 const uint8_t* const* v, int hsub, int n, int rows, uint16_t* out, ptrdiff_t pitch);
  // The same into 24- or 32-bit words (no diffusion).
  void (*run32)(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                int hsub, int n, uint32_t* out);
  // Rows of n pixels as run32: row r from y[r], u[r], v[r] into out + r * n (the rows of a
  // turned group, of which those reading the same chroma rows as the row before follow it).
  void (*rows32)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                 const uint8_t* const* v, int hsub, int n, int rows, uint32_t* out);
  // As run32 with each word's low three bytes stored little-endian: pixel i at out[3i].
  void (*run24)(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                int hsub, int n, uint8_t* out);
  // Two rows of run24 with the same chroma (the rows of a 4:2:0 chroma row): the chroma's
  // table words are looked up once for both.
  void (*run24Pair)(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                    const uint8_t* v, int hsub, int n, uint8_t* out0, uint8_t* out1);
  // Scaled rows: as run16 and run32 with pixel i's luma at y[cols.luma[i]] and its chroma at
  // u and v[cols.chroma[i / cols.chromaEvery]].
  void (*cols16)(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, const RowColumns& cols, int n, uint32_t* err, uint16_t* out);
  void (*cols32)(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                 const RowColumns& cols, int n, uint32_t* out);
  // Turned rows: `rows` routine rows of n pixels (row j at px + j * n) stored across the
  // destination, pixel (i, j) at p + i * stepU + j * stepV; doubled, as two by two equal
  // pixels at twice those steps, the copies one step on. 3- and 4-byte pixels are the words'
  // low bytes, little-endian, and never doubled.
  void (*turn16)(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV,
                 bool doubled);
  void (*turn32)(const uint32_t* px, int rows, int n, int bytes, uint8_t* p, ptrdiff_t stepU,
                 ptrdiff_t stepV);
  // Makes the tables' parts that the set's kernels make where they first need them (halves16
  // and termBytes, the chroma planes), where this processor runs those kernels.
  void (*makeParts)(const RgbRowTables& t);
  // rows16 (sixteen rows a call, no diffusion) and then turn16 (not doubled) of the same rows,
  // `px` holding their rows x n pixels between, and rows32 and then turn32, `words` holding
  // their rows x n words between, where the set turns a group of rows straight from their sums
  // (null, or false for a group it does not take: the caller runs the two). turnRows16 and
  // turnRows32 may take any multiple of 32 rows a call (`px` or `words` still holding 32 x n).
  bool (*turnRows16)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                     const uint8_t* const* v, int hsub, int n, int rows, uint16_t* px, uint8_t* p,
                     ptrdiff_t stepU, ptrdiff_t stepV);
  bool (*turnRows32)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                     const uint8_t* const* v, int hsub, int n, int rows, uint32_t* words, int bytes,
                     uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV);
  // runs16 mirrored along the destination, pixel i of row r at out + r * pitch - i, where the
  // set stores such rows straight from their sums (null, or false for rows it does not take).
  bool (*mirroredRuns16)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                         const uint8_t* const* v, int hsub, int n, int rows, uint16_t* out, ptrdiff_t pitch);
  // Rows of run32 (no diffusion) straight into a picture as 3- or 4-byte pixels, pixel i of row
  // r at out + r * pitch + i * bytes, or mirrored at out + r * pitch - i * bytes, where the set
  // stores such rows without a room of words between (null, or false, having written nothing,
  // for rows it does not take).
  bool (*pictureRuns32)(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u,
                        const uint8_t* const* v, int hsub, int n, int rows, int bytes, uint8_t* out,
                        ptrdiff_t pitch, bool mirrored);
};

const RgbRowKernels& PortableRgbRowKernels();
// Null when the processor lacks AVX2.
const RgbRowKernels* Avx2RgbRowKernels();
// The portable set with SSE2 rows (RGB565, 24- and 32-bit, the error not carried) and turned
// stores, for processors without AVX2 (null off x86).
const RgbRowKernels* Sse2RgbRowKernels();
// The set the converter uses: the AVX2 set where the processor has it, else the SSE2 one,
// unless vector sets are refused.
const RgbRowKernels& ActiveRgbRowKernels();
// Tests and benchmarks: allow or refuse the vector sets (CLIPSMITH_NO_SIMD refuses them), or
// only the AVX2 set, so that the SSE2 one runs in its place.
void AllowVectorRgbRowKernels(bool allowed);
void AllowAvx2RgbRowKernels(bool allowed);
bool Avx2RgbRowKernelsAllowed();
// Within the vector set, whether its parts with an AVX-512 form take it where the processor has
// it (they do unless a test refuses it, to hold the AVX2 form to the same results).
bool Avx512RgbRowsAllowed();
void AllowAvx512RgbRows(bool allowed);

}  // namespace display
