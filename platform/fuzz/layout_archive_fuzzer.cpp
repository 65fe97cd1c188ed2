// Any bytes as a layout archive: open it and load every entry it lists.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/layout_archive.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool rooted = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-uipack-XXXXXX").string();
    return mkdtemp(pattern.data()) && setenv("CLIPSMITH_ROOT", pattern.c_str(), 1) == 0;
  }();
  if (!rooted) return 0;
  MStream* file = MStreamOpen(u"\\fuzz.ui", 2);
  if (!file) return 0;
  if (size) MStreamWrite(file, data, int(size));
  MStreamClose(file);
  UIPack* pack = nullptr;
  if (UIPack::Create(&pack) != 0) return 0;
  if (UIPack::Open(pack, u"\\fuzz.ui") == 0 && size >= 16) {
    uint32_t count = 0;
    std::memcpy(&count, data + 12, 4);
    // Entry identifiers sit at the start of each 52-byte record after the chunk table.
    uint32_t chunks = 0;
    std::memcpy(&chunks, data + 8, 4);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      uint64_t at = 28 + uint64_t(chunks) * 8 + uint64_t(i) * 52;
      if (at + 4 > size) break;
      uint32_t id = 0;
      std::memcpy(&id, data + at, 4);
      uint32_t words[4];
      UIPack::GetEntry(pack, id, words);
      UIPackLoad load;
      if (UIPack::Load(pack, id, &load) == 0) {
        for (int k = 0; k < 4; ++k)
          if (load.items[k] && load.sizes[k]) {
            volatile uint8_t touch = load.items[k][load.sizes[k] - 1];
            (void)touch;
          }
        UIPack::Unlock(pack, id);
      }
    }
  }
  UIPack::Close(pack);
  return 0;
}
