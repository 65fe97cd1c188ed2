// The component manager, its growable arrays and the built-in plug-in loader.
#include "platform/compmgr.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/sync.h"

// ---- DynArray ----

namespace {
uint32_t RoundUp8(uint32_t n) {
  return n > 0xFFFFFFF8u ? 0xFFFFFFF8u : (n + 7) & ~7u;
}
}  // namespace

uint32_t DynArrayGrownCapacity(uint32_t capacity) {
  uint32_t step = capacity > 204800 ? 32
                  : capacity > 20480 ? 128
                  : capacity > 5120  ? 512
                  : capacity > 1024  ? 1024
                  : capacity > 64    ? 320
                                     : 32;
  return RoundUp8(capacity + step);
}

MRESULT DynArrayInit(DynArray* array, uint32_t elementSize, MHeap heap) {
  if (!array || elementSize == 0 || elementSize % 4 != 0) return MR_BAD_ARG;
  *array = DynArray{nullptr, 0, -1, elementSize, heap};
  return MR_OK;
}

MRESULT DynArrayFree(DynArray* array) {
  if (!array) return MR_BAD_ARG;
  if (array->data) MMemFree(array->heap, array->data);
  array->data = nullptr;
  array->capacity = 0;
  array->last = -1;
  return MR_OK;
}

MRESULT DynArrayResize(DynArray* array, uint32_t capacity) {
  if (!array) return MR_BAD_ARG;
  uint32_t count = uint32_t(array->last + 1);
  if (capacity == 0 && count == 0) return DynArrayFree(array);
  uint32_t rounded = RoundUp8(capacity);
  if (rounded <= count) return MR_OK;
  size_t bytes = size_t(rounded) * array->elementSize;
  auto* data = static_cast<uint8_t*>(MMemAlloc(array->heap, bytes));
  if (!data) return MR_NO_MEMORY;
  if (array->data) {
    MMemCopy(data, array->data, size_t(count) * array->elementSize);
    MMemFree(array->heap, array->data);
  }
  array->data = data;
  array->capacity = rounded;
  return MR_OK;
}

void* DynArrayAt(const DynArray* array, int32_t index) {
  if (!array || index < 0 || index > array->last) return nullptr;
  return array->data + size_t(index) * array->elementSize;
}

MRESULT DynArrayAppend(DynArray* array, const void* element) {
  if (!array || !element) return MR_BAD_ARG;
  uint32_t count = uint32_t(array->last + 1);
  if (count >= array->capacity) {
    uint32_t grown = DynArrayGrownCapacity(array->capacity);
    if (grown <= count || DynArrayResize(array, grown) != MR_OK) return MR_NO_MEMORY;
  }
  MMemCopy(array->data + size_t(count) * array->elementSize, element, array->elementSize);
  ++array->last;
  return MR_OK;
}

MRESULT DynArrayInsert(DynArray* array, int32_t index, const void* element) {
  if (!array || !element || index < 0 || index > array->last + 1) return MR_BAD_ARG;
  if (MRESULT result = DynArrayAppend(array, element)) return result;
  size_t size = array->elementSize;
  uint8_t* at = array->data + size_t(index) * size;
  MMemMove(at + size, at, size_t(array->last - index) * size);
  MMemCopy(at, element, size);
  return MR_OK;
}

MRESULT DynArrayRemove(DynArray* array, int32_t index, int32_t count) {
  if (!array || index < 0 || count < 1 || index > array->last || count > array->last - index + 1)
    return MR_BAD_ARG;
  size_t size = array->elementSize;
  uint8_t* at = array->data + size_t(index) * size;
  MMemMove(at, at + size_t(count) * size, size_t(array->last - index - count + 1) * size);
  array->last -= count;
  return MR_OK;
}

// ---- The manager ----

namespace {

struct CompRecord {
  uint32_t id;
  CompCreateFn create;
  uint32_t serial;  // the registration counter's value when registered
  uint32_t mainType;
  uint32_t subType;
  uint32_t priority;
};

struct ValueRecord {
  uint32_t key;
  uint32_t size;  // bytes as stored; the block is rounded up to a multiple of 4
  void* bytes;
};

struct EnumIterator {
  int32_t next;       // next index into the component table
  void* loaderIndex;  // the loader's enumeration, once the table is done
};

constexpr uint32_t kLockTimeoutMs = 5;
constexpr WCHAR kDefaultPluginKey[] = u"SOFTWARE\\Quillon\\product\\kestcm\\plug_in\\";

}  // namespace

struct CompManager {
  DynArray components;  // CompRecord, ascending by id
  DynArray values;      // ValueRecord, in order of arrival
  MHeap heap;
  uint32_t counter;
  MEvent lock;  // auto-reset, signalled while free
  uint32_t timeoutMs;
  std::atomic<CompPluginLoader*> loader;
  MMutex loaderLock;  // one plug-in load at a time
};

namespace {

bool Lock(CompManager* m) {
  return MEventWait(m->lock, m->timeoutMs) == MR_OK;
}
void Unlock(CompManager* m) {
  MEventSet(m->lock);
}

// First record whose id is not below `id` (last + 1 when none).
int32_t LowerBound(const CompManager* m, uint32_t id) {
  int32_t lo = 0;
  int32_t hi = m->components.last + 1;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (static_cast<CompRecord*>(DynArrayAt(&m->components, mid))->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

const CompRecord* FindLocked(const CompManager* m, uint32_t id) {
  auto* record = static_cast<CompRecord*>(DynArrayAt(&m->components, LowerBound(m, id)));
  return record && record->id == id ? record : nullptr;
}

ValueRecord* ValueAt(const CompManager* m, int32_t index) {
  return static_cast<ValueRecord*>(DynArrayAt(&m->values, index));
}

int32_t FindValueLocked(const CompManager* m, uint32_t key) {
  for (int32_t i = m->values.last; i >= 0; --i)
    if (ValueAt(m, i)->key == key) return i;
  return -1;
}

// The value stored under `key` when it fits in `size` bytes: MR_OK, MR_BUFFER_TOO_SMALL, or
// MR_SYSTEM when there is none.
MRESULT FittingValueLocked(const CompManager* m, uint32_t key, uint32_t size, const ValueRecord** out) {
  const int32_t index = FindValueLocked(m, key);
  if (index < 0) return MR_SYSTEM;
  *out = ValueAt(m, index);
  return (*out)->size > size ? MR_BUFFER_TOO_SMALL : MR_OK;
}

void RemoveValueLocked(CompManager* m, int32_t index) {
  auto* record = ValueAt(m, index);
  MMemFree(m->heap, record->bytes);
  DynArrayRemove(&m->values, index, 1);
}

// 0 with a copy of the record; 5 when absent; 1 on a lock time-out.
MRESULT FetchRecord(CompManager* m, uint32_t id, CompRecord* out) {
  if (!Lock(m)) return MR_SYSTEM;
  const CompRecord* record = FindLocked(m, id);
  if (record) *out = *record;
  Unlock(m);
  return record ? MR_OK : MR_NOT_FOUND;
}

bool IsRegistered(CompManager* m, uint32_t id) {
  CompRecord ignored;
  return FetchRecord(m, id, &ignored) == MR_OK;
}

// ---- Plug-in loader ----

void FormatId(uint32_t id, WCHAR (&name)[9]) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) name[i] = WCHAR(digits[(id >> (28 - 4 * i)) & 0xF]);
  name[8] = 0;
}

// The whole name must be 1 to 8 hexadecimal digits, so that a stray subkey never stands for
// another one's identifier.
bool ParseId(const WCHAR* name, uint32_t* id) {
  uint32_t value = 0;
  int digits = 0;
  for (; name[digits]; ++digits) {
    WCHAR c = name[digits];
    uint32_t d = c >= u'0' && c <= u'9'   ? uint32_t(c - u'0')
                 : c >= u'A' && c <= u'F' ? uint32_t(c - u'A' + 10)
                 : c >= u'a' && c <= u'f' ? uint32_t(c - u'a' + 10)
                                          : 16u;
    if (d == 16 || digits == 8) return false;
    value = value << 4 | d;
  }
  *id = value;
  return digits > 0;
}

bool ReadDword(HKEY key, const WCHAR* name, uint32_t* out) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
          ERROR_SUCCESS ||
      bytes != sizeof value)
    return false;
  *out = value;
  return true;
}

MRESULT LoaderOpen(CompPluginLoader* loader, const WCHAR* path) {
  if (!loader) return MR_BAD_ARG;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path ? path : kDefaultPluginKey, 0, KEY_READ,
                    &loader->key) != ERROR_SUCCESS) {
    loader->key = nullptr;
    return MR_SYSTEM;
  }
  return DynArrayInit(&loader->libraries, sizeof(HMODULE), loader->heap);
}

MRESULT LoaderClose(CompPluginLoader* loader) {
  if (!loader) return MR_BAD_ARG;
  if (loader->key) RegCloseKey(loader->key);
  for (int32_t i = 0; i <= loader->libraries.last; ++i)
    FreeLibrary(*static_cast<HMODULE*>(DynArrayAt(&loader->libraries, i)));
  DynArrayFree(&loader->libraries);
  MMemFree(loader->heap, loader);
  return MR_OK;
}

MRESULT LoaderIdentifier(CompPluginLoader* loader, uint32_t* out) {
  if (!loader || !out) return MR_BAD_ARG;
  *out = kCompPluginLoaderId;
  return MR_OK;
}

MRESULT LoaderVersion(CompPluginLoader* loader, uint32_t* major, uint32_t* minor, uint32_t* build,
                      const WCHAR** text) {
  if (!loader) return MR_BAD_ARG;
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (build) *build = 0;
  if (text) *text = u"05072006";
  return MR_OK;
}

MRESULT LoaderEnumBegin(CompPluginLoader* loader, void** out) {
  if (!loader || !out) return MR_BAD_ARG;
  auto* index = static_cast<uint32_t*>(MMemAlloc(loader->heap, sizeof(uint32_t)));
  if (!index) return MR_NO_MEMORY;
  *index = 0;
  *out = index;
  return MR_OK;
}

MRESULT LoaderInformation(CompPluginLoader* loader, uint32_t id, CompInfo* out) {
  if (!loader || !out || !loader->key) return MR_BAD_ARG;
  WCHAR name[9];
  FormatId(id, name);
  HKEY sub = nullptr;
  if (RegOpenKeyExW(loader->key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return MR_SYSTEM;
  CompInfo info{id, 0, 0, 0};
  bool ok = ReadDword(sub, u"MAIN_TYPE", &info.mainType) &&
            ReadDword(sub, u"SUB_TYPE", &info.subType) &&
            ReadDword(sub, u"PRIORITY", &info.priority);
  RegCloseKey(sub);
  if (!ok) return MR_SYSTEM;
  *out = info;
  return MR_OK;
}

MRESULT LoaderEnumNext(CompPluginLoader* loader, void* cursor, CompInfo* out) {
  if (!loader || !cursor || !out || !loader->key) return MR_BAD_ARG;
  auto* index = static_cast<uint32_t*>(cursor);
  for (;;) {
    WCHAR name[32];
    DWORD chars = 32;
    LONG result = RegEnumKeyExW(loader->key, *index, name, &chars, nullptr, nullptr, nullptr,
                                nullptr);
    if (result == ERROR_NO_MORE_ITEMS) return MR_SYSTEM;
    ++*index;
    uint32_t id = 0;
    // A name too long for the buffer is no identifier; skip it like an unreadable subkey.
    if (result != ERROR_SUCCESS || !ParseId(name, &id)) continue;
    if (LoaderInformation(loader, id, out) == MR_OK) return MR_OK;
  }
}

MRESULT LoaderEnumEnd(CompPluginLoader* loader, void* cursor) {
  if (!loader || !cursor) return MR_BAD_ARG;
  MMemFree(loader->heap, cursor);
  return MR_OK;
}

MRESULT LoaderLoad(CompPluginLoader* loader, uint32_t id) {
  if (!loader || !loader->key) return MR_BAD_ARG;
  WCHAR name[9];
  FormatId(id, name);
  HKEY sub = nullptr;
  if (RegOpenKeyExW(loader->key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return MR_SYSTEM;
  // At most 260 bytes into a 260-character buffer, so the text always ends inside it.
  WCHAR path[MAX_PATH] = {};
  DWORD bytes = MAX_PATH;
  DWORD type = 0;
  LONG read =
      RegQueryValueExW(sub, u"path", nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
  RegCloseKey(sub);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return MR_SYSTEM;
  HMODULE library = LoadLibraryW(path);
  if (!library) return MR_SYSTEM;
  auto entry = reinterpret_cast<KplRegisterComponentsFn>(
      GetProcAddressW(library, u"KPL_RegisterComponents"));
  if (!entry) {
    FreeLibrary(library);
    return MR_SYSTEM;
  }
  if (DynArrayAppend(&loader->libraries, &library) != MR_OK) {
    FreeLibrary(library);
    return MR_NO_MEMORY;
  }
  // A library whose registration fails stays loaded until the loader closes.
  return entry(loader->manager);
}

const CompPluginLoaderOps kLoaderOps = {
    LoaderOpen,     LoaderClose,   LoaderIdentifier,  LoaderVersion, LoaderEnumBegin,
    LoaderEnumNext, LoaderEnumEnd, LoaderInformation, LoaderLoad,
};

MRESULT CreatePluginLoader(CompManager* manager, void** out) {
  if (!manager || !out) return MR_BAD_ARG;
  MHeap heap = nullptr;
  CompMgr::GetValue(manager, kCompKeyHeap, &heap, sizeof heap);  // absent: the process heap
  auto* loader = static_cast<CompPluginLoader*>(MMemAlloc(heap, sizeof(CompPluginLoader)));
  if (!loader) return MR_NO_MEMORY;
  MMemSet(loader, 0, sizeof *loader);
  loader->ops = &kLoaderOps;
  loader->manager = manager;
  loader->heap = heap;
  DynArrayInit(&loader->libraries, sizeof(HMODULE), heap);
  *out = loader;
  return MR_OK;
}

// The plug-in list path a caller stored, copied out under the lock, or null for the default;
// false when the stored value is not a terminated text of at most 256 bytes.
bool PluginPath(CompManager* m, WCHAR (&buffer)[128], const WCHAR** path) {
  *path = nullptr;
  if (!Lock(m)) return false;
  int32_t index = FindValueLocked(m, kCompKeyPluginPath);
  bool ok = true;
  if (index >= 0) {
    auto* record = ValueAt(m, index);
    const auto* text = static_cast<const WCHAR*>(record->bytes);
    uint32_t chars = record->size / sizeof(WCHAR);
    ok = record->size <= sizeof buffer && std::char_traits<WCHAR>::find(text, chars, 0) != nullptr;
    if (ok) *path = std::char_traits<WCHAR>::copy(buffer, text, chars);
  }
  Unlock(m);
  return ok;
}

// Makes the plug-in loader on first need; null when the plug-in list cannot be opened.
CompPluginLoader* EnsureLoader(CompManager* m) {
  if (CompPluginLoader* loader = m->loader.load()) return loader;
  void* made = nullptr;
  if (CompMgr::CreateInstance(m, kCompPluginLoaderId, &made) != MR_OK || !made) return nullptr;
  auto* loader = static_cast<CompPluginLoader*>(made);
  WCHAR buffer[128];
  const WCHAR* path = nullptr;
  if (!PluginPath(m, buffer, &path) || loader->ops->open(loader, path) != MR_OK) {
    loader->ops->close(loader);
    return nullptr;
  }
  m->loader.store(loader);
  return loader;
}

}  // namespace

namespace CompMgr {

MRESULT Create(MHeap heap, CompManager** out) {
  if (!out) return MR_BAD_ARG;
  *out = nullptr;
  void* block = MMemAlloc(heap, sizeof(CompManager));
  if (!block) return MR_NO_MEMORY;
  MMemSet(block, 0, sizeof(CompManager));
  auto* m = new (block) CompManager();
  m->heap = heap;
  m->timeoutMs = kLockTimeoutMs;
  m->loader.store(nullptr);
  DynArrayInit(&m->components, sizeof(CompRecord), heap);
  DynArrayInit(&m->values, sizeof(ValueRecord), heap);
  m->lock = MEventCreate(0);
  m->loaderLock = MMutexCreate();
  if (!m->lock || MEventSet(m->lock) != MR_OK || !m->loaderLock ||
      RegisterComponent(m, kCompPluginLoaderId, kCompPluginLoaderMainType,
                        kCompPluginLoaderSubType, kCompPluginLoaderPriority,
                        CreatePluginLoader) != MR_OK) {
    if (m->lock) MEventClose(m->lock);
    if (m->loaderLock) MMutexDestroy(m->loaderLock);
    DynArrayFree(&m->components);
    m->~CompManager();
    MMemFree(heap, block);
    return MR_NO_MEMORY;
  }
  *out = m;
  return MR_OK;
}

MRESULT Destroy(CompManager* m) {
  if (!m) return MR_BAD_ARG;
  // Whoever still holds the lock is using a manager being destroyed; close the event anyway.
  Lock(m);
  MEventClose(m->lock);
  while (m->values.last >= 0) RemoveValueLocked(m, m->values.last);
  DynArrayFree(&m->values);
  DynArrayFree(&m->components);
  if (CompPluginLoader* loader = m->loader.exchange(nullptr)) loader->ops->close(loader);
  MMutexDestroy(m->loaderLock);
  MHeap heap = m->heap;
  m->~CompManager();
  MMemFree(heap, m);
  return MR_OK;
}

MRESULT RegisterComponent(CompManager* m, uint32_t id, uint32_t mainType, uint32_t subType,
                          uint32_t priority, CompCreateFn create) {
  if (!m || !create) return MR_BAD_ARG;
  if (!Lock(m)) return MR_SYSTEM;
  int32_t at = LowerBound(m, id);
  auto* next = static_cast<CompRecord*>(DynArrayAt(&m->components, at));
  MRESULT result = MR_NOT_FOUND;
  if (!next || next->id != id) {
    CompRecord record{id, create, m->counter, mainType, subType, priority};
    result = DynArrayInsert(&m->components, at, &record);
    if (result == MR_OK) ++m->counter;
  }
  Unlock(m);
  return result;
}

MRESULT CreateInstance(CompManager* m, uint32_t id, void** out) {
  if (!m || !out) return MR_BAD_ARG;
  CompRecord record;
  MRESULT found = FetchRecord(m, id, &record);
  if (found == MR_NOT_FOUND) {
    MMutexLock(m->loaderLock);
    // Another thread may have loaded it while this one waited.
    found = FetchRecord(m, id, &record);
    if (found == MR_NOT_FOUND) {
      CompPluginLoader* loader = EnsureLoader(m);
      if (loader && loader->ops->load(loader, id) == MR_OK) found = FetchRecord(m, id, &record);
    }
    MMutexUnlock(m->loaderLock);
  }
  if (found != MR_OK) return MR_SYSTEM;
  return record.create(m, out);
}

MRESULT GetValue(CompManager* m, uint32_t key, void* buffer, uint32_t size) {
  if (!m || !buffer) return MR_BAD_ARG;
  if (!Lock(m)) return MR_SYSTEM;
  const ValueRecord* record = nullptr;
  const MRESULT result = FittingValueLocked(m, key, size, &record);
  if (result == MR_OK) MMemCopy(buffer, record->bytes, record->size);
  Unlock(m);
  return result;
}

MRESULT GetValuePtr(CompManager* m, uint32_t key, void** out, uint32_t size) {
  if (!m || !out || size < 1) return MR_BAD_ARG;
  if (!Lock(m)) return MR_SYSTEM;
  const ValueRecord* record = nullptr;
  const MRESULT result = FittingValueLocked(m, key, size, &record);
  if (result == MR_OK) *out = record->bytes;
  Unlock(m);
  return result;
}

MRESULT SetValue(CompManager* m, uint32_t key, const void* bytes, uint32_t size) {
  if (!m || !bytes || size < 1) return MR_BAD_ARG;
  if (!Lock(m)) return MR_SYSTEM;
  int32_t index = FindValueLocked(m, key);
  if (index >= 0) {
    auto* record = ValueAt(m, index);
    if (record->size >= size) {
      MMemCopy(record->bytes, bytes, size);
      Unlock(m);
      return MR_OK;
    }
    RemoveValueLocked(m, index);
  }
  MRESULT result = MR_NO_MEMORY;
  size_t rounded = (size_t(size) + 3) & ~size_t(3);
  if (void* copy = MMemAlloc(m->heap, rounded)) {
    MMemSet(copy, 0, rounded);
    MMemCopy(copy, bytes, size);
    ValueRecord record{key, size, copy};
    result = DynArrayAppend(&m->values, &record);
    if (result != MR_OK) MMemFree(m->heap, copy);
  }
  Unlock(m);
  return result;
}

MRESULT RemoveValue(CompManager* m, uint32_t key) {
  if (!m) return MR_BAD_ARG;
  if (!Lock(m)) return MR_SYSTEM;
  int32_t index = FindValueLocked(m, key);
  if (index >= 0) RemoveValueLocked(m, index);
  Unlock(m);
  return index >= 0 ? MR_OK : MR_SYSTEM;
}

MRESULT EnumBegin(CompManager* m, void** iterator) {
  if (!m || !iterator) return MR_BAD_ARG;
  auto* it = static_cast<EnumIterator*>(MMemAlloc(m->heap, sizeof(EnumIterator)));
  if (!it) return MR_NO_MEMORY;
  *it = EnumIterator{0, nullptr};
  // Plug-ins that no one asked for yet are listed too, so the loader must exist.
  MMutexLock(m->loaderLock);
  EnsureLoader(m);
  MMutexUnlock(m->loaderLock);
  *iterator = it;
  return MR_OK;
}

MRESULT EnumNext(CompManager* m, void* iterator, CompInfo* info) {
  if (!m || !iterator || !info) return MR_BAD_ARG;
  auto* it = static_cast<EnumIterator*>(iterator);
  if (!Lock(m)) return MR_SYSTEM;
  auto* record = static_cast<CompRecord*>(DynArrayAt(&m->components, it->next));
  if (record) {
    *info = CompInfo{record->id, record->mainType, record->subType, record->priority};
    ++it->next;
  }
  Unlock(m);
  if (record) return MR_OK;
  CompPluginLoader* loader = m->loader.load();
  if (!loader) return MR_NOT_FOUND;
  if (!it->loaderIndex) {
    if (MRESULT result = loader->ops->enumBegin(loader, &it->loaderIndex)) return result;
  }
  for (;;) {
    if (MRESULT result = loader->ops->enumNext(loader, it->loaderIndex, info)) return result;
    if (!IsRegistered(m, info->id)) return MR_OK;
  }
}

MRESULT EnumEnd(CompManager* m, void* iterator) {
  if (!m || !iterator) return MR_BAD_ARG;
  auto* it = static_cast<EnumIterator*>(iterator);
  CompPluginLoader* loader = m->loader.load();
  if (it->loaderIndex && loader) loader->ops->enumEnd(loader, it->loaderIndex);
  MMemFree(m->heap, it);
  return MR_OK;
}

}  // namespace CompMgr
