#include "app/shell/network_connection.h"

#include <connmgr.h>
#include <shellapi.h>

#include <cstring>
#include <new>

namespace {

constexpr DWORD kNetStatusConnected = CONNMGR_STATUS_CONNECTED;
constexpr DWORD kNetStatusDisconnected = CONNMGR_STATUS_DISCONNECTED;
constexpr DWORD kNetDownBit = 0x20;
constexpr DWORD kNetWaitingBit = 0x40;
// Also taken as reachable by the connection test.
constexpr DWORD kNetTestAccepted = 0x23;
constexpr DWORD kNetTestWaitMs = 1000;
constexpr ULONG kNetTestLatencyMs = 4000;
constexpr DWORD kNetConnectionFlags = 6;
constexpr int kNetReportChars = 260;

CONNMGR_CONNECTIONINFO NetConnectionRequest(const GUID& destination) {
  CONNMGR_CONNECTIONINFO info{};
  info.cbSize = sizeof(info);
  info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
  info.dwFlags = kNetConnectionFlags;
  info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
  info.guidDestNet = destination;
  return info;
}

}  // namespace

CNetConnection::CNetConnection() { stop_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

CNetConnection::~CNetConnection() {
  StopThread();
  if (stop_event_) CloseHandle(stop_event_);
}

HRESULT CNetConnection::Start(const GUID& destination) {
  if (!idle_) return E_FAIL;
  destination_ = destination;
  return StartThread();
}

HRESULT CNetConnection::StartThread() {
  if (!stop_event_) return E_INVALIDARG;
  StopThread();
  // A stop meant for the earlier watch must not end this one. Cleared here, before the thread
  // exists, so that a stop asked for while this watch connects is never lost.
  EventModify(stop_event_, EVENT_RESET);
  // Busy from now on, so that a second Start before the first status change is refused.
  idle_ = false;
  thread_ = CreateThread(nullptr, 0, WatchProc, this, 0, nullptr);
  if (!thread_) {
    idle_ = true;
    return E_FAIL;
  }
  return 0;
}

HRESULT CNetConnection::StopThread() {
  if (!thread_) return 0;
  EventModify(stop_event_, EVENT_SET);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  return 0;
}

DWORD WINAPI CNetConnection::WatchProc(LPVOID self) {
  if (!self) return static_cast<DWORD>(-1);
  return static_cast<CNetConnection*>(self)->Watch();
}

DWORD CNetConnection::Watch() {
  CONNMGR_CONNECTIONINFO request = NetConnectionRequest(destination_);
  const HRESULT established = ConnMgrEstablishConnection(&request, &connection_);
  if (FAILED(established)) {
    // The report and a later connection test must not see the status of an earlier watch.
    last_status_ = static_cast<DWORD>(established);
    disconnected_ = false;
    // The attempt is over before its report goes out: an owner that starts again on hearing
    // of the failure must not be refused as if this attempt were still under way.
    idle_ = true;
    OnFailed();
  } else {
    OnStarted();
    WaitForChanges();
  }
  EndWatch();
  return last_status_;
}

void CNetConnection::WaitForChanges() {
  const HANDLE handles[2] = {connection_, stop_event_};
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return;
    DWORD status = 0;
    const HRESULT read = ConnMgrConnectionStatus(connection_, &status);
    idle_ = true;
    if (FAILED(read)) {
      last_status_ = static_cast<DWORD>(read);
      return;
    }
    last_status_ = status;
    if (OnStatus(status) != 0) return;
  }
}

void CNetConnection::EndWatch() {
  idle_ = true;
  OnFinished();
  if (!connection_) return;
  DWORD status = 0;
  // A connection that went down by itself is left to the connection manager.
  if (SUCCEEDED(ConnMgrConnectionStatus(connection_, &status)) && status != kNetStatusDisconnected)
    ConnMgrReleaseConnection(connection_, 0);
  connection_ = nullptr;
}

HRESULT CNetConnection::OnStatus(DWORD status) {
  if (status & kNetDownBit) {
    const bool dropped = status == kNetStatusDisconnected;
    disconnected_ = dropped;  // before the report, which the owner may act on at once
    return dropped ? OnDisconnected() : OnFailed();
  }
  if (status == kNetStatusConnected) return OnConnected();
  if (status & kNetWaitingBit) return OnWaiting();
  return 0;
}

HRESULT CNetConnection::OnFailed() { return ShowErrorReport(); }

BOOL CNetConnection::IsConnected(const GUID& destination) {
  if (std::memcmp(&destination, &destination_, sizeof(GUID)) == 0)
    return last_status_ == kNetStatusConnected;
  CONNMGR_CONNECTIONINFO request = NetConnectionRequest(destination);
  request.dwParams = CONNMGR_PARAM_GUIDDESTNET | CONNMGR_PARAM_MAXCONNLATENCY;
  request.bDisabled = TRUE;
  request.ulMaxConnLatency = kNetTestLatencyMs;
  HANDLE test = nullptr;
  if (FAILED(ConnMgrEstablishConnection(&request, &test))) return FALSE;
  BOOL reachable = FALSE;
  DWORD status = 0;
  if (WaitForSingleObject(test, kNetTestWaitMs) == WAIT_OBJECT_0 &&
      SUCCEEDED(ConnMgrConnectionStatus(test, &status)))
    reachable = status == kNetStatusConnected || status == kNetTestAccepted;
  ConnMgrReleaseConnection(test, 0);
  return reachable;
}

HRESULT CNetConnection::ShowErrorReport() {
  WCHAR* parameters = new (std::nothrow) WCHAR[kNetReportChars];
  if (!parameters) return E_FAIL;
  _snwprintf(parameters, kNetReportChars, u"-CMERROR 0x%x -report",
             static_cast<unsigned>(last_status_.load()));
  parameters[kNetReportChars - 1] = 0;
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof(info);
  info.lpFile = u":MSREMNET";
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteEx(&info);
  delete[] parameters;
  return E_FAIL;
}

void CPostingNetConnection::Post(LPARAM report) {
  if (HWND window = window_.load()) PostMessageW(window, message_.load(), 0, report);
}

HRESULT CPostingNetConnection::OnFailed() {
  const HRESULT result = CNetConnection::ShowErrorReport();
  Post(kNetFailed);
  return result;
}

HRESULT CPostingNetConnection::OnConnected() {
  Post(kNetConnected);
  return 0;
}

HRESULT CPostingNetConnection::OnDisconnected() {
  Post(kNetDisconnected);
  return E_FAIL;
}
