#include "display/convert/codemem.h"

#include <atomic>
#include <new>

#include "platform/basics.h"

namespace display {

namespace {
std::atomic<int> failAfter{-1};

// The block record travels with the platform's own, so freeing needs only ours.
struct Block {
  CodeBlock view;
  MCodeBlock* memory;
};
}  // namespace

void CodeMemFailAfter(int n) { failAfter = n; }

CodeBlock* CodeMemAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (failAfter.load() == 0) return nullptr;
  if (failAfter.load() > 0) --failAfter;
  auto* block = new (std::nothrow) Block{{nullptr, size}, MVirtualAlloc(size)};
  if (!block) return nullptr;
  if (!block->memory || !MVirtualProtect(block->memory, size)) {
    MVirtualFree(block->memory);
    delete block;
    return nullptr;
  }
  block->view.base = static_cast<uint8_t*>(block->memory->base);
  return &block->view;
}

void CodeMemSeal(CodeBlock* block) {
  if (!block) return;
  MCodeCacheSync(reinterpret_cast<Block*>(block)->memory, block->size);
}

void CodeMemFree(CodeBlock* block) {
  if (!block) return;
  Block* owner = reinterpret_cast<Block*>(block);
  MVirtualFree(owner->memory);
  delete owner;
}

}  // namespace display
