// The component manager: implementations registered by 32-bit identifier, created by
// identifier, plus a small store of values under 32-bit keys. Implementations come from code
// linked in or from plug-in libraries listed in the registry under
// "SOFTWARE\Quillon\product\kestcm\plug_in\" (one subkey per identifier in "%08X" with the
// values "path", "MAIN_TYPE", "SUB_TYPE" and "PRIORITY"). A plug-in is loaded the first time
// one of its identifiers is asked for, and registers its components through its export
// KPL_RegisterComponents(manager).
//
// Writers and readers of one manager serialise on its lock; a caller that cannot get the lock
// within 5 ms receives 1 and may retry.
#pragma once

#include <cstdint>

#include "platform/basics.h"

struct CompManager;

// Called as (manager, out) to make one instance; returns a result code.
typedef MRESULT (*CompCreateFn)(CompManager* manager, void** out);
// The one export of a plug-in library.
typedef MRESULT (*KplRegisterComponentsFn)(CompManager* manager);

// What enumeration reports of one component.
struct CompInfo {
  uint32_t id;
  uint32_t mainType;
  uint32_t subType;
  uint32_t priority;
};

// Keys with a fixed meaning.
enum : uint32_t {
  kCompKeyHeap = 0x80000001,        // MHeap (pointer-sized) the plug-in loader allocates from
  kCompKeyPluginPath = 0x80000003,  // registry path of the plug-in list: terminated UTF-16,
                                    // at most 256 bytes with its terminator
};

// The built-in plug-in loader, registered by every manager.
enum : uint32_t {
  kCompPluginLoaderId = 0x81000010,
  kCompPluginLoaderMainType = 288,
  kCompPluginLoaderSubType = 272,
  kCompPluginLoaderPriority = 3,
};

namespace CompMgr {
// 2 for a null out; 4 when the manager cannot be made; else 0 with the manager in *out.
MRESULT Create(MHeap heap, CompManager** out);
// Frees every value, the tables and the plug-in loader (which frees its libraries). 2 for null.
MRESULT Destroy(CompManager* manager);

// 2 null manager; 5 when the identifier is registered already; 4 out of memory; 1 lock
// time-out; else 0.
MRESULT RegisterComponent(CompManager* manager, uint32_t id, uint32_t mainType, uint32_t subType,
                          uint32_t priority, CompCreateFn create);
// 2 null manager or out; 1 when no implementation is found even after asking the plug-in
// loader (or on a lock time-out); else the create function's result.
MRESULT CreateInstance(CompManager* manager, uint32_t id, void** out);

// Copies the stored bytes. 2 null manager or buffer; 1 not stored; 9 when the stored size
// exceeds `size`.
MRESULT GetValue(CompManager* manager, uint32_t key, void* buffer, uint32_t size);
// Points *out at the stored bytes. 2 null manager or out, or size 0; 1 not stored; 9 (with
// *out unchanged) when the stored size exceeds `size`.
MRESULT GetValuePtr(CompManager* manager, uint32_t key, void** out, uint32_t size);
// Stores a copy. A key stored already with at least this many bytes is overwritten in place
// and keeps its stored size; a smaller one is replaced. 2 null manager or bytes, or size 0;
// 4 out of memory; 1 lock time-out.
MRESULT SetValue(CompManager* manager, uint32_t key, const void* bytes, uint32_t size);
// 0, or 1 when the key is not stored (or on a lock time-out); 2 null manager.
MRESULT RemoveValue(CompManager* manager, uint32_t key);

// Registered components in identifier order, then the plug-ins the registry lists that are
// not registered yet, in registry order.
MRESULT EnumBegin(CompManager* manager, void** iterator);  // 2 null; 4 out of memory
// 0 with the next record; at the end 5 when there is no plug-in list, else 1; 2 null argument.
MRESULT EnumNext(CompManager* manager, void* iterator, CompInfo* info);
MRESULT EnumEnd(CompManager* manager, void* iterator);  // 2 null; else 0
}  // namespace CompMgr

// The growable array behind the manager's tables: elements stored by value, contiguously.
struct DynArray {
  uint8_t* data;
  uint32_t capacity;  // elements
  int32_t last;       // index of the last element, -1 when empty
  uint32_t elementSize;
  MHeap heap;
};

// Every operation gives 2 for a null array or an index outside 0..last (0..last + 1 for
// insertion), 4 when memory runs out.
MRESULT DynArrayInit(DynArray* array, uint32_t elementSize, MHeap heap);  // 2 unless a
                                                                          // multiple of 4
MRESULT DynArrayFree(DynArray* array);
// Sets the capacity, rounded up to a multiple of 8; kept when not above the element count.
MRESULT DynArrayResize(DynArray* array, uint32_t capacity);
MRESULT DynArrayAppend(DynArray* array, const void* element);
MRESULT DynArrayInsert(DynArray* array, int32_t index, const void* element);
MRESULT DynArrayRemove(DynArray* array, int32_t index, int32_t count);
void* DynArrayAt(const DynArray* array, int32_t index);  // null outside 0..last
// The capacity an append grows a full array of this capacity to.
uint32_t DynArrayGrownCapacity(uint32_t capacity);

// The built-in plug-in loader, as CompMgr::CreateInstance(kCompPluginLoaderId) makes it.
// Every operation gives 2 for a null loader or out pointer.
struct CompPluginLoader;
struct CompPluginLoaderOps {
  // Opens the plug-in list (null: the default key); 1 when it cannot be opened.
  MRESULT (*open)(CompPluginLoader* loader, const WCHAR* path);
  // Closes the list, frees every library loaded and the loader itself.
  MRESULT (*close)(CompPluginLoader* loader);
  MRESULT (*identifier)(CompPluginLoader* loader, uint32_t* out);
  // 1, 0, 0 and "05072006"; any out may be null.
  MRESULT (*version)(CompPluginLoader* loader, uint32_t* major, uint32_t* minor, uint32_t* build,
                     const WCHAR** text);
  // A walk over the list's subkeys; 4 out of memory.
  MRESULT (*enumBegin)(CompPluginLoader* loader, void** out);
  // 0 with the next readable subkey's record; 1 when none is left.
  MRESULT (*enumNext)(CompPluginLoader* loader, void* index, CompInfo* out);
  MRESULT (*enumEnd)(CompPluginLoader* loader, void* index);
  // The record of one identifier; 1 when its subkey or a value is missing.
  MRESULT (*information)(CompPluginLoader* loader, uint32_t id, CompInfo* out);
  // Loads the identifier's library and returns what its KPL_RegisterComponents returns; 1 when
  // there is no readable path, the library does not load or lacks the export.
  MRESULT (*load)(CompPluginLoader* loader, uint32_t id);
};
struct CompPluginLoader {
  const CompPluginLoaderOps* ops;
  CompManager* manager;
  HKEY key;
  DynArray libraries;  // HMODULE per element
  MHeap heap;
};
