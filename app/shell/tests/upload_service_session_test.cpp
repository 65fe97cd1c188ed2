// The upload session with the real client against loopback servers the tests start: the
// service stand-in (net/tests/servers/video_service.py), which checks every request, for whole
// uploads and an error after the movie's last byte; a scripted server for a token too long.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/tests/upload_service_fixture.h"
#include "app/shell/tests/upload_session_fixture.h"
#include "net/tests/http_fixture.h"
#include "net/tests/python_server.h"

namespace {

using namespace uploadsession;

constexpr char16_t kMovie[] = u"\\clip.mp4";

class UploadServiceSession : public StandinTest {
 protected:
  static void SetUpTestSuite() { service_ = new VideoServiceStandIn("app_upload_service"); }
  static void TearDownTestSuite() { delete service_; }
  void SetUp() override {
    StandinTest::SetUp();
    winapi::test::ResetNetwork();
    service_->Attach();
  }
  void TearDown() override {
    session_.reset();
    // Released clients go at their next tick.
    winapi::test::PumpUntil([] { return false; }, 50);
    winapi::test::ResetNetwork();
    StandinTest::TearDown();
  }
  // The movie on the device and, as the service expects it, beside the service.
  void Movie(size_t size, uint32_t device_seed = 11, uint32_t service_seed = 11) {
    const std::string device = httptest::Pattern(size, device_seed);
    ASSERT_TRUE(httptest::WriteText(Host("clip.mp4"), device));
    ASSERT_TRUE(httptest::WriteText(service_->folder() + "/clip.mp4",
                                    httptest::Pattern(size, service_seed)));
  }
  // One upload as the screen runs it: the session closes at its end.
  void Upload(const Settings& settings) {
    screen_ = ScreenSide{};
    session_->Init(settings.account, settings.video);
    session_->SetFilePath(kMovie);
    screen_.Attach(session_.get());
    screen_.close_on_end = session_.get();
    session_->Start();
    ASSERT_TRUE(screen_.WaitEnd()) << screen_.reports.size() << " reports";
  }
  std::string NewProblems() const { return service_->NewProblems(); }
  // Every report before the transfer carries 0; the transfer's rise and stay below 100 until
  // the last.
  void ExpectPercentages() {
    int32_t last = 0;
    for (size_t i = 0; i < screen_.reports.size(); ++i) {
      const ScreenReport& r = screen_.reports[i];
      if (r.step != MYTUBE_STEP_UPLOAD) {
        EXPECT_EQ(r.percent, 0) << i;
        continue;
      }
      EXPECT_GE(r.percent, last) << i;
      if (i + 1 < screen_.reports.size()) {
        EXPECT_LE(r.percent, 99) << i;
      }
      last = r.percent;
    }
  }

  static inline VideoServiceStandIn* service_ = nullptr;
  std::unique_ptr<CUploadSession> session_ = std::make_unique<CUploadSession>(CountingClientApi());
  ScreenSide screen_;
};

TEST_F(UploadServiceSession, AWholeUploadThenAnotherWithTheSameAccount) {
  Movie(300000);
  Settings settings(kUser, kPassword);
  Upload(settings);
  EXPECT_EQ(screen_.Steps(), (std::vector<int32_t>{1, 7, 8, 9, 2, 3, 5, 6}));
  EXPECT_EQ(screen_.reports.back(), (ScreenReport{6, 100, 0}));
  for (const ScreenReport& r : screen_.reports) EXPECT_EQ(r.failed, 0) << r;
  ExpectPercentages();
  EXPECT_EQ(screen_.thread, std::this_thread::get_id());
  EXPECT_FALSE(session_->has_client());

  // The token of that sign-in serves the next upload of the same account.
  Upload(settings);
  EXPECT_EQ(screen_.Steps(), (std::vector<int32_t>{3, 5, 6}));
  EXPECT_EQ(screen_.reports.back(), (ScreenReport{6, 100, 0}));
  ExpectPercentages();

  const std::string uploads = service_->Get("/_uploads");
  size_t count = 0;
  for (size_t at = uploads.find("My movie 300000\n"); at != std::string::npos;
       at = uploads.find("My movie 300000\n", at + 1))
    ++count;
  EXPECT_GE(count, 2u) << uploads;
  EXPECT_EQ(NewProblems(), "");
  EXPECT_EQ(RealClients().Live(), 0);
}

// The service reads the whole movie, finds it differs from the original and answers with an
// error: the upload fails at the transfer and never shows 100.
TEST_F(UploadServiceSession, AnErrorAnswerAfterTheLastByteFailsTheTransfer) {
  Movie(200000, 3, 4);
  Settings settings(kUser, kPassword);
  Upload(settings);
  const ScreenReport last = screen_.reports.back();
  EXPECT_EQ(last.step, MYTUBE_STEP_UPLOAD);
  EXPECT_EQ(last.failed, 1);
  EXPECT_LT(last.percent, 100);
  ExpectPercentages();
  EXPECT_EQ(session_->remembered_token()[0], 0);
  EXPECT_NE(NewProblems().find("upload: file"), std::string::npos);
}

// A pre-token of 500 characters fits no field: the step fails and the session closes.
TEST_F(UploadServiceSession, ATokenOfFiveHundredCharactersFailsItsStep) {
  const std::string body = "<?xml version=\"1.0\"?><ut_response status=\"ok\"><id>" +
                           std::string(500, 'T') + "</id></ut_response>";
  winapi::test::LoopbackHttpServer server(winapi::test::ServerReply().Send(httptest::Reply(body)),
                                          {4, 10000});
  ASSERT_GT(server.port(), 0);
  winapi::test::RedirectHost("videos.example.com", 80, server.port());
  Settings settings(u"tok", kPassword);
  Upload(settings);
  EXPECT_EQ(screen_.reports, (std::vector<ScreenReport>{{1, 0, 1}}));
  EXPECT_FALSE(session_->has_client());
  EXPECT_EQ(server.Connections(), 1);
}

// Upload pressed again after a connection that never came up: the first client goes, and the
// second upload runs as usual.
TEST_F(UploadServiceSession, UploadAgainAfterAFailedConnectionKeepsOneClient) {
  Movie(50000);
  const int live_before = RealClients().Live();
  Settings settings(kUser, kPassword);
  ASSERT_EQ(session_->Init(settings.account, settings.video), 1);
  EXPECT_EQ(RealClients().Live(), live_before + 1);
  // No Start: the connection failed. Upload again.
  Upload(settings);
  EXPECT_EQ(screen_.reports.back(), (ScreenReport{6, 100, 0}));
  EXPECT_EQ(RealClients().Live(), live_before);
}

}  // namespace
