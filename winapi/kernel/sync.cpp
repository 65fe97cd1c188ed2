// Critical sections, events, mutexes, waits and threads on pthreads, with the platform's
// semantics: threads may start suspended, auto-reset events release one waiter and reset.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <typeinfo>

#include "winapi/kernel/internal/faults.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/text.h"

namespace winapi {

namespace {

std::atomic<DWORD> g_next_thread_id{1};
thread_local DWORD t_thread_id = 0;

DWORD CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

// The state is atomic so that setting and resetting need no lock: a waiter counts itself in
// `waiters` before it tests the state, and a setter stores the state before it reads the count
// (both sequentially consistent), so either the waiter sees the event set or the setter sees the
// waiter and wakes it under the wait lock.
class Event : public KernelObject {
 public:
  Event(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) const override { return signalled_.load(); }
  void Acquire(DWORD) override {
    if (!manual_) signalled_.store(false);
  }
  // True when a thread may be waiting for the change.
  bool Set(bool on) {
    signalled_.store(on);
    return waiters.load() > 0;
  }

 private:
  bool manual_;
  std::atomic<bool> signalled_;
};

class Mutex : public KernelObject {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() override {
    if (lock_fd_ >= 0) close(lock_fd_);  // frees the name for other processes
  }
  bool Waitable() const override { return true; }
  bool Signalled(DWORD thread) const override { return owner_ == 0 || owner_ == thread; }
  void Acquire(DWORD thread) override {
    owner_ = thread;
    ++depth_;
  }
  bool Release(DWORD thread) {
    if (owner_ != thread) return false;
    if (--depth_ == 0) owner_ = 0;
    return true;
  }

 private:
  DWORD owner_ = 0;
  DWORD depth_ = 0;

 public:
  int lock_fd_ = -1;  // the lock file that makes a named mutex visible to other processes
};

class Thread : public KernelObject {
 public:
  Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, DWORD suspends)
      : start_(start), parameter_(parameter), id_(id), suspends_(suspends) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) const override { return finished_; }

  LPTHREAD_START_ROUTINE start_;
  LPVOID parameter_;
  DWORD id_;
  DWORD suspends_;  // the thread runs once this falls to 0
  bool finished_ = false;
  DWORD exit_code_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
};

// Named events are per process; named mutexes also hold a lock file under the device root,
// so that a second program on the same root sees them. The name keeps the first object alive
// only while some handle refers to it.
std::map<std::u16string, std::weak_ptr<KernelObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<KernelObject>>;
  return *names;
}

// make() may set *elsewhere when another process holds the name: the caller then gets a handle
// of its own with ERROR_ALREADY_EXISTS, and the name stays free in this process.
template <typename T, typename Make>
HANDLE CreateNamed(LPCWSTR name, Make make, const bool* elsewhere = nullptr) {
  std::lock_guard<std::mutex> guard(WaitLock());
  if (name && *name) {
    std::u16string key(name);
    for (char16_t& c : key) c = FoldCase(c);
    auto& names = Names();
    auto found = names.find(key);
    if (found != names.end()) {
      if (auto existing = found->second.lock()) {
        if (!std::dynamic_pointer_cast<T>(existing)) {
          SetLastError(ERROR_INVALID_HANDLE);
          return nullptr;
        }
        HANDLE handle = AddHandle(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
      }
    }
    auto object = make();
    if (elsewhere && *elsewhere) {
      HANDLE handle = AddHandle(object);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    names[key] = object;
    HANDLE handle = AddHandle(object);
    SetLastError(0);
    return handle;
  }
  HANDLE handle = AddHandle(make());
  SetLastError(0);
  return handle;
}

// Takes the lock file of a mutex name under "<root>/.locks". flock locks die with their
// process, a crash included, so a stale file never blocks a later start. Returns the open
// file, or -1 when the root cannot hold the file (the mutex is then per process) or another
// process holds the name (*elsewhere set).
int LockNameAcrossProcesses(const std::u16string& folded_name, bool* elsewhere) {
  std::string folder = DeviceRootHost() + "/.locks";
  mkdir(folder.c_str(), 0777);
  static const char kHex[] = "0123456789abcdef";
  std::string file = folder + "/mutex-";
  for (char byte : Utf16ToUtf8(folded_name)) {  // hex keeps any name a valid file name
    file += kHex[static_cast<unsigned char>(byte) >> 4];
    file += kHex[static_cast<unsigned char>(byte) & 15];
  }
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) *elsewhere = true;
    close(fd);
    return -1;
  }
  return fd;
}

void* ThreadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<Thread>*>(arg);
  std::shared_ptr<Thread> thread = std::move(*holder);
  delete holder;
  t_thread_id = thread->id_;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    WaitCondition().wait(lock, [&] { return thread->suspends_ == 0; });
  }
  DWORD code = thread->start_(thread->parameter_);
  std::lock_guard<std::mutex> guard(WaitLock());
  thread->exit_code_ = code;
  thread->finished_ = true;
  WakeWaiters();
  return nullptr;
}

// The event this thread last set or reset, kept while no handle has been removed: a worker
// that signals its own event every step then skips the handle table. The weak pointer lets
// the object go when its last handle closes.
struct LastEvent {
  HANDLE handle = nullptr;
  uint64_t removed = 0;
  std::weak_ptr<Event> event;
};
thread_local LastEvent t_last_event;

std::shared_ptr<Event> EventOf(HANDLE handle) {
  LastEvent& last = t_last_event;
  // Read before the look-up: a removal during it makes the next call look again.
  const uint64_t removed = HandlesRemoved();
  if (handle && last.handle == handle && last.removed == removed)
    if (std::shared_ptr<Event> event = last.event.lock()) return event;
  std::shared_ptr<KernelObject> found = LookupHandle(handle);
  // Events are no base of anything: the exact type settles it without searching the classes.
  const KernelObject* object = found.get();
  if (!object || typeid(*object) != typeid(Event)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Event> event = std::static_pointer_cast<Event>(std::move(found));
  last = LastEvent{handle, removed, event};
  return event;
}

constexpr int kSpinsBeforeSleep = 400;
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

// ---- Critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->owner = 0;
  section->lockCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  // A contended section spins a little before it sleeps: holders mostly keep a section for a
  // short copy (the HTTP client's ring buffer copies 16 KB under its lock), and a sleep costs
  // both threads a wake-up each time.
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    if (pthread_mutex_trylock(&section->mutex) == 0) {
      section->owner = CurrentThreadId();
      ++section->lockCount;
      return;
    }
    SpinPause();
  }
  pthread_mutex_lock(&section->mutex);
  section->owner = CurrentThreadId();
  ++section->lockCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (pthread_mutex_trylock(&section->mutex) != 0) return FALSE;
  section->owner = CurrentThreadId();
  ++section->lockCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (--section->lockCount == 0) section->owner = 0;
  pthread_mutex_unlock(&section->mutex);
}

// ---- Events and mutexes ----

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (ShouldFail(test::Fault::kCreateEvent)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return CreateNamed<Event>(
      name, [&] { return std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE); });
}

BOOL EventModify(HANDLE handle, DWORD function) {
  auto event = EventOf(handle);
  if (!event) return FALSE;
  switch (function) {
    case EVENT_SET:
      if (event->Set(true)) {
        std::lock_guard<std::mutex> guard(WaitLock());
        WakeWaiters();
      }
      return TRUE;
    case EVENT_RESET:
      event->Set(false);
      return TRUE;
    default:
      Unsupported("EventModify with a function other than EVENT_SET or EVENT_RESET");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

BOOL SetEvent(HANDLE event) {
  return EventModify(event, EVENT_SET);
}
BOOL ResetEvent(HANDLE event) {
  return EventModify(event, EVENT_RESET);
}
BOOL PulseEvent(HANDLE event) {
  return EventModify(event, EVENT_PULSE);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (ShouldFail(test::Fault::kCreateMutex)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD self = CurrentThreadId();
  bool elsewhere = false;
  HANDLE handle = CreateNamed<Mutex>(
      name,
      [&] {
        auto mutex = std::make_shared<Mutex>();
        if (name && *name) {
          std::u16string key(name);
          for (char16_t& c : key) c = FoldCase(c);
          mutex->lock_fd_ = LockNameAcrossProcesses(key, &elsewhere);
        }
        if (initial_owner && !elsewhere) mutex->Acquire(self);
        return mutex;
      },
      &elsewhere);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = LookupHandleAs<Mutex>(handle);
  if (!mutex) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  if (!mutex->Release(CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  WakeWaiters();
  return TRUE;
}

// ---- Waits ----

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (wait_all) {
    Unsupported("WaitForMultipleObjects with wait_all");
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = LookupHandle(handles[i]);
    if (!objects[i] || !objects[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const DWORD self = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  struct Counted {
    std::shared_ptr<KernelObject>* objects;
    DWORD count;
    ~Counted() {
      for (DWORD i = 0; i < count; ++i) objects[i]->waiters.fetch_sub(1);
    }
  } counted{objects, count};
  for (DWORD i = 0; i < count; ++i) objects[i]->waiters.fetch_add(1);
  std::unique_lock<std::mutex> lock(WaitLock());
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->Signalled(self)) {
        objects[i]->Acquire(self);
        return WAIT_OBJECT_0 + i;
      }
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
      WaitCondition().wait(lock);
    } else if (WaitCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the object may have been signalled just as the time ran out.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Signalled(self)) {
          objects[i]->Acquire(self);
          return WAIT_OBJECT_0 + i;
        }
      }
      return WAIT_TIMEOUT;
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// ---- Threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (ShouldFail(test::Fault::kCreateThread)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD id = g_next_thread_id.fetch_add(1);
  auto thread =
      std::make_shared<Thread>(start, parameter, id, (flags & CREATE_SUSPENDED) ? 1u : 0u);
  HANDLE handle = AddHandle(thread);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size >= 64 * 1024) pthread_attr_setstacksize(&attributes, stack_size);
  auto* holder = new std::shared_ptr<Thread>(thread);
  pthread_t host_thread;
  int failed = pthread_create(&host_thread, &attributes, ThreadMain, holder);
  pthread_attr_destroy(&attributes);
  if (failed) {
    delete holder;
    RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id) *thread_id = id;
  return handle;
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = LookupHandleAs<Thread>(handle);
  if (!thread) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> guard(WaitLock());
  DWORD previous = thread->suspends_;
  if (previous > 0 && --thread->suspends_ == 0) WakeWaiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = LookupHandleAs<Thread>(handle);
  if (!thread || !exit_code) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  *exit_code = thread->exit_code_;
  return TRUE;
}

DWORD GetCurrentThreadId(void) {
  return CurrentThreadId();
}

// Priorities are recorded, not applied: the host scheduler decides.
BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = LookupHandleAs<Thread>(handle);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  thread->priority_ = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  auto thread = LookupHandleAs<Thread>(handle);
  if (!thread) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> guard(WaitLock());
  return thread->priority_;
}

}  // extern "C"
