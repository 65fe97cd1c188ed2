// Text: fonts as objects, measuring, and DrawTextW's layout (prefixes, line breaks, word
// wrapping, alignment) and drawing (anti-aliased glyphs blended onto the surface).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "winapi/gdi/internal/fonts.h"
#include "winapi/gdi/internal/glyph_blend.h"
#include "winapi/gdi/internal/objects.h"
#include "winapi/gdi/internal/raster.h"
#include "winapi/kernel/internal/object.h"

using namespace winapi;
using namespace winapi::gdi;

namespace {

constexpr UINT kSupportedFormat = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK |
                                  DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX;
// A line too wide for the box ends in "...": the word and the end ellipsis alike.
constexpr UINT kEllipsisBits = 0x40000 | DT_END_ELLIPSIS;
constexpr int kMaxTextLength = 1 << 20;

// "&&" draws "&"; a lone "&" marks the next letter and is not drawn.
void StripPrefixes(const char16_t* text, size_t n, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == u'&') {
      if (i + 1 < n && text[i + 1] == u'&') out->push_back(u'&'), ++i;
      continue;
    }
    out->push_back(text[i]);
  }
}

struct Line {
  size_t start = 0, length = 0;
  int width = 0;
};

int WidthOf(const std::vector<int>& advances, size_t start, size_t length) {
  int width = 0;
  for (size_t i = start; i < start + length; ++i) width += advances[i];
  return width;
}

// Breaks at "\n" (a "\r" before it is dropped) and, with wrapping, at spaces so that each line
// fits the width; a word wider than the width keeps a line of its own.
void LayOut(const std::u16string& text, const std::vector<int>& advances, bool single_line,
            bool wrap, int width, std::vector<Line>* out) {
  std::vector<Line>& lines = *out;
  lines.clear();
  auto add = [&](size_t start, size_t length) {
    while (length > 0 && text[start + length - 1] == u'\r') --length;
    lines.push_back(Line{start, length, WidthOf(advances, start, length)});
  };
  if (single_line) {
    add(0, text.size());
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\n') continue;
    const size_t end = i;
    size_t pos = start;
    for (;;) {
      if (!wrap || WidthOf(advances, pos, end - pos) <= width) {
        add(pos, end - pos);
        break;
      }
      // The last space before which the line still fits; later spaces cannot do better.
      size_t cut = end;
      int run = 0;
      for (size_t j = pos; j < end; ++j) {
        if (text[j] == u' ' && j > pos && run <= width) cut = j;
        run += advances[j];
        if (run > width && cut != end) break;
      }
      if (cut == end) {  // the first word alone is too wide: it takes a line of its own
        cut = pos;
        while (cut < end && text[cut] != u' ') ++cut;
        if (cut == end) {
          add(pos, end - pos);
          break;
        }
      }
      add(pos, cut - pos);
      pos = cut;
      while (pos < end && text[pos] == u' ') ++pos;
      if (pos == end) break;
    }
    start = i + 1;
  }
}

// What one DrawTextW works with, kept from call to call on its thread: labels are drawn
// many to a paint.
struct TextScratch {
  std::u16string shown;
  std::vector<int> advances;
  std::vector<const Glyph*> glyphs;
  std::vector<Line> lines;
};

uint32_t Blend(PixelFormat format, uint32_t pixel, COLORREF color, int alpha) {
  if (format == PixelFormat::kMono) return alpha >= 128 ? PackColor(format, color) : pixel;
  COLORREF under = UnpackColor(format, pixel);
  auto mix = [alpha](int a, int b) { return (a * (255 - alpha) + b * alpha + 127) / 255; };
  return PackColor(format, RGB(mix(GetRValue(under), GetRValue(color)),
                               mix(GetGValue(under), GetGValue(color)),
                               mix(GetBValue(under), GetBValue(color))));
}

bool reference_glyphs = false;
GlyphBlending blending = GlyphBlending::kWidest;

// x / 255 for 0 <= x < 65535, as Blend's rounding divides.
inline int Div255(int x) { return (x + 1 + (x >> 8)) >> 8; }

#if defined(__SSE2__)
// Blends 5-6-5 pixels with Blend's arithmetic in 16-bit lanes: every sum stays below 65536. A
// pixel of coverage 0 comes out as it was and one of 255 as the solid colour, so no pixel
// needs a branch.
struct Blend565 {
  explicit Blend565(COLORREF color)
      : cr(_mm_set1_epi16(short(GetRValue(color)))),
        cg(_mm_set1_epi16(short(GetGValue(color)))),
        cb(_mm_set1_epi16(short(GetBValue(color)))) {}
  // Eight pixels and their eight coverage bytes widened to lanes.
  __m128i operator()(__m128i v, __m128i a) const {
    const __m128i c127 = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
    const __m128i m63 = _mm_set1_epi16(63), m31 = _mm_set1_epi16(31);
    const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
    auto widen = [](__m128i field, int up, int down) {
      return _mm_or_si128(_mm_slli_epi16(field, up), _mm_srli_epi16(field, down));
    };
    auto mix = [&](__m128i under, __m128i over) {
      const __m128i x = _mm_add_epi16(
          _mm_add_epi16(_mm_mullo_epi16(under, ia), _mm_mullo_epi16(over, a)), c127);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    const __m128i r = mix(widen(_mm_srli_epi16(v, 11), 3, 2), cr);
    const __m128i g = mix(widen(_mm_and_si128(_mm_srli_epi16(v, 5), m63), 2, 4), cg);
    const __m128i b = mix(widen(_mm_and_si128(v, m31), 3, 2), cb);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r, 3), 11),
                                     _mm_slli_epi16(_mm_srli_epi16(g, 2), 5)),
                        _mm_srli_epi16(b, 3));
  }
  __m128i cr, cg, cb;
};

// A run of n pixels eight at a time. A last part shorter than eight is blended from a whole
// load when the row has `room` for eight pixels there, and only its own pixels are stored;
// otherwise it goes four at a time. Returns how many pixels it did: all, or all but at most
// three, which the caller blends one by one. Coverage rows are padded (see Glyph).
int BlendRun565(uint8_t* pixels, const uint8_t* cover, int n, int room, COLORREF color) {
  const Blend565 blend(color);
  const __m128i zero = _mm_setzero_si128();
  auto coverage = [&](int at) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + at)), zero);
  };
  int done = 0;
  for (; done + 8 <= n; done += 8) {
    __m128i* at = reinterpret_cast<__m128i*>(pixels + 2 * done);
    _mm_storeu_si128(at, blend(_mm_loadu_si128(at), coverage(done)));
  }
  const int rest = n - done;
  if (rest == 0) return n;
  uint8_t* at = pixels + 2 * done;
  if (room - done >= 8) {
    StoreFirstPixels565(
        at, blend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), coverage(done)), rest);
    return n;
  }
  if (rest >= 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at),
                     blend(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), coverage(done)));
    done += 4;
  }
  return done;
}
#else
int BlendRun565(uint8_t*, const uint8_t*, int, int, COLORREF) { return 0; }
#endif

// Blend for one colour format without its per-pixel dispatch; the same results.
template <PixelFormat F>
void BlendRows(const Surface& s, const RECT& part, const RECT& box, const Glyph& glyph,
               COLORREF color) {
  constexpr int kBytes = F == PixelFormat::kRgb565 ? 2 : F == PixelFormat::kBgr24 ? 3 : 4;
  const int cr = GetRValue(color), cg = GetGValue(color), cb = GetBValue(color);
  const uint32_t solid = PackColor(F, color);
  auto mix = [](int under, int over, int alpha) {
    return Div255(under * (255 - alpha) + over * alpha + 127);
  };
  // Row py from column px on, as far as the vector forms did not go.
  auto finish_row = [&](int py, int px) {
    const uint8_t* cover = glyph.coverage.data() + size_t(py - box.top) * glyph.width;
    uint8_t* row = s.Row(py);
    if constexpr (F == PixelFormat::kRgb565) {
      if (blending != GlyphBlending::kPortable)
        px += BlendRun565(row + size_t(px) * 2, cover + (px - box.left), part.right - px,
                          s.width - px, color);
    }
    for (; px < part.right; ++px) {
      const int alpha = cover[px - box.left];
      if (!alpha) continue;
      uint8_t* p = row + size_t(px) * kBytes;
      uint32_t out = solid;
      if (alpha != 255) {
        if constexpr (F == PixelFormat::kRgb565) {
          const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
          const int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
          out = uint32_t(mix(r << 3 | r >> 2, cr, alpha) >> 3) << 11 |
                uint32_t(mix(g << 2 | g >> 4, cg, alpha) >> 2) << 5 |
                uint32_t(mix(b << 3 | b >> 2, cb, alpha) >> 3);
        } else {
          out = uint32_t(mix(p[2], cr, alpha)) << 16 | uint32_t(mix(p[1], cg, alpha)) << 8 |
                uint32_t(mix(p[0], cb, alpha));
        }
      }
      p[0] = uint8_t(out);
      p[1] = uint8_t(out >> 8);
      if constexpr (kBytes >= 3) p[2] = uint8_t(out >> 16);
      if constexpr (kBytes == 4) p[3] = 0;
    }
  };
  int py = part.top;
  if constexpr (F == PixelFormat::kRgb565) {
    const int n = part.right - part.left;
    if (blending == GlyphBlending::kWidest && HasTwoRowGlyphBlending() &&
        s.width - part.left >= (n + 7) / 8 * 8) {
      BlendRowPairs565(s.Row(py) + size_t(part.left) * 2, s.stride,
                       glyph.coverage.data() + size_t(py - box.top) * glyph.width +
                           (part.left - box.left),
                       size_t(glyph.width), part.bottom - part.top, n, color);
      return;
    }
  }
  for (; py < part.bottom; ++py) finish_row(py, part.left);
}

// Draws one glyph's coverage with its origin at (x, baseline), surface coordinates.
void DrawGlyph(const Surface& s, const ClipList& clip, const Glyph& glyph, int x, int baseline,
               COLORREF color) {
  RECT box{x + glyph.left, baseline - glyph.top, x + glyph.left + glyph.width,
           baseline - glyph.top + glyph.height};
  for (const RECT& c : clip) {
    RECT part = Intersect(box, c);
    if (Empty(part)) continue;
    if (!reference_glyphs) {
      switch (s.format) {
        case PixelFormat::kRgb565:
          BlendRows<PixelFormat::kRgb565>(s, part, box, glyph, color);
          continue;
        case PixelFormat::kBgr24:
          BlendRows<PixelFormat::kBgr24>(s, part, box, glyph, color);
          continue;
        case PixelFormat::kBgrx32:
          BlendRows<PixelFormat::kBgrx32>(s, part, box, glyph, color);
          continue;
        default:
          break;
      }
    }
    for (int py = part.top; py < part.bottom; ++py) {
      const uint8_t* cover = glyph.coverage.data() + size_t(py - box.top) * glyph.width;
      for (int px = part.left; px < part.right; ++px) {
        int alpha = cover[px - box.left];
        if (alpha) s.Set(px, py, alpha == 255 ? PackColor(s.format, color)
                                              : Blend(s.format, s.Get(px, py), color, alpha));
      }
    }
  }
}

}  // namespace

void winapi::gdi::UseReferenceGlyphBlending(bool on) { reference_glyphs = on; }
void winapi::gdi::UseGlyphBlending(GlyphBlending form) { blending = form; }

extern "C" {

HFONT CreateFontIndirectW(const LOGFONTW* logfont) {
  if (!logfont || logfont->lfHeight < -1024 || logfont->lfHeight > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (logfont->lfEscapement || logfont->lfOrientation || logfont->lfStrikeOut) {
    Unsupported("rotated or struck-out fonts");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_shared<Font>();
  font->logfont = *logfont;
  return reinterpret_cast<HFONT>(AddObject(font));
}

BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR text, int length, int max_extent, LPINT fit,
                           LPINT partial_extents, LPSIZE size) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (length < 0 || length > kMaxTextLength || (length > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ResolvedFont font = ResolveFont(dc->font->logfont);
  std::vector<int> advances;
  Advances(font, text, size_t(length), &advances);
  int total = 0, fits = 0;
  for (int i = 0; i < length; ++i) {
    total += advances[size_t(i)];
    if (partial_extents) partial_extents[i] = total;
    if (total <= max_extent && fits == i) fits = i + 1;
  }
  if (fit) *fit = fits;
  if (size) *size = SIZE{total, font.line_height};
  return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (!text || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((format & ~(kSupportedFormat | kEllipsisBits)) ||
      ((format & kEllipsisBits) && (format & (DT_WORDBREAK | DT_CALCRECT)))) {
    Unsupported("DrawTextW format flags (wrapped ellipses, tabs, no clipping)");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length < 0) {
    length = 0;
    while (text[length] && length < kMaxTextLength) ++length;
  }
  if (length > kMaxTextLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  thread_local TextScratch scratch;
  std::u16string& shown = scratch.shown;
  if (format & DT_NOPREFIX)
    shown.assign(text, size_t(length));
  else
    StripPrefixes(text, size_t(length), &shown);
  const ResolvedFont font = ResolveFont(dc->font->logfont);
  std::vector<int>& advances = scratch.advances;
  std::vector<const Glyph*>& glyphs = scratch.glyphs;
  if (format & DT_CALCRECT)
    Advances(font, shown.data(), shown.size(), &advances);
  else
    AdvancesAndGlyphs(font, shown.data(), shown.size(), &advances, &glyphs);
  const int64_t box_width = int64_t(rect->right) - rect->left;
  const bool single = format & DT_SINGLELINE;
  std::vector<Line>& lines = scratch.lines;
  LayOut(shown, advances, single, format & DT_WORDBREAK,
         int(std::clamp<int64_t>(box_width, 0, INT32_MAX)), &lines);
  if ((format & kEllipsisBits) &&
      std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.width > box_width; })) {
    // Each line too wide keeps the characters that fit before "...", and is laid out again.
    std::vector<int> dots;
    Advances(font, u"...", 3, &dots);
    const int dots_width = dots[0] + dots[1] + dots[2];
    std::u16string cut;
    for (size_t n = 0; n < lines.size(); ++n) {
      if (n) cut += single ? u' ' : u'\n';
      const Line& line = lines[n];
      size_t keep = line.length;
      if (line.width > box_width) {
        int64_t run = 0;
        keep = 0;
        while (keep < line.length && run + advances[line.start + keep] + dots_width <= box_width)
          run += advances[line.start + keep++];
      }
      cut.append(shown, line.start, keep);
      if (keep < line.length) cut += u"...";
    }
    shown = cut;
    AdvancesAndGlyphs(font, shown.data(), shown.size(), &advances, &glyphs);
    LayOut(shown, advances, single, false, int(std::clamp<int64_t>(box_width, 0, INT32_MAX)),
           &lines);
  }
  const int line_height = font.line_height;
  const int text_height = line_height * int(lines.size());

  if (format & DT_CALCRECT) {
    rect->bottom = rect->top + text_height;
    if (!(format & DT_WORDBREAK)) {
      int widest = 0;
      for (const Line& line : lines) widest = std::max(widest, line.width);
      rect->right = rect->left + widest;
    }
    return text_height;
  }

  int64_t top = rect->top;
  if (single && (format & DT_VCENTER))
    top += (int64_t(rect->bottom) - rect->top - line_height) / 2;
  else if (single && (format & DT_BOTTOM))
    top = int64_t(rect->bottom) - line_height;

  DrawSession session;
  OpenSession(*dc, nullptr, &session);
  if (!session.ok) return 0;
  const Drawable& out = session.dst;
  const Surface& s = out.surface;
  // Everything stays inside the rectangle.
  ClipList clip = out.clip;
  IntersectAll(&clip, Offset(*rect, out.origin_x, out.origin_y));
  const uint32_t bk = PackColor(s.format, dc->bk_color);
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& line = lines[n];
    int64_t x = rect->left;
    if (format & DT_CENTER)
      x += (box_width - line.width) / 2;
    else if (format & DT_RIGHT)
      x += box_width - line.width;
    int64_t y = top + int64_t(n) * line_height;
    if (x < INT32_MIN / 2 || x > INT32_MAX / 2 || y < INT32_MIN / 2 || y > INT32_MAX / 2) continue;
    const int sx = int(x) + out.origin_x, sy = int(y) + out.origin_y;
    if (dc->bk_mode == OPAQUE) {
      RECT box{sx, sy, sx + line.width, sy + line_height};
      for (const RECT& c : clip) FillSolid(s, Intersect(box, c), bk);
    }
    int pen = sx;
    for (size_t i = line.start; i < line.start + line.length; ++i) {
      if (glyphs[i] && !glyphs[i]->coverage.empty())
        DrawGlyph(s, clip, *glyphs[i], pen, sy + font.ascent, dc->text_color);
      pen += advances[i];
    }
    if (font.underline && line.width > 0) {
      RECT bar{sx, sy + font.ascent + 1, sx + line.width, sy + font.ascent + 2};
      for (const RECT& c : clip) FillSolid(s, Intersect(bar, c), PackColor(s.format, dc->text_color));
    }
  }
  return text_height;
}

}  // extern "C"
