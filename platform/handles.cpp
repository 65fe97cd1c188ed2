// The table behind handle texts: numbers to {object, kind}, under one lock.
#include "platform/handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Entry {
  void* object;
  uint32_t kind;
};

// Numbers start at 10: every "mos://N" text is then at least 8 characters, the shortest a
// player takes for a handle.
constexpr int32_t kFirstNumber = 10;

struct Table {
  std::mutex lock;
  std::unordered_map<int32_t, Entry> entries;
  int32_t next = kFirstNumber;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be dropped during exit
  return *table;
}

}  // namespace

int32_t MHandleRegister(void* object, uint32_t kind) {
  if (!object) return 0;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  // The counter only wraps after two billion handles; even then a live number is skipped.
  int32_t number = t.next;
  while (t.entries.count(number)) number = number == INT32_MAX ? kFirstNumber : number + 1;
  try {
    t.entries.emplace(number, Entry{object, kind});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  t.next = number == INT32_MAX ? kFirstNumber : number + 1;
  return number;
}

void* MHandleLookup(int32_t number, uint32_t kind) {
  if (number <= 0) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(number);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

MRESULT MHandleUnregister(int32_t number) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.entries.erase(number) ? MR_OK : MR_NOT_FOUND;
}

uint32_t MHandleCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return uint32_t(t.entries.size());
}

int32_t MHandleParse(const WCHAR* digits) {
  if (!digits || !*digits) return 0;
  int64_t value = 0;
  int count = 0;
  for (const WCHAR* p = digits; *p; ++p) {
    if (*p < u'0' || *p > u'9' || ++count > 10) return 0;
    value = value * 10 + (*p - u'0');
  }
  return value >= 1 && value <= INT32_MAX ? int32_t(value) : 0;
}

void* MHandleFromText(const WCHAR* text, const WCHAR* prefix, uint32_t kind) {
  if (!text || !prefix) return nullptr;
  const size_t n = MWcsLen(prefix);
  if (MWcsLen(text) < n || MWcsNICmp(text, prefix, n) != 0) return nullptr;
  return MHandleLookup(MHandleParse(text + n), kind);
}

int MHandleFormat(const WCHAR* prefix, int32_t number, WCHAR* buffer, int capacity) {
  if (!prefix || !buffer || number <= 0) return 0;
  WCHAR digits[11];
  int d = 0;
  for (uint32_t v = uint32_t(number); v; v /= 10) digits[d++] = WCHAR(u'0' + v % 10);
  const int n = int(MWcsLen(prefix));
  if (capacity < n + d + 1) return 0;
  for (int i = 0; i < n; ++i) buffer[i] = prefix[i];
  for (int i = 0; i < d; ++i) buffer[n + i] = digits[d - 1 - i];
  buffer[n + d] = 0;
  return n + d;
}
