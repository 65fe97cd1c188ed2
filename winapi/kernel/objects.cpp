// Handles, the per-thread error code, fault injection and debugger output.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "winapi/kernel/internal/faults.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/text.h"

namespace winapi {
namespace {

thread_local DWORD t_last_error = 0;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Starts well above 0 and moves in steps of 4, so handles look like the platform's and
  // never meet the reserved values (0, -1, the predefined registry keys).
  uintptr_t next = 0x1000;
  std::atomic<uint64_t> removed{0};  // handles removed so far
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives to the end: threads may outlive main
  return *table;
}

std::atomic<bool> g_strict{false};
std::atomic<int> g_fail_countdown[static_cast<int>(test::Fault::kCount)];
std::mutex g_fault_lock;  // guards the patterns and the disk budget
std::u16string g_fail_pattern[static_cast<int>(test::Fault::kCount)];
std::atomic<DWORD> g_write_delay{0};
int64_t g_disk_budget = -1;

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t number = table.next;
  table.next += 4;
  table.objects.emplace(number, std::move(object));
  return reinterpret_cast<HANDLE>(number);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end()) {
    t_last_error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return found->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the table lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end()) return false;
  object = std::move(found->second);
  table.objects.erase(found);
  table.removed.fetch_add(1);
  return true;
}

// Read by the events' per-thread memory of the last one signalled (sync.cpp).
uint64_t HandlesRemoved() { return Table().removed.load(); }

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

void WakeWaiters() {
  WaitCondition().notify_all();
}

void Unsupported(const char* what) {
  if (g_strict.load()) {
    std::fprintf(stderr, "winapi: unsupported call: %s\n", what);
    std::abort();
  }
  if (std::getenv("CLIPSMITH_DEBUG")) std::fprintf(stderr, "winapi: unsupported call: %s\n", what);
}

bool ShouldFail(test::Fault fault, std::u16string_view path) {
  std::atomic<int>& countdown = g_fail_countdown[static_cast<int>(fault)];
  if (countdown.load() <= 0) return false;
  {
    std::lock_guard<std::mutex> guard(g_fault_lock);
    const std::u16string& pattern = g_fail_pattern[static_cast<int>(fault)];
    if (!pattern.empty()) {
      std::u16string normal(path);
      for (char16_t& c : normal)
        if (c == u'/') c = u'\\';
      if (!MatchPattern(pattern, normal)) return false;
    }
  }
  int left = countdown.load();
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

DWORD WritableBytes(DWORD count) {
  if (DWORD delay = g_write_delay.load()) Sleep(delay);
  std::lock_guard<std::mutex> guard(g_fault_lock);
  if (g_disk_budget < 0) return count;
  DWORD allowed = g_disk_budget < count ? static_cast<DWORD>(g_disk_budget) : count;
  g_disk_budget -= allowed;
  return allowed;
}

namespace test {
void SetStrict(bool strict) {
  g_strict = strict;
}
void FailNth(Fault fault, int n) {
  FailNth(fault, n, nullptr);
}
void FailNth(Fault fault, int n, const char16_t* path_pattern) {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_fail_pattern[static_cast<int>(fault)] = path_pattern ? path_pattern : u"";
  g_fail_countdown[static_cast<int>(fault)] = n;
}
void DelayWrites(DWORD milliseconds) {
  g_write_delay = milliseconds;
}
void DiskFullAfter(int64_t bytes) {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_disk_budget = bytes < 0 ? -1 : bytes;
}
void ClearFaults() {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  for (auto& countdown : g_fail_countdown) countdown = 0;
  for (auto& pattern : g_fail_pattern) pattern.clear();
  g_write_delay = 0;
  g_disk_budget = -1;
}
}  // namespace test

}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD GetLastError(void) {
  return t_last_error;
}
void SetLastError(DWORD error) {
  t_last_error = error;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object) return FALSE;
  if (!object->OnClose()) return FALSE;
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text || !std::getenv("CLIPSMITH_DEBUG")) return;
  std::string utf8 = Utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

}  // extern "C"
