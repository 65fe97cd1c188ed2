// Memory for a configuration's routine and its tables. On the phone the generator writes ARM
// code into executable memory from the platform layer; here the routine is portable C++ and
// only its tables need a home. This seam keeps the converter's ownership the same
// (allocated at creation, freed by BlitDestroy) until the platform's code memory lands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace display {

struct CodeBlock {
  uint8_t* base;
  size_t size;
};

// Null when memory runs out or size is 0.
CodeBlock* CodeMemAlloc(size_t size);
void CodeMemFree(CodeBlock* block);

// Tests: make the next `n` allocations succeed and the one after fail (-1 = never fail).
void CodeMemFailAfter(int n);

}  // namespace display
