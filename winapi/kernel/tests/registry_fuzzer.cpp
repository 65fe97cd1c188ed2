// Feeds arbitrary bytes to the registry loader as its file and walks what it made.
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winapi/kernel/testing.h"

static void Walk(HKEY key, int depth) {
  if (depth > 8) return;
  for (DWORD i = 0;; ++i) {
    WCHAR name[300];
    DWORD chars = 300, type, bytes = 0;
    if (RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
      break;
    std::string data(bytes, '\0');
    chars = 300;
    RegEnumValueW(key, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                  &bytes);
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[300];
    DWORD chars = 300;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY child;
    if (RegOpenKeyExW(key, name, 0, 0, &child) == ERROR_SUCCESS) {
      Walk(child, depth + 1);
      RegCloseKey(child);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once and kept to the end: the exit handler removes it after everything else.
  static const std::string* root = [] {
    char pattern[] = "/tmp/clipsmith-registry-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) __builtin_trap();
    winapi::test::SetDeviceRoot(pattern);
    auto* made = new std::string(pattern);
    std::atexit([] { std::filesystem::remove_all(*root); });
    return made;
  }();
  std::ofstream(*root + "/registry.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  winapi::test::ReloadRegistry();
  Walk(HKEY_LOCAL_MACHINE, 0);
  Walk(HKEY_CURRENT_USER, 0);
  return 0;
}
