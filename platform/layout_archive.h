// Reader of the packed "IURA" archives that hold the screens' layouts and pictures. Entries
// are found by identifier; their four data words are read without loading anything, and
// their items are loaded one chunk at a time.
#pragma once

#include <cstdint>

struct MStream;

// An identifier is the little-endian word whose bytes are its four characters in reading
// order: UIPackId("1313") is 0x33313331.
constexpr uint32_t UIPackId(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

struct UIPackLoad {
  const uint8_t* items[4];  // null for an item of no size
  uint32_t sizes[4];
};

class UIPack {
 public:
  static int Create(UIPack** out_handle);
  static int Open(UIPack* handle, const char16_t* path);
  static int GetEntry(UIPack* handle, uint32_t id, uint32_t out_words[4]);
  static int Load(UIPack* handle, uint32_t id, UIPackLoad* out);
  static int Unlock(UIPack* handle, uint32_t id);
  static int Close(UIPack* handle);

 private:
  struct Chunk {
    uint32_t offset, size;
  };
  struct Entry {
    uint32_t id;
    uint32_t words[4];
    uint32_t offsets[4];
    uint32_t sizes[4];
  };

  const Entry* Find(uint32_t id) const;
  void Release();

  MStream* file_ = nullptr;
  uint32_t chunk_count_ = 0, entry_count_ = 0;
  Chunk* chunks_ = nullptr;
  Entry* entries_ = nullptr;
  int loaded_ = -1;
  uint8_t* loaded_data_ = nullptr;
  bool loaded_local_ = false;  // large chunks live in LocalAlloc memory
  uint32_t base_ = 0;
  int use_count_ = 0;
};
