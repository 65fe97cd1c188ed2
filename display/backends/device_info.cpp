// What the back ends ask of the device: its OEM information text.
#include <windows.h>

#include "display/backends/backend_object.h"

uint32_t GetOemInfo(char16_t* buffer, uint32_t size) {
  return uint32_t(SystemParametersInfoW(SPI_GETOEMINFO, size, buffer, 0));
}

bool DispOemInfoBegins(const char16_t* prefix) {
  char16_t text[256] = {};
  if (!prefix || !GetOemInfo(text, 256)) return false;
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}
