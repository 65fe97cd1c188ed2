// FreeType faces, sizing and the glyph cache. One lock guards FreeType and the cache; callers
// keep the glyph pointers and draw with the lock released.
#include "winapi/gdi/internal/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace winapi::gdi {
namespace {

constexpr const char* kDefaultFolder = "/usr/share/wine/fonts";
constexpr const char* kFaceFiles[2] = {"tahoma.ttf", "tahomabd.ttf"};
constexpr const char* kFallbackFiles[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
constexpr int kDefaultHeight = 13;
constexpr int kMaxEm = 1024;
// Italic is a shear of the upright glyphs: x += 0.2 y, in 16.16.
constexpr FT_Fixed kItalicShear = 13107;

struct Face {
  FT_Face face = nullptr;
  std::string file;
  int units_per_em = 0;
  int win_ascent = 0;
  int win_descent = 0;
  int size_set = 0;  // the pixel em FreeType is set to now
  bool italic_set = false;
};

struct GlyphKey {
  int face, em;
  bool italic;
  uint32_t code;
  bool operator<(const GlyphKey& o) const {
    return std::tie(face, em, italic, code) < std::tie(o.face, o.em, o.italic, o.code);
  }
};

struct Cached {
  Glyph glyph;
  bool rendered = false;
};

// The glyphs of the first 256 code points of one face, size and slant, looked up by index:
// labels are nearly all Latin text in a few sizes.
struct LowPage {
  Cached* glyphs[256] = {};
};

struct Fonts {
  std::mutex lock;
  FT_Library library = nullptr;
  std::string folder = kDefaultFolder;
  Face faces[2];
  bool loaded = false;
  std::map<GlyphKey, std::unique_ptr<Cached>> cache;
  std::map<GlyphKey, std::unique_ptr<LowPage>> pages;  // code 0 in the key
  GlyphKey last_page_key{-1, 0, false, 0};
  LowPage* last_page = nullptr;
};

Fonts& TheFonts() {
  static Fonts* fonts = new Fonts;  // glyph pointers outlive every caller
  return *fonts;
}

// Counts the loadings of the faces from 1; 0 until the first. Sizings made under one loading
// hold until the next.
std::atomic<uint64_t> g_faces_loaded{0};

ResolvedFont ResolveUncached(const LOGFONTW& logfont);

// Integer rounding of a * b / c, halves upward, for non-negative values.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) { return (2 * a * b + c) / (2 * c); }

bool OpenFace(Fonts& fonts, const std::string& path, Face* out) {
  FT_Face face = nullptr;
  if (FT_New_Face(fonts.library, path.c_str(), 0, &face) != 0) return false;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (!os2 || face->units_per_EM == 0 || os2->usWinAscent + os2->usWinDescent == 0) {
    FT_Done_Face(face);
    return false;
  }
  out->face = face;
  out->file = path;
  out->units_per_em = face->units_per_EM;
  out->win_ascent = os2->usWinAscent;
  out->win_descent = os2->usWinDescent;
  out->size_set = 0;
  out->italic_set = false;
  return true;
}

// Loads both faces once; the lock is held.
void LoadFacesLocked(Fonts& fonts) {
  if (fonts.loaded) return;
  fonts.loaded = true;
  g_faces_loaded.fetch_add(1, std::memory_order_acq_rel);
  if (!fonts.library && FT_Init_FreeType(&fonts.library) != 0) {
    std::fprintf(stderr, "winapi: FreeType cannot start; no text will be drawn\n");
    return;
  }
  for (int i = 0; i < 2; ++i) {
    std::string wanted = fonts.folder + "/" + kFaceFiles[i];
    if (OpenFace(fonts, wanted, &fonts.faces[i])) continue;
    if (OpenFace(fonts, kFallbackFiles[i], &fonts.faces[i])) {
      std::fprintf(stderr, "winapi: warning: %s not found, drawing text with %s (install fonts-wine)\n",
                   wanted.c_str(), kFallbackFiles[i]);
      continue;
    }
    std::fprintf(stderr, "winapi: warning: neither %s nor %s can be loaded; no text is drawn\n",
                 wanted.c_str(), kFallbackFiles[i]);
  }
}

Cached& LookupInCache(Fonts& fonts, const ResolvedFont& font, uint32_t code);

// The direct page of a face, size and slant; the lock is held.
LowPage& PageOf(Fonts& fonts, const ResolvedFont& font) {
  const GlyphKey page_key{font.face, font.em, font.italic, 0};
  if (!fonts.last_page || fonts.last_page_key < page_key || page_key < fonts.last_page_key) {
    std::unique_ptr<LowPage>& page = fonts.pages[page_key];
    if (!page) page = std::make_unique<LowPage>();
    fonts.last_page = page.get();
    fonts.last_page_key = page_key;
  }
  return *fonts.last_page;
}

// A glyph through the page the caller found once for its run.
Cached& Lookup(Fonts& fonts, LowPage& page, const ResolvedFont& font, uint32_t code) {
  if (code >= 256) return LookupInCache(fonts, font, code);
  Cached*& slot = page.glyphs[code];
  if (!slot) slot = &LookupInCache(fonts, font, code);
  return *slot;
}

Cached& LookupInCache(Fonts& fonts, const ResolvedFont& font, uint32_t code) {
  std::unique_ptr<Cached>& slot = fonts.cache[GlyphKey{font.face, font.em, font.italic, code}];
  if (slot) return *slot;
  slot = std::make_unique<Cached>();
  Face& face = fonts.faces[font.face];
  FT_UInt index = FT_Get_Char_Index(face.face, code);
  FT_Fixed design = 0;
  if (FT_Get_Advance(face.face, index, FT_LOAD_NO_SCALE, &design) == 0)
    slot->glyph.advance = int(MulDivRound(design, font.em, face.units_per_em));
  return *slot;
}

void Render(Fonts& fonts, const ResolvedFont& font, uint32_t code, Cached* cached) {
  cached->rendered = true;
  Face& face = fonts.faces[font.face];
  if (face.size_set != font.em) {
    if (FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(font.em)) != 0) return;
    face.size_set = font.em;
  }
  if (face.italic_set != font.italic) {
    FT_Matrix shear{0x10000, font.italic ? kItalicShear : 0, 0, 0x10000};
    FT_Set_Transform(face.face, &shear, nullptr);
    face.italic_set = font.italic;
  }
  FT_UInt index = FT_Get_Char_Index(face.face, code);
  if (FT_Load_Glyph(face.face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0)
    return;  // outlines always: the face also carries one-bit pictures for small sizes
  const FT_GlyphSlot slot = face.face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return;
  Glyph& glyph = cached->glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = int(bitmap.width);
  glyph.height = int(bitmap.rows);
  glyph.coverage.assign(size_t(glyph.width) * glyph.height + kCoveragePadding, 0);
  for (int y = 0; y < glyph.height; ++y) {
    const uint8_t* row = bitmap.pitch >= 0
                             ? bitmap.buffer + size_t(y) * bitmap.pitch
                             : bitmap.buffer + size_t(glyph.height - 1 - y) * size_t(-bitmap.pitch);
    std::copy(row, row + glyph.width, glyph.coverage.begin() + size_t(y) * glyph.width);
  }
}

// The code point of unit i, or 0 for units that draw nothing.
uint32_t CodeAt(const char16_t* text, size_t n, size_t i) {
  char16_t c = text[i];
  if (c < 0x20) return 0;
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
    return 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  if (c >= 0xDC00 && c < 0xE000) return 0;  // the second half was counted with the first
  return c;
}

}  // namespace

ResolvedFont ResolveFont(const LOGFONTW& logfont) {
  // Labels make a font for every text they draw, in a few sizes: the last few sizings of the
  // thread are kept, until the faces are loaded again.
  struct Sized {
    LONG height;
    bool bold, italic, underline;
    uint64_t faces;
    ResolvedFont font;
  };
  constexpr size_t kKept = 4;
  thread_local Sized kept[kKept];
  thread_local size_t next_kept = 0;
  const bool bold = logfont.lfWeight >= FW_SEMIBOLD, italic = logfont.lfItalic != 0;
  const bool underline = logfont.lfUnderline != 0;
  const uint64_t faces = g_faces_loaded.load(std::memory_order_acquire);
  for (const Sized& k : kept)
    if (k.faces == faces && faces && k.height == logfont.lfHeight && k.bold == bold &&
        k.italic == italic && k.underline == underline)
      return k.font;
  const ResolvedFont font = ResolveUncached(logfont);
  if (faces == g_faces_loaded.load(std::memory_order_acquire)) {
    kept[next_kept] = Sized{logfont.lfHeight, bold, italic, underline, faces, font};
    next_kept = (next_kept + 1) % kKept;
  }
  return font;
}

namespace {

ResolvedFont ResolveUncached(const LOGFONTW& logfont) {
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> guard(fonts.lock);
  LoadFacesLocked(fonts);
  ResolvedFont font;
  font.face = logfont.lfWeight >= FW_SEMIBOLD ? 1 : 0;
  font.italic = logfont.lfItalic != 0;
  font.underline = logfont.lfUnderline != 0;
  const Face& face = fonts.faces[font.face];
  if (!face.face) return font;
  const int64_t cell_units = face.win_ascent + face.win_descent;
  int64_t height = logfont.lfHeight == 0 ? kDefaultHeight : logfont.lfHeight;
  if (height > 0) {
    font.em = int(MulDivRound(height, face.units_per_em, cell_units));
    font.line_height = int(height);
  } else {
    font.em = int(-height);
    font.line_height = int(MulDivRound(font.em, cell_units, face.units_per_em));
  }
  if (font.em < 1 || font.em > kMaxEm) return font;
  font.ascent = int(MulDivRound(face.win_ascent, font.em, face.units_per_em));
  font.usable = true;
  return font;
}

}  // namespace

void Advances(const ResolvedFont& font, const char16_t* text, size_t n, std::vector<int>* out) {
  out->assign(n, 0);
  if (!font.usable) return;
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> guard(fonts.lock);
  LowPage& page = PageOf(fonts, font);
  for (size_t i = 0; i < n; ++i) {
    uint32_t code = CodeAt(text, n, i);
    if (code) (*out)[i] = Lookup(fonts, page, font, code).glyph.advance;
  }
}

void AdvancesAndGlyphs(const ResolvedFont& font, const char16_t* text, size_t n,
                       std::vector<int>* advances, std::vector<const Glyph*>* glyphs) {
  advances->assign(n, 0);
  glyphs->assign(n, nullptr);
  if (!font.usable) return;
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> guard(fonts.lock);
  LowPage& page = PageOf(fonts, font);
  for (size_t i = 0; i < n; ++i) {
    uint32_t code = CodeAt(text, n, i);
    if (!code) continue;
    Cached& cached = Lookup(fonts, page, font, code);
    if (!cached.rendered) Render(fonts, font, code, &cached);
    (*advances)[i] = cached.glyph.advance;
    (*glyphs)[i] = &cached.glyph;
  }
}

std::string FaceFile(int face) {
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> guard(fonts.lock);
  LoadFacesLocked(fonts);
  return face >= 0 && face < 2 ? fonts.faces[face].file : std::string();
}

void SetFontFolder(const std::string& folder) {
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> guard(fonts.lock);
  // Glyphs already handed out stay alive: the old cache entries are kept aside for ever.
  static auto* retired = new std::vector<std::unique_ptr<Cached>>;
  for (auto& [key, cached] : fonts.cache) retired->push_back(std::move(cached));
  fonts.cache.clear();
  fonts.pages.clear();
  fonts.last_page = nullptr;
  for (Face& face : fonts.faces) {
    if (face.face) FT_Done_Face(face.face);
    face = Face{};
  }
  fonts.folder = folder.empty() ? kDefaultFolder : folder;
  fonts.loaded = false;
  g_faces_loaded.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace winapi::gdi
