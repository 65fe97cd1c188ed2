// Mapping a fresh block's memory pages in one go.
#pragma once

#include <cstddef>

namespace platform {

// The size of a memory page, asked of the system once.
size_t PageSize();

// Maps the whole pages inside [block, block + bytes) now, in one call to the kernel. The first
// touch of each page would otherwise fault on its own, and a fault costs far more than a page
// mapped in bulk, most of all on a virtual machine. Worth it only for memory about to be
// written whole; a hint: where the kernel cannot do it, the pages fault in as before.
void MapPagesNow(void* block, size_t bytes);

// The same for the first `mapped` bytes of each of `count` rooms `stride` bytes apart from
// `first`. Rooms mapped whole touch and are mapped in one call: on a virtual machine a call to
// the kernel costs as much as mapping several pages.
void MapRoomHeadsNow(void* first, size_t stride, size_t mapped, size_t count);

}  // namespace platform
