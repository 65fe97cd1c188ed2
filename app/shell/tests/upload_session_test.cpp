// The upload session over a client double: the chain of requests with the results of the
// steps before, the token kept for the same account, the percentages and failures the screen
// gets, one client at a time, and reports from the client's own threads.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/tests/upload_session_fixture.h"

namespace {

using namespace uploadsession;

constexpr int32_t kDone = MYTUBE_STATE_DONE;
constexpr int32_t kError = MYTUBE_STATE_ERROR;
constexpr int32_t kSending = MYTUBE_STATE_SENDING;
const std::string kVideo = " public 1 A d?but tag1,tag2 My movie";

class UploadSessionTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    Fake().Reset();
  }
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(Fake().Live(), 0);
    StandinTest::TearDown();
  }
  // Init with the settings, the movie and the screen's callback.
  void Begin(const Settings& settings) {
    ASSERT_EQ(session_->Init(settings.account, settings.video), 1);
    session_->SetFilePath(u"\\My Documents\\clip.mp4");
    screen_ = ScreenSide{};
    screen_.Attach(session_.get());
  }
  // A report from the client's thread, handled once the UI thread pumped.
  void Report(int32_t step, int32_t state, const char16_t* result = nullptr, int32_t percent = 0) {
    const size_t before = screen_.reports.size();
    Fake().Report(step, state, result, percent);
    ASSERT_TRUE(screen_.WaitFor(before + 1));
  }
  std::string LastCall() {
    auto calls = Fake().Calls();
    return calls.empty() ? "" : calls.back();
  }
  // A whole upload, signing in when the session asks for it, leaving the token "AT1".
  void SignInAndUpload(const Settings& settings) {
    Begin(settings);
    session_->Start();
    std::vector<std::pair<int32_t, const char16_t*>> steps;
    if (LastCall().rfind("pretoken", 0) == 0)
      steps = {{1, u"PT1"}, {7, u"http://videos.example.com/signin"}, {8, nullptr}, {9, nullptr},
               {2, u"AT1"}};
    steps.insert(steps.end(), {{3, u"1"}, {5, u"http://videos.example.com/upload/T9"}});
    for (auto [step, result] : steps) Report(step, kDone, result);
    Report(6, kDone, u"http://videos.example.com/watch?v=v1", 100);
    session_->Close();
  }

  std::unique_ptr<CUploadSession> session_ = std::make_unique<CUploadSession>(FakeClientApi());
  ScreenSide screen_;
};

TEST_F(UploadSessionTest, ASignInAsksForEachStepWithTheResultsBefore) {
  Settings settings(kUser, kPassword);
  Begin(settings);
  EXPECT_EQ(Fake().Calls(), std::vector<std::string>{"option 2 cookie.txt"});
  session_->Start();
  EXPECT_EQ(LastCall(), "pretoken RdoWexal LpuKKaRtMwe");

  WCHAR auth[256];
  int32_t length = 256;
  ASSERT_EQ(MYTubeGetAuthenticateWeb(auth, &length, u"RdoWexal", u"LpuKKaRtMwe", u"PT1"), 0u);
  const std::string auth_url = Narrow(auth);
  const struct {
    int32_t step;
    const char16_t* result;
    std::string next;
  } chain[] = {
      {1, u"PT1", "login_page " + auth_url},
      // The password goes in clear to the login form only.
      {7, u"http://videos.example.com/signin", "login http://videos.example.com/signin ann a&b=c%d+?"},
      {8, nullptr, "allow_write " + auth_url},
      {9, nullptr, "authtoken RdoWexal LpuKKaRtMwe PT1"},
      {2, u"AT1", "category Film & Animation LpuKKaRtMwe"},
      {3, u"1", "start_upload RdoWexal AT1 LpuKKaRtMwe" + kVideo},
      {5, u"http://videos.example.com/upload/T9",
       "upload \\My Documents\\clip.mp4 http://videos.example.com/upload/T9 RdoWexal AT1 "
       "LpuKKaRtMwe" + kVideo},
  };
  for (const auto& c : chain) {
    SCOPED_TRACE(c.step);
    Report(c.step, kDone, c.result);
    EXPECT_EQ(LastCall(), c.next);
  }
  const size_t requests = Fake().Calls().size();
  // Progress stays below 100 until the service answered; only its answer completes.
  Report(6, kSending, nullptr, 40);
  Report(6, kSending, nullptr, 100);
  Report(6, kDone, u"http://videos.example.com/watch?v=v1", 100);
  EXPECT_EQ(Fake().Calls().size(), requests);
  EXPECT_EQ(screen_.reports,
            (std::vector<ScreenReport>{{1, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {2, 0, 0},
                                       {3, 0, 0}, {5, 0, 0}, {6, 40, 0}, {6, 99, 0}, {6, 100, 0}}));
  EXPECT_EQ(screen_.thread, std::this_thread::get_id());
  EXPECT_EQ(Narrow(session_->remembered_token()), "AT1");
  EXPECT_TRUE(session_->has_client());
  session_->Close();
  EXPECT_EQ(LastCall(), "release");
  session_->Close();  // harmless again
  EXPECT_EQ(Fake().Live(), 0);
}

// The same account starts at the category with the token of its last sign-in; another user
// name or password signs in again, also at an Upload that comes again after its first never
// started (the connection failed): the token it would find is the earlier account's.
TEST_F(UploadSessionTest, TheSameAccountSkipsTheSignIn) {
  Settings settings(kUser, kPassword);
  SignInAndUpload(settings);
  const char16_t* scrambled_before = settings.account->texts[1];
  const std::u16string kept(scrambled_before);

  Begin(settings);
  EXPECT_FALSE(session_->account_changed());
  session_->Start();
  EXPECT_EQ(LastCall(), "category Film & Animation LpuKKaRtMwe");
  Report(3, kDone, u"10");
  EXPECT_EQ(LastCall(), "start_upload RdoWexal AT1 LpuKKaRtMwe public 10 A d?but tag1,tag2 My movie");
  session_->Close();
  // The settings' password stays scrambled as it was.
  EXPECT_EQ(std::u16string(settings.account->texts[1]), kept);

  const struct {
    const char16_t* user;
    const char16_t* password;
  } others[] = {{u"Ann", kPassword}, {kUser, u"a&b=c%d+e"}};
  for (const auto& other : others) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(again ? "upload again" : "first upload");
      SignInAndUpload(settings);
      Settings changed(other.user, other.password);
      Begin(changed);
      EXPECT_TRUE(session_->account_changed());
      if (again) {
        Begin(changed);
        EXPECT_FALSE(session_->account_changed());
      }
      session_->Start();
      EXPECT_EQ(LastCall(), "pretoken RdoWexal LpuKKaRtMwe");
      EXPECT_EQ(session_->remembered_token()[0], 0);
      session_->Close();
    }
  }
}

// A failed step (outcome 2, or an error of the transfer) closes the session and forgets the
// token; a next request the client refuses fails the step but keeps both.
TEST_F(UploadSessionTest, FailuresForgetTheTokenButARefusedRequestDoesNot) {
  Settings settings(kUser, kPassword);
  const struct {
    const char* name;
    int32_t refuse;
    std::vector<std::tuple<int32_t, int32_t, const char16_t*, int32_t>> reports;
    ScreenReport last;
    bool token_kept, client_kept;
  } cases[] = {
      {"category fails", 0, {{3, kError, nullptr, 0}}, {3, 0, 1}, false, false},
      {"transfer fails", 0,
       {{3, kDone, u"1", 0}, {5, kDone, u"http://v/u", 0}, {6, kSending, nullptr, 50},
        {6, kError, nullptr, 50}},
       {6, 50, 1}, false, false},
      {"announce refused", 5, {{3, kDone, u"1", 0}}, {3, 0, 1}, true, true},
      {"transfer refused", 6, {{3, kDone, u"1", 0}, {5, kDone, u"http://v/u", 0}}, {5, 0, 1}, true,
       true},
      // Steps without a handler pass as they came and ask for nothing.
      {"step 4", 0, {{4, kDone, u"x", 0}}, {4, 0, 0}, true, true},
      {"step 12", 0, {{12, kError, nullptr, 0}}, {12, 0, 0}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInAndUpload(settings);
    Begin(settings);
    session_->Start();
    Fake().refuse_step = c.refuse;
    const size_t calls = Fake().Calls().size();
    for (const auto& [step, state, result, percent] : c.reports) Report(step, state, result, percent);
    EXPECT_EQ(screen_.reports.back(), c.last);
    EXPECT_EQ(session_->failed(), c.last.failed == 1);
    EXPECT_EQ(session_->last_step(), c.last.step);
    EXPECT_EQ(session_->remembered_token()[0] != 0, c.token_kept);
    EXPECT_EQ(session_->has_client(), c.client_kept);
    if (std::string(c.name) == "step 4" || std::string(c.name) == "step 12") {
      EXPECT_EQ(Fake().Calls().size(), calls);
    }
    Fake().refuse_step = 0;
    session_->Close();
    // After a failure the next upload of the same account signs in from the start.
    Begin(settings);
    session_->Start();
    EXPECT_EQ(LastCall(), c.token_kept ? "category Film & Animation LpuKKaRtMwe"
                                       : "pretoken RdoWexal LpuKKaRtMwe");
    session_->Close();
  }
}

// Results are kept in fields of 64 (tokens), 32 (category id) and 256 (addresses) characters
// with their terminators: a longer one fails its step as an error of the service would.
TEST_F(UploadSessionTest, AResultLongerThanItsFieldFailsTheStep) {
  Settings settings(kUser, kPassword);
  const struct {
    int32_t step;
    size_t limit;
  } fields[] = {{1, 63}, {7, 255}, {2, 63}, {3, 31}, {5, 255}};
  int accounts = 0;
  for (const auto& f : fields) {
    for (size_t length : {f.limit, f.limit + 1, size_t{500}}) {
      SCOPED_TRACE(std::to_string(f.step) + " with " + std::to_string(length));
      if (f.step == 3 || f.step == 5) {
        SignInAndUpload(settings);
        Begin(settings);
        session_->Start();
        if (f.step == 5) Report(3, kDone, u"1");
      } else {
        // A new account signs in.
        const std::u16string user = u"bob" + std::u16string(1, u'a' + accounts++);
        Settings other(user.c_str(), kPassword);
        Begin(other);
        session_->Start();
        if (f.step != 1) Report(1, kDone, u"PT1");
        if (f.step == 2) {
          Report(7, kDone, u"http://v/signin");
          Report(8, kDone);
          Report(9, kDone);
        }
      }
      const std::u16string result(length, u'x');
      Report(f.step, kDone, result.c_str());
      const bool fits = length <= f.limit;
      // A pre-token the session keeps may still be too long for the sign-in address (31).
      const bool failed = !fits || (f.step == 1 && length > 31);
      EXPECT_EQ(screen_.reports.back(), (ScreenReport{f.step, 0, failed ? 1 : 0}));
      EXPECT_EQ(session_->has_client(), fits);
      session_->Close();
    }
  }
}

// An upload whose connection never came up leaves its client; the next Upload initialises
// again and must not keep two.
TEST_F(UploadSessionTest, InitAgainKeepsOneClient) {
  Settings settings(kUser, kPassword);
  Begin(settings);
  Begin(settings);
  EXPECT_EQ(Fake().created, 2);
  EXPECT_EQ(Fake().Live(), 1);
  // Reports of the released client reach no one.
  session_->Start();
  Report(1, kDone, u"PT1");
  EXPECT_EQ(screen_.reports.size(), 1u);
}

TEST_F(UploadSessionTest, WithoutAClientTheStartReportsAFailure) {
  Settings settings(kUser, kPassword);
  Fake().fail_init = true;
  winapi::test::AnswerMessageBox(IDOK, u"init fail");
  EXPECT_EQ(session_->Init(settings.account, settings.video), 0);
  const auto boxes = winapi::test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"fail");
  screen_.Attach(session_.get());
  EXPECT_EQ(session_->Start(), 1);
  ASSERT_TRUE(screen_.WaitFor(1));
  EXPECT_EQ(screen_.reports, (std::vector<ScreenReport>{{1, 0, 1}}));
  EXPECT_TRUE(Fake().Calls().empty());

  // Settings without a valid scrambled password, or records without their texts, give no
  // client either, and nothing is asked of the client double.
  Fake().fail_init = false;
  Settings broken(kUser, kPassword);
  MWcsCpy(broken.account->texts[1], u"not scrambled");
  EXPECT_EQ(session_->Init(broken.account, broken.video), 0);
  EXPECT_EQ(session_->Init(nullptr, settings.video), 0);
  EXPECT_EQ(Fake().created, 0);
}

// The client reports on its own threads, many progress reports quickly and a late one after the
// session closed: each is handled on the UI thread, in order, and the late one is dropped.
TEST_F(UploadSessionTest, ReportsFromTheClientsThreadsAreHandledOnTheUiThread) {
  Settings settings(kUser, kPassword);
  SignInAndUpload(settings);
  Begin(settings);
  session_->Start();
  Report(3, kDone, u"1");
  Report(5, kDone, u"http://v/u");
  MYTubeCallback callback;
  void* cookie;
  {
    std::lock_guard<std::mutex> guard(Fake().lock);
    callback = Fake().callback;
    cookie = Fake().cookie;
  }
  std::atomic<bool> go{true};
  std::thread sender([&] {
    for (int32_t p = 0; p < 100; ++p) {
      MYTubeStatus status{};
      status.step = 6;
      status.state = kSending;
      status.percent = p;
      callback(&status, cookie);
    }
    while (go) {
      MYTubeStatus status{};
      status.step = 6;
      status.state = kSending;
      status.percent = 99;
      callback(&status, cookie);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(screen_.WaitFor(2 + 100));
  session_->Close();
  const size_t seen = screen_.reports.size();
  go = false;
  sender.join();
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(screen_.reports.size(), seen);
  for (size_t i = 2; i < 102; ++i)
    EXPECT_EQ(screen_.reports[i], (ScreenReport{6, static_cast<int32_t>(i - 2), 0}));
  EXPECT_EQ(screen_.thread, std::this_thread::get_id());
}

}  // namespace
