// The upload client against a scripted loopback server standing in for the service host: the
// exact requests of each step, the results taken from the answers, the order of steps, the
// start failures, release and the length protocol of the sign-in address.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/tests/upload_fixture.h"
#include "net/upload/requests.h"
#include "platform/md5.h"
#include "winapi/kernel/testing.h"

namespace {

using namespace httptest;
using namespace uploadtest;
using winapi::test::ConnectionScript;

constexpr char16_t kSecret[] = u"RdoWexal";
constexpr char16_t kDev[] = u"LpuKKaRtMwe";
const std::string kHostLines = "Accept: */*\r\nUser-Agent: Mozilla/4.78\r\nHost: videos.example.com\r\n";

std::string Xml(const std::string& inner) {
  return Reply("<?xml version=\"1.0\"?><ut_response status=\"ok\">" + inner + "</ut_response>");
}

class UploadClient : public UploadTest {
 public:
  // The service host goes to server.
  static void Serve(const LoopbackHttpServer& server) {
    winapi::test::RedirectHost("videos.example.com", 80, server.port());
  }
  // Selects the video's step 5 or 6 with the test's texts.
  MRESULT SelectUpload(const char16_t* file, const char16_t* title = u"Fun & games") {
    return MYTubeSelectUpload(client_, file, u"http://videos.example.com/upload/T1", kSecret,
                              u"AUTH42", kDev, u"public", u"1", u"my first", u"a,b", title);
  }
  std::string MovieFile(const std::string& bytes) {
    WriteDeviceFile(u"\\clip.mp4", bytes);
    return bytes;
  }
};

MYTubeVideo Video(const std::string& title = "Fun & games") {
  return MYTubeVideo{"RdoWexal", "AUTH42", "LpuKKaRtMwe", "public", "1", "my first", "a,b", title};
}

TEST_F(UploadClient, RequestsOfTheRestAndSignInSteps) {
  const std::string login_url =
      "http://videos.example.com/signin?next=/user_api_auth?pre_token=P1&dev_id=D";
  std::string login_form;
  ASSERT_TRUE(MYTubeLoginForm(login_url, "ann", "a&b=c%d+\xc3\xa9", &login_form));
  const struct {
    std::function<MRESULT(MYTubeClient*)> select;
    int32_t step;
    std::string request;
  } cases[] = {
      {[](MYTubeClient* c) { return MYTubeSelectPretoken(c, kSecret, kDev); }, 1,
       "GET " + MYTubePretokenUrl("RdoWexal", "LpuKKaRtMwe").substr(25) + " HTTP/1.1\r\n" +
           kHostLines + "\r\n"},
      {[](MYTubeClient* c) { return MYTubeSelectAuthtoken(c, kSecret, kDev, u"P1"); }, 2,
       "GET " + MYTubeAuthtokenUrl("RdoWexal", "LpuKKaRtMwe", "P1").substr(25) + " HTTP/1.1\r\n" +
           kHostLines + "\r\n"},
      {[](MYTubeClient* c) { return MYTubeSelectCategory(c, u"Film & Animation", kDev); }, 3,
       "GET /api2_rest?method=youtube.videos.get_categories&dev_id=LpuKKaRtMwe HTTP/1.1\r\n" +
           kHostLines + "\r\n"},
      {[](MYTubeClient* c) {
         return MYTubeSelectStartUpload(c, kSecret, u"AUTH42", kDev, u"public", u"1", u"my first",
                                        u"a,b", u"Fun & games");
       },
       5, "GET " + MYTubeStartUploadUrl(Video()).substr(25) + " HTTP/1.1\r\n" + kHostLines + "\r\n"},
      {[](MYTubeClient* c) { return MYTubeSelectLoginPage(c, u"http://videos.example.com/user_api_auth?pre_token=P1"); },
       7,
       "GET /user_api_auth?pre_token=P1 HTTP/1.1\r\nConnection: Keep-Alive\r\n" + kHostLines +
           "\r\n"},
      {[&](MYTubeClient* c) {
         return MYTubeSelectLogin(c, Wide(login_url).c_str(), u"ann", u"a&b=c%d+\u00e9");
       },
       8,
       "POST /signin?next=/user_api_auth?pre_token=P1&dev_id=D HTTP/1.1\r\nConnection: "
       "Keep-Alive\r\nContent-Type: application/x-www-form-urlencoded\r\nReferer: " +
           login_url + "\r\nContent-Length: " + std::to_string(login_form.size()) + "\r\n" +
           kHostLines + "\r\n" + login_form},
      {[](MYTubeClient* c) { return MYTubeSelectAllowWrite(c, u"http://videos.example.com/user_api_auth?pre_token=P1"); },
       9,
       "POST /user_api_auth?pre_token=P1 HTTP/1.1\r\nConnection: Keep-Alive\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nReferer: "
       "http://videos.example.com/user_api_auth?pre_token=P1\r\nContent-Length: 32\r\n" +
           kHostLines + "\r\npermissions=W&action_allow=Allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    LoopbackHttpServer server(ServerReply().Send(Reply("<html>ok</html>")));
    Serve(server);
    ClearReports();
    ASSERT_EQ(c.select(client_), 0u);
    Report end = WaitEnd(c.step);
    EXPECT_TRUE(end.Ended(c.step));
    ASSERT_TRUE(server.WaitForRequests(1, 2000));
    EXPECT_EQ(server.Requests()[0], c.request);
  }
}

TEST_F(UploadClient, TheUploadBodyByteForByteWithItsLengthAndProgress) {
  const std::string movie = MovieFile(Pattern(300000, 7));
  LoopbackHttpServer server(ServerReply().Send(Xml("<id>vid9</id>")));
  Serve(server);
  ASSERT_EQ(SelectUpload(u"\\clip.mp4"), 0u);
  Report end = WaitEnd(MYTUBE_STEP_UPLOAD);
  ASSERT_TRUE(end.Done(MYTUBE_STEP_UPLOAD)) << end.error;
  EXPECT_EQ(end.result, u"http://videos.example.com/watch?v=vid9");
  EXPECT_EQ(end.percent, 100);

  const std::string body = MYTubeUploadForm(Video(), "\\clip.mp4") + movie + MYTubeUploadClosing();
  const std::string head =
      "POST /upload/T1 HTTP/1.1\r\nAccept: */*\r\nContent-Type: multipart/form-data; "
      "boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY\r\nConnection: Keep-Alive\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nUser-Agent: Mozilla/4.78\r\nHost: videos.example.com\r\n\r\n";
  ASSERT_TRUE(server.WaitForRequests(1, 2000));
  EXPECT_TRUE(server.Requests()[0] == head + body) << server.Requests()[0].size() << " bytes";
  EXPECT_EQ(end.total, static_cast<int32_t>(body.size()));
  EXPECT_EQ(end.transferred, static_cast<int32_t>(body.size()));

  // Progress while sending counts the body and stays below 100; it never goes back.
  int32_t last = -1, sending = 0;
  for (const Report& r : Reports()) {
    if (r.state != MYTUBE_STATE_SENDING) continue;
    ++sending;
    EXPECT_EQ(r.step, MYTUBE_STEP_UPLOAD);
    EXPECT_EQ(r.total, static_cast<int32_t>(body.size()));
    EXPECT_LT(r.percent, 100);
    EXPECT_GE(r.percent, last);
    last = r.percent;
  }
  EXPECT_GT(sending, 0);
}

TEST_F(UploadClient, ResultsTakenFromTheAnswers) {
  const std::string categories =
      "<video_category_list><video_category><name>Autos</name><id>2</id></video_category>"
      "<video_category><name>Film &amp; Animation</name><id>1</id></video_category>"
      "</video_category_list>";
  const struct {
    std::vector<ConnectionScript> scripts;
    std::function<MRESULT(UploadClient*)> select;
    int32_t step, state, error;
    const char16_t* result;  // null: none
  } cases[] = {
      {{{ServerReply().Send(Xml("<id>PT-1</id>"))}},
       [](UploadClient* t) { return MYTubeSelectPretoken(t->client_, kSecret, kDev); }, 1, 3, 0,
       u"PT-1"},
      {{{ServerReply().Send(Xml("<token>AT-7</token>"))}},
       [](UploadClient* t) { return MYTubeSelectAuthtoken(t->client_, kSecret, kDev, u"PT-1"); }, 2,
       3, 0, u"AT-7"},
      {{{ServerReply().Send(Xml(categories))}},
       [](UploadClient* t) { return MYTubeSelectCategory(t->client_, u"Film & Animation", kDev); },
       3, 3, 0, u"1"},
      {{{ServerReply().Send(Xml("<url>http://videos.example.com/upload/T1</url>"))}},
       [](UploadClient* t) {
         return MYTubeSelectStartUpload(t->client_, kSecret, u"A", kDev, u"public", u"1", u"d",
                                        u"t", u"x");
       },
       5, 3, 0, u"http://videos.example.com/upload/T1"},
      // The sign-in page's address after its redirect (on the kept connection or a new one).
      {{{ServerReply().Send("HTTP/1.1 303 See Other\r\nLocation: /signin?next=/user_api_auth\r\n"
                            "Content-Length: 0\r\n\r\n"),
         ServerReply().Send(Reply("<html>sign in</html>"))},
        {ServerReply().Send(Reply("<html>sign in</html>"))}},
       [](UploadClient* t) {
         return MYTubeSelectLoginPage(t->client_, u"http://videos.example.com/user_api_auth?p=1");
       },
       7, 3, 0, u"http://videos.example.com/signin?next=/user_api_auth"},
      {{{ServerReply().Send(Reply("<html>thanks</html>"))}},
       [](UploadClient* t) {
         return MYTubeSelectAllowWrite(t->client_, u"http://videos.example.com/user_api_auth");
       },
       9, 3, 0, nullptr},
      // The upload's answer arrives in two pieces: the id lies in the second.
      {{{ServerReply().Send("HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n").Pause(200).Send(
          "<id>video-22</id>\r\n")}},
       [](UploadClient* t) {
         t->MovieFile("movie");
         return t->SelectUpload(u"\\clip.mp4");
       },
       6, 3, 0, u"http://videos.example.com/watch?v=video-22"},
      // Answers without the element, cut short, or too large to be an answer.
      {{{ServerReply().Send(Xml(""))}},
       [](UploadClient* t) { return MYTubeSelectPretoken(t->client_, kSecret, kDev); }, 1, 2, 1,
       nullptr},
      {{{ServerReply().Send(Reply("<ut_response><token>AT"))}},
       [](UploadClient* t) { return MYTubeSelectAuthtoken(t->client_, kSecret, kDev, u"P"); }, 2,
       2, 1, nullptr},
      {{{ServerReply().Send(Xml(std::string(3 << 20, ' ') + "<id>x</id>"))}},
       [](UploadClient* t) { return MYTubeSelectPretoken(t->client_, kSecret, kDev); }, 1, 2, 3,
       nullptr},
      {{{ServerReply().Send(Xml("<name>Film &amp; Animation</name><id>&amp;"))}},
       [](UploadClient* t) { return MYTubeSelectCategory(t->client_, u"Film & Animation", kDev); },
       3, 2, 1, nullptr},
      // Refusals: a GET answered 403 is an unacceptable answer (3); a form refused with a
      // page is 12696.
      {{{ServerReply().Send(Reply("<html>no</html>", "403 Forbidden"))}},
       [](UploadClient* t) { return MYTubeSelectPretoken(t->client_, kSecret, kDev); }, 1, 2, 3,
       nullptr},
      {{{ServerReply().Send(Reply("<html>no</html>", "401 Unauthorized"))}},
       [](UploadClient* t) {
         return MYTubeSelectAllowWrite(t->client_, u"http://videos.example.com/user_api_auth");
       },
       9, 2, 12696, nullptr},
      {{{ServerReply().Send(Reply("bad", "400 Bad Request"))}},
       [](UploadClient* t) {
         t->MovieFile("movie");
         return t->SelectUpload(u"\\clip.mp4");
       },
       6, 2, 12696, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    LoopbackHttpServer server(c.scripts);
    Serve(server);
    ClearReports();
    ASSERT_EQ(c.select(this), 0u);
    Report end = WaitEnd(c.step);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(end.error, c.error);
    EXPECT_EQ(end.has_result, c.result != nullptr);
    if (c.result) {
      EXPECT_EQ(end.result, c.result);
    }
  }
}

// A step asked for while a request runs starts only after that request's final report.
TEST_F(UploadClient, OneRequestAtATime) {
  LoopbackHttpServer server(ServerReply().Pause(300).Send(Xml("<id>A</id><token>B</token>")));
  Serve(server);
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return server.Requests().size() == 1; }, 5000));
  ASSERT_EQ(MYTubeSelectAuthtoken(client_, kSecret, kDev, u"A"), 0u);
  winapi::test::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(server.Requests().size(), 1u);
  Report second = WaitEnd(MYTUBE_STEP_AUTHTOKEN);
  EXPECT_EQ(second.result, u"B");
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].Done(MYTUBE_STEP_PRETOKEN));
  EXPECT_EQ(reports[0].result, u"A");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// The steps advance from the creating thread's timer: nothing happens while it does not pump.
TEST_F(UploadClient, StepsRunOnlyWhileTheCreatingThreadPumps) {
  LoopbackHttpServer server(ServerReply().Send(Xml("<id>A</id>")));
  Serve(server);
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  EXPECT_FALSE(server.WaitForConnections(1, 150));
  EXPECT_TRUE(WaitEnd(MYTUBE_STEP_PRETOKEN).Done(MYTUBE_STEP_PRETOKEN));
}

// A chain in the session's manner: each report selects the next step from the request thread.
TEST_F(UploadClient, StepsSelectedFromTheReportsChain) {
  LoopbackHttpServer server(ServerReply().Send(Xml("<id>PT</id><token>AT</token>")));
  Serve(server);
  OnReport([this](const Report& r) {
    if (r.Done(MYTUBE_STEP_PRETOKEN))
      MYTubeSelectAuthtoken(client_, kSecret, kDev, Narrow(r.result) == "PT" ? u"PT" : u"bad");
    else if (r.Done(MYTUBE_STEP_AUTHTOKEN))
      MYTubeSelectCategory(client_, u"Music", kDev);
  });
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  Report end = WaitEnd(MYTUBE_STEP_CATEGORY);
  EXPECT_TRUE(end.Failed(MYTUBE_STEP_CATEGORY));
  EXPECT_EQ(end.error, 1);  // the answer lists no category of that name
  ASSERT_EQ(server.Requests().size(), 3u);
  EXPECT_NE(server.Requests()[1].find("pre_token=PT&"), std::string::npos);
}

TEST_F(UploadClient, StartFailuresAreReported) {
  LoopbackHttpServer server(ServerReply().Send(Xml("<id>A</id>")));
  Serve(server);
  // The movie cannot be opened: 4104, nothing sent, and the client goes on serving.
  ASSERT_EQ(SelectUpload(u"\\missing.mp4"), 0u);
  Report failed = WaitEnd(MYTUBE_STEP_UPLOAD);
  EXPECT_TRUE(failed.Failed(MYTUBE_STEP_UPLOAD));
  EXPECT_EQ(failed.error, 4104);
  // A login form for an address that is not the sign-in page's: 2, without a request.
  ASSERT_EQ(MYTubeSelectLogin(client_, u"http://videos.example.com/login", u"u", u"p"), 0u);
  failed = WaitEnd(MYTUBE_STEP_LOGIN);
  EXPECT_TRUE(failed.Failed(MYTUBE_STEP_LOGIN));
  EXPECT_EQ(failed.error, 2);
  EXPECT_EQ(server.Connections(), 0);
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  EXPECT_TRUE(WaitEnd(MYTUBE_STEP_PRETOKEN).Done(MYTUBE_STEP_PRETOKEN));
  EXPECT_EQ(Reports().size(), 3u);

  // A secure address needs the platform's Internet library, which this device lacks: the
  // request does not start (1), the HTTP object is closed and no further step runs.
  const int startups = winapi::test::WinsockStartups();
  ASSERT_EQ(MYTubeSelectLoginPage(client_, u"https://videos.example.com/user_api_auth"), 0u);
  failed = WaitEnd(MYTUBE_STEP_LOGIN_PAGE);
  EXPECT_EQ(failed.error, 1);
  EXPECT_EQ(winapi::test::WinsockStartups(), startups - 1);
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  winapi::test::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(Reports().size(), 4u);
}

TEST_F(UploadClient, SelectorsRefuseMissingAndOverlongArguments) {
  const std::u16string token40(40, u'T'), token31(31, u'T'), long_url(300, u'u');
  EXPECT_EQ(MYTubeSelectAuthtoken(client_, kSecret, kDev, token40.c_str()), 2u);
  EXPECT_EQ(MYTubeSelectAuthtoken(client_, kSecret, kDev, nullptr), 2u);
  EXPECT_EQ(MYTubeSelectPretoken(nullptr, kSecret, kDev), 2u);
  EXPECT_EQ(MYTubeSelectLoginPage(client_, long_url.c_str()), 2u);
  EXPECT_EQ(MYTubeSelectLogin(client_, u"http://h/user_api_auth", u"u", std::u16string(128, u'\u00e9').c_str()),
            2u);  // 256 bytes in UTF-8
  EXPECT_EQ(MYTubeSelectStartUpload(client_, kSecret, token40.c_str(), kDev, u"public", u"1", u"d",
                                    u"t", u"x"),
            2u);
  EXPECT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_PROXY_URL, std::u16string(64, u'p').c_str()), 2u);
  EXPECT_EQ(MYTubeSetOption(client_, 99, u"ignored"), 0u);
  winapi::test::PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(Reports().empty());  // nothing was asked for
  LoopbackHttpServer server(ServerReply().Send(Xml("<token>ok</token>")));
  Serve(server);
  EXPECT_EQ(MYTubeSelectAuthtoken(client_, kSecret, kDev, token31.c_str()), 0u);
  EXPECT_TRUE(WaitEnd(MYTUBE_STEP_AUTHTOKEN).Done(MYTUBE_STEP_AUTHTOKEN));
}

TEST_F(UploadClient, CookieFileIsStartedAfreshAndServesTheSignInSteps) {
  WriteDeviceFile(u"\\cookie.txt", "old=1\r\n");
  ASSERT_EQ(MYTubeSetOption(client_, MYTUBE_OPT_COOKIE_FILE, u"\\cookie.txt"), 0u);
  EXPECT_EQ(DeviceFile(u"\\cookie.txt"), "(none)");
  LoopbackHttpServer server(std::vector<ConnectionScript>{
      {ServerReply().Send("HTTP/1.1 303 See Other\r\nLocation: /signin?next=/user_api_auth\r\n"
                          "Set-Cookie: LOGIN=1; Path=/\r\nConnection: close\r\n\r\n")},
      {ServerReply().Send(Reply("<html>form</html>"))},
      {ServerReply().Send(Reply("<id>X</id>"))}});
  Serve(server);
  ASSERT_EQ(MYTubeSelectLoginPage(client_, u"http://videos.example.com/user_api_auth"), 0u);
  Report page = WaitEnd(MYTUBE_STEP_LOGIN_PAGE);
  ASSERT_TRUE(page.Done(MYTUBE_STEP_LOGIN_PAGE));
  EXPECT_EQ(DeviceFile(u"\\cookie.txt"), "LOGIN=1\r\n");
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  ASSERT_TRUE(WaitEnd(MYTUBE_STEP_PRETOKEN).Done(MYTUBE_STEP_PRETOKEN));
  ASSERT_TRUE(server.WaitForRequests(3, 2000));
  EXPECT_NE(server.Requests()[1].find("\r\nCookie: LOGIN=1\r\n"), std::string::npos);
  // The REST calls carry no cookies.
  EXPECT_EQ(server.Requests()[2].find("Cookie:"), std::string::npos);
}

// A movie that comes out shorter than its size said ends the upload with 4104 instead of a
// request that waits for the missing bytes.
TEST_F(UploadClient, AMovieThatShrinksDuringTheUpload) {
  MovieFile(Pattern(8 << 20, 3));
  const std::string host_path = winapi::test::HostPath(u"\\clip.mp4");
  LoopbackHttpServer server(ServerReply().Send(Xml("<id>v</id>")));
  Serve(server);
  bool shrunk = false;
  OnReport([&](const Report& r) {
    // The request thread is held here, so the upload thread cannot be past ring and socket.
    if (r.state == MYTUBE_STATE_SENDING && !shrunk) {
      std::filesystem::resize_file(host_path, 2 << 20);
      shrunk = true;
    }
  });
  ASSERT_EQ(SelectUpload(u"\\clip.mp4"), 0u);
  Report end = WaitEnd(MYTUBE_STEP_UPLOAD);
  EXPECT_TRUE(shrunk);
  EXPECT_TRUE(end.Failed(MYTUBE_STEP_UPLOAD));
  EXPECT_EQ(end.error, 4104);
  EXPECT_LT(end.percent, 100);
}

TEST_F(UploadClient, ReleaseDestroysTheClientAtTheNextTick) {
  const int startups = winapi::test::WinsockStartups();
  LoopbackHttpServer server(ServerReply().Pause(200).Send(Xml("<id>A</id>")));
  Serve(server);
  ASSERT_EQ(MYTubeSelectPretoken(client_, kSecret, kDev), 0u);
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return server.Connections() == 1; }, 5000));
  ASSERT_EQ(MYTubeRelease(client_), 0u);
  client_ = nullptr;
  EXPECT_TRUE(winapi::test::PumpUntil(
      [&] { return winapi::test::WinsockStartups() == startups - 1; }, 5000));
  winapi::test::PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(Reports().empty());  // the callback went with the release
}

TEST_F(UploadClient, SignInAddressLengthProtocol) {
  const std::string address = MYTubeAuthPageUrl("RdoWexal", "LpuKKaRtMwe", "PT1");
  const int32_t needed = static_cast<int32_t>(address.size()) + 1;
  const std::u16string too_long(32, u'P');
  std::u16string buffer(300, u'#');
  int32_t length = 300;
  EXPECT_EQ(MYTubeGetAuthenticateWeb(buffer.data(), &length, kSecret, kDev, u"PT1"), 0u);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(std::u16string(buffer.c_str()), Wide(address));
  const struct {
    int32_t capacity;
    bool null_buffer;
    const char16_t* pre_token;
    MRESULT result;
    int32_t length;
    bool written;
  } cases[] = {
      {needed, false, u"PT1", 0, needed, true},
      {needed - 1, false, u"PT1", 2, needed, false},
      {300, true, u"PT1", 2, 0, false},
      {0, false, u"PT1", 2, 0, false},
      {-5, false, u"PT1", 2, 0, false},
      {300, false, nullptr, 2, 0, false},
      {300, false, too_long.c_str(), 2, 0, false},
  };
  for (const auto& c : cases) {
    std::u16string out(300, u'#');
    int32_t in_out = c.capacity;
    EXPECT_EQ(MYTubeGetAuthenticateWeb(c.null_buffer ? nullptr : out.data(), &in_out, kSecret,
                                       kDev, c.pre_token),
              c.result)
        << c.capacity;
    EXPECT_EQ(in_out, c.length) << c.capacity;
    EXPECT_EQ(out[0] == u'h', c.written) << c.capacity;
  }
}

}  // namespace
