// A module for the loader tests. Its DllMain accepts or refuses the load, counts how often it
// was attached, and notes the loading thread's id through the program's own stand-in.
#include <windows.h>

static int g_attached = 0;
static int g_detached = 0;
static DWORD g_loader_thread = 0;

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++g_attached;
    g_loader_thread = GetCurrentThreadId();
  }
  if (reason == DLL_PROCESS_DETACH) ++g_detached;
  return TEST_MODULE_ACCEPTS;
}

extern "C" __attribute__((visibility("default"))) int Answer() {
  return 42;
}
extern "C" __attribute__((visibility("default"))) int* AttachCount() {
  return &g_attached;
}
extern "C" __attribute__((visibility("default"))) DWORD LoaderThread() {
  return g_loader_thread;
}
