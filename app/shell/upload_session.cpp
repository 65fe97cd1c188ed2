/*
 * Runs a movie upload as a chain of requests to an asynchronous client. Init copies the settings
 * and creates the client, Start asks for the first step, and the client's reports, which may come
 * on its own threads, are queued under one lock. A message to the session's window has them
 * handled in order on the window's thread: a result is kept, the next step is requested and the
 * screen's callback is told. Close releases the client and drops what is still queued. The
 * client's number, passed as its cookie, ties a report to its session.
 */
#include "app/shell/upload_session.h"

#include <utility>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "app/shell/settings_sheets.h"
#include "framework/draw_util.h"
#include "platform/basics.h"

namespace {

// Posted when the queue goes from empty to filled. The reports stay in the queue, so the message
// carries no data that could outlive the session.
constexpr UINT kSessionDeliverMsg = WM_USER + 1;
constexpr const WCHAR* kSessionWindowClass = u"UploadSessionWindow";
constexpr int32_t kSessionSendingMax = 99;

// The reports' lock and the sessions that have a client, by the client's number (its cookie).
std::mutex& SessionReportLock() {
  static std::mutex* lock = new std::mutex;  // reporting threads may outlive static teardown
  return *lock;
}
// Read and changed under the reports' lock. An entry exists from the end of a successful Init
// until Close, and that keeps the plain pointers in it valid.
std::map<uint64_t, CUploadSession*>& SessionClients() {
  static auto* clients = new std::map<uint64_t, CUploadSession*>;
  return *clients;
}
uint64_t NextSessionSerial() {
  // Counting starts at 1, so a serial of 0 can stand for a session without a client. Numbers
  // aren't handed out again, so a late report of a released client can't match its successor.
  static uint64_t serial = 0;
  return ++serial;  // under the reports' lock
}

// The cookie is a number to look up, not a pointer, because a report may arrive after its session
// is gone.
void* SessionSerialCookie(uint64_t serial) { return reinterpret_cast<void*>(static_cast<uintptr_t>(serial)); }

// Copies the text when it fits the field with its terminator.
bool KeepSessionResult(WCHAR* field, size_t capacity, const std::u16string& text) {
  // The terminator needs a place too: a field of 64 takes 63 characters and refuses 64. A refused
  // text leaves the field as it was.
  if (text.size() >= capacity) return false;
  std::copy(text.begin(), text.end(), field);
  field[text.size()] = 0;
  return true;
}

bool SameSessionText(const WCHAR* a, const WCHAR* b) { return MWcsCmp(a ? a : u"", b ? b : u"") == 0; }

}  // namespace

const UploadClientApi& DefaultUploadClientApi() {
  // The functions are matched to the table's members by position, so this order must follow the
  // declaration of UploadClientApi.
  static const UploadClientApi api = {
      MYTubeInit,          MYTubeSetOption,         MYTubeRelease,
      MYTubeSelectPretoken, MYTubeSelectAuthtoken,  MYTubeSelectCategory,
      MYTubeSelectStartUpload, MYTubeSelectUpload,  MYTubeSelectLoginPage,
      MYTubeSelectLogin,   MYTubeSelectAllowWrite,  MYTubeGetAuthenticateWeb,
  };
  return api;
}

namespace {

// The records the upload settings sheet committed, once a destination was chosen there.
bool SettingsFromUploadSheet(UploadSettings* out) {
  const UploadRecords* records = GetUploadRecords();
  if (!records || !records->hasDestination) return false;
  // These point into the stored records, not the copies that the sheet edits, and nothing is
  // copied here. Init makes the session's own copies.
  out->account = records->loginStored;
  out->video = records->infoStored;
  out->destination = records->destination;
  return true;
}

UploadSettingsSource g_upload_settings_source = SettingsFromUploadSheet;

}  // namespace

// Returns the source it replaces so that the caller can put it back. With a null source,
// GetUploadSettings returns false.
UploadSettingsSource SetUploadSettingsSource(UploadSettingsSource source) {
  return std::exchange(g_upload_settings_source, source);
}

bool GetUploadSettings(UploadSettings* out) {
  return out && g_upload_settings_source && g_upload_settings_source(out);
}

CUploadSession& TheUploadSession() {
  static CUploadSession* session = new CUploadSession;  // lives as long as the process
  return *session;
}

// Close comes first so that no report can find this session any more. The window is taken out
// under the lock because Queue reads it there. DestroyWindow works only on the thread that created
// the window, so the session has to be destroyed on that thread.
CUploadSession::~CUploadSession() {
  Close();
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(SessionReportLock());
    std::swap(window, window_);
  }
  if (window && IsWindow(window)) {
    // Messages that arrive during the destruction then find no session and don't call into a
    // half-destroyed object.
    SetWindowLongW(window, GWL_USERDATA, 0);
    DestroyWindow(window);
  }
}

void CUploadSession::SetClientApi(const UploadClientApi* api) {
  // A client must be released through the same table that created it, so it goes before the table
  // is changed.
  Close();
  api_ = api ? api : &DefaultUploadClientApi();
}

// The window is kept from one upload to the next. Its messages go to the thread that created it,
// so the first Init decides which thread handles the reports, and that thread has to pump
// messages.
bool CUploadSession::MakeWindow() {
  if (window_ && IsWindow(window_)) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = kSessionWindowClass;
  RegisterClassW(&wc);  // a second session finds it registered
  HWND window = CreateWindowExW(0, kSessionWindowClass, kSessionWindowClass, WS_DISABLED, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return false;
  // The session is attached before window_ is set. Once Queue can post to the window, WindowProc
  // is able to find its session.
  SetWindowLongW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  std::lock_guard<std::mutex> guard(SessionReportLock());
  window_ = window;
  return true;
}

LRESULT CALLBACK CUploadSession::WindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message != kSessionDeliverMsg) return DefWindowProcW(window, message, wparam, lparam);
  if (auto* session = reinterpret_cast<CUploadSession*>(GetWindowLongW(window, GWL_USERDATA)))
    session->DeliverReports();
  return 0;
}

void CUploadSession::FreeRecords() {
  if (account_) FreeSettingsRecord(account_);
  if (video_) FreeSettingsRecordEx(video_);
  account_ = nullptr;
  video_ = nullptr;
}

// Returns 1 when the client is ready and 0 otherwise. It clears the callback, so SetReportCallback
// has to come after it. The remembered account and token survive, which lets Start skip the
// sign-in.
int CUploadSession::Init(const SettingsRecord* account, const SettingsRecordEx* video) {
  // An upload whose connection never came up left its client: one client at a time.
  Close();
  pre_token_[0] = auth_token_[0] = auth_address_[0] = upload_address_[0] = 0;
  login_address_[0] = category_id_[0] = 0;
  percent_ = 0;
  callback_ = nullptr;
  cookie_ = nullptr;
  last_step_ = 0;
  failed_ = false;
  if (!MakeWindow()) return 0;

  video_ = AllocSettingsRecordEx();
  account_ = AllocSettingsRecord();
  if (!video_ || !account_) {
    FreeRecords();
    return 0;
  }
  // The settings keep the password scrambled; only this copy holds it in clear.
  WString password;
  const bool complete = account && video && account->texts[0] && account->texts[1] &&
                        std::all_of(std::begin(video->texts), std::end(video->texts),
                                    [](const WCHAR* text) { return text != nullptr; });
  // The length is checked here because the copy into the record below has no limit of its own.
  if (!complete || !UnscrambleText(&password, account->texts[1], kPasswordSeed) ||
      password.GetLength() >= SettingsRecord::kCapacities[1]) {
    FreeRecords();
    return 0;
  }
  SaveSettingsRecord(account_, account);
  // This must follow SaveSettingsRecord, which would otherwise put the scrambled text back over
  // the clear one.
  MWcsCpy(account_->texts[1], password.GetString());
  SaveSettingsRecordEx(video_, video);

  if (SameSessionText(account_->texts[0], remembered_user_) &&
      SameSessionText(account_->texts[1], remembered_password_)) {
    account_changed_ = false;
  } else {
    // The token belongs to the account that signed in: another account signs in afresh, also
    // when its first upload never started (a connection that failed) and Upload comes again.
    account_changed_ = true;
    // When the same new account calls Init a second time it counts as unchanged, and then the
    // empty token alone makes Start sign in.
    remembered_token_[0] = 0;
    MWcsCpy(remembered_user_, account_->texts[0]);
    MWcsCpy(remembered_password_, account_->texts[1]);
  }

  uint64_t serial;
  {
    std::lock_guard<std::mutex> guard(SessionReportLock());
    serial = NextSessionSerial();
  }
  // The number is needed before the client exists. Until it is registered below, a report with it
  // finds no session and is dropped.
  MYTubeClient* client = api_->init(OnClientReport, SessionSerialCookie(serial));
  if (!client) {
    MessageBoxW(nullptr, u"init fail", u"fail", 0);
    return 0;
  }
  api_->set_option(client, MYTUBE_OPT_COOKIE_FILE, kCookieFile);
  {
    std::lock_guard<std::mutex> guard(SessionReportLock());
    client_ = client;
    serial_ = serial;
    SessionClients()[serial] = this;
  }
  return 1;
}

void CUploadSession::SetFilePath(const WCHAR* path) {
  // A null path leaves an empty one. A longer path is cut to MAX_PATH - 1 characters, and the last
  // place is set to 0 however the copy ended.
  file_path_[0] = 0;
  if (path) MWcsNCpy(file_path_, path, MAX_PATH - 1);
  file_path_[MAX_PATH - 1] = 0;
}

void CUploadSession::SetReportCallback(UploadReportCallback callback, void* cookie) {
  callback_ = callback;
  cookie_ = cookie;
}

// Asks for the category at once when a token of the same account is remembered, and for the
// pre-token otherwise. It returns 1 in either case; a failure reaches the screen through the
// callback.
int CUploadSession::Start() {
  int32_t first = MYTUBE_STEP_PRETOKEN;
  // Stays an error when there is no client, so that case is reported like a refused request.
  MRESULT asked = MYTUBE_ERR_BAD_ARG;
  if (client_ && remembered_token_[0] && !account_changed_) {
    MWcsCpy(auth_token_, remembered_token_);
    first = MYTUBE_STEP_CATEGORY;
    asked = api_->select_category(client_, video_->texts[2], kDeveloperId);
  } else if (client_) {
    remembered_token_[0] = 0;
    asked = api_->select_pretoken(client_, kSigningSecret, kDeveloperId);
  }
  if (asked != 0) {
    // Nothing would ever report: the screen learns of the failure as of a step's.
    Pending refused;
    refused.step = first;
    refused.refused = true;
    std::lock_guard<std::mutex> guard(SessionReportLock());
    // Going through the queue means that the callback runs later from the window's message, not
    // inside Start.
    Queue(std::move(refused));
  }
  return 1;
}

// May be called repeatedly and keeps the remembered account and token. The session is taken off
// the map first, so no new report can reach it. The client is released outside the lock, since a
// release that waited for a reporting thread would deadlock if that thread wanted the lock.
int CUploadSession::Close() {
  {
    std::lock_guard<std::mutex> guard(SessionReportLock());
    if (serial_) SessionClients().erase(serial_);
    serial_ = 0;
    queue_.clear();
  }
  if (client_) api_->release(client_);
  client_ = nullptr;
  FreeRecords();
  return 1;
}

void CUploadSession::OnClientReport(const MYTubeStatus* status, void* cookie) {
  if (!status) return;
  Pending report;
  report.step = status->step;
  report.state = status->state;
  report.percent = status->percent;
  if (status->result) {
    report.has_result = true;
    // The result is copied before returning, up to kAddressChars + 1 characters. With 256 that
    // makes 257 of a result of 500, still too long for its field, so Handle fails the step and
    // doesn't take a cut text for a whole one.
    const WCHAR* end = status->result;
    while (*end && end - status->result <= kAddressChars) ++end;
    report.result.assign(status->result, end);
  }
  std::lock_guard<std::mutex> guard(SessionReportLock());
  // Lookup and queueing happen under one lock, so the session can't be closed or destroyed between
  // them.
  auto found = SessionClients().find(reinterpret_cast<uintptr_t>(cookie));
  if (found != SessionClients().end()) found->second->Queue(std::move(report));
}

// The caller must hold the reports' lock. Only the first report in an empty queue posts a message,
// so a burst of progress reports costs one wake-up.
void CUploadSession::Queue(Pending report) {
  const bool wake = queue_.empty();
  queue_.push_back(std::move(report));
  if (wake && window_) PostMessageW(window_, kSessionDeliverMsg, 0, 0);
}

void CUploadSession::DeliverReports() {
  // The reports present now; those that come meanwhile wake the thread again.
  std::deque<Pending> batch;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> guard(SessionReportLock());
    batch.swap(queue_);
    // Without a client this is 0 and stays 0, so the failure that Start queued is still delivered.
    serial = serial_;
  }
  for (const Pending& report : batch) {
    {
      // The screen closed the session, or began another upload, during an earlier report.
      std::lock_guard<std::mutex> guard(SessionReportLock());
      if (serial_ != serial) return;
    }
    // Handle may close the session. The callback still hears of this report, and the serial check
    // then drops the rest of the batch.
    const bool failed = Handle(report);
    last_step_ = report.step;
    failed_ = failed;
    if (callback_) callback_(cookie_, report.step, percent_, failed ? 1 : 0);
  }
}

// Returns true when the step failed. Service errors and results too long for their field also
// forget the token and close the session.
bool CUploadSession::Handle(const Pending& report) {
  const int32_t step = report.step;
  // A request refused by Start never reached the service, so it says nothing against the token or
  // the client.
  if (report.refused) return true;
  bool ended_badly = report.state == MYTUBE_STATE_ERROR;
  bool done = report.state == MYTUBE_STATE_DONE;
  if (step == MYTUBE_STEP_UPLOAD) {
    // Only the service's answer completes the upload; a last byte sent is not yet 100.
    percent_ = done ? 100 : std::min(report.percent, kSessionSendingMax);
    // Progress and errors of the transfer end here. An error at 50 percent still shows 50, and
    // only a finished transfer goes on below.
    if (!done) {
      if (ended_badly) {
        remembered_token_[0] = 0;
        Close();
      }
      return ended_badly;
    }
  }
  switch (step) {
    case MYTUBE_STEP_PRETOKEN:
    case MYTUBE_STEP_AUTHTOKEN:
    case MYTUBE_STEP_CATEGORY:
    case MYTUBE_STEP_START_UPLOAD:
    case MYTUBE_STEP_UPLOAD:
    case MYTUBE_STEP_LOGIN_PAGE:
    case MYTUBE_STEP_LOGIN:
    case MYTUBE_STEP_ALLOW_WRITE:
      break;
    default:
      return false;  // no handler: passed on as it came
  }
  // Some steps, such as the login, finish without a result, which is no failure.
  if (!ended_badly && done && report.has_result) {
    // A result longer than its field would be sent on cut: the step fails instead.
    const std::u16string& text = report.result;
    switch (step) {
      case MYTUBE_STEP_PRETOKEN:
        ended_badly = !KeepSessionResult(pre_token_, kTokenChars, text);
        break;
      case MYTUBE_STEP_AUTHTOKEN:
        ended_badly = !KeepSessionResult(auth_token_, kTokenChars, text);
        // Remembered as soon as it arrives, so the next upload of this account can start at the
        // category even if this one isn't completed.
        if (!ended_badly) MWcsCpy(remembered_token_, auth_token_);
        break;
      case MYTUBE_STEP_CATEGORY:
        ended_badly = !KeepSessionResult(category_id_, kCategoryChars, text);
        break;
      case MYTUBE_STEP_START_UPLOAD:
        ended_badly = !KeepSessionResult(upload_address_, kAddressChars, text);
        break;
      case MYTUBE_STEP_LOGIN_PAGE:
        ended_badly = !KeepSessionResult(login_address_, kAddressChars, text);
        break;
      default:
        break;
    }
  }
  if (ended_badly) {
    remembered_token_[0] = 0;
    Close();
    return true;
  }
  if (!done || step == MYTUBE_STEP_UPLOAD) return false;
  // A refused next request marks the step just finished as failed but keeps token and client: when
  // the start of the upload is refused, the screen hears of the category step.
  return RequestNext(step) != 0;
}

// Takes the finished step and returns 0 when the client accepted the next request. A sign-in runs
// pre-token, login page, login, allow write, auth token, category, start upload, upload. The
// client and the records must still be there.
MRESULT CUploadSession::RequestNext(int32_t done) {
  const WCHAR* const* v = video_->texts;  // title, description, category, tags, broadcast
  switch (done) {
    case MYTUBE_STEP_PRETOKEN: {
      // Passes in the room in the address field. A pre-token that fitted its own field can still
      // be refused here, which fails the pre-token step.
      int32_t length = kAddressChars;
      if (MRESULT built = api_->get_authenticate_web(auth_address_, &length, kSigningSecret,
                                                    kDeveloperId, pre_token_))
        return built;
      return api_->select_login_page(client_, auth_address_);
    }
    case MYTUBE_STEP_LOGIN_PAGE:
      return api_->select_login(client_, login_address_, account_->texts[0], account_->texts[1]);
    case MYTUBE_STEP_LOGIN:
      return api_->select_allow_write(client_, auth_address_);
    case MYTUBE_STEP_ALLOW_WRITE:
      return api_->select_authtoken(client_, kSigningSecret, kDeveloperId, pre_token_);
    case MYTUBE_STEP_AUTHTOKEN:
      return api_->select_category(client_, v[2], kDeveloperId);
    case MYTUBE_STEP_CATEGORY:
      // The texts go out as broadcast, category id, description, tags and title, not in record
      // order. The id from the category step replaces the category name in v[2].
      return api_->select_start_upload(client_, kSigningSecret, auth_token_, kDeveloperId, v[4],
                                      category_id_, v[1], v[3], v[0]);
    case MYTUBE_STEP_START_UPLOAD:
      return api_->select_upload(client_, file_path_, upload_address_, kSigningSecret,
                                auth_token_, kDeveloperId, v[4], category_id_, v[1], v[3], v[0]);
    default:
      return 0;
  }
}
