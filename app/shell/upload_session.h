// One upload of a saved movie to the video-sharing service: the account and the video's texts
// from the upload settings, the sign-in (or the token of the last sign-in of the same account),
// the category id, the announcement and the transfer of the file. Each request is one step of
// the upload client, whose report asks for the next; every report goes on to the screen that
// started the upload.
//
// Threads: the client reports on its own threads. Those reports are only queued there; they
// are handled, and passed to the screen, on the thread that called Init (the user-interface
// thread, which must pump its messages), so the session's fields, the client's selectors and
// the screen's work never meet another thread.
#pragma once

#include <guiddef.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

#include "framework/names.h"
#include "net/upload/upload.h"

// The screen's report: the step reported, the transfer's percentage (0 before the transfer,
// at most 99 while sending, 100 once the service took the movie) and whether the step failed.
typedef void (*UploadReportCallback)(void* cookie, int32_t step, int32_t percent, int32_t failed);

// The upload client's entries the session calls; tests count clients through their own.
struct UploadClientApi {
  decltype(&MYTubeInit) init;
  decltype(&MYTubeSetOption) set_option;
  decltype(&MYTubeRelease) release;
  decltype(&MYTubeSelectPretoken) select_pretoken;
  decltype(&MYTubeSelectAuthtoken) select_authtoken;
  decltype(&MYTubeSelectCategory) select_category;
  decltype(&MYTubeSelectStartUpload) select_start_upload;
  decltype(&MYTubeSelectUpload) select_upload;
  decltype(&MYTubeSelectLoginPage) select_login_page;
  decltype(&MYTubeSelectLogin) select_login;
  decltype(&MYTubeSelectAllowWrite) select_allow_write;
  decltype(&MYTubeGetAuthenticateWeb) get_authenticate_web;
};
// The real client.
const UploadClientApi& DefaultUploadClientApi();

class CUploadSession {
 public:
  static constexpr int kTokenChars = 64;
  static constexpr int kAddressChars = 256;
  static constexpr int kCategoryChars = 32;
  static constexpr uint16_t kPasswordSeed = 8;
  static constexpr const WCHAR* kDeveloperId = u"LpuKKaRtMwe";
  static constexpr const WCHAR* kSigningSecret = u"RdoWexal";
  static constexpr const WCHAR* kCookieFile = u"cookie.txt";

  explicit CUploadSession(const UploadClientApi& api = DefaultUploadClientApi()) : api_(&api) {}
  ~CUploadSession();
  CUploadSession(const CUploadSession&) = delete;
  CUploadSession& operator=(const CUploadSession&) = delete;

  // Copies the account (its password scrambled with kPasswordSeed, as the settings keep it) and
  // the video's texts (title, description, category, tags, broadcast option), and creates the
  // client. An earlier client is closed first. 1, or 0 without a client.
  int Init(const SettingsRecord* account, const SettingsRecordEx* video);
  // The movie to send; set after Init.
  void SetFilePath(const WCHAR* path);
  // Set after Init (which clears it); called on the user-interface thread.
  void SetReportCallback(UploadReportCallback callback, void* cookie);
  // Asks for the first step: the category when the last sign-in of the same account left its
  // token, else the pre-token. Without a client, or when the client refuses the request, a
  // failed report follows. 1.
  int Start();
  // Releases the client (it reports nothing more) and frees the copies. Harmless twice. 1.
  int Close();
  // Closes, then takes the client's entries from the next Init on (tests and tools); null for
  // the real client.
  void SetClientApi(const UploadClientApi* api);

  bool has_client() const { return client_ != nullptr; }
  int32_t last_step() const { return last_step_; }
  bool failed() const { return failed_; }
  int32_t percent() const { return percent_; }
  bool account_changed() const { return account_changed_; }
  const WCHAR* remembered_token() const { return remembered_token_; }

 private:
  // A client report as queued on the reporting thread.
  struct Pending {
    int32_t step = 0;
    int32_t state = 0;
    int32_t percent = 0;
    bool has_result = false;
    std::u16string result;  // cut after kAddressChars characters: longer fits no field
    bool refused = false;   // the session's own: a first request the client did not take
  };

  static void OnClientReport(const MYTubeStatus* status, void* cookie);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool MakeWindow();
  // Queues a report and wakes the user-interface thread; with the reports' lock held.
  void Queue(Pending report);
  void DeliverReports();
  // The step's handler: true when the report counts as a failure.
  bool Handle(const Pending& report);
  // Asks for the step that follows `done`; the client's result.
  MRESULT RequestNext(int32_t done);
  void FreeRecords();

  const UploadClientApi* api_;
  SettingsRecord* account_ = nullptr;    // password in clear
  SettingsRecordEx* video_ = nullptr;
  int32_t last_step_ = 0;
  bool failed_ = false;
  WCHAR file_path_[MAX_PATH] = {};
  WCHAR remembered_token_[kTokenChars] = {};
  WCHAR pre_token_[kTokenChars] = {};
  WCHAR auth_token_[kTokenChars] = {};
  WCHAR auth_address_[kAddressChars] = {};
  WCHAR upload_address_[kAddressChars] = {};
  WCHAR login_address_[kAddressChars] = {};
  WCHAR category_id_[kCategoryChars] = {};
  int32_t percent_ = 0;
  MYTubeClient* client_ = nullptr;
  UploadReportCallback callback_ = nullptr;
  void* cookie_ = nullptr;
  bool account_changed_ = true;
  WCHAR remembered_user_[SettingsRecord::kCapacities[0]] = {};
  WCHAR remembered_password_[SettingsRecord::kCapacities[1]] = {};

  // Shared with the reporting threads, under the reports' lock: the client's number, by which
  // its reports find the session (those of a released client find none), the reports not yet
  // handled and the window that wakes the user-interface thread for them.
  uint64_t serial_ = 0;
  std::deque<Pending> queue_;
  HWND window_ = nullptr;
};

// The one session of the program.
CUploadSession& TheUploadSession();

// The upload settings as the settings pages leave them: the working account (password
// scrambled) and video records, and the network destination chosen.
struct UploadSettings {
  const SettingsRecord* account = nullptr;
  const SettingsRecordEx* video = nullptr;
  GUID destination{};
};
// Where the application keeps them (the upload settings sheet's committed records unless a
// test gives another source); false when it keeps none. Returns the source it replaced.
using UploadSettingsSource = bool (*)(UploadSettings* out);
UploadSettingsSource SetUploadSettingsSource(UploadSettingsSource source);
// False without a source or when the source has none.
bool GetUploadSettings(UploadSettings* out);
