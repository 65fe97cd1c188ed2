// Controls of the kernel stand-in for tests (and, later, the device settings).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winapi::test {

// Points the device root at a host folder (created when missing), lays out the phone's
// standard folders there and reloads the registry from its file. Open handles stay valid.
void SetDeviceRoot(const std::string& host_folder);
std::string DeviceRoot();
// The host path a device path maps to (the folder need not exist).
std::string HostPath(const char16_t* device_path);

// Strict mode aborts on calls the stand-in does not provide, so tests notice them.
void SetStrict(bool strict);

// The clock: real (monotonic, from a settable start) or manual (moves only when told).
void UseManualClock(bool manual);
void SetTick(DWORD tick);
void AdvanceClock(DWORD milliseconds);
// While the clock is manual, each Sleep on the calling thread moves it on by its length at once
// instead of waiting, so a test sees when and how long code paces itself (other threads still
// sleep in real time). Ends with false, another thread's call, or leaving the manual clock.
void SleepsMoveClock(bool on);
// How many times SystemIdleTimerReset was called since the start.
uint32_t IdleTimerResets();
// The power stand-in's SystemIdleTimerReset counts through this.
void CountIdleTimerReset();
// Fixes the local time that GetLocalTime reports; a null time returns to the host's clock.
void SetLocalTime(const SYSTEMTIME* time);

// Free space reported for the volume holding a device path ("\" or "\Storage Card").
void SetDiskFree(const char16_t* volume, uint64_t free_bytes, uint64_t total_bytes);
void ClearDiskFree();
// Fixed figures for GlobalMemoryStatus; null returns to the host's figures.
void SetMemoryStatus(const MEMORYSTATUS* status);

// Faults: the n-th next call of the kind fails (1 = the very next), as a full or broken
// device would make it fail. 0 clears the fault.
enum class Fault {
  kCreateFile,
  kReadFile,
  kWriteFile,
  kCreateEvent,
  kCreateThread,
  kLoadLibrary,
  kVirtualAlloc,
  kLocalAlloc,
  kCreateMutex,
  kCreateMsgQueue,
  kCount
};
void FailNth(Fault fault, int n);
// The same, counting only calls on files whose device path, as the caller gave it with "/"
// read as "\", matches the pattern (* and ?, without case); for create, read and write.
void FailNth(Fault fault, int n, const char16_t* path_pattern);
// Every WriteFile first sleeps this long (0 = never), as a slow card would.
void DelayWrites(DWORD milliseconds);
// The disk fills after this many more bytes written through WriteFile; a write that crosses
// the limit writes what fits and fails with ERROR_DISK_FULL. A negative count clears it.
void DiskFullAfter(int64_t bytes);
// Clears every fault, delay and full disk.
void ClearFaults();

// In-process modules that LoadLibraryW finds by base name before any file.
using ModuleLookup = void* (*)(const char* symbol);
void RegisterModule(const char16_t* base_name, ModuleLookup lookup);
void UnregisterModule(const char16_t* base_name);

// The program's own path as GetModuleFileNameW(NULL) reports it.
void SetProgramPath(const char16_t* device_path);
// The program's own resources (ProgramResourceBlob); false, keeping the old ones, when the
// blob is malformed. The blob must stay valid while it is in use.
bool SetProgramResources(WINAPI_RESOURCE_BLOB blob);

// Drops the registry held in memory and reads it again from the device root.
void ReloadRegistry();

// The calls a module of the stand-in recorded ("connmgr", "winsock" for name look-ups, ...), one
// line each, oldest first.
std::vector<std::string> CallLog(std::string_view module);
// Forgets one module's calls, or every module's with an empty name.
void ClearCallLog(std::string_view module = {});

}  // namespace winapi::test
