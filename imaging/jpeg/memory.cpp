#include "imaging/jpeg/internal/memory.h"

#include <cstring>

#include "platform/basics.h"

namespace jpeg {

static uint32_t AlignUp(uint32_t n) { return (n + kRegionAlign - 1) & ~(kRegionAlign - 1); }

int ObtainRegions(RegionSet* set, int count, const uint32_t* sizes, void* user,
                  JpegMemoryFn prepare, JpegMemoryFn release) {
  JpegMemoryLayout layout;
  std::memset(&layout, 0, sizeof layout);
  layout.size = sizeof layout;
  for (int i = 0; i < count; ++i) layout.regions[i].size = sizes[i];
  bool callbacks = prepare && release;
  if (callbacks) prepare(&layout, user);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    JpegMemoryRegion& r = layout.regions[i];
    r.size = sizes[i];  // the callback may not shrink what the codec needs
    if (r.pointer && reinterpret_cast<uintptr_t>(r.pointer) % kRegionAlign != 0) {
      if (callbacks) release(&layout, user);
      return JPEG_BAD_ARG;
    }
    if (!r.pointer) total += AlignUp(sizes[i]);
  }
  void* owned = nullptr;
  if (total) {
    owned = MMemAlloc(0, static_cast<size_t>(total));
    if (!owned) {
      if (callbacks) release(&layout, user);
      return JPEG_NO_MEMORY;
    }
    uint8_t* p = static_cast<uint8_t*>(owned);
    for (int i = 0; i < count; ++i) {
      if (layout.regions[i].pointer) continue;
      layout.regions[i].pointer = p;
      p += AlignUp(sizes[i]);
    }
  }
  for (int i = 0; i < count; ++i) std::memset(layout.regions[i].pointer, 0, sizes[i]);
  // The set is copied into the first region (the codec state) by the caller.
  set->layout = layout;
  set->owned = owned;
  set->user = user;
  set->release = callbacks ? release : nullptr;
  return JPEG_OK;
}

void ReleaseRegions(RegionSet* set) {
  RegionSet copy = *set;  // the set may lie in the block we free
  if (copy.release) copy.release(&copy.layout, copy.user);
  if (copy.owned) MMemFree(0, copy.owned);
}

}  // namespace jpeg
