// The upload client against the service stand-in (aiohttp on 127.0.0.1, net/tests/servers/
// video_service.py), which checks every request it gets: the whole sign-in and upload in the
// order the application's session chains the steps, and the ways the service fails.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/tests/python_server.h"
#include "net/tests/upload_fixture.h"
#include "winapi/kernel/testing.h"

namespace {

using namespace httptest;
using namespace uploadtest;

constexpr char16_t kServiceSecret[] = u"RdoWexal";
constexpr char16_t kServiceDev[] = u"LpuKKaRtMwe";
constexpr char16_t kUser[] = u"ann";
// Every character that means something in a form, and one beyond ASCII.
constexpr char16_t kPassword[] = u"a&b=c%d+\u00e9";
constexpr char16_t kTitle[] = u"Caf\u00e9 & cr\u00e8me";

class UploadService : public UploadTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(testsupport::FixtureDir("net_video_service"));
    service_ = new PythonServer("video_service.py", *folder_,
                                {"RdoWexal", "LpuKKaRtMwe", "ann", "a&b=c%d+\xc3\xa9"});
  }
  static void TearDownTestSuite() {
    delete service_;
    delete folder_;
  }
  void SetUp() override {
    UploadTest::SetUp();
    ASSERT_GT(service_->port(), 0) << "the service did not start: " << service_->error();
    winapi::test::RedirectHost("videos.example.com", 80, static_cast<uint16_t>(service_->port()));
    SetMode("normal");
    problems_before_ = service_->Get("/_problems");
    // As the application's session does.
    ASSERT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_COOKIE_FILE, u"cookie.txt"), 0u);
  }
  void TearDown() override {
    SetMode("normal");
    UploadTest::TearDown();
  }

  static void SetMode(const std::string& mode) {
    EXPECT_EQ(service_->Get("/_mode?set=" + mode), mode + "\n");
  }
  // What the service found wrong since the test began.
  std::string NewProblems() const {
    return service_->Get("/_problems").substr(problems_before_.size());
  }
  // The movie, on the device and beside the service, which compares what it receives.
  static void Movie(size_t size) {
    const std::string bytes = Pattern(size, 11);
    WriteDeviceFile(u"\\clip.mp4", bytes);
    ASSERT_TRUE(WriteText(*folder_ + "/clip.mp4", bytes));
  }

  // Runs the steps as the session chains them (1, 7, 8, 9, 2, 3, 5, 6), each selected from the
  // report of the one before; `before` runs ahead of selecting each step. The last report.
  Report Chain(const std::u16string& password = kPassword,
               const std::function<void(int32_t)>& before = {}) {
    OnReport([this, password, before](const Report& r) {
      if (r.state != MYTUBE_STATE_DONE) return;
      auto next = [&](int32_t step) {
        if (before) before(step);
        return step;
      };
      switch (r.step) {
        case MYTUBE_STEP_PRETOKEN: {
          pre_token_ = r.result;
          WCHAR address[256];
          int32_t length = 256;
          ASSERT_EQ(MYTubeGetAuthenticateWeb(address, &length, kServiceSecret, kServiceDev, pre_token_.c_str()),
                    0u);
          auth_address_ = address;
          next(MYTUBE_STEP_LOGIN_PAGE);
          MYTubeSelectLoginPage(client_, auth_address_.c_str());
          break;
        }
        case MYTUBE_STEP_LOGIN_PAGE:
          login_address_ = r.result;
          next(MYTUBE_STEP_LOGIN);
          MYTubeSelectLogin(client_, login_address_.c_str(), kUser, password.c_str());
          break;
        case MYTUBE_STEP_LOGIN:
          next(MYTUBE_STEP_ALLOW_WRITE);
          MYTubeSelectAllowWrite(client_, auth_address_.c_str());
          break;
        case MYTUBE_STEP_ALLOW_WRITE:
          next(MYTUBE_STEP_AUTHTOKEN);
          MYTubeSelectAuthtoken(client_, kServiceSecret, kServiceDev, pre_token_.c_str());
          break;
        case MYTUBE_STEP_AUTHTOKEN:
          token_ = r.result;
          next(MYTUBE_STEP_CATEGORY);
          MYTubeSelectCategory(client_, u"Film & Animation", kServiceDev);
          break;
        case MYTUBE_STEP_CATEGORY:
          category_ = r.result;
          next(MYTUBE_STEP_START_UPLOAD);
          MYTubeSelectStartUpload(client_, kServiceSecret, token_.c_str(), kServiceDev, u"public",
                                  category_.c_str(), u"A d\u00e9but", u"tag1,tag2", kTitle);
          break;
        case MYTUBE_STEP_START_UPLOAD:
          upload_url_ = r.result;
          next(MYTUBE_STEP_UPLOAD);
          MYTubeSelectUpload(client_, u"\\clip.mp4", upload_url_.c_str(), kServiceSecret, token_.c_str(),
                             kServiceDev, u"public", category_.c_str(), u"A d\u00e9but", u"tag1,tag2",
                             kTitle);
          break;
        default:
          break;
      }
    });
    if (before) before(MYTUBE_STEP_PRETOKEN);
    EXPECT_EQ(MYTubeSelectPretoken(client_, kServiceSecret, kServiceDev), 0u);
    return WaitFor([](const Report& r) {
      return r.state == MYTUBE_STATE_ERROR || r.Done(MYTUBE_STEP_UPLOAD);
    });
  }

  static std::string* folder_;
  static PythonServer* service_;
  std::string problems_before_;
  std::u16string pre_token_, auth_address_, login_address_, token_, category_, upload_url_;
};

std::string* UploadService::folder_ = nullptr;
PythonServer* UploadService::service_ = nullptr;

TEST_F(UploadService, SignInAndUploadAsTheSessionChainsThem) {
  Movie(300000);
  Report end = Chain();
  ASSERT_TRUE(end.Done(MYTUBE_STEP_UPLOAD)) << "step " << end.step << " error " << end.error;
  EXPECT_EQ(NewProblems(), "");
  EXPECT_EQ(Narrow(pre_token_).substr(0, 2), "PT");
  EXPECT_EQ(Narrow(login_address_),
            "http://videos.example.com/signin?next=/user_api_auth?" +
                Narrow(auth_address_).substr(Narrow(auth_address_).find('?') + 1));
  EXPECT_EQ(Narrow(token_).substr(0, 2), "AT");
  EXPECT_EQ(category_, u"1");
  const std::string ticket = Narrow(upload_url_).substr(Narrow(upload_url_).rfind('/') + 1);
  EXPECT_EQ(Narrow(upload_url_), "http://videos.example.com/upload/" + ticket);
  EXPECT_EQ(Narrow(end.result), "http://videos.example.com/watch?v=vid" + ticket);
  EXPECT_EQ(end.percent, 100);
  std::string uploads = service_->Get("/_uploads");
  EXPECT_NE(uploads.find("Caf\xc3\xa9 & cr\xc3\xa8me 300000\n"), std::string::npos) << uploads;

  // The steps in the session's order, each reported once but the upload's progress.
  std::vector<int32_t> order;
  for (const Report& r : Reports())
    if (r.state == MYTUBE_STATE_DONE) order.push_back(r.step);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 7, 8, 9, 2, 3, 5, 6}));
}

TEST_F(UploadService, WaysTheServiceFails) {
  const struct {
    const char* mode;
    int32_t from_step;  // the mode is set before this step is selected
    size_t movie;
    int32_t step, state, error, other_error;
  } cases[] = {
      {"missing", 1, 0, 1, MYTUBE_STATE_ERROR, 1, 1},
      {"truncated", 1, 0, 1, MYTUBE_STATE_ERROR, 1, 1},
      {"huge", 1, 0, 1, MYTUBE_STATE_ERROR, 3, 3},
      {"forbidden", 1, 0, 1, MYTUBE_STATE_ERROR, 3, 3},
      {"forbidden", 8, 0, 8, MYTUBE_STATE_ERROR, 12696, 12696},
      {"missing", 3, 0, 3, MYTUBE_STATE_ERROR, 1, 1},
      // The connection closes 64 KB into the upload: the send or the answer fails.
      {"drop", 6, 6 << 20, 6, MYTUBE_STATE_ERROR, 12290, 12289},
      // A slow reader and an answer whose body comes 200 ms after its header still succeed.
      {"slow", 6, 1 << 20, 6, MYTUBE_STATE_DONE, 0, 0},
      {"split", 6, 1000, 6, MYTUBE_STATE_DONE, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " from step " + std::to_string(c.from_step));
    ClearReports();
    SetMode("normal");
    Movie(c.movie);
    Report end = Chain(kPassword, [&](int32_t step) {
      if (step == c.from_step) SetMode(c.mode);
    });
    EXPECT_EQ(end.step, c.step);
    EXPECT_EQ(end.state, c.state);
    EXPECT_TRUE(end.error == c.error || end.error == c.other_error) << end.error;
  }
  SetMode("normal");
  EXPECT_EQ(NewProblems(), "");
}

TEST_F(UploadService, AWrongPasswordIsRefusedWithItsPage) {
  Report end = Chain(u"a&b=c%d+e");
  EXPECT_TRUE(end.Failed(MYTUBE_STEP_LOGIN));
  EXPECT_EQ(end.error, 12696);
}

// The service takes the upload and never answers: the client gives up at its receive time-out
// (the clock is moved on rather than waited for).
TEST_F(UploadService, AServiceThatNeverAnswersTheUpload) {
  Movie(100000);
  const size_t uploads = service_->Get("/_uploads").size();
  Report end;
  std::thread clock_mover;
  end = Chain(kPassword, [&](int32_t step) {
    if (step != MYTUBE_STEP_UPLOAD) return;
    SetMode("stall");
    clock_mover = std::thread([uploads] {
      for (int i = 0; i < 500 && service_->Get("/_uploads").size() == uploads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      winapi::test::AdvanceClock(31000);
    });
  });
  clock_mover.join();
  EXPECT_TRUE(end.Failed(MYTUBE_STEP_UPLOAD));
  EXPECT_EQ(end.error, 12295);
}

}  // namespace

namespace {

// The whole chain through a proxy that asks for Digest credentials: the first request meets the
// challenge, the rest answer it at once, the login and permission forms and the upload included.
TEST_F(UploadService, ThroughAProxyThatAsksForCredentials) {
  PythonServer proxy("auth_proxy.py", *folder_,
                     {"digest", "ann", "pr0xy", "qop,sess,opaque",
                      "videos.example.com=" + std::to_string(service_->port())},
                     60);
  ASSERT_GT(proxy.port(), 0) << proxy.error();
  winapi::test::ResetNetwork();  // nothing reaches the service but through the proxy
  ASSERT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_PROXY_URL, Wide(proxy.Url("/")).c_str()), 0u);
  ASSERT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_PROXY_USER, u"ann"), 0u);
  ASSERT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_PROXY_PASSWORD, u"pr0xy"), 0u);
  Movie(200000);
  Report end = Chain();
  ASSERT_TRUE(end.Done(MYTUBE_STEP_UPLOAD)) << "step " << end.step << " error " << end.error;
  EXPECT_EQ(NewProblems(), "");
  std::string expected = "407\n";
  // Ten requests: the sign-in page and the login form each follow a redirect.
  for (int nc = 1; nc <= 10; ++nc) {
    char line[64];
    snprintf(line, sizeof line, "ok digest nc=%08x qop=auth\n", nc);
    expected += line;
  }
  EXPECT_EQ(proxy.Get("/_log"), expected);
}

}  // namespace
