// Shared helpers of the MP4 tests: a fresh device root per test, running the reference
// tools, and reading what was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace mp4test {

// Gives each test a fresh, empty device root.
class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Host path of a file at the top of the device root.
  std::string HostPath(const std::string& name) const;
  std::string root_;
};

using testsupport::ReadFile;
using testsupport::Run;
bool HaveTool(const char* name);
std::string BinDir();

uint32_t BE32(const uint8_t* p);
// The offset of the first box of the given type found by walking the box tree from the top
// (containers "moov", "trak", "mdia", "minf", "stbl", "edts", "udta" are entered), or -1.
long FindBox(const std::vector<uint8_t>& file, const char* path);

}  // namespace mp4test
