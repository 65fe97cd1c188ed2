// The lock between the clip items of an engine session and a preview that plays them. The
// editor's slots change items on the caller's thread while a preview's player reads the same
// items on its worker thread (a tool screen keeps its preview playing while the user edits):
// the worker holds the lock while it reads one picture or one sound block of its source, an
// edit while it changes items. So an edit waits at most for one picture or block, and a reader
// never sees an item half changed or freed under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct ItemLock {
  std::mutex mutex;
  // Edits made so far: a reader drops what it prepared from items edited since its last read.
  std::atomic<uint32_t> edits{0};
};

// Holds the lock (none: nothing) for one edit of items, counted when it ends.
class ItemEditHold {
 public:
  explicit ItemEditHold(ItemLock* lock) : lock_(lock) {
    if (lock_) lock_->mutex.lock();
  }
  ~ItemEditHold() {
    if (!lock_) return;
    lock_->edits.fetch_add(1, std::memory_order_relaxed);
    lock_->mutex.unlock();
  }
  ItemEditHold(const ItemEditHold&) = delete;
  ItemEditHold& operator=(const ItemEditHold&) = delete;

 private:
  ItemLock* lock_;
};
