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

void MapRoomHeadsNow(void* first, size_t stride, size_t mapped, size_t count) {
  auto* room = static_cast<uint8_t*>(first);
  if (!count) return;
  if (mapped >= stride) {
    MapPagesNow(room, (count - 1) * stride + mapped);
    return;
  }
  for (size_t i = 0; i < count; ++i) MapPagesNow(room + i * stride, mapped);
}

}  // namespace platform
