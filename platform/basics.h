// Platform basics: result codes, memory (process heap, caller-owned sub-heaps, code memory),
// narrow and wide string functions, character-set conversions, numbers, versions and
// rectangles. Everything is a free function with an M prefix; only a sub-heap keeps state,
// and that state lives in the caller's arena.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Result codes shared by the platform layer (0 = success).
typedef uint32_t MRESULT;
enum : MRESULT {
  MR_OK = 0,
  MR_SYSTEM = 1,             // an operating-system call failed; item not registered
  MR_BAD_ARG = 2,            // null handle, pointer or callback; index out of range
  MR_NO_MEMORY_ARCHIVE = 3,  // out of memory (layout archive, factory object)
  MR_NO_MEMORY = 4,          // out of memory elsewhere; a type the factory does not serve
  MR_NOT_FOUND = 5,          // not found; already registered; timer not running
  MR_IN_USE = 6,
  MR_BUFFER_TOO_SMALL = 9,
  MR_OPEN_FAILED = 257,
  MR_SHORT_READ = 258,
};

// ---- Memory ----

// 0 is the process heap; any other value is an arena laid out by MSubHeapInit.
typedef void* MHeap;

void* MMemAlloc(MHeap heap, size_t size);
void* MMemRealloc(MHeap heap, void* block, size_t size);  // process heap only
void MMemFree(MHeap heap, void* block);
void* MLocalAlloc(uint32_t flags, size_t size);  // flags are not used
void MLocalFree(uint32_t flags, void* block);
void* MMemSet(void* block, int value, size_t size);
void* MMemCopy(void* dest, const void* src, size_t size);
void* MMemMove(void* dest, const void* src, size_t size);
int MMemCmp(const void* a, const void* b, size_t size);

// Lays out an arena as one free block ended by the end marker; null when it is too small.
MHeap MSubHeapInit(void* arena, size_t bytes);

struct MMemoryStatus {
  uint32_t inUse;
  uint32_t free;
};
// Fills the record from GlobalMemoryStatus; returns 1.
int MGetMemoryStatus(MMemoryStatus* status);

// Memory for machine code written at run time: reserved execute-read, opened for writing
// with MVirtualProtect, made executable again with MCodeCacheSync.
struct MCodeBlock {
  void* base;
  size_t size;
};
MCodeBlock* MVirtualAlloc(size_t size);
void MVirtualFree(MCodeBlock* block);
void* MVirtualProtect(MCodeBlock* block, size_t size);
void MCodeCacheSync(MCodeBlock* block, size_t size);

// ---- Narrow strings (the runtime library's functions) ----

int32_t MStrToLong(const char* text);
size_t MStrLen(const char* text);
char* MStrStr(const char* text, const char* part);
char* MStrChr(const char* text, int c);
char* MStrCpy(char* dest, const char* src);
char* MStrNCpy(char* dest, const char* src, size_t count);
int MStrICmp(const char* a, const char* b);
int MStrNICmp(const char* a, const char* b, size_t count);
uint32_t MStrToUL(const char* text, char** end, int base);
int MStrFormatV(char* dest, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Wide strings (16-bit characters) ----

size_t MWcsLen(const WCHAR* text);
WCHAR* MWcsRChr(const WCHAR* text, WCHAR c);
WCHAR* MWcsCat(WCHAR* dest, const WCHAR* src);
WCHAR* MWcsCpy(WCHAR* dest, const WCHAR* src);
WCHAR* MWcsNCpy(WCHAR* dest, const WCHAR* src, size_t count);
int MWcsCmp(const WCHAR* a, const WCHAR* b);  // -1, 0 or 1, unsigned 16-bit order
int MWcsNCmp(const WCHAR* a, const WCHAR* b, size_t count);
int MWcsICmp(const WCHAR* a, const WCHAR* b);
int MWcsNICmp(const WCHAR* a, const WCHAR* b, size_t count);
int32_t MWcsToLong(const WCHAR* text);
uint32_t MWcsToUL(const WCHAR* text, WCHAR** end, int base);
// Formats with the platform's rules (%s wide, %S narrow); returns the characters written.
int MWcsFormatV(WCHAR* dest, const WCHAR* format, ...);

// ---- Conversions ----

// selector 0: the ANSI code page, 1: the OEM code page; others convert nothing and give 0.
int MMbsToWcs(int selector, const char* text, int length, WCHAR* wide, int capacity);
// Byte per character, at most capacity - 1 of them, always terminated; returns the
// characters written with the terminator (1 for capacity 0, writing nothing).
int MBytesToWcs(const char* text, WCHAR* wide, int capacity);
int MWcsToMbs(const WCHAR* wide, char* text, int capacity);
// UTF-8 of each 16-bit character; the byte count without terminator, or 0 when the output
// reaches the capacity.
int MWcsToUtf8(const WCHAR* wide, char* bytes, int capacity);
// Characters decoded (terminator not counted); -1 for a malformed or cut sequence; 0 when
// capacity - 1 characters are written and more text follows.
int MUtf8ToWcsEx(const char* bytes, WCHAR* wide, int capacity);
MRESULT MWcsToLower(WCHAR* text);

// ---- Numbers, versions, rectangles ----

int MUIntToWcs(uint32_t value, WCHAR* buffer, int size);
MRESULT MFormatVersion(uint32_t major, uint32_t minor, uint32_t build, const WCHAR* text,
                       WCHAR* buffer, int size);
void MSetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
bool MIsRectEmpty(const RECT* rect);
int32_t MRectWidth(const RECT* rect);
int32_t MRectHeight(const RECT* rect);
// Centres inner in outer, scaling it down to fit when it is larger; scale in per mille.
MRESULT MRectFit(const RECT* outer, RECT* inner, int32_t* scale);
