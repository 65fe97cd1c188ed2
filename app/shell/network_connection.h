// The data connection an upload needs: the connection manager is asked for a connection to the
// network destination the user chose, on a watch thread of the object's own, which keeps the
// connection while the status holds and releases it when the watch ends. The watch reports
// through virtual operations; CPostingNetConnection turns them into one posted window message.
#pragma once

#include <guiddef.h>
#include <windows.h>

#include <atomic>

// lParam of the posted report.
enum NetConnectionReport : LPARAM {
  kNetConnected = 0,
  kNetDisconnected = 1,
  kNetFailed = 2,
};

class CNetConnection {
 public:
  CNetConnection();
  // A subclass ends the watch in its own destructor: the watch calls the subclass's reports.
  virtual ~CNetConnection();
  CNetConnection(const CNetConnection&) = delete;
  CNetConnection& operator=(const CNetConnection&) = delete;

  // E_FAIL while an attempt has not yet seen its first status change; otherwise stores the
  // destination and starts a watch.
  HRESULT Start(const GUID& destination);
  // E_INVALIDARG without a stop event; stops an earlier watch first; E_FAIL when no thread.
  HRESULT StartThread();
  // Ends the watch (releasing its connection) and waits for its thread. 0.
  HRESULT StopThread();
  // 1 when the destination can be reached now: for the one held, from the last status;
  // for another, by a test connection of at most a second.
  BOOL IsConnected(const GUID& destination);
  // Starts the platform's connection error report for the last status. E_FAIL.
  HRESULT ShowErrorReport();

  // Dispatches a status change to the reports below; a non-zero result ends the watch.
  virtual HRESULT OnStatus(DWORD status);
  virtual HRESULT OnStarted() { return 0; }
  virtual HRESULT OnFailed();
  virtual HRESULT OnConnected() { return 0; }
  virtual HRESULT OnDisconnected() { return E_FAIL; }
  virtual HRESULT OnWaiting() { return 0; }
  virtual HRESULT OnFinished() { return 0; }

  DWORD last_status() const { return last_status_; }
  bool idle() const { return idle_; }
  bool disconnected() const { return disconnected_; }
  const GUID& destination() const { return destination_; }

 private:
  static DWORD WINAPI WatchProc(LPVOID self);
  DWORD Watch();
  void WaitForChanges();
  void EndWatch();

  // The watch thread's; the user-interface thread touches it only once the thread ended.
  HANDLE connection_ = nullptr;
  std::atomic<bool> disconnected_{false};
  GUID destination_{};
  // Written by the watch thread, read by the user-interface thread.
  std::atomic<DWORD> last_status_{0};
  HANDLE stop_event_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> idle_{true};
};

// Reports as (message, 0, NetConnectionReport) posted to a window.
class CPostingNetConnection : public CNetConnection {
 public:
  ~CPostingNetConnection() override { StopThread(); }

  // Set by the owner before Start.
  void SetReportTarget(HWND window, UINT message) {
    window_ = window;
    message_ = message;
  }

  HRESULT OnFailed() override;
  HRESULT OnConnected() override;
  HRESULT OnDisconnected() override;

 private:
  void Post(LPARAM report);

  std::atomic<HWND> window_{nullptr};
  std::atomic<UINT> message_{0};
};
