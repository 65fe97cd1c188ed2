// The runtime library on 16-bit wide strings: string functions, number parsing and the wide
// formatter with the platform's argument rules.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "winapi/kernel/internal/text.h"
#include "winapi/kernel/testing.h"

using winapi::FoldCase;

size_t wcslen(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t* wcscpy(char16_t* dest, const char16_t* src) {
  char16_t* out = dest;
  while ((*out++ = *src++) != 0) {
  }
  return dest;
}

char16_t* wcsncpy(char16_t* dest, const char16_t* src, size_t count) {
  size_t i = 0;
  for (; i < count && src[i]; ++i) dest[i] = src[i];
  for (; i < count; ++i) dest[i] = 0;
  return dest;
}

char16_t* wcscat(char16_t* dest, const char16_t* src) {
  wcscpy(dest + wcslen(dest), src);
  return dest;
}

char16_t* wcsncat(char16_t* dest, const char16_t* src, size_t count) {
  char16_t* out = dest + wcslen(dest);
  size_t i = 0;
  for (; i < count && src[i]; ++i) out[i] = src[i];
  out[i] = 0;
  return dest;
}

const char16_t* wcschr(const char16_t* text, char16_t c) {
  for (;; ++text) {
    if (*text == c) return text;
    if (!*text) return nullptr;
  }
}
char16_t* wcschr(char16_t* text, char16_t c) {
  return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(text), c));
}

const char16_t* wcsrchr(const char16_t* text, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++text) {
    if (*text == c) found = text;
    if (!*text) return found;
  }
}
char16_t* wcsrchr(char16_t* text, char16_t c) {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(text), c));
}

const char16_t* wcsstr(const char16_t* text, const char16_t* part) {
  if (!*part) return text;
  for (; *text; ++text) {
    size_t i = 0;
    while (part[i] && text[i] == part[i]) ++i;
    if (!part[i]) return text;
  }
  return nullptr;
}
char16_t* wcsstr(char16_t* text, const char16_t* part) {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(text), part));
}

int wcscmp(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

int wcsncmp(const char16_t* a, const char16_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

int _wcsicmp(const char16_t* a, const char16_t* b) {
  return _wcsnicmp(a, b, SIZE_MAX);
}

char16_t* _wcslwr(char16_t* text) {
  for (char16_t* p = text; *p; ++p) *p = FoldCase(*p);
  return text;
}

char16_t* _wcsupr(char16_t* text) {
  for (char16_t* p = text; *p; ++p) {
    if ((*p >= u'a' && *p <= u'z') || (*p >= 0xE0 && *p <= 0xFE && *p != 0xF7)) *p -= 32;
  }
  return text;
}

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Parses like strtoul into 64 bits; *overflow when the magnitude exceeds limit.
uint64_t ParseNumber(const char16_t* text, char16_t** end, int base, bool* negative, uint64_t limit,
                     bool* overflow) {
  const char16_t* p = text;
  while (IsSpace(*p)) ++p;
  *negative = false;
  *overflow = false;
  if (*p == u'+' || *p == u'-') *negative = *p++ == u'-';
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
      DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  if (base < 2 || base > 36) {
    if (end) *end = const_cast<char16_t*>(text);
    return 0;
  }
  const char16_t* digits = p;
  uint64_t value = 0;
  for (; DigitValue(*p) < base; ++p) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(*p));
    if (value > limit) {
      *overflow = true;
      value = limit + 1;  // keeps growing bounded
    }
  }
  if (end) *end = const_cast<char16_t*>(p == digits ? text : p);
  return value;
}

}  // namespace

int32_t wcstol(const char16_t* text, char16_t** end, int base) {
  bool negative, overflow;
  uint64_t value = ParseNumber(text, end, base, &negative, 0xFFFFFFFFull, &overflow);
  if (negative) {
    if (overflow || value > 0x80000000ull) {
      errno = ERANGE;
      return INT32_MIN;
    }
    return static_cast<int32_t>(-static_cast<int64_t>(value));
  }
  if (overflow || value > 0x7FFFFFFFull) {
    errno = ERANGE;
    return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

uint32_t wcstoul(const char16_t* text, char16_t** end, int base) {
  bool negative, overflow;
  uint64_t value = ParseNumber(text, end, base, &negative, 0xFFFFFFFFull, &overflow);
  if (overflow) {
    errno = ERANGE;
    return 0xFFFFFFFFu;
  }
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

int32_t _wtol(const char16_t* text) {
  return wcstol(text, nullptr, 10);
}
int32_t _wtoi(const char16_t* text) {
  return wcstol(text, nullptr, 10);
}

int _strnicmp(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

int _stricmp(const char* a, const char* b) {
  return _strnicmp(a, b, SIZE_MAX);
}

// ---- The wide formatter ----

namespace {

class Output {
 public:
  Output(char16_t* dest, size_t capacity) : dest_(dest), capacity_(capacity) {}
  void Put(char16_t c) {
    if (dest_ && count_ < capacity_) dest_[count_] = c;
    ++count_;
  }
  void Repeat(char16_t c, long n) {
    for (long i = 0; i < n; ++i) Put(c);
  }
  void PutNarrow(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(text[i]));
  }
  size_t count() const { return count_; }

 private:
  char16_t* dest_;
  size_t capacity_;
  size_t count_ = 0;
};

struct Spec {
  bool left = false;
  std::string flags;
  long width = 0;
  long precision = -1;
  int size = 0;  // 'h' narrow, 'l' wide, '6' 64-bit
};

void Pad(Output& out, const Spec& spec, long length, bool before) {
  if (spec.width > length && spec.left != before) out.Repeat(u' ', spec.width - length);
}

// Formats a number or a floating value through the host's narrow printf.
template <typename T>
void PutHost(Output& out, const Spec& spec, const char* conversion, T value) {
  std::string format = "%" + spec.flags;
  if (spec.left) format += '-';
  format += std::to_string(spec.width);
  if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
  format += conversion;
  char small[128];
  int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.PutNarrow(small, static_cast<size_t>(n));
    return;
  }
  std::string large(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(large.data(), large.size(), format.c_str(), value);
  out.PutNarrow(large.data(), static_cast<size_t>(n));
}

void Format(Output& out, const char16_t* format, va_list args) {
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.Put(u'%');
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == u'-')
        spec.left = true;
      else if (*p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
        spec.flags += static_cast<char>(*p);
      else
        break;
    }
    if (*p == u'*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9' && spec.width < 100000)
        spec.width = spec.width * 10 + (*p++ - u'0');
      while (*p >= u'0' && *p <= u'9') ++p;
    }
    if (*p == u'.') {
      ++p;
      spec.precision = 0;
      if (*p == u'*') {
        spec.precision = va_arg(args, int);
        if (spec.precision < 0) spec.precision = -1;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9' && spec.precision < 100000)
          spec.precision = spec.precision * 10 + (*p++ - u'0');
        while (*p >= u'0' && *p <= u'9') ++p;
      }
    }
    for (;;) {
      if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        spec.size = '6';
        p += 3;
      } else if (p[0] == u'l' && p[1] == u'l') {
        spec.size = '6';
        p += 2;
      } else if (*p == u'l' || *p == u'w') {
        spec.size = 'l';
        ++p;
      } else if (*p == u'h') {
        spec.size = 'h';
        ++p;
      } else if (*p == u'L' || *p == u'F' || *p == u'N') {
        ++p;
      } else
        break;
    }
    char16_t conversion = *p;
    switch (conversion) {
      case u'c':
      case u'C': {
        int value = va_arg(args, int);
        bool narrow = spec.size == 'h' || (conversion == u'C' && spec.size != 'l');
        char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                            : static_cast<char16_t>(value);
        Pad(out, spec, 1, true);
        out.Put(c);
        Pad(out, spec, 1, false);
        break;
      }
      case u's':
      case u'S': {
        bool narrow = spec.size == 'h' || (conversion == u'S' && spec.size != 'l');
        const void* pointer = va_arg(args, const void*);
        if (!pointer) narrow = true, pointer = "(null)";
        long length = 0;
        if (narrow) {
          const char* text = static_cast<const char*>(pointer);
          while ((spec.precision < 0 || length < spec.precision) && text[length]) ++length;
          Pad(out, spec, length, true);
          for (long i = 0; i < length; ++i) out.Put(static_cast<unsigned char>(text[i]));
        } else {
          const char16_t* text = static_cast<const char16_t*>(pointer);
          while ((spec.precision < 0 || length < spec.precision) && text[length]) ++length;
          Pad(out, spec, length, true);
          for (long i = 0; i < length; ++i) out.Put(text[i]);
        }
        Pad(out, spec, length, false);
        break;
      }
      case u'd':
      case u'i':
        if (spec.size == '6')
          PutHost(out, spec, "lld", va_arg(args, long long));
        else
          PutHost(out, spec, "d", va_arg(args, int));
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        const char* host = conversion == u'u'   ? "u"
                           : conversion == u'o' ? "o"
                           : conversion == u'x' ? "x"
                                                : "X";
        if (spec.size == '6') {
          std::string wide_host = std::string("ll") + host;
          PutHost(out, spec, wide_host.c_str(), va_arg(args, unsigned long long));
        } else {
          PutHost(out, spec, host, va_arg(args, unsigned int));
        }
        break;
      }
      case u'p': {
        Spec pointer_spec;
        pointer_spec.flags = "0";
        pointer_spec.width = 2 * sizeof(void*);
        PutHost(out, pointer_spec, "llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        char host[2] = {static_cast<char>(conversion), 0};
        PutHost(out, spec, host, va_arg(args, double));
        break;
      }
      case u'n': {
        int* where = va_arg(args, int*);
        if (where) *where = static_cast<int>(out.count());
        break;
      }
      case 0:
        return;  // a lone "%" at the end
      default:
        out.Put(conversion);
        break;
    }
  }
}

int Finish(const Output& out, char16_t* dest, size_t capacity) {
  if (out.count() < capacity) {
    dest[out.count()] = 0;
    return out.count() > INT_MAX ? -1 : static_cast<int>(out.count());
  }
  return -1;
}

}  // namespace

int _vsnwprintf(char16_t* dest, size_t count, const char16_t* format, va_list args) {
  if (!format || (!dest && count)) return -1;
  Output out(dest, count);
  Format(out, format, args);
  return Finish(out, dest, count);
}

int _snwprintf(char16_t* dest, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(dest, count, format, args);
  va_end(args);
  return n;
}

int vswprintf(char16_t* dest, const char16_t* format, va_list args) {
  return _vsnwprintf(dest, SIZE_MAX, format, args);
}

int swprintf(char16_t* dest, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf(dest, format, args);
  va_end(args);
  return n;
}

int _vscwprintf(const char16_t* format, va_list args) {
  if (!format) return -1;
  Output out(nullptr, 0);
  Format(out, format, args);
  return out.count() > INT_MAX ? -1 : static_cast<int>(out.count());
}

FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  if (!path || !mode) return nullptr;
  std::string host = winapi::test::HostPath(path);
  std::string narrow_mode = winapi::Utf16ToUtf8(mode);
  return std::fopen(host.c_str(), narrow_mode.c_str());
}
