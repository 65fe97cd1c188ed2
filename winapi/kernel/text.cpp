// Code pages (1252 as ANSI, 437 as OEM, UTF-8), character types and the kernel's string
// helpers.
#include "winapi/kernel/internal/text.h"

#include <cstring>

#include "winapi/kernel/internal/object.h"

namespace winapi {
namespace {

// Code page 1252, bytes 0x80-0x9F; the five unassigned bytes map to the same code point.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code page 437, bytes 0x80-0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr UINT kAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;

// Turns the two aliases into real page numbers. Other values pass through unchanged, so callers
// check for supported pages after this call.
UINT ResolveCodePage(UINT code_page) {
  if (code_page == CP_ACP) return kAnsiCodePage;
  if (code_page == CP_OEMCP) return kOemCodePage;
  return code_page;
}

// Expects a resolved page, and takes any page but 437 as 1252. Byte 0x80 gives U+00C7 in 437 and
// U+20AC in 1252.
char16_t WidenByte(UINT code_page, unsigned char byte) {
  if (byte < 0x80) return byte;
  if (code_page == 437) return kCp437High[byte - 0x80];
  if (byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;  // 1252 equals Latin-1 from 0xA0 on
}

// The byte of a code page for a character, or -1 when the page has none.
int NarrowChar(UINT code_page, char16_t c) {
  if (c < 0x80) return c;
  // The 1252 table covers only 0x80-0x9F, so without this line U+00E9 would be reported as having
  // no byte.
  if (code_page == 1252 && c >= 0xA0 && c <= 0xFF) return c;
  const char16_t* table = code_page == 437 ? kCp437High : kCp1252High;
  int count = code_page == 437 ? 128 : 32;
  // The index in the table gives the byte, which makes this the inverse of WidenByte: U+0178 is
  // the last of the 32 entries, so it returns 0x80 + 31 = 0x9F.
  for (int i = 0; i < count; ++i)
    if (table[i] == c) return 0x80 + i;
  return -1;
}

// The lead byte carries the length and the top bits, and each further byte six more bits. U+20AC
// takes the three-byte branch and gives E2 82 AC. Surrogates are not checked here; Utf16ToUtf8
// replaces lone ones before the call.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[*i]; returns U+FFFD (and sets *bad) for a broken one.
uint32_t DecodeUtf8(std::string_view text, size_t* i, bool* bad) {
  unsigned char lead = static_cast<unsigned char>(text[*i]);
  // Stepping past the lead byte before any check means that even a broken sequence moves *i on, so
  // the callers' loops end. *i must be inside the text on entry.
  ++*i;
  if (lead < 0x80) return lead;
  int extra;
  uint32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    *bad = true;
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is decoded afresh by the next call: C3 28 gives
    // U+FFFD and then "(".
    if (*i >= text.size() || (static_cast<unsigned char>(text[*i]) & 0xC0) != 0x80) {
      *bad = true;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(text[*i]) & 0x3F);
    ++*i;
  }
  // Smallest code point that needs 1, 2 or 3 extra bytes. C0 80 decodes to 0 with one extra byte,
  // which is below 0x80, so this overlong form is refused. Encoded surrogates and values above
  // U+10FFFF are refused in the same test.
  static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *bad = true;
    return 0xFFFD;
  }
  return cp;
}

// Hands a converted text to the caller: its size when capacity is 0, else a copy.
template <typename Text, typename Char>
int Deliver(const Text& converted, Char* out, int capacity) {
  // The result is an int, so a larger size could not be reported.
  if (converted.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int count = static_cast<int>(converted.size());
  // A size query returns before out is touched, so out may be null here.
  if (capacity == 0) return count;
  // A buffer that is too small gets nothing, not a cut-off text.
  if (count > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Sizes are counted in Char units but copied in bytes. No terminator is added; one arrives only
  // if it was part of the converted input.
  std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
  return count;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. Either half on its own falls to the next branch and becomes
    // U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low half, which would otherwise be read again as a lone surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Cannot fail: the bad flag is dropped, and broken sequences stay in the result as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool bad = false;
    uint32_t cp = DecodeUtf8(text, &i, &bad);
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, giving
      // D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Folds ASCII and Latin-1 capitals only; other letters keep their case, so U+0178 and U+00FF stay
// different. 0xD7 is the multiplication sign, and adding 32 would turn it into the division sign.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// Orders by folded code units, not by language rules. When one text is the start of the other, the
// shorter comes first.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
  // "*.*" matches every name, with or without a dot, as the platform's search does.
  if (pattern == u"*.*") return true;
  // star is the place of the last "*" met, and resume the name position up to which it has
  // swallowed characters. For "a*bc" on "abbc", the first "b" matches, "c" then fails on the
  // second "b", and the search goes back with resume 2 and succeeds.
  size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // Lets the last star swallow one more character and retries the pattern after it. Earlier
      // stars need no retry.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up, so only trailing stars may remain: "ab*" matches "ab", but "ab?" does
  // not.
  return p == pattern.size();
}

}  // namespace winapi

using namespace winapi;

extern "C" {

UINT GetACP(void) {
  return kAnsiCodePage;
}
UINT GetOEMCP(void) {
  return kOemCodePage;
}
LCID GetSystemDefaultLCID(void) {
  return 0x0409;
}
LCID GetUserDefaultLCID(void) {
  return 0x0409;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                        int capacity) {
  // Has to come before the checks, which know only real page numbers and would refuse CP_ACP and
  // CP_OEMCP.
  code_page = ResolveCodePage(code_page);
  // An empty input is an error, not an empty result. A null buffer is accepted only with capacity
  // 0, the size query.
  if (!text || bytes == 0 || bytes < -1 || capacity < 0 || (capacity > 0 && !wide) ||
      (code_page != 1252 && code_page != 437 && code_page != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1 converts up to and including the terminator.
  size_t length = bytes < 0 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
  std::u16string converted;
  if (code_page == CP_UTF8) {
    std::string_view view(text, length);
    size_t i = 0;
    while (i < view.size()) {
      bool bad = false;
      uint32_t cp = DecodeUtf8(view, &i, &bad);
      // Returns before Deliver, so the caller's buffer is left untouched. Utf8ToUtf16 could not
      // serve here, as it does not report broken input.
      if (bad && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      if (cp >= 0x10000) {
        cp -= 0x10000;
        converted += static_cast<char16_t>(0xD800 + (cp >> 10));
        converted += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        converted += static_cast<char16_t>(cp);
      }
    }
  } else {
    converted.resize(length);
    for (size_t i = 0; i < length; ++i)
      converted[i] = WidenByte(code_page, static_cast<unsigned char>(text[i]));
  }
  return Deliver(converted, wide, capacity);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int chars, LPSTR text,
                        int capacity, LPCSTR default_char, LPBOOL used_default) {
  code_page = ResolveCodePage(code_page);
  if (!wide || chars == 0 || chars < -1 || capacity < 0 || (capacity > 0 && !text) ||
      (code_page != 1252 && code_page != 437 && code_page != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  if (chars < 0) {
    while (wide[length]) ++length;
    // Counts the terminator, so that it is converted as well.
    ++length;
  } else {
    length = static_cast<size_t>(chars);
  }
  std::string converted;
  if (used_default) *used_default = FALSE;
  if (code_page == CP_UTF8) {
    // Here default_char has no effect and used_default stays FALSE, even when a lone surrogate is
    // replaced.
    converted = Utf16ToUtf8(std::u16string_view(wide, length));
  } else {
    char fallback = default_char ? *default_char : '?';
    converted.resize(length);
    for (size_t i = 0; i < length; ++i) {
      // Works unit by unit, so a surrogate pair yields two fallback characters.
      int byte = NarrowChar(code_page, wide[i]);
      if (byte < 0) {
        byte = static_cast<unsigned char>(fallback);
        if (used_default) *used_default = TRUE;
      }
      converted[i] = static_cast<char>(byte);
    }
  }
  return Deliver(converted, text, capacity);
}

LPWSTR CharNextW(LPCWSTR text) {
  if (!text) return nullptr;
  // Moves by one UTF-16 unit, so a surrogate pair takes two steps.
  return const_cast<LPWSTR>(*text ? text + 1 : text);
}

LPWSTR CharPrevW(LPCWSTR start, LPCWSTR current) {
  return const_cast<LPWSTR>(current > start ? current - 1 : start);
}

BOOL GetStringTypeExW(LCID, DWORD info_type, LPCWSTR text, int count, LPWORD types) {
  if (info_type != CT_CTYPE1 || !text || !types || count == 0 || count < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The terminator gets an entry too, so types needs room for one more than the string's length.
  if (count < 0) count = lstrlenW(text) + 1;
  for (int i = 0; i < count; ++i) {
    char16_t c = text[i];
    WORD type = 0;
    // Full-width digits count as digits but not as hexadecimal ones.
    if ((c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19)) type |= C1_DIGIT;
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
      type |= C1_XDIGIT;
    if ((c >= 0x09 && c <= 0x0D) || c == u' ' || c == 0xA0 || c == 0x3000 ||
        (c >= 0x2000 && c <= 0x200B))
      type |= C1_SPACE;
    if (c == u' ' || c == u'\t' || c == 0xA0 || c == 0x3000) type |= C1_BLANK;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) type |= C1_CNTRL;
    bool upper = (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    bool lower = (c >= u'a' && c <= u'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7);
    if (upper) type |= C1_UPPER | C1_ALPHA;
    if (lower) type |= C1_LOWER | C1_ALPHA;
    // Punctuation is what is left in these ranges once no other class has matched, so this test
    // must stay last. A character outside all ranges, such as U+4E2D, keeps type 0.
    if (!type && ((c > 0x20 && c < 0x7F) || (c > 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7))
      type |= C1_PUNCT;
    types[i] = type;
  }
  return TRUE;
}

int lstrlenW(LPCWSTR text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src) {
  LPWSTR out = dest;
  // The test follows the copy, so the terminator is written before the loop ends. dest must have
  // room for it.
  while ((*out++ = *src++) != 0) {
  }
  return dest;
}

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int max) {
  // max includes the terminator: with max 4, "abcdef" becomes "abc". With no room even for a
  // terminator, dest is left as it was.
  if (max <= 0) return dest;
  int i = 0;
  for (; i < max - 1 && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

LPWSTR lstrcatW(LPWSTR dest, LPCWSTR src) {
  // The copy starts on dest's old terminator and overwrites it.
  lstrcpyW(dest + lstrlenW(dest), src);
  return dest;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  for (;; ++a, ++b) {
    // Also settles unequal lengths: the shorter string's terminator is 0 and so sorts below any
    // character.
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  return CompareNoCase(std::u16string_view(a), std::u16string_view(b));
}

}  // extern "C"
