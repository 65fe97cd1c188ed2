// WString::Format: estimates the largest output, reserves it, and lets the runtime's wide
// formatter write there.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/wstring.h"
#include "platform/wstring_format.h"

bool MIsWDigit(WCHAR c) {
  WORD type = 0;
  return GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, &c, 1, &type) && (type & C1_DIGIT);
}

namespace {

// Widths and precisions past this are refused rather than reserved.
constexpr int64_t kLargestField = 1 << 24;
constexpr int64_t kLargestEstimate = INT_MAX / 4;

const WCHAR* SkipDigits(const WCHAR* p) {
  while (MIsWDigit(*p)) p = CharNextW(p);
  return p;
}

// The largest length the output can have, walking the values as the formatter will;
// -1 when the output would be too large to reserve.
int64_t Estimate(const WCHAR* format, va_list args) {
  int64_t total = 0;
  for (const WCHAR* p = format; *p; p = CharNextW(p)) {
    if (*p != u'%') {
      ++total;
      continue;
    }
    p = CharNextW(p);
    if (*p == u'%') {
      ++total;
      continue;
    }
    int64_t width = 0;
    int64_t precision = 0;
    bool width_taken = false;
    for (;; p = CharNextW(p)) {
      if (*p == u'#') {
        total += 2;
      } else if (*p == u'*') {
        width = va_arg(args, int);
        width_taken = true;
      } else if (*p != u'-' && *p != u'+' && *p != u'0' && *p != u' ') {
        break;
      }
    }
    if (!width_taken) {
      width = _wtol(p);
      p = SkipDigits(p);
    }
    if (*p == u'.') {
      p = CharNextW(p);
      if (*p == u'*') {
        precision = va_arg(args, int);
        p = CharNextW(p);
      } else {
        precision = _wtol(p);
        p = SkipDigits(p);
      }
    }
    if (width < 0) width = -width;  // a negative "*" width means left-justified
    if (precision < 0) precision = 0;
    if (width > kLargestField || precision > kLargestField) return -1;

    bool is64 = false, narrow = false, wide = false;
    for (;;) {
      if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        is64 = true;
        p += 3;
      } else if (p[0] == u'l' && p[1] == u'l') {
        is64 = true;
        p += 2;
      } else if (*p == u'h') {
        narrow = true;
        ++p;
      } else if (*p == u'l' || *p == u'w') {
        wide = true;
        ++p;
      } else if (*p == u'F' || *p == u'L' || *p == u'N') {
        ++p;
      } else {
        break;
      }
    }

    int64_t item = 0;
    bool text = false;  // characters and strings obey the precision and width below
    switch (*p) {
      case 0:
        return total;  // a lone "%" ends the format
      case u'c':
      case u'C':
        (void)va_arg(args, int);
        item = 2;
        text = true;
        break;
      case u's':
      case u'S': {
        const void* pointer = va_arg(args, const void*);
        bool is_narrow = narrow || (*p == u'S' && !wide);
        if (!pointer)
          item = 6;
        else if (is_narrow)
          item = static_cast<int64_t>(std::strlen(static_cast<const char*>(pointer)));
        else
          item = static_cast<int64_t>(wcslen(static_cast<const char16_t*>(pointer)));
        if (item < 1) item = 1;
        text = true;
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        if (is64)
          (void)va_arg(args, long long);
        else
          (void)va_arg(args, int);
        item = std::max<int64_t>(32, width + precision);
        break;
      case u'p':
        (void)va_arg(args, void*);
        item = std::max<int64_t>(32, width + precision);
        break;
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        (void)va_arg(args, double);
        item = std::max<int64_t>(128, width + precision);
        break;
      case u'f': {
        double value = va_arg(args, double);
        int n = std::snprintf(nullptr, 0, "%*.*f", static_cast<int>(width),
                              static_cast<int>(precision) + 6, value);
        item = n > 0 ? n : 0;
        break;
      }
      case u'n':
        (void)va_arg(args, void*);
        break;
      default:
        break;
    }
    if (text) {
      if (precision != 0 && item > precision) item = precision;
      if (item < width) item = width;
    }
    total += item;
    if (total > kLargestEstimate) return -1;
  }
  return total;
}

}  // namespace

void WString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

// The output is built in a string of its own and then taken over, so values that point
// into this string's own characters stay readable while it is written.
void WString::FormatV(const WCHAR* format, va_list args) {
  if (!format) return;
  va_list walk;
  va_copy(walk, args);
  int64_t estimate = Estimate(format, walk);
  va_end(walk);
  if (estimate < 0) return;

  WString out;
  WCHAR scratch[1];
  WCHAR* dest = scratch;  // an empty estimate writes nothing into the shared empty string
  int capacity = 0;
  if (estimate > 0) {
    dest = out.GetBuffer(static_cast<int>(estimate));
    capacity = out.GetCapacity();
    if (capacity < estimate) return;  // out of memory: this string stays as it was
  }
  va_list write;
  va_copy(write, args);
  int n = _vsnwprintf(dest, static_cast<size_t>(capacity) + 1, format, write);
  va_end(write);
  if (n < 0) {
    // The estimate fell short (a conversion it does not know): reserve what is needed.
    va_list measure;
    va_copy(measure, args);
    int needed = _vscwprintf(format, measure);
    va_end(measure);
    if (needed <= capacity || needed > kLargestEstimate) return;
    dest = out.GetBuffer(needed);
    capacity = out.GetCapacity();
    if (capacity < needed) return;
    va_copy(write, args);
    n = _vsnwprintf(dest, static_cast<size_t>(capacity) + 1, format, write);
    va_end(write);
    if (n < 0) return;
  }
  if (n == 0) {
    Assign(WString());
    return;
  }
  out.ReleaseBuffer(n);
  Assign(out);
}
