// The runtime library's functions on 16-bit wide strings, as the phone's C library has them.
// They are C++ overloads on char16_t so they never clash with the host's wchar_t functions.
// Formatting follows the platform's rules: %s and %c take wide arguments, %S and %C narrow
// ones; "l" forces wide and "h" narrow; %d, %u, %x and %ld are 32-bit, %I64d and %lld 64-bit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>  // std's names are fixed before the overloads below join the global ones

size_t wcslen(const char16_t* text);
char16_t* wcscpy(char16_t* dest, const char16_t* src);
char16_t* wcsncpy(char16_t* dest, const char16_t* src, size_t count);
char16_t* wcscat(char16_t* dest, const char16_t* src);
char16_t* wcsncat(char16_t* dest, const char16_t* src, size_t count);
const char16_t* wcschr(const char16_t* text, char16_t c);
char16_t* wcschr(char16_t* text, char16_t c);
const char16_t* wcsrchr(const char16_t* text, char16_t c);
char16_t* wcsrchr(char16_t* text, char16_t c);
const char16_t* wcsstr(const char16_t* text, const char16_t* part);
char16_t* wcsstr(char16_t* text, const char16_t* part);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t count);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);
char16_t* _wcslwr(char16_t* text);
char16_t* _wcsupr(char16_t* text);
int32_t _wtol(const char16_t* text);
int32_t _wtoi(const char16_t* text);
int32_t wcstol(const char16_t* text, char16_t** end, int base);
uint32_t wcstoul(const char16_t* text, char16_t** end, int base);

int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

// Unbounded forms write like the platform's; the _sn forms stop at count characters and
// return -1 when the output did not fit (then no terminator is promised, as on the platform).
int swprintf(char16_t* dest, const char16_t* format, ...);
int vswprintf(char16_t* dest, const char16_t* format, va_list args);
int _snwprintf(char16_t* dest, size_t count, const char16_t* format, ...);
int _vsnwprintf(char16_t* dest, size_t count, const char16_t* format, va_list args);
// Length the output would have, without writing anything.
int _vscwprintf(const char16_t* format, va_list args);

// C stdio on a device path ("\Windows\foreman.yuv"); mode is "rb", "wb" and the like.
FILE* _wfopen(const char16_t* path, const char16_t* mode);
