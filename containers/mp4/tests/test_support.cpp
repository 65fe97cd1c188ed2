#include "containers/mp4/tests/test_support.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "winapi/kernel/testing.h"

namespace mp4test {

void DeviceRootTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mp4test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  winapi::test::SetDeviceRoot(root_);
}

void DeviceRootTest::TearDown() {
  winapi::test::ClearFaults();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string DeviceRootTest::HostPath(const std::string& name) const { return root_ + "/" + name; }

bool HaveTool(const char* name) {
  return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::string BinDir() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin"; }

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

long FindBox(const std::vector<uint8_t>& file, const char* path) {
  // path: types joined by '/', e.g. "moov/trak/mdia/hdlr".
  std::vector<std::string> parts;
  std::stringstream ss(path);
  for (std::string part; std::getline(ss, part, '/');) parts.push_back(part);
  size_t begin = 0, end = file.size();
  long found = -1;
  for (size_t level = 0; level < parts.size(); ++level) {
    found = -1;
    for (size_t at = begin; at + 8 <= end;) {
      uint32_t size = BE32(&file[at]);
      if (size < 8 || at + size > end) return -1;
      if (std::memcmp(&file[at + 4], parts[level].c_str(), 4) == 0) {
        found = long(at);
        begin = at + 8;
        end = at + size;
        break;
      }
      at += size;
    }
    if (found < 0) return -1;
  }
  return found;
}

}  // namespace mp4test
