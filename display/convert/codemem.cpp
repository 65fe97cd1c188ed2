#include "display/convert/codemem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/basics.h"

namespace display {

namespace {
std::atomic<int> failAfter{-1};

// The block record travels with the platform's own, so freeing needs only ours.
struct Block {
  CodeBlock view;
  MCodeBlock* memory;
  bool sealed;
};

// Freed blocks kept sealed for reuse, newest last. A decode's converters hold a few blocks of
// a few kilobytes each; larger blocks are released at once.
constexpr int kKept = 16;
constexpr size_t kKeptLargest = 64 * 1024;
std::mutex keptLock;
Block* kept[kKept];
int keptCount = 0;

bool MayAllocate() {
  if (failAfter.load() == 0) return false;
  if (failAfter.load() > 0) --failAfter;
  return true;
}

Block* NewBlock(size_t size) {
  auto* block = new (std::nothrow) Block{{nullptr, size}, MVirtualAlloc(size), false};
  if (!block) return nullptr;
  if (!block->memory || !MVirtualProtect(block->memory, size)) {
    MVirtualFree(block->memory);
    delete block;
    return nullptr;
  }
  block->view.base = static_cast<uint8_t*>(block->memory->base);
  return block;
}

// Takes the kept block that holds `bytes` when there is one, else the newest one large enough.
Block* TakeKept(const uint8_t* bytes, size_t size, bool* same) {
  std::lock_guard<std::mutex> lock(keptLock);
  int found = -1;
  *same = false;
  for (int i = keptCount - 1; i >= 0; --i) {
    Block* b = kept[i];
    if (b->memory->size < size) continue;
    if (bytes && b->view.size == size && std::memcmp(b->view.base, bytes, size) == 0) {
      found = i;
      *same = true;
      break;
    }
    if (found < 0) found = i;
  }
  if (found < 0) return nullptr;
  Block* b = kept[found];
  for (int i = found; i + 1 < keptCount; ++i) kept[i] = kept[i + 1];
  --keptCount;
  return b;
}

void Release(Block* block) {
  MVirtualFree(block->memory);
  delete block;
}
}  // namespace

void CodeMemFailAfter(int n) { failAfter = n; }

CodeBlock* CodeMemAlloc(size_t size) {
  if (size == 0 || !MayAllocate()) return nullptr;
  bool same = false;
  if (Block* b = TakeKept(nullptr, size, &same)) {
    // Opened for writing again; a refusal leaves it to be released.
    if (MVirtualProtect(b->memory, size)) {
      b->sealed = false;
      b->view.size = size;
      std::memset(b->view.base, 0, size);  // as fresh memory
      return &b->view;
    }
    Release(b);
  }
  Block* block = NewBlock(size);
  return block ? &block->view : nullptr;
}

CodeBlock* CodeMemAllocSealed(const uint8_t* bytes, size_t size) {
  if (size == 0 || !bytes || !MayAllocate()) return nullptr;
  bool same = false;
  Block* b = TakeKept(bytes, size, &same);
  if (b && same) return &b->view;
  if (b && !MVirtualProtect(b->memory, size)) {
    Release(b);
    b = nullptr;
  }
  if (b) b->sealed = false;
  if (!b) b = NewBlock(size);
  if (!b) return nullptr;
  b->view.size = size;
  std::memcpy(b->view.base, bytes, size);
  CodeMemSeal(&b->view);
  return &b->view;
}

void CodeMemSeal(CodeBlock* block) {
  if (!block) return;
  Block* owner = reinterpret_cast<Block*>(block);
  MCodeCacheSync(owner->memory, block->size);
  owner->sealed = true;
}

void CodeMemFree(CodeBlock* block) {
  if (!block) return;
  Block* owner = reinterpret_cast<Block*>(block);
  Block* evicted = owner;
  if (owner->memory->size <= kKeptLargest) {
    // Kept sealed: a block freed while still open for writing is sealed first.
    if (!owner->sealed) CodeMemSeal(block);
    std::lock_guard<std::mutex> lock(keptLock);
    evicted = nullptr;
    if (keptCount == kKept) {
      evicted = kept[0];
      for (int i = 0; i + 1 < keptCount; ++i) kept[i] = kept[i + 1];
      --keptCount;
    }
    kept[keptCount++] = owner;
  }
  if (evicted) Release(evicted);
}

int CodeMemTrim() {
  std::lock_guard<std::mutex> lock(keptLock);
  const int n = keptCount;
  for (; keptCount > 0; --keptCount) Release(kept[keptCount - 1]);
  return n;
}

}  // namespace display
