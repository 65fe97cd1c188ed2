// The data connection against the connection manager's stand-in: what the watch posts for each
// status, which connections it keeps and releases, the error report, starting again, and the
// test of a destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/network_connection.h"
#include "winapi/kernel/testing.h"
#include "winapi/net/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

using winapi::test::CallLog;
using winapi::test::ConnMgrOpenConnections;
using winapi::test::ConnMgrScriptFromText;
using winapi::test::PumpUntil;

constexpr UINT kReport = WM_USER + 0x11D;
constexpr GUID kOther = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

class NetConnectionTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    winapi::test::ResetNetwork();
    winapi::test::ClearCallLog();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Record;
    window_class.lpszClassName = u"NetConnectionTest";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, u"NetConnectionTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    reports_.clear();
    connection_ = std::make_unique<CPostingNetConnection>();
    connection_->SetReportTarget(window_, kReport);
  }
  void TearDown() override {
    connection_.reset();
    DestroyWindow(window_);
    winapi::test::ResetNetwork();
    StandinTest::TearDown();
  }
  static LRESULT Record(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kReport) reports_.push_back(lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  void Script(const char* text) { ASSERT_TRUE(ConnMgrScriptFromText(text)); }
  // Pumps until n reports came.
  bool WaitReports(size_t n) {
    return PumpUntil([&] { return reports_.size() >= n; }, 5000);
  }
  // Connections are numbered across the whole run: lines are matched without the number.
  static bool Matches(const std::string& line, const std::string& what, const std::string& tail) {
    return line.rfind(what + " #", 0) == 0 && line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
  // Pumps until the connection manager's log holds a status read of that value.
  static bool WaitStatusRead(const std::string& status) {
    return PumpUntil(
        [&] {
          auto log = CallLog("connmgr");
          return std::any_of(log.begin(), log.end(),
                             [&](const std::string& l) { return Matches(l, "status", " " + status); });
        },
        5000);
  }
  static size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  HWND window_ = nullptr;
  std::unique_ptr<CPostingNetConnection> connection_;
  static inline std::vector<LPARAM> reports_;
  const GUID internet_ = winapi::test::InternetDestination();
};

TEST_F(NetConnectionTest, AConnectionThatComesUpIsKeptUntilItDrops) {
  Script("0x10, demand 0x20");
  ASSERT_EQ(connection_->Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(reports_, std::vector<LPARAM>{kNetConnected});
  EXPECT_EQ(CallLog("connmgr").front(),
            "establish 436EF144-B4FB-4863-9A1E-000000000001 params 0x1 flags 0x6 priority 0x8000 "
            "exclusive 0 disabled 0 latency 0");
  EXPECT_EQ(ConnMgrOpenConnections(), 1);
  EXPECT_TRUE(connection_->idle());

  // The destination held answers from its last status, without asking the manager.
  const size_t calls = CallLog("connmgr").size();
  EXPECT_TRUE(connection_->IsConnected(internet_));
  EXPECT_EQ(CallLog("connmgr").size(), calls);

  winapi::test::ConnMgrDeliver();
  ASSERT_TRUE(WaitReports(2));
  EXPECT_EQ(reports_, (std::vector<LPARAM>{kNetConnected, kNetDisconnected}));
  ASSERT_TRUE(WaitStatusRead("0x20"));
  connection_.reset();  // joins the watch thread
  EXPECT_TRUE(CallLog("shell").empty());  // a drop shows no error report
  // A connection that went down by itself is not released.
  EXPECT_EQ(Count(CallLog("connmgr"), "release"), 0u);
}

// Waiting states post nothing; failures show the platform's error report with the status (or
// the failed establish's result), post "failed" and end the watch, releasing the connection.
TEST_F(NetConnectionTest, WaitingFailureAndRefusalReports) {
  const struct {
    const char* script;
    std::vector<LPARAM> reports;
    const char* error_report;  // null: none
    size_t releases;
  } cases[] = {
      {"0x40, demand 0x10", {kNetConnected}, nullptr, 0},
      {"0x40, demand 0x21", {kNetFailed}, "ShellExecuteEx :MSREMNET -CMERROR 0x21 -report show 1",
       1},
      {"0x11, demand 0x80, demand 0x10", {kNetConnected}, nullptr, 0},
      {"fail", {kNetFailed}, "ShellExecuteEx :MSREMNET -CMERROR 0x80004005 -report show 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    winapi::test::ResetNetwork();
    winapi::test::ClearCallLog();
    reports_.clear();
    connection_ = std::make_unique<CPostingNetConnection>();
    connection_->SetReportTarget(window_, kReport);
    Script(c.script);
    ASSERT_EQ(connection_->Start(internet_), S_OK);
    if (std::string(c.script) != "fail") {
      // The first status is read before anything is delivered on demand: nothing posted yet.
      const std::string first = std::string(c.script).substr(0, 4);
      ASSERT_TRUE(WaitStatusRead(first));
      winapi::test::PumpUntilIdle();
      EXPECT_TRUE(reports_.empty());
      for (int i = 0; i < 2; ++i) winapi::test::ConnMgrDeliver();
    }
    ASSERT_TRUE(WaitReports(c.reports.size()));
    EXPECT_EQ(reports_, c.reports);
    if (c.reports[0] == kNetFailed) {
      // The watch ends by itself; the object does not wait to be stopped.
      EXPECT_TRUE(PumpUntil([&] { return Count(CallLog("connmgr"), "release") >= c.releases; }, 5000));
    }
    connection_.reset();
    const auto shell = CallLog("shell");
    if (c.error_report)
      EXPECT_EQ(shell, std::vector<std::string>{c.error_report});
    else
      EXPECT_TRUE(shell.empty());
    EXPECT_EQ(ConnMgrOpenConnections(), 0);
  }
}

TEST_F(NetConnectionTest, StartingAgainEndsTheEarlierWatchFirst) {
  ASSERT_EQ(connection_->Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(1));
  ASSERT_EQ(connection_->Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(2));
  const auto log = CallLog("connmgr");
  auto released = std::find_if(log.begin(), log.end(),
                               [](const std::string& l) { return Matches(l, "release", " cache 0"); });
  ASSERT_NE(released, log.end());
  EXPECT_EQ(Count(std::vector<std::string>(released, log.end()), "establish"), 1u);
  EXPECT_EQ(ConnMgrOpenConnections(), 1);
  connection_.reset();
  EXPECT_EQ(ConnMgrOpenConnections(), 0);
}

// A connection that notes, at each report, what its owner would find on hearing of it.
class NotingConnection : public CNetConnection {
 public:
  struct Noted {
    LPARAM report;
    bool idle, disconnected;
    bool operator==(const Noted& o) const {
      return report == o.report && idle == o.idle && disconnected == o.disconnected;
    }
  };
  ~NotingConnection() override { StopThread(); }
  HRESULT OnFailed() override { return Note(kNetFailed, E_FAIL); }
  HRESULT OnConnected() override { return Note(kNetConnected, 0); }
  HRESULT OnDisconnected() override { return Note(kNetDisconnected, E_FAIL); }
  std::vector<Noted> noted() {
    std::lock_guard<std::mutex> guard(lock_);
    return noted_;
  }

 private:
  HRESULT Note(LPARAM report, HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    noted_.push_back({report, idle(), disconnected()});
    return result;
  }
  std::mutex lock_;
  std::vector<Noted> noted_;
};

// By the time a report goes out the attempt is over, and what it left is in place: an owner
// that starts again on hearing of a failure is not refused as if it were still under way (the
// refused attempt's Upload again stayed at "Starting..." for good).
TEST_F(NetConnectionTest, AReportComesOnceTheAttemptIsOver) {
  using Noted = NotingConnection::Noted;
  const struct {
    const char* script;
    const char* first;  // the status read before the one delivered on demand
    std::vector<Noted> noted;
  } cases[] = {
      {"fail", nullptr, {{kNetFailed, true, false}}},
      {"0x21", nullptr, {{kNetFailed, true, false}}},
      {"0x40, demand 0x21", "0x40", {{kNetFailed, true, false}}},
      {"0x10, demand 0x20", "0x10", {{kNetConnected, true, false}, {kNetDisconnected, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    winapi::test::ClearCallLog("connmgr");
    Script(c.script);
    NotingConnection connection;
    ASSERT_EQ(connection.Start(internet_), S_OK);
    if (c.first) {
      ASSERT_TRUE(WaitStatusRead(c.first));
      winapi::test::ConnMgrDeliver();
    }
    ASSERT_TRUE(PumpUntil([&] { return connection.noted().size() >= c.noted.size(); }, 5000));
    EXPECT_EQ(connection.noted(), c.noted);
  }
  // Started again from the failure's report itself, as an owner on another thread may.
  Script("fail");
  CPostingNetConnection again;
  again.SetReportTarget(window_, kReport);
  ASSERT_EQ(again.Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(1));
  Script("0x10");
  EXPECT_EQ(again.Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(2));
  EXPECT_EQ(reports_, (std::vector<LPARAM>{kNetFailed, kNetConnected}));
}

// An attempt still waiting for its first status refuses a second start, and a stop asked for
// while it connects ends it: destruction neither hangs nor keeps the connection.
TEST_F(NetConnectionTest, AnAttemptUnderWayRefusesAStartAndStopsWhenAsked) {
  Script("demand 0x10");
  ASSERT_EQ(connection_->Start(internet_), S_OK);
  EXPECT_EQ(connection_->Start(kOther), E_FAIL);
  EXPECT_FALSE(connection_->idle());
  connection_.reset();
  EXPECT_EQ(ConnMgrOpenConnections(), 0);
  EXPECT_TRUE(reports_.empty());
  // A stop before the watch thread even ran.
  for (int i = 0; i < 20; ++i) {
    CPostingNetConnection quick;
    quick.SetReportTarget(window_, kReport);
    ASSERT_EQ(quick.Start(internet_), S_OK);
  }
  EXPECT_EQ(ConnMgrOpenConnections(), 0);
}

// Another destination is tried with a test connection that connects nothing; it is released
// whatever the answer.
TEST_F(NetConnectionTest, TheTestOfAnotherDestination) {
  const struct {
    const char* script;
    BOOL reachable;
  } cases[] = {{"0x10", TRUE}, {"0x23", TRUE}, {"0x40", FALSE}, {"0x21", FALSE}, {"fail", FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    winapi::test::ClearCallLog();
    Script(c.script);
    EXPECT_EQ(connection_->IsConnected(kOther), c.reachable);
    const auto log = CallLog("connmgr");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              "establish 11111111-2222-3333-0404-040404040404 params 0x9 flags 0x6 priority "
              "0x8000 exclusive 0 disabled 1 latency 4000");
    EXPECT_EQ(Count(log, "release"), std::string(c.script) == "fail" ? 0u : 1u);
    EXPECT_EQ(ConnMgrOpenConnections(), 0);
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(NetConnectionTest, DestructionReleasesTheConnectionHeld) {
  ASSERT_EQ(connection_->Start(internet_), S_OK);
  ASSERT_TRUE(WaitReports(1));
  EXPECT_EQ(ConnMgrOpenConnections(), 1);
  connection_.reset();
  EXPECT_EQ(ConnMgrOpenConnections(), 0);
  EXPECT_EQ(Count(CallLog("connmgr"), "release #"), 1u);
}

// The base class reports nothing by message; its failure still shows the error report.
TEST_F(NetConnectionTest, TheBaseConnectionEndsItsWatchOnAFailure) {
  Script("0x21");
  CNetConnection plain;
  ASSERT_EQ(plain.Start(internet_), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !CallLog("shell").empty(); }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return ConnMgrOpenConnections() == 0; }, 5000));
  EXPECT_EQ(plain.last_status(), 0x21u);
  EXPECT_FALSE(plain.disconnected());
}

}  // namespace
