// Any bytes as a settings file: open, read and change a few keys, write it back.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/settings.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool rooted = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-settings-XXXXXX").string();
    return mkdtemp(pattern.data()) && setenv("CLIPSMITH_ROOT", pattern.c_str(), 1) == 0;
  }();
  if (!rooted) return 0;
  MStream* file = MStreamOpen(u"\\fuzz.ini", 2);
  if (!file) return 0;
  if (size) MStreamWrite(file, data, int(size));
  MStreamClose(file);
  MSettings* store = MSettingsOpen(u"\\fuzz.ini");
  if (!store) return 0;
  char16_t text[64];
  int32_t number = 0;
  MSettingsRequest read_text{u"A", u"k", text, kSettingsText, sizeof text};
  MSettingsRead(store, &read_text);
  MSettingsRequest read_number{nullptr, u"k", &number, kSettingsNumber, 4};
  MSettingsRead(store, &read_number);
  MSettingsRequest write{u"A", u"k", const_cast<char16_t*>(u"v"), kSettingsText, 4};
  MSettingsWrite(store, &write);
  MSettingsRequest add{u"new", u"n", &number, kSettingsNumber, 4};
  MSettingsWrite(store, &add);
  MSettingsClose(store);
  return 0;
}
