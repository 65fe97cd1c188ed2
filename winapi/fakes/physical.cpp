// Physical memory on the stand-in: AllocPhysMem, FreePhysMem, VirtualCopy of physical pages
// into a reservation, VirtualSetAttributes. RAM and register blocks live in one memfd; a
// VirtualCopy maps the file over the reservation, so the program and the models share bytes.
#include "winapi/fakes/physical.h"

#include "winapi/fakes/internal.h"

#include <pkfuncs.h>
#include <sys/mman.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "winapi/fakes/testing.h"
#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/testing.h"

namespace winapi::fakes {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kBlocks[] = {kLcdRegisters, kFrameControllerRegisters,
                                kWindowControllerRegisters, kScalerRegisters};
constexpr size_t kBlockCount = sizeof kBlocks / sizeof kBlocks[0];
constexpr size_t kRamOffset = kBlockCount * kRegisterBlockSize;
constexpr size_t kFileSize = kRamOffset + kPhysRamSize;

struct Allocation {
  uint32_t size;
  bool internal;
};

struct Space {
  std::mutex lock;
  int fd = -1;
  uint8_t* host = nullptr;
  std::map<uint32_t, Allocation> allocations;  // by RAM offset
  std::map<uintptr_t, size_t> mappings;        // VirtualCopy destinations
  int failAlloc = 0, failCopy = 0;             // n-th next call fails
};

Space& TheSpace() {
  static Space* space = [] {
    auto* s = new Space;
    s->fd = memfd_create("clipsmith-physical", 0);
    if (s->fd >= 0 && ftruncate(s->fd, off_t(kFileSize)) == 0) {
      void* host = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
      if (host != MAP_FAILED) s->host = static_cast<uint8_t*>(host);
    }
    return s;
  }();
  return *space;
}

// The file offset of a physical range, or -1 when it is not all in one area.
long long FileOffset(uint32_t address, size_t size) {
  for (size_t i = 0; i < kBlockCount; ++i)
    if (address >= kBlocks[i] && size <= kRegisterBlockSize &&
        address - kBlocks[i] <= kRegisterBlockSize - size)
      return (long long)(i * kRegisterBlockSize + (address - kBlocks[i]));
  if (address >= kPhysRamBase && size <= kPhysRamSize && address - kPhysRamBase <= kPhysRamSize - size)
    return (long long)(kRamOffset + (address - kPhysRamBase));
  return -1;
}

bool Due(int* counter) {
  if (*counter <= 0) return false;
  return --*counter == 0;
}

// First fit in RAM with the address aligned to (mask + 1); 0 when nothing fits.
uint32_t Allocate(Space& s, uint32_t size, uint32_t mask, bool internal) {
  if (size == 0 || size > kPhysRamSize || (mask & (mask + 1)) != 0) return 0;
  size = (size + kPage - 1) & ~(kPage - 1);
  uint64_t candidate = 0;
  auto align = [&](uint64_t offset) {
    const uint64_t a = kPhysRamBase + offset;
    return ((a + mask) & ~uint64_t(mask)) - kPhysRamBase;
  };
  candidate = align(0);
  for (const auto& [offset, a] : s.allocations) {
    if (candidate + size <= offset) break;
    if (offset + a.size > candidate) candidate = align(offset + a.size);
  }
  if (candidate + size > kPhysRamSize) return 0;
  s.allocations[uint32_t(candidate)] = {size, internal};
  std::memset(s.host + kRamOffset + candidate, 0, size);
  return uint32_t(kPhysRamBase + candidate);
}

// A mapping stays live while the process maps our file at its address.
bool StillMapped(uintptr_t where) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx-", static_cast<unsigned long>(where));
  while (std::getline(maps, line))
    if (line.rfind(prefix, 0) == 0) return line.find("clipsmith-physical") != std::string::npos;
  return false;
}

}  // namespace

uint8_t* PhysHost(uint32_t address, size_t size) {
  Space& s = TheSpace();
  const long long offset = FileOffset(address, size);
  return s.host && offset >= 0 ? s.host + offset : nullptr;
}

volatile uint32_t* PhysRegister(uint32_t block, uint32_t offset) {
  return reinterpret_cast<volatile uint32_t*>(PhysHost(block + offset, 4));
}

uint32_t PhysAllocInternal(uint32_t size, uint32_t alignment_mask) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.host ? Allocate(s, size, alignment_mask, true) : 0;
}

void PhysFreeInternal(uint32_t address) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  s.allocations.erase(address - kPhysRamBase);
}

void ResetPhysical() {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  s.allocations.clear();
  s.failAlloc = s.failCopy = 0;
  if (s.host) std::memset(s.host, 0, kRamOffset);
  test::ClearCallLog("physical");
}

}  // namespace winapi::fakes

using namespace winapi::fakes;

extern "C" {

LPVOID AllocPhysMem(DWORD size, DWORD protect, DWORD alignment_mask, DWORD, ULONG* physical) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  winapi::RecordCall("physical", "AllocPhysMem " + std::to_string(size) + " " + Hex(protect) + " " +
                             Hex(alignment_mask));
  if (!s.host || !physical || Due(&s.failAlloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const uint32_t address = Allocate(s, size, alignment_mask, false);
  if (!address) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *physical = address;
  return s.host + kRamOffset + (address - kPhysRamBase);
}

BOOL FreePhysMem(LPVOID address) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  const auto* p = static_cast<uint8_t*>(address);
  if (!s.host || p < s.host + kRamOffset || p >= s.host + kFileSize) return FALSE;
  const auto it = s.allocations.find(uint32_t(p - s.host - kRamOffset));
  if (it == s.allocations.end() || it->second.internal) return FALSE;
  s.allocations.erase(it);
  winapi::RecordCall("physical", "FreePhysMem");
  return TRUE;
}

BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  const uintptr_t where = reinterpret_cast<uintptr_t>(destination);
  const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(source)) << 8;
  winapi::RecordCall("physical", "VirtualCopy " + Hex(uint32_t(address)) + " " + std::to_string(size) +
                             " " + Hex(protect));
  // Only whole physical pages of the fake space are mapped.
  if (!(protect & PAGE_PHYSICAL) || !s.host || Due(&s.failCopy) || where % kPage ||
      address % kPage || size == 0 || size % kPage || address > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const long long offset = FileOffset(uint32_t(address), size);
  if (offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mmap(destination, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, s.fd, offset) ==
      MAP_FAILED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.mappings[where] = size;
  return TRUE;
}

BOOL VirtualSetAttributes(LPVOID, DWORD, DWORD, DWORD, LPDWORD old_attributes) {
  if (old_attributes) *old_attributes = 0;
  return TRUE;
}

}  // extern "C"

namespace winapi::test {

void FailPhysicalCall(PhysicalCall call, int n) {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  (call == PhysicalCall::kAllocPhysMem ? s.failAlloc : s.failCopy) = n;
}

PhysicalCounts PhysicalLive() {
  Space& s = TheSpace();
  std::lock_guard<std::mutex> guard(s.lock);
  PhysicalCounts counts;
  for (const auto& [offset, a] : s.allocations)
    if (!a.internal) ++counts.allocations;
  for (auto it = s.mappings.begin(); it != s.mappings.end();) {
    if (StillMapped(it->first)) {
      ++counts.mappings;
      ++it;
    } else {
      it = s.mappings.erase(it);
    }
  }
  return counts;
}

}  // namespace winapi::test
