// Byte streams behind one handle: an operating-system file (kind 1), a memory buffer (kind 2,
// a caller's fixed buffer or a growable chain of 16 KB blocks) and a buffered file whose data
// a writer thread puts on disk while the producer goes on (kind 3).
#pragma once

#include <cstdint>

struct MStream;

// Open modes: 1 read, 2 write (create), 3 write (append), 4 read/write (existing),
// 5 read/write (create), 6 read/write (append), 7 buffered write (create); others read.
MStream* MStreamOpen(const char16_t* name, int mode);
MStream* MStreamOpenA(const char* name, int mode);
// Over a caller's buffer of size bytes, or growable (buffer null).
MStream* MStreamOpenMemory(void* buffer, int size);
int MStreamClose(MStream* stream);
int MStreamRead(MStream* stream, void* buffer, int count);
int MStreamWrite(MStream* stream, const void* buffer, int count);
// Origin 0 from the start, 1 from the end, 2 from the current position; 0 or -1.
int MStreamSeek(MStream* stream, int origin, int offset);
int MStreamTell(MStream* stream);
int MStreamGetSize(MStream* stream);
int MStreamSetMemLength(MStream* stream, int length);
int MStreamCopy(MStream* source, MStream* destination, int count);

int MFileGetAttributes(const char16_t* path);
int MFileGetAttributesA(const char* path);
uint32_t MFileGetSize(const char16_t* path);
int MFileDelete(const char16_t* path);
int MFileDeleteA(const char* path);
int MFileMove(const char16_t* old_path, const char16_t* new_path);
int MFileCopy(const char16_t* destination, const char16_t* source, int fail_if_exists);
