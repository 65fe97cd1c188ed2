// Faces and glyphs through FreeType. Every face name maps to the one sans face (a bold file
// for weights of 600 and up). Glyphs are unhinted and anti-aliased; advances are whole pixels,
// each the design advance scaled to the em and rounded, so widths do not depend on the
// rasteriser and can be checked from the font file alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winapi::gdi {

constexpr size_t kCoveragePadding = 8;

struct Glyph {
  int advance = 0;  // whole pixels
  // The coverage picture (one byte a pixel), placed at (pen x + left, baseline - top), and
  // kCoveragePadding zero bytes after it, so that any row can be read eight bytes at a time.
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;
};

struct ResolvedFont {
  int face = 0;  // 0 regular, 1 bold; an index into the loaded faces
  int em = 0;    // pixels
  int ascent = 0;
  int line_height = 0;
  bool italic = false;
  bool underline = false;
  bool usable = false;  // false when no face file could be loaded
};

// Sizes a logical font: height > 0 is the cell height, < 0 the em, 0 the default of 13.
ResolvedFont ResolveFont(const LOGFONTW& font);

// The advances of a run of UTF-16 units (one per unit; the second half of a surrogate pair and
// control characters take none).
void Advances(const ResolvedFont& font, const char16_t* text, size_t n, std::vector<int>* out);
// The advances and the rendered glyphs of a run, one per unit (null where nothing is drawn),
// under one turn of the cache's lock. The glyph pointers stay valid for the life of the
// process: glyphs are cached and never dropped.
void AdvancesAndGlyphs(const ResolvedFont& font, const char16_t* text, size_t n,
                       std::vector<int>* advances, std::vector<const Glyph*>* glyphs);

// The face file in use for regular (0) or bold (1), after any fallback.
std::string FaceFile(int face);
// Where faces are looked for first (tests point it elsewhere to see the fallback); an empty
// folder returns to the default. Drops the loaded faces and the glyph cache.
void SetFontFolder(const std::string& folder);
// Tests: blend glyphs through the per-pixel colour conversions that the per-format paths
// must match (process-wide).
void UseReferenceGlyphBlending(bool on);
// Tests: which per-format blending draws glyphs (process-wide). The widest the processor has
// is the default; 5-6-5 rows blend two rows at a time with AVX2, else eight pixels at a time.
enum class GlyphBlending { kWidest, kEightPixels, kPortable };
void UseGlyphBlending(GlyphBlending form);

}  // namespace winapi::gdi
