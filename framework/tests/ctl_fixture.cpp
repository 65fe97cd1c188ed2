#include "framework/tests/ctl_fixture.h"

#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace ctltest {

void CtlTest::SetUp() {
  StandinTest::SetUp();
  winapi::test::ClearCallLog("vibe");
}

void CtlTest::TearDown() {
  host_.Close();
  StandinTest::TearDown();
}

void CtlTest::StartHost(const ArchiveBuilder& archive, const std::string& description) {
  std::string error;
  ASSERT_TRUE(archive.Pack(u"\\ctl.ui", &error)) << error;
  ASSERT_TRUE(host_.Load(description, u"\\ctl.ui", &error)) << error;
  ASSERT_TRUE(host_.Open());
  winapi::test::PumpUntilIdle();
  ASSERT_FALSE(host_.lines().empty());
  // LONG is 32 bits here: read into long and narrow, never %ld straight into the POINT.
  long x = 0, y = 0;
  ASSERT_EQ(std::sscanf(host_.lines()[0].c_str(), "origin %ld %ld", &x, &y), 2);
  origin_ = {LONG(x), LONG(y)};
  taken_ = 1;
}

void CtlTest::Down(int x, int y) {
  winapi::test::PenDown(origin_.x + x, origin_.y + y);
  winapi::test::PumpUntilIdle();
}
void CtlTest::Move(int x, int y) {
  winapi::test::PenMove(origin_.x + x, origin_.y + y);
  winapi::test::PumpUntilIdle();
}
void CtlTest::Up(int x, int y) {
  winapi::test::PenUp(origin_.x + x, origin_.y + y);
  winapi::test::PumpUntilIdle();
}
void CtlTest::Tap(int x, int y) {
  Down(x, y);
  Up(x, y);
}

std::vector<std::string> CtlTest::TakeNotifications() {
  std::vector<std::string> out;
  for (; taken_ < host_.lines().size(); ++taken_)
    if (host_.lines()[taken_].rfind("notify ", 0) == 0) out.push_back(host_.lines()[taken_]);
  return out;
}

COLORREF CtlTest::Pixel(int x, int y) {
  winapi::test::PumpUntilIdle();
  return winapi::test::Snapshot().At(origin_.x + x, origin_.y + y);
}

}  // namespace ctltest
