// Physical memory for the register-level back ends: mapping physical pages (registers or
// frame memory) into a reservation, and physically contiguous buffers.
#include <pkfuncs.h>

#include <cstring>

#include "display/backends/backend_object.h"

namespace {
constexpr uint32_t kPage = 4096;
}  // namespace

uint32_t PhysMap(PhysMapRecord* r, uint32_t physical, uint32_t size, bool cached) {
  std::memset(r, 0, sizeof *r);
  const uint32_t inPage = physical % kPage;
  const uint64_t span = (uint64_t(inPage) + size + kPage - 1) / kPage * kPage;
  if (size == 0 || span > 0xFFFFFFFFu) return 0;
  void* base = VirtualAlloc(nullptr, SIZE_T(span), MEM_RESERVE, PAGE_READWRITE);
  if (!base) return 0;
  const uint32_t aligned = physical - inPage;
  const DWORD flags = PAGE_PHYSICAL | PAGE_READWRITE | (cached ? 0 : PAGE_NOCACHE);
  if (!VirtualCopy(base, reinterpret_cast<void*>(uintptr_t(aligned >> 8)), DWORD(span), flags)) {
    VirtualSetAttributes(base, DWORD(span), 0, 0xFFFFFFFFu, nullptr);
    VirtualFree(base, 0, MEM_RELEASE);
    return 0;
  }
  r->physical = physical;
  r->span = uint32_t(span);
  r->first = static_cast<uint8_t*>(base) + inPage;
  r->base = base;
  return 1;
}

void PhysUnmap(PhysMapRecord* r) {
  if (r->base) {
    VirtualSetAttributes(r->base, r->span, 0, 0xFFFFFFFFu, nullptr);
    VirtualFree(r->base, 0, MEM_RELEASE);
  }
  std::memset(r, 0, sizeof *r);
}

uint32_t PhysBufferAllocAligned(PhysBuffer* b, uint32_t size, bool cached, uint32_t alignment) {
  std::memset(b, 0, sizeof *b);
  if (size == 0 || size > 0xFFFFFFFFu - (kPage - 1)) return 0;
  size = (size + kPage - 1) / kPage * kPage;
  ULONG physical = 0;
  void* handle = AllocPhysMem(size, PAGE_READWRITE | (cached ? 0 : PAGE_NOCACHE), alignment, 0,
                              &physical);
  if (!handle) return 0;
  if (!PhysMap(&b->map, physical, size, cached)) {
    FreePhysMem(handle);
    return 0;
  }
  b->physical = physical;
  b->size = size;
  b->handle = handle;
  return 1;
}

uint32_t PhysBufferAlloc(PhysBuffer* b, uint32_t size, bool cached) {
  return PhysBufferAllocAligned(b, size, cached, kPage - 1);
}

void PhysBufferFree(PhysBuffer* b) {
  PhysUnmap(&b->map);
  if (b->handle) FreePhysMem(b->handle);
  std::memset(b, 0, sizeof *b);
}
