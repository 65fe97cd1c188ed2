// Shared by the upload session's tests: the upload settings as the settings pages leave them,
// a client double that records the requests and reports from a thread of its own, a counting
// wrapper around the real client, and the screen's side of the reports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/upload_session.h"
#include "framework/draw_util.h"
#include "winapi/kernel/testing.h"
#include "winapi/net/testing.h"
#include "winapi/testkit/standin_test.h"

namespace uploadsession {

// The account the service stand-in knows: every character that means something in a form,
// and one beyond ASCII.
constexpr char16_t kUser[] = u"ann";
constexpr char16_t kPassword[] = u"a&b=c%d+\u00e9";

// The records of the settings pages: the password scrambled as they keep it.
struct Settings {
  SettingsRecord* account = AllocSettingsRecord();
  SettingsRecordEx* video = AllocSettingsRecordEx();

  Settings(const char16_t* user, const char16_t* password, const char16_t* title = u"My movie",
           const char16_t* category = u"Film & Animation") {
    SetAccount(user, password);
    const char16_t* texts[5] = {title, u"A d\u00e9but", category, u"tag1,tag2", u"public"};
    for (int i = 0; i < 5; ++i) MWcsCpy(video->texts[i], texts[i]);
  }
  ~Settings() {
    FreeSettingsRecord(account);
    FreeSettingsRecordEx(video);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  void SetAccount(const char16_t* user, const char16_t* password) {
    MWcsCpy(account->texts[0], user);
    WString scrambled;
    ScrambleText(&scrambled, password, CUploadSession::kPasswordSeed);
    MWcsCpy(account->texts[1], scrambled.GetString());
  }
};

inline std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// ---- The client double ----

struct FakeClient {
  std::mutex lock;
  std::vector<std::string> calls;  // each request and option, with its arguments
  int created = 0;
  int released = 0;
  bool fail_init = false;
  int32_t refuse_step = 0;  // the selector of this step answers 2
  MYTubeCallback callback = nullptr;
  void* cookie = nullptr;

  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
    created = released = 0;
    fail_init = false;
    refuse_step = 0;
    callback = nullptr;
    cookie = nullptr;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  int Live() {
    std::lock_guard<std::mutex> guard(lock);
    return created - released;
  }
  // Reports from a thread of the client's own, as the request thread does.
  void Report(int32_t step, int32_t state, const char16_t* result = nullptr, int32_t percent = 0) {
    MYTubeCallback to;
    void* with;
    {
      std::lock_guard<std::mutex> guard(lock);
      to = callback;
      with = cookie;
    }
    std::thread([=] {
      MYTubeStatus status{};
      status.result = result;
      status.step = step;
      status.state = state;
      status.percent = percent;
      if (to) to(&status, with);
    }).join();
  }
};

FakeClient& Fake();
// The double's entries; the address builder is the real one.
const UploadClientApi& FakeClientApi();

// The real client with every creation and release counted.
struct ClientCount {
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  int Live() const { return created - released; }
};
ClientCount& RealClients();
const UploadClientApi& CountingClientApi();

// ---- The screen's side ----

struct ScreenReport {
  int32_t step, percent, failed;
  bool operator==(const ScreenReport& o) const {
    return step == o.step && percent == o.percent && failed == o.failed;
  }
};
inline std::ostream& operator<<(std::ostream& out, const ScreenReport& r) {
  return out << "{" << r.step << ", " << r.percent << ", " << r.failed << "}";
}

struct ScreenSide {
  std::vector<ScreenReport> reports;
  std::thread::id thread;  // where the reports came
  CUploadSession* close_on_end = nullptr;  // closes as the screen does at 100 or a failure

  static void Callback(void* cookie, int32_t step, int32_t percent, int32_t failed) {
    auto* side = static_cast<ScreenSide*>(cookie);
    side->reports.push_back({step, percent, failed});
    side->thread = std::this_thread::get_id();
    if (side->close_on_end && (failed || percent == 100)) side->close_on_end->Close();
  }
  void Attach(CUploadSession* session) { session->SetReportCallback(Callback, this); }
  // Pumps until `count` reports came.
  bool WaitFor(size_t count, DWORD real_ms = 5000) {
    return winapi::test::PumpUntil([&] { return reports.size() >= count; }, real_ms);
  }
  // Pumps until the upload ended (100 % or a failure).
  bool WaitEnd(DWORD real_ms = 20000) {
    return winapi::test::PumpUntil(
        [&] { return !reports.empty() && (reports.back().failed || reports.back().percent == 100); },
        real_ms);
  }
  // The steps in order, repeats of one step's progress counted once.
  std::vector<int32_t> Steps() const {
    std::vector<int32_t> steps;
    for (const ScreenReport& r : reports)
      if (steps.empty() || steps.back() != r.step) steps.push_back(r.step);
    return steps;
  }
};

}  // namespace uploadsession
