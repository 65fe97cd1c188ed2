// Named values in groups, kept in an ini-style UTF-16 file ("clipsmith.ini") or, without a
// file name, in the registry under "SOFTWARE\KestPlatform\<group>". The file variant keeps
// every line it does not change exactly as it was.
#pragma once

#include <cstdint>

struct MSettings;

enum MSettingsType : uint32_t { kSettingsNumber = 1, kSettingsText = 2 };

// A read or write request.
struct MSettingsRequest {
  const char16_t* group;  // null: the default group
  const char16_t* key;
  void* data;
  uint32_t type;  // kSettingsNumber or kSettingsText
  uint32_t size;  // in: the buffer's size in bytes; out after a text read: the text's bytes
};

MSettings* MSettingsOpen(const char16_t* file_name);
int MSettingsWrite(MSettings* store, MSettingsRequest* request);
int MSettingsRead(MSettings* store, MSettingsRequest* request);
void MSettingsClose(MSettings* store);
