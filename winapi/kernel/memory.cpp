// Local heap, virtual memory for run-time generated code, and the memory status.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "winapi/kernel/internal/faults.h"
#include "winapi/kernel/internal/object.h"

namespace winapi {
namespace {

// A local block carries its size in front so that LocalSize and LocalReAlloc can answer.
struct alignas(16) LocalHeader {
  size_t size;
};

struct Region {
  size_t size;
  DWORD protect;
};

struct VirtualState {
  std::mutex lock;
  std::map<uintptr_t, Region> regions;  // reservations by base address
};

VirtualState& Virtual() {
  static VirtualState* state = new VirtualState;
  return *state;
}

struct MemoryOverride {
  std::mutex lock;
  bool fixed = false;
  MEMORYSTATUS status{};
};

MemoryOverride& Override() {
  static MemoryOverride* state = new MemoryOverride;
  return *state;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundToPages(size_t size) {
  return (size + PageSize() - 1) & ~(PageSize() - 1);
}

// Host protection for a platform one; false for combinations the stand-in refuses.
bool HostProtection(DWORD protect, int* out) {
  switch (protect & ~static_cast<DWORD>(PAGE_NOCACHE)) {
    case PAGE_NOACCESS:
      *out = PROT_NONE;
      return true;
    case PAGE_READONLY:
      *out = PROT_READ;
      return true;
    case PAGE_READWRITE:
      *out = PROT_READ | PROT_WRITE;
      return true;
    case PAGE_EXECUTE:
      *out = PROT_EXEC;
      return true;
    case PAGE_EXECUTE_READ:
      *out = PROT_READ | PROT_EXEC;
      return true;
    case PAGE_EXECUTE_READWRITE:
      // Code memory is never writable and executable at once.
      Unsupported("PAGE_EXECUTE_READWRITE");
      return false;
    default:
      return false;
  }
}

// The reservation holding [address, address + size), or end().
std::map<uintptr_t, Region>::iterator FindRegion(VirtualState& state, uintptr_t address,
                                                 size_t size) {
  auto it = state.regions.upper_bound(address);
  if (it == state.regions.begin()) return state.regions.end();
  --it;
  if (address + size < address || address + size > it->first + it->second.size)
    return state.regions.end();
  return it;
}

DWORD Clamp32(unsigned long long value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

namespace test {
void SetMemoryStatus(const MEMORYSTATUS* status) {
  MemoryOverride& state = Override();
  std::lock_guard<std::mutex> guard(state.lock);
  state.fixed = status != nullptr;
  if (status) state.status = *status;
}
}  // namespace test

}  // namespace winapi

using namespace winapi;

extern "C" {

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (ShouldFail(test::Fault::kLocalAlloc) || bytes > (SIZE_MAX >> 1)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw = (flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(LocalHeader) + bytes)
                                      : std::malloc(sizeof(LocalHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = static_cast<LocalHeader*>(raw);
  header->size = bytes;
  return reinterpret_cast<HLOCAL>(header + 1);
}

HLOCAL LocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags) {
  if (!block) return LocalAlloc(flags, bytes);
  if (bytes > (SIZE_MAX >> 1)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = reinterpret_cast<LocalHeader*>(block) - 1;
  size_t old_size = header->size;
  void* raw = std::realloc(header, sizeof(LocalHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  header = static_cast<LocalHeader*>(raw);
  if ((flags & LMEM_ZEROINIT) && bytes > old_size)
    std::memset(reinterpret_cast<char*>(header + 1) + old_size, 0, bytes - old_size);
  header->size = bytes;
  return reinterpret_cast<HLOCAL>(header + 1);
}

HLOCAL LocalFree(HLOCAL block) {
  if (block) std::free(reinterpret_cast<LocalHeader*>(block) - 1);
  return nullptr;
}

SIZE_T LocalSize(HLOCAL block) {
  return block ? (reinterpret_cast<LocalHeader*>(block) - 1)->size : 0;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  int host_protect = 0;
  if (size == 0 || !(type & (MEM_COMMIT | MEM_RESERVE)) ||
      !HostProtection(protect, &host_protect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (ShouldFail(test::Fault::kVirtualAlloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  VirtualState& state = Virtual();
  std::lock_guard<std::mutex> guard(state.lock);
  if (address) {
    // Committing part of an earlier reservation.
    auto region = FindRegion(state, reinterpret_cast<uintptr_t>(address), size);
    if (region == state.regions.end() || !(type & MEM_COMMIT)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(PageSize() - 1);
    size_t span = RoundToPages(reinterpret_cast<uintptr_t>(address) + size - start);
    if (mprotect(reinterpret_cast<void*>(start), span, host_protect) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    region->second.protect = protect;
    return address;
  }
  size_t span = RoundToPages(size);
  if (!(type & MEM_COMMIT)) host_protect = PROT_NONE;
  void* base = mmap(nullptr, span, host_protect, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  state.regions[reinterpret_cast<uintptr_t>(base)] = Region{span, protect};
  return base;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  VirtualState& state = Virtual();
  std::lock_guard<std::mutex> guard(state.lock);
  uintptr_t where = reinterpret_cast<uintptr_t>(address);
  if (type == MEM_RELEASE) {
    auto region = state.regions.find(where);
    if (size != 0 || region == state.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, region->second.size);
    state.regions.erase(region);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    auto region = FindRegion(state, where, size);
    if (region == state.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (size == 0) size = region->first + region->second.size - where;
    uintptr_t start = where & ~(PageSize() - 1);
    size_t span = RoundToPages(where + size - start);
    mprotect(reinterpret_cast<void*>(start), span, PROT_NONE);
    madvise(reinterpret_cast<void*>(start), span, MADV_DONTNEED);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD old_protect) {
  int host_protect = 0;
  if (!address || size == 0 || !HostProtection(protect, &host_protect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  VirtualState& state = Virtual();
  std::lock_guard<std::mutex> guard(state.lock);
  uintptr_t where = reinterpret_cast<uintptr_t>(address);
  auto region = FindRegion(state, where, size);
  if (region == state.regions.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = where & ~(PageSize() - 1);
  size_t span = RoundToPages(where + size - start);
  if (mprotect(reinterpret_cast<void*>(start), span, host_protect) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (old_protect) *old_protect = region->second.protect;
  region->second.protect = protect;
  return TRUE;
}

void CacheSync(int flags) {
  if (!(flags & CACHE_SYNC_INSTRUCTIONS)) return;
  VirtualState& state = Virtual();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [base, region] : state.regions) {
    DWORD protect = region.protect & ~static_cast<DWORD>(PAGE_NOCACHE);
    if (protect == PAGE_EXECUTE || protect == PAGE_EXECUTE_READ) {
      char* begin = reinterpret_cast<char*>(base);
      __builtin___clear_cache(begin, begin + region.size);
    }
  }
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  {
    MemoryOverride& state = Override();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.fixed) {
      *status = state.status;
      status->dwLength = sizeof(MEMORYSTATUS);
      return;
    }
  }
  struct sysinfo info;
  std::memset(status, 0, sizeof(*status));
  status->dwLength = sizeof(MEMORYSTATUS);
  if (sysinfo(&info) == 0) {
    unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    unsigned long long total = info.totalram * unit;
    unsigned long long avail = info.freeram * unit + info.bufferram * unit;
    status->dwTotalPhys = Clamp32(total);
    status->dwAvailPhys = Clamp32(avail);
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
  }
  // The phone gives each process a 32 MB slot of virtual addresses.
  status->dwTotalVirtual = 32u << 20;
  status->dwAvailVirtual = 24u << 20;
}

}  // extern "C"
