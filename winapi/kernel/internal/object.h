// Kernel objects behind HANDLE values, shared by the stand-in's modules.
//
// Every object lives in one table keyed by its handle number. Numbers grow for the whole run
// and are never reused, so a stale handle is refused instead of reaching a new object.
// Waitable objects change state under the kernel's wait lock, and every change wakes the
// waiters, which then re-test their objects; events alone also change without the lock while
// no thread waits on them.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace winapi {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects answer true; the others cannot be waited on.
  virtual bool Waitable() const { return false; }
  // Both are called with the wait lock held.
  virtual bool Signalled(DWORD thread_id) const { return false; }
  // The wait on this object succeeded: an auto-reset event resets, a mutex is taken.
  virtual void Acquire(DWORD thread_id) {}
  // CloseHandle asks before the handle goes away (a module unloads, a search ends).
  virtual bool OnClose() { return true; }
  // Threads inside a wait on this object, counted before they first test it: an event set
  // while this is 0 has nobody to wake.
  std::atomic<int> waiters{0};
};

// Registers the object and returns its new handle, or null when no handle can be had.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (with ERROR_INVALID_HANDLE) for an unknown one.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Handles removed so far: while it stands still, a handle looked up before still names the
// same object, since numbers are never reused.
uint64_t HandlesRemoved();
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
// Removes the handle; false when it was not registered.
bool RemoveHandle(HANDLE handle);

// The lock and wake-up of every waitable object.
std::mutex& WaitLock();
std::condition_variable& WaitCondition();
// Call with the wait lock held after making any object signalled.
void WakeWaiters();

// Reports a call that the stand-in does not provide: in strict mode (tests) it aborts with
// the message, otherwise it logs under CLIPSMITH_DEBUG and the caller returns its failure.
void Unsupported(const char* what);

// The device root folder on the host, without a trailing separator.
const std::string& DeviceRootHost();

}  // namespace winapi
