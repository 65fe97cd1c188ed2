// Every kernel test runs on a fresh device root in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "winapi/kernel/testing.h"

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/clipsmith-kernel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
    winapi::test::SetStrict(false);
    winapi::test::ClearFaults();
  }
  void TearDown() override {
    winapi::test::ClearFaults();
    winapi::test::ClearDiskFree();
    std::filesystem::permissions(root_, std::filesystem::perms::all);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Host path of a device path, for checking what the stand-in did.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  std::string root_;
};
