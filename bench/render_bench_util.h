// Helpers shared by the benchmarks that time `render` against ffmpeg.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace renderbench {

// The best of three runs in seconds, each writing `out` afresh; *ok stays true only while every
// run succeeds. The file a run before left is removed first, untimed: saving over a file makes
// the file system write the new one's data out at once (about 5 ms for 5 MB on ext4), the same
// whichever program saves, and the first run would save without it.
inline double Best(const std::filesystem::path& out, const std::function<bool()>& run, bool* ok) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    const auto start = std::chrono::steady_clock::now();
    *ok = run() && *ok;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool WriteText(const std::filesystem::path& path, const std::string& text) {
  return testsupport::WriteFile(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace renderbench
