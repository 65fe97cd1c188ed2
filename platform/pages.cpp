#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

size_t PageSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

void MapPagesNow(void* block, size_t bytes) {
  if (!block) return;
  const uintptr_t page = PageSize();
  const uintptr_t from = (uintptr_t(block) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t(block) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace platform
