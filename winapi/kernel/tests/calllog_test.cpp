#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/testing.h"

namespace {

// Lines come back whole and in order across the log's storage blocks: many short ones that
// fill blocks to their ends, one longer than a block, empty ones and ones holding NUL and
// newline bytes; modules are kept apart and cleared one at a time or all together.
TEST(CallLog, KeepsEveryLineInOrderPerModule) {
  winapi::test::ClearCallLog();
  std::vector<std::string> want;
  for (int i = 0; i < 6000; ++i) {
    std::string line = "call_" + std::to_string(i) + "(" + std::string(static_cast<size_t>(i % 37), 'x') + ")";
    if (i % 2000 == 1) line.clear();
    if (i % 2000 == 2) line = std::string("nul\0and\nnewline", 15);
    if (i == 4000) line = std::string(200000, 'L');
    want.push_back(line);
    winapi::RecordCall("calllog_test_a", line);
    if (i % 300 == 0) winapi::RecordCall("calllog_test_b", "b" + std::to_string(i));
  }
  EXPECT_EQ(winapi::test::CallLog("calllog_test_a"), want);
  ASSERT_EQ(winapi::test::CallLog("calllog_test_b").size(), 20u);
  EXPECT_EQ(winapi::test::CallLog("calllog_test_b")[19], "b5700");

  winapi::test::ClearCallLog("calllog_test_a");
  EXPECT_TRUE(winapi::test::CallLog("calllog_test_a").empty());
  EXPECT_EQ(winapi::test::CallLog("calllog_test_b").size(), 20u);
  winapi::RecordCall("calllog_test_a", "again");
  EXPECT_EQ(winapi::test::CallLog("calllog_test_a"), std::vector<std::string>{"again"});

  winapi::test::ClearCallLog();
  EXPECT_TRUE(winapi::test::CallLog("calllog_test_a").empty());
  EXPECT_TRUE(winapi::test::CallLog("calllog_test_b").empty());
  EXPECT_TRUE(winapi::test::CallLog("never_recorded").empty());
}

}  // namespace
