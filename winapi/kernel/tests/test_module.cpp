// A module for the loader tests. Its DllMain accepts or refuses the load, and it counts
// how often it was attached and detached in counters the test can read.
#include <windows.h>

static int g_attached = 0;
static int g_detached = 0;

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++g_attached;
  if (reason == DLL_PROCESS_DETACH) ++g_detached;
  return TEST_MODULE_ACCEPTS;
}

extern "C" __attribute__((visibility("default"))) int Answer() {
  return 42;
}
extern "C" __attribute__((visibility("default"))) int* AttachCount() {
  return &g_attached;
}
