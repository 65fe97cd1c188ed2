// Text helpers shared by the kernel's modules.
#pragma once

#include <string>
#include <string_view>

namespace winapi {

// UTF-16 (unpaired surrogates become U+FFFD) to UTF-8 and back (bad bytes become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
inline std::string Utf16ToUtf8(const char16_t* text) {
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// Case folding as the phone's file system and registry compare names: ASCII and Latin-1.
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
// Wildcard match of * and ? without case, as FindFirstFileW matches names.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name);

}  // namespace winapi
