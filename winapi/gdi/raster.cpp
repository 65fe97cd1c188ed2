// Raster operations. Rows are worked in the destination's encoding: native bytes for colour
// formats, one byte per pixel (0x00 or 0xFF) for monochrome, so that every operation is a
// bitwise function of three byte strings.
#include "winapi/gdi/internal/raster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winapi/gdi/internal/widen.h"

namespace winapi::gdi {
namespace {

// Bytes a pixel takes in a working row.
int WorkBytes(PixelFormat format) {
  return format == PixelFormat::kMono ? 1 : BytesPerPixel(format);
}

void PutWork(uint8_t* out, PixelFormat format, uint32_t pixel) {
  switch (format) {
    case PixelFormat::kMono:
      *out = pixel & 1 ? 0xFF : 0x00;
      return;
    case PixelFormat::kRgb565:
    case PixelFormat::kRgb555:
      out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8);
      return;
    case PixelFormat::kBgr24:
      out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel >> 16);
      return;
    case PixelFormat::kBgrx32:
      out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel >> 16);
      out[3] = 0;
      return;
  }
}

bool reference_paths = false;
bool portable_stretching = false;

void LoadWork(const Surface& s, int x, int y, int n, uint8_t* out) {
  if (s.format != PixelFormat::kMono) {
    std::memcpy(out, s.Row(y) + size_t(x) * BytesPerPixel(s.format),
                size_t(n) * BytesPerPixel(s.format));
    return;
  }
  if (reference_paths) {
    for (int i = 0; i < n; ++i) out[i] = s.Get(x + i, y) ? 0xFF : 0x00;
    return;
  }
  const uint8_t* row = s.Row(y);
  for (int i = 0; i < n; ++i) {
    const int at = x + i;
    out[i] = uint8_t(0 - ((row[at >> 3] >> (7 - (at & 7))) & 1));
  }
}

// n bytes, at least one T and at most two, as the first and the last T.
template <typename T>
inline void CopyBothEnds(uint8_t* to, const uint8_t* from, size_t n) {
  T first, last;
  std::memcpy(&first, from, sizeof(T));
  std::memcpy(&last, from + n - sizeof(T), sizeof(T));
  std::memcpy(to, &first, sizeof(T));
  std::memcpy(to + n - sizeof(T), &last, sizeof(T));
}

// Rows shorter than this are copied in line rather than by a call.
constexpr size_t kShortRow = 32;

// Copies n bytes (fewer than kShortRow) between rows that do not overlap, without a call.
inline void CopyShortRow(uint8_t* to, const uint8_t* from, size_t n) {
  struct Sixteen {
    uint8_t bytes[16];
  };
  if (n >= 16) return CopyBothEnds<Sixteen>(to, from, n);
  if (n >= 8) return CopyBothEnds<uint64_t>(to, from, n);
  if (n >= 4) return CopyBothEnds<uint32_t>(to, from, n);
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Each byte with its bits in the opposite order: a vector's lane mask (first lane lowest) as a
// monochrome byte (first pixel highest).
constexpr auto kReversed = [] {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v)
    for (int b = 0; b < 8; ++b)
      if (v >> b & 1) table[size_t(v)] |= uint8_t(0x80 >> b);
  return table;
}();

#if defined(__SSE2__)
// The eight pixels from column x of a monochrome row as 16-bit lanes, all ones where the bit
// is set: from the byte holding x and the one after it, within the row's `row_bytes`.
inline __m128i MonoLanes(const uint8_t* row, size_t row_bytes, int x) {
  const size_t at = size_t(x) >> 3;
  const unsigned pair = unsigned(row[at]) << 8 | (at + 1 < row_bytes ? row[at + 1] : 0);
  const unsigned bits = (pair << (x & 7)) >> 8 & 0xFF;
  const __m128i select = _mm_setr_epi16(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
  return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(short(bits)), select), select);
}
#endif

// Eight working bytes (0x00 or 0xFF) as the bits of one monochrome byte, the first the top.
inline uint8_t PackEight(const uint8_t* in) {
#if defined(__SSE2__)
  return kReversed[size_t(_mm_movemask_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))) & 0xFF)];
#else
  uint8_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = uint8_t(bits << 1 | (in[k] ? 1 : 0));
  return bits;
#endif
}

void StoreWork(const Surface& s, int x, int y, int n, const uint8_t* in) {
  if (s.format != PixelFormat::kMono) {
    std::memcpy(s.Row(y) + size_t(x) * BytesPerPixel(s.format), in,
                size_t(n) * BytesPerPixel(s.format));
    return;
  }
  if (reference_paths) {
    for (int i = 0; i < n; ++i) s.Set(x + i, y, in[i] ? 1 : 0);
    return;
  }
  // A byte of the row at a time: the bits it takes from `in`, merged under their mask; whole
  // bytes in the middle are packed eight working bytes at a time.
  uint8_t* row = s.Row(y);
  int i = 0;
  while (i < n) {
    const int at = x + i;
    if ((at & 7) == 0 && n - i >= 8) {
      row[at >> 3] = PackEight(in + i);
      i += 8;
      continue;
    }
    const int first_bit = at & 7;
    const int count = std::min(8 - first_bit, n - i);
    uint8_t bits = 0, mask = 0;
    for (int k = 0; k < count; ++k) {
      const uint8_t bit = uint8_t(0x80 >> (first_bit + k));
      mask |= bit;
      if (in[i + k]) bits |= bit;
    }
    uint8_t& byte = row[at >> 3];
    byte = uint8_t((byte & ~mask) | bits);
    i += count;
  }
}

// Turns source pixels into destination working bytes by the platform's rules.
class Converter {
 public:
  Converter(PixelFormat src, PixelFormat dst, const ColorRules& rules) : src_(src), dst_(dst) {
    src_bk_ = PackColor(src, rules.source_bk);
    dst_bk_ = PackColor(dst, rules.dest_bk);
    dst_text_ = PackColor(dst, rules.dest_text);
  }
  uint32_t operator()(uint32_t pixel) const {
    bool src_mono = src_ == PixelFormat::kMono, dst_mono = dst_ == PixelFormat::kMono;
    if (src_mono && !dst_mono) return pixel ? dst_bk_ : dst_text_;
    if (!src_mono && dst_mono) return pixel == src_bk_ ? 1 : 0;
    if (src_ == dst_) return pixel;
    return PackColor(dst_, UnpackColor(src_, pixel));
  }
  bool Identity() const { return src_ == dst_; }
  uint32_t SourceBackground() const { return src_bk_; }

 private:
  PixelFormat src_, dst_;
  uint32_t src_bk_, dst_bk_, dst_text_;
};

// A pixel of a colour row, as Surface::Get reads it.
template <int kBytes>
inline uint32_t ColourAt(const uint8_t* row, int x) {
  const uint8_t* p = row + size_t(x) * kBytes;
  if constexpr (kBytes == 2) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  if constexpr (kBytes == 3) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;  // the fourth byte is unused
}

// Colour to monochrome: 0xFF where the pixel is the source's background colour.
template <int kBytes>
void KeyRow(const uint8_t* row, const int* x_map, int n, uint32_t key, uint8_t* out) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (kBytes == 2) {
    if (x_map[n - 1] - x_map[0] == n - 1) {  // consecutive columns: eight at a time
      const uint8_t* at = row + size_t(x_map[0]) * 2;
      const __m128i wanted = _mm_set1_epi16(short(key));
      for (; i + 8 <= n; i += 8) {
        const __m128i same = _mm_cmpeq_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i)), wanted);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(same, same));
      }
    }
  }
#endif
  for (; i < n; ++i) out[i] = ColourAt<kBytes>(row, x_map[i]) == key ? 0xFF : 0x00;
}

// The pixels of a row at the mapped columns, kBytes each.
template <int kBytes>
void GatherRow(const uint8_t* row, const int* x_map, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * kBytes, row + size_t(x_map[i]) * kBytes, kBytes);
}

// Consecutive destination columns that take the same source column.
struct ColumnRun {
  int source;
  int count;
};

void FindRuns(const int* x_map, int n, std::vector<ColumnRun>* runs) {
  runs->clear();
  for (int i = 0; i < n; ++i) {
    if (!runs->empty() && runs->back().source == x_map[i])
      ++runs->back().count;
    else
      runs->push_back(ColumnRun{x_map[i], 1});
  }
}

// A row made of runs: each source pixel repeated over its run. A run of two- or four-byte
// pixels is stored as a block of 32 bytes, spilling over the runs after it, which are stored
// later; the runs that end within 32 bytes of the row's end are stored pixel by pixel.
template <int kBytes>
void FillRuns(const uint8_t* row, const std::vector<ColumnRun>& runs, int n, uint8_t* out) {
  int at = 0;
  for (const ColumnRun& run : runs) {
    const uint8_t* pixel = row + size_t(run.source) * kBytes;
    uint8_t* to = out + size_t(at) * kBytes;
    if constexpr (kBytes == 2 || kBytes == 4) {
      std::conditional_t<kBytes == 2, uint16_t, uint32_t> value;
      std::memcpy(&value, pixel, kBytes);
      if ((n - at) * kBytes >= 32 && run.count * kBytes <= 32) {
        uint8_t block[32];
        for (int k = 0; k < 32 / kBytes; ++k) std::memcpy(block + k * kBytes, &value, kBytes);
        std::memcpy(to, block, 32);
      } else {
        for (int k = 0; k < run.count; ++k) std::memcpy(to + size_t(k) * kBytes, &value, kBytes);
      }
    } else {
      for (int k = 0; k < run.count; ++k) std::memcpy(to + size_t(k) * kBytes, pixel, kBytes);
    }
    at += run.count;
  }
}

// Monochrome to colour: each bit picks one of the two colours (working bytes of kBytes).
// `row_bytes` are the row's bytes that hold pixels.
template <int kBytes>
void ExpandRow(const uint8_t* row, size_t row_bytes, const int* x_map, int n, const uint8_t* on,
               const uint8_t* off, uint8_t* out) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (kBytes == 2) {
    if (x_map[n - 1] - x_map[0] == n - 1) {  // consecutive columns: eight at a time
      const __m128i on_lanes = _mm_set1_epi16(short(on[0] | on[1] << 8));
      const __m128i off_lanes = _mm_set1_epi16(short(off[0] | off[1] << 8));
      for (; i + 8 <= n; i += 8) {
        const __m128i set = MonoLanes(row, row_bytes, x_map[0] + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_or_si128(_mm_and_si128(set, on_lanes), _mm_andnot_si128(set, off_lanes)));
      }
    }
  }
#endif
  for (; i < n; ++i) {
    const int x = x_map[i];
    const uint8_t* colour = (row[x >> 3] >> (7 - (x & 7))) & 1 ? on : off;
    for (int k = 0; k < kBytes; ++k) out[size_t(i) * kBytes + k] = colour[k];
  }
}

// Turns rows of a blit's source into destination working bytes. The path is chosen once a
// blit: masks and transparent pictures cross between monochrome and colour without per-pixel
// dispatch, colour in the destination's format is copied or gathered, and anything else goes
// pixel by pixel through the conversions.
class RowReader {
 public:
  RowReader(const Surface& src, const Converter& convert, PixelFormat dst_format,
            const int* x_map, int n)
      : src_(src), convert_(convert), dst_format_(dst_format), x_map_(x_map), n_(n) {
    const bool src_mono = src.format == PixelFormat::kMono;
    const bool dst_mono = dst_format == PixelFormat::kMono;
    const int dst_bytes = WorkBytes(dst_format);
    if (!reference_paths && src_mono && !dst_mono) {
      PutWork(on_, dst_format, convert(1));
      PutWork(off_, dst_format, convert(0));
      mono_bytes_ = (size_t(src.width) + 7) / 8;
      path_ = dst_bytes == 2 ? Path::kExpand2 : dst_bytes == 3 ? Path::kExpand3 : Path::kExpand4;
    } else if (!reference_paths && !src_mono && dst_mono) {
      key_ = convert.SourceBackground();
      const int src_bytes = BytesPerPixel(src.format);
      path_ = src_bytes == 2 ? Path::kKey2 : src_bytes == 3 ? Path::kKey3 : Path::kKey4;
    } else if (convert.Identity() && !src_mono && x_map[n - 1] - x_map[0] == n - 1) {
      path_ = Path::kCopy;  // same colour format, consecutive columns: the bytes are right
    } else if (convert.Identity() && !src_mono) {
      path_ = dst_bytes == 2 ? Path::kGather2 : dst_bytes == 3 ? Path::kGather3 : Path::kGather4;
    }
  }

  void Read(int sy, uint8_t* out) const {
    const uint8_t* row = src_.Row(sy);
    switch (path_) {
      case Path::kExpand2:
        return ExpandRow<2>(row, mono_bytes_, x_map_, n_, on_, off_, out);
      case Path::kExpand3:
        return ExpandRow<3>(row, mono_bytes_, x_map_, n_, on_, off_, out);
      case Path::kExpand4:
        return ExpandRow<4>(row, mono_bytes_, x_map_, n_, on_, off_, out);
      case Path::kKey2:
        return KeyRow<2>(row, x_map_, n_, key_, out);
      case Path::kKey3:
        return KeyRow<3>(row, x_map_, n_, key_, out);
      case Path::kKey4:
        return KeyRow<4>(row, x_map_, n_, key_, out);
      case Path::kCopy:
        return LoadWork(src_, x_map_[0], sy, n_, out);
      case Path::kGather2:
        return GatherRow<2>(row, x_map_, n_, out);
      case Path::kGather3:
        return GatherRow<3>(row, x_map_, n_, out);
      case Path::kGather4:
        return GatherRow<4>(row, x_map_, n_, out);
      case Path::kConvert:
        break;
    }
    const int bytes = WorkBytes(dst_format_);
    for (int i = 0; i < n_; ++i)
      PutWork(out + size_t(i) * bytes, dst_format_, convert_(src_.Get(x_map_[i], sy)));
  }

 private:
  enum class Path {
    kExpand2, kExpand3, kExpand4, kKey2, kKey3, kKey4, kCopy, kGather2, kGather3, kGather4,
    kConvert
  };
  const Surface& src_;
  const Converter& convert_;
  PixelFormat dst_format_;
  const int* x_map_;
  int n_;
  Path path_ = Path::kConvert;
  uint8_t on_[4] = {}, off_[4] = {};
  size_t mono_bytes_ = 0;  // of a monochrome source's row that hold pixels
  uint32_t key_ = 0;
};

// Any table: a tree of selections, by d, then s, then p, of the table's bits spread over
// whole words. Branch-free, eight bytes at a time; a missing operand reads as zero.
inline uint64_t Select(uint64_t pv, uint64_t sv, uint64_t dv, const uint64_t* t) {
  const uint64_t a0 = (dv & t[1]) | (~dv & t[0]), a1 = (dv & t[3]) | (~dv & t[2]);
  const uint64_t a2 = (dv & t[5]) | (~dv & t[4]), a3 = (dv & t[7]) | (~dv & t[6]);
  const uint64_t b0 = (sv & a1) | (~sv & a0), b1 = (sv & a3) | (~sv & a2);
  return (pv & b1) | (~pv & b0);
}

inline uint64_t Load(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// op(s, d) over n bytes, a word at a time.
template <typename Op>
void Binary(const uint8_t* s, uint8_t* d, size_t n, Op op) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t r = op(Load(s + i), Load(d + i));
    std::memcpy(d + i, &r, 8);
  }
  for (; i < n; ++i) d[i] = uint8_t(op(s[i], d[i]));
}

#if defined(__SSE2__)
// Monochrome rows turned into the destination's two colours and combined with its 16-bit
// pixels, eight at a time.
template <typename VectorOp, typename PixelOp>
void CombineMonoRows(const Surface& dst, const RECT& r, const BlitSource& source, uint16_t on,
                     uint16_t off, VectorOp vector_op, PixelOp pixel_op) {
  const Surface& src = *source.surface;
  const size_t mono_bytes = (size_t(src.width) + 7) / 8;
  const int n = r.right - r.left, x0 = source.x_map[0];
  const __m128i on_lanes = _mm_set1_epi16(short(on)), off_lanes = _mm_set1_epi16(short(off));
  for (int i = 0; i < r.bottom - r.top; ++i) {
    const uint8_t* in = src.Row(source.y_map[i]);
    uint8_t* out = dst.Row(r.top + i) + size_t(r.left) * 2;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
      const __m128i set = MonoLanes(in, mono_bytes, x0 + x);
      const __m128i colour = _mm_or_si128(_mm_and_si128(set, on_lanes), _mm_andnot_si128(set, off_lanes));
      __m128i* at = reinterpret_cast<__m128i*>(out + 2 * x);
      _mm_storeu_si128(at, vector_op(colour, _mm_loadu_si128(at)));
    }
    for (; x < n; ++x) {
      const int sx = x0 + x;
      const uint16_t colour = (in[sx >> 3] >> (7 - (sx & 7))) & 1 ? on : off;
      uint16_t d;
      std::memcpy(&d, out + 2 * x, 2);
      d = uint16_t(pixel_op(colour, d));
      std::memcpy(out + 2 * x, &d, 2);
    }
  }
}

// The operations of masks on 16-bit pictures, whole rows at a time without working rows: the
// mask made from a picture (colour to monochrome, the mask starting on a byte), and a mask
// combined into the picture under it by AND, XOR or OR (monochrome to colour). The columns
// are consecutive. False when the blit is none of these.
bool TransparencyRows(const Surface& dst, const RECT& r, const BlitSource& source, uint8_t table,
                      const Converter& convert) {
  const Surface& src = *source.surface;
  const bool src_16 = src.format == PixelFormat::kRgb565 || src.format == PixelFormat::kRgb555;
  const bool dst_16 = dst.format == PixelFormat::kRgb565 || dst.format == PixelFormat::kRgb555;
  const int n = r.right - r.left;
  if (table == 0xCC && src_16 && dst.format == PixelFormat::kMono && (r.left & 7) == 0) {
    const __m128i key = _mm_set1_epi16(short(convert.SourceBackground()));
    const uint16_t key_pixel = uint16_t(convert.SourceBackground());
    for (int i = 0; i < r.bottom - r.top; ++i) {
      const uint8_t* in = src.Row(source.y_map[i]) + size_t(source.x_map[0]) * 2;
      uint8_t* out = dst.Row(r.top + i) + (r.left >> 3);
      int x = 0;
      for (; x + 8 <= n; x += 8) {
        const __m128i same =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x)), key);
        out[x >> 3] = kReversed[size_t(_mm_movemask_epi8(_mm_packs_epi16(same, same)) & 0xFF)];
      }
      if (x < n) {  // the last byte in part: its other bits stay
        uint8_t bits = 0;
        for (int k = 0; x + k < n; ++k) {
          uint16_t pixel;
          std::memcpy(&pixel, in + 2 * (x + k), 2);
          if (pixel == key_pixel) bits |= uint8_t(0x80 >> k);
        }
        const uint8_t mask = uint8_t(0xFF00 >> (n - x));
        out[x >> 3] = uint8_t((out[x >> 3] & ~mask) | bits);
      }
    }
    return true;
  }
  if (src.format == PixelFormat::kMono && dst_16) {
    const uint16_t on = uint16_t(convert(1)), off = uint16_t(convert(0));
    switch (table) {
      case 0x88:
        CombineMonoRows(dst, r, source, on, off, [](__m128i s, __m128i d) { return _mm_and_si128(s, d); },
                        [](unsigned s, unsigned d) { return s & d; });
        return true;
      case 0x66:
        CombineMonoRows(dst, r, source, on, off, [](__m128i s, __m128i d) { return _mm_xor_si128(s, d); },
                        [](unsigned s, unsigned d) { return s ^ d; });
        return true;
      case 0xEE:
        CombineMonoRows(dst, r, source, on, off, [](__m128i s, __m128i d) { return _mm_or_si128(s, d); },
                        [](unsigned s, unsigned d) { return s | d; });
        return true;
      default:
        return false;
    }
  }
  return false;
}
#endif

}  // namespace

void UseReferenceRasterPaths(bool on) { reference_paths = on; }
void UsePortableStretching(bool on) { portable_stretching = on; }

void ApplyRop(uint8_t table, const uint8_t* p, const uint8_t* s, uint8_t* d, size_t n) {
  switch (table) {
    case 0xCC:
      std::memmove(d, s, n);
      return;
    case 0xF0:
      std::memcpy(d, p, n);
      return;
    case 0x00:
      std::memset(d, 0, n);
      return;
    case 0xFF:
      std::memset(d, 0xFF, n);
      return;
    case 0xAA:
      return;
    default:
      break;
  }
  switch (table) {  // the common source-and-destination ones
    case 0x88:
      return Binary(s, d, n, [](uint64_t sv, uint64_t dv) { return sv & dv; });
    case 0x66:
      return Binary(s, d, n, [](uint64_t sv, uint64_t dv) { return sv ^ dv; });
    case 0xEE:
      return Binary(s, d, n, [](uint64_t sv, uint64_t dv) { return sv | dv; });
    default:
      break;
  }
  uint64_t t[8];
  for (int k = 0; k < 8; ++k) t[k] = (table >> k & 1) ? ~uint64_t(0) : 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t r = Select(p ? Load(p + i) : 0, s ? Load(s + i) : 0, Load(d + i), t);
    std::memcpy(d + i, &r, 8);
  }
  for (; i < n; ++i) d[i] = uint8_t(Select(p ? p[i] : 0, s ? s[i] : 0, d[i], t));
}

void FillSolid(const Surface& dst, const RECT& rect, uint32_t packed) {
  if (Empty(rect)) return;
  int n = rect.right - rect.left;
  if (dst.format == PixelFormat::kMono) {
    for (int y = rect.top; y < rect.bottom; ++y)
      for (int x = rect.left; x < rect.right; ++x) dst.Set(x, y, packed);
    return;
  }
  const int bytes = BytesPerPixel(dst.format);
  const size_t row_bytes = size_t(n) * bytes;
  uint8_t pixel[4] = {};
  PutWork(pixel, dst.format, packed);
  if (pixel[0] == pixel[1] && (bytes < 3 || pixel[0] == pixel[2]) &&
      (bytes < 4 || pixel[0] == pixel[3])) {
    // One byte over and over (white and black are): rows that follow each other without a
    // gap are one block.
    if (dst.stride > 0 && size_t(dst.stride) == row_bytes) {
      std::memset(dst.Row(rect.top), pixel[0], row_bytes * size_t(rect.bottom - rect.top));
      return;
    }
    for (int y = rect.top; y < rect.bottom; ++y)
      std::memset(dst.Row(y) + size_t(rect.left) * bytes, pixel[0], row_bytes);
    return;
  }
  // The first row pixel by pixel, the others copied from it.
  uint8_t* first = dst.Row(rect.top) + size_t(rect.left) * bytes;
  for (int i = 0; i < n; ++i) PutWork(first + size_t(i) * bytes, dst.format, packed);
  for (int y = rect.top + 1; y < rect.bottom; ++y)
    std::memcpy(dst.Row(y) + size_t(rect.left) * bytes, first, row_bytes);
}

void RopRect(const Surface& dst, const RECT& r, const BlitSource& source, uint32_t pattern,
             uint8_t table, const ColorRules& rules) {
  if (Empty(r)) return;
  const int n = r.right - r.left, rows = r.bottom - r.top;
  const bool uses_source = RopUsesSource(table) && source.surface;
  const bool uses_pattern = RopUsesPattern(table);
  if (table == 0xAA) return;
  if (table == 0xF0 || (!uses_source && table == 0x00) || (!uses_source && table == 0xFF)) {
    uint32_t value = table == 0xF0   ? pattern
                     : table == 0xFF ? PackColor(dst.format, RGB(255, 255, 255))
                                     : 0;
    FillSolid(dst, r, value);
    return;
  }
  const int bytes = WorkBytes(dst.format);
  const size_t row_bytes = size_t(n) * bytes;
  // Within one surface, walk rows away from the source so no row is read after it is written.
  bool upward = uses_source && source.surface->top == dst.top && rows > 1 &&
                source.y_map[0] < r.top;
  const bool same_bytes = uses_source && source.surface->format == dst.format &&
                          dst.format != PixelFormat::kMono;
  const bool contiguous = uses_source && source.x_map[n - 1] - source.x_map[0] == n - 1;
  const int bpp = BytesPerPixel(dst.format);
  if (table == 0xCC && same_bytes && contiguous) {
    // A plain copy. Whole surfaces with the same row layout move in one block.
    const Surface& src = *source.surface;
    if (r.left == 0 && source.x_map[0] == 0 && dst.stride > 0 && src.stride == dst.stride &&
        size_t(dst.stride) == row_bytes && source.y_map[rows - 1] - source.y_map[0] == rows - 1) {
      std::memmove(dst.Row(r.top), src.Row(source.y_map[0]), row_bytes * size_t(rows));
      return;
    }
    const bool consecutive_rows = source.y_map[rows - 1] - source.y_map[0] == rows - 1;
    if (src.top != dst.top && consecutive_rows && row_bytes >= kShortRow && row_bytes <= 256 &&
        HasAvx2()) {  // rows of another surface, one after the other, in one call
      CopyRows(dst.Row(r.top) + size_t(r.left) * bpp, dst.stride,
               src.Row(source.y_map[0]) + size_t(source.x_map[0]) * bpp, src.stride, rows,
               row_bytes);
      return;
    }
    if (src.top != dst.top && row_bytes < kShortRow) {  // short rows of another surface
      const uint8_t* from = src.Row(source.y_map[0]) + size_t(source.x_map[0]) * bpp;
      uint8_t* to = dst.Row(r.top) + size_t(r.left) * bpp;
      for (int i = 0; i < rows; ++i)
        CopyShortRow(to + dst.stride * i, from + src.stride * (source.y_map[i] - source.y_map[0]),
                     row_bytes);
      return;
    }
    for (int k = 0; k < rows; ++k) {
      int i = upward ? rows - 1 - k : k;
      std::memmove(dst.Row(r.top + i) + size_t(r.left) * bpp,
                   src.Row(source.y_map[i]) + size_t(source.x_map[0]) * bpp, row_bytes);
    }
    return;
  }
  if (table == 0xCC && same_bytes && source.surface->top != dst.top && !reference_paths) {
    // A stretched copy: each row gathered straight into the destination, and a source row
    // that stretching repeats copied from the row made before. Where stretching widens, the
    // columns come in runs of one source pixel, the same on every row: filled run by run.
    // Where the processor can, a widening row is shuffled from windows of the source row, a
    // step per 16 bytes, unless its runs are so long that filling them is cheaper.
    const Surface& src = *source.surface;
    thread_local std::vector<ColumnRun> runs;
    const int distinct = source.x_map[n - 1] - source.x_map[0] + 1;
    // Plans are kept by the column map they were made from, when it has a number.
    struct KeptPlan {
      uint64_t serial = 0;
      int bytes = 0, src_width = 0;
      bool widens = false;
      WidenPlan plan;
    };
    thread_local std::array<KeptPlan, 16> kept;
    KeptPlan& made = kept[source.x_map_serial % kept.size()];
    bool shuffled = false;
    if (!portable_stretching && n * bpp <= distinct * 32) {
      if (!source.x_map_serial || made.serial != source.x_map_serial || made.bytes != bpp ||
          made.src_width != src.width) {
        made.widens = PlanWidening(source.x_map, n, src.width, bpp, &made.plan);
        made.serial = source.x_map_serial;
        made.bytes = bpp;
        made.src_width = src.width;
      }
      shuffled = made.widens;
    }
    const WidenPlan& plan = made.plan;
    if (!shuffled) FindRuns(source.x_map, n, &runs);
    const bool by_runs = runs.size() * 2 <= size_t(n);
    for (int i = 0; i < rows; ++i) {
      uint8_t* out = dst.Row(r.top + i) + size_t(r.left) * bpp;
      if (i > 0 && source.y_map[i] == source.y_map[i - 1]) {
        std::memcpy(out, dst.Row(r.top + i - 1) + size_t(r.left) * bpp, row_bytes);
        continue;
      }
      const uint8_t* in = src.Row(source.y_map[i]);
      if (shuffled) {
        WidenRow(plan, in, out);
        continue;
      }
      switch (bpp) {
        case 2:
          by_runs ? FillRuns<2>(in, runs, n, out) : GatherRow<2>(in, source.x_map, n, out);
          break;
        case 3:
          by_runs ? FillRuns<3>(in, runs, n, out) : GatherRow<3>(in, source.x_map, n, out);
          break;
        default:
          by_runs ? FillRuns<4>(in, runs, n, out) : GatherRow<4>(in, source.x_map, n, out);
          break;
      }
    }
    return;
  }
  std::optional<Converter> convert;
  if (uses_source) convert.emplace(source.surface->format, dst.format, rules);
#if defined(__SSE2__)
  if (!reference_paths && uses_source && !uses_pattern && contiguous &&
      TransparencyRows(dst, r, source, table, *convert))
    return;
#endif
  // Everything else works through rows of working bytes, kept from call to call: most
  // blits are small and many.
  thread_local std::vector<uint8_t> p_row, s_row, d_row;
  if (d_row.size() < row_bytes) d_row.resize(row_bytes);
  if (uses_source && s_row.size() < row_bytes) s_row.resize(row_bytes);
  if (uses_pattern) {
    if (p_row.size() < row_bytes) p_row.resize(row_bytes);
    for (int i = 0; i < n; ++i) PutWork(p_row.data() + size_t(i) * bytes, dst.format, pattern);
  }
  // Colour destinations are worked in place, and a source in the same format is read in
  // place unless it shares the surface (then a row may overlap itself).
  const bool in_place = dst.format != PixelFormat::kMono;
  const bool read_in_place = same_bytes && contiguous && source.surface->top != dst.top;
  // A monochrome copy packs the source's working bytes as they come.
  const bool store_source = !in_place && table == 0xCC && !reference_paths;
  std::optional<RowReader> reader;
  if (uses_source && !read_in_place)
    reader.emplace(*source.surface, *convert, dst.format, source.x_map, n);
  int last_source_row = -1;
  // The row of the source under destination row i, in destination working bytes.
  auto source_row = [&](int k, int i) -> const uint8_t* {
    if (read_in_place)
      return source.surface->Row(source.y_map[i]) + size_t(source.x_map[0]) * bpp;
    // Stretching repeats source rows: convert each once.
    if (k == 0 || source.y_map[i] != last_source_row) reader->Read(source.y_map[i], s_row.data());
    last_source_row = source.y_map[i];
    return s_row.data();
  };
  if (in_place && uses_source && !uses_pattern && !reference_paths) {
    // The operations of masks and transparent pictures, on short rows: one loop, no call a row.
    auto by_rows = [&](auto op) {
      uint8_t* to = dst.Row(r.top) + size_t(r.left) * bpp;
      if (read_in_place) {  // another surface: rows at their strides, in any order
        const Surface& src = *source.surface;
        const uint8_t* from = src.Row(source.y_map[0]) + size_t(source.x_map[0]) * bpp;
        for (int i = 0; i < rows; ++i)
          Binary(from + src.stride * (source.y_map[i] - source.y_map[0]), to + dst.stride * i,
                 row_bytes, op);
        return;
      }
      for (int k = 0; k < rows; ++k) {
        const int i = upward ? rows - 1 - k : k;
        Binary(source_row(k, i), to + dst.stride * i, row_bytes, op);
      }
    };
    switch (table) {
      case 0x88:
        return by_rows([](uint64_t sv, uint64_t dv) { return sv & dv; });
      case 0x66:
        return by_rows([](uint64_t sv, uint64_t dv) { return sv ^ dv; });
      case 0xEE:
        return by_rows([](uint64_t sv, uint64_t dv) { return sv | dv; });
      default:
        break;
    }
  }
  for (int k = 0; k < rows; ++k) {
    int i = upward ? rows - 1 - k : k;
    int y = r.top + i;
    const uint8_t* s_ptr = uses_source ? source_row(k, i) : nullptr;
    if (store_source) {
      StoreWork(dst, r.left, y, n, s_ptr);
      continue;
    }
    uint8_t* d_ptr = in_place ? dst.Row(y) + size_t(r.left) * bpp : d_row.data();
    if (!in_place && (reference_paths || RopUsesDest(table))) LoadWork(dst, r.left, y, n, d_row.data());
    ApplyRop(table, uses_pattern ? p_row.data() : nullptr, s_ptr, d_ptr, row_bytes);
    if (!in_place) StoreWork(dst, r.left, y, n, d_row.data());
  }
}

}  // namespace winapi::gdi
