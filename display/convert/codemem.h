// Memory for a configuration's routine and its tables, from the platform's code memory: on
// the phone the generator writes ARM code there; here the routine is portable C++ and only its
// tables live in the block. Allocated at creation, filled while open for writing, sealed, and
// freed by BlitDestroy.
//
// Freed blocks are kept, sealed, for the next configurations: a picture decode creates and
// destroys converters with the same tables again and again, and opening, sealing and
// releasing code memory each cost a system call and a flush of the address translations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace display {

struct CodeBlock {
  uint8_t* base;
  size_t size;
};

// Null when memory runs out or size is 0. The block is writable until CodeMemSeal.
CodeBlock* CodeMemAlloc(size_t size);
// Makes the written block read-and-execute only, as generated code is run.
void CodeMemSeal(CodeBlock* block);
// A sealed block holding bytes[0..size): a kept block that already holds them when there is
// one (taken as it is), else one allocated, filled and sealed. Null as CodeMemAlloc.
CodeBlock* CodeMemAllocSealed(const uint8_t* bytes, size_t size);
void CodeMemFree(CodeBlock* block);

// Tests: make the next `n` allocations succeed and the one after fail (-1 = never fail).
void CodeMemFailAfter(int n);
// Tests: release the kept blocks; the number released.
int CodeMemTrim();

}  // namespace display
