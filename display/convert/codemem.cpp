#include "display/convert/codemem.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace display {

namespace {
std::atomic<int> failAfter{-1};
}

void CodeMemFailAfter(int n) { failAfter = n; }

CodeBlock* CodeMemAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (failAfter.load() == 0) return nullptr;
  if (failAfter.load() > 0) --failAfter;
  auto* block = new (std::nothrow) CodeBlock{nullptr, size};
  if (!block) return nullptr;
  block->base = static_cast<uint8_t*>(std::malloc(size));
  if (!block->base) {
    delete block;
    return nullptr;
  }
  return block;
}

void CodeMemFree(CodeBlock* block) {
  if (!block) return;
  std::free(block->base);
  delete block;
}

}  // namespace display
