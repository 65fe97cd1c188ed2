#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "winapi/kernel/testing.h"

namespace {

TEST(LocalHeap, ZeroesUnderLptrAndKeepsContentsOnGrowth) {
  auto* block = reinterpret_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  EXPECT_EQ(LocalSize(reinterpret_cast<HLOCAL>(block)), 64u);
  std::memset(block, 0xAB, 64);
  block = reinterpret_cast<unsigned char*>(
      LocalReAlloc(reinterpret_cast<HLOCAL>(block), 4096, LMEM_ZEROINIT));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0xAB);
  EXPECT_EQ(block[64], 0);
  EXPECT_EQ(block[4095], 0);
  EXPECT_EQ(LocalFree(reinterpret_cast<HLOCAL>(block)), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LocalHeap, FailureGivesNullWithError) {
  winapi::test::FailNth(winapi::test::Fault::kLocalAlloc, 1);
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX), nullptr);
}

// The path the display code generator takes: reserve execute-read, open for writing,
// write code, make it executable again, sync the cache, run it.
TEST(VirtualMemory, GeneratedCodeRunsAfterProtectAndCacheSync) {
  void* code = VirtualAlloc(nullptr, 100, MEM_COMMIT, PAGE_EXECUTE_READ);
  ASSERT_NE(code, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(code, 100, PAGE_READWRITE | PAGE_NOCACHE, &old));
  EXPECT_EQ(old, static_cast<DWORD>(PAGE_EXECUTE_READ));
#if defined(__x86_64__)
  const unsigned char kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  std::memcpy(code, kReturn42, sizeof kReturn42);
  ASSERT_TRUE(VirtualProtect(code, 100, PAGE_EXECUTE_READ, &old));
  CacheSync(CACHE_SYNC_INSTRUCTIONS);
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
#endif
  EXPECT_FALSE(VirtualFree(code, 100, MEM_RELEASE));  // release takes size 0
  EXPECT_TRUE(VirtualFree(code, 100, MEM_DECOMMIT));
  EXPECT_TRUE(VirtualFree(code, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(code, 0, MEM_RELEASE));
}

TEST(VirtualMemory, RefusesWritableCodeAndForeignRanges) {
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  int local = 0;
  DWORD old;
  EXPECT_FALSE(VirtualProtect(&local, 4, PAGE_READWRITE, &old));
  void* block = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(VirtualProtect(block, 8192, PAGE_READONLY, &old));  // past the reservation
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  winapi::test::FailNth(winapi::test::Fault::kVirtualAlloc, 1);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST(VirtualMemory, ReserveThenCommit) {
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(VirtualAlloc(base + 4096, 4096, MEM_COMMIT, PAGE_READWRITE), base + 4096);
  base[4096] = 1;
  base[8191] = 2;
  EXPECT_EQ(base[4096] + base[8191], 3);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(MemoryStatus, ReportsHostOrFixedFigures) {
  MEMORYSTATUS status{};
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(status.dwTotalPhys, 0u);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_LE(status.dwAvailVirtual, status.dwTotalVirtual);
  MEMORYSTATUS fixed{};
  fixed.dwTotalPhys = 64u << 20;
  fixed.dwAvailPhys = 10u << 20;
  winapi::test::SetMemoryStatus(&fixed);
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwTotalPhys, 64u << 20);
  EXPECT_EQ(status.dwAvailPhys, 10u << 20);
  winapi::test::SetMemoryStatus(nullptr);
}

TEST(StrictMode, UnsupportedCallsAbortWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        winapi::test::SetStrict(true);
        VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
      },
      "unsupported call: PAGE_EXECUTE_READWRITE");
}

}  // namespace
