// The service stand-in (net/tests/servers/video_service.py) on loopback for whole uploads with
// the real client: started once for a suite, knowing the session's secret and developer id and
// the account of upload_session_fixture.h, with a folder for the originals it compares uploads
// with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/tests/python_server.h"
#include "winapi/kernel/testing.h"
#include "winapi/net/testing.h"

namespace uploadsession {

class VideoServiceStandIn {
 public:
  explicit VideoServiceStandIn(const std::string& fixture)
      : folder_(testsupport::FixtureDir(fixture)),
        server_("video_service.py", folder_,
                {"RdoWexal", "LpuKKaRtMwe", "ann", "a&b=c%d+\xc3\xa9"}) {}

  // For one test: the real clock (the client's steps run from its timer, its requests time
  // out by it), the service's host name led to the stand-in, and its problems so far put aside.
  void Attach() {
    winapi::test::UseManualClock(false);
    ASSERT_GT(server_.port(), 0) << "the service did not start: " << server_.error();
    winapi::test::RedirectHost("videos.example.com", 80, static_cast<uint16_t>(server_.port()));
    problems_before_ = server_.Get("/_problems");
  }
  // What it found wrong since Attach, one a line.
  std::string NewProblems() const {
    return server_.Get("/_problems").substr(problems_before_.size());
  }
  std::string Get(const std::string& path) const { return server_.Get(path); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  httptest::PythonServer server_;
  std::string problems_before_;
};

}  // namespace uploadsession
