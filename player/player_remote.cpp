// The remote road: a source whose data arrives through a download control is opened, refilled
// and stopped by the control's status answers (1 connecting, 2 opened, 3 filled, 4 filling,
// 6 stopped) and its percentage.
#include "platform/debug_log.h"
#include "player/player.h"

namespace {

enum : uint32_t {
  kRemoteConnecting = 1,
  kRemoteOpened = 2,
  kRemoteFilled = 3,
  kRemoteFilling = 4,
  kRemoteStopped = 6,
};
constexpr uint32_t kParamWantsRemote = 0x300000B;
// A control that never reports stopped is waited for this many 20 ms polls.
constexpr int kStopPolls = 50;

}  // namespace

void CPlayer::StopRemote() {
  if (!m_remote) return;
  m_remote->ops->Stop(m_remote);
  for (int i = 0; i < kStopPolls; ++i) {
    uint32_t status = 0, percent = 0;
    if (m_remote->ops->GetStatus(m_remote, &status, &percent) != 0 || status == kRemoteStopped) return;
    Sleep(20);
  }
}

void CPlayer::StartBuffering() {
  DebugLogStub(0, "StartBuffering: Set player status to rebuffering, time = %ld", long(TimeMgrGetTime(&m_clock)));
  RequestState(kPlayerBuffering);
  TimeMgrPause(&m_clock);
  m_rebuffer = false;
  m_percent = 0;
  uint32_t status = 0, percent = 0;
  if (m_remote->ops->GetStatus(m_remote, &status, &percent) != 0) status = 0;
  switch (status) {
    case kRemoteFilled:
      m_state = kPlayerBuffering;
      m_percent = 100;
      RequestState(kPlayerPlaying);
      break;
    case kRemoteFilling:
      m_percent = percent;
      FreezeDisplay();
      break;
    case kRemoteConnecting:
    case kRemoteOpened:
      break;
    default:
      RequestState(kPlayerStopped);
      break;
  }
  if (m_request.load() == kPlayerBuffering && Sound()) Sound()->Pause();
}

// Initialises the player on a remote source that has opened; 0 leaves it ready.
uint32_t CPlayer::FinishRemoteOpen() {
  if (uint32_t rc = InitPlayer()) return rc;
  m_state = kPlayerReady;
  return 0;
}

uint32_t CPlayer::DoQuery() {
  uint32_t rc = 0;
  const uint32_t state = m_state.load(), request = m_request.load();
  if (!m_remote) {
    uint32_t wanted = 0;
    if (m_source->ops->GetParam(m_source, kParamWantsRemote, &wanted) != 0) wanted = 0;
    if (wanted) {
      void* control = nullptr;
      m_source->ops->GetDownloadControl(m_source, &control);
      m_remote = static_cast<DownloadControl*>(control);
      if (!m_remote) rc = 1;
    } else if (state == kPlayerOpening) {
      // A deferred open without a remote object: the source is open now.
      rc = FinishRemoteOpen();
    }
  } else {
    uint32_t status = 0, percent = 0;
    rc = m_remote->ops->GetStatus(m_remote, &status, &percent);
    const bool opening = state == kPlayerOpening && request == kPlayerReady;
    if (!rc) {
      switch (status) {
        case kRemoteConnecting:
          break;
        case kRemoteOpened:
          if (state == kPlayerOpening) {
            DebugLogStub(0, "DoQuery: The remote media file is opened now");
            rc = FinishRemoteOpen();
          }
          break;
        case kRemoteFilled:
          if (state == kPlayerBuffering) {
            DebugLogStub(0, "DoQuery: Switch state to playing ...");
            m_percent = 100;
            RequestState(kPlayerPlaying);
          } else if (state == kPlayerPaused) {
            DebugLogStub(0, "DoQuery: Buffering end, switch state to paused ...");
            m_percent = 100;
            RequestState(kPlayerPaused);
          } else if (opening) {
            rc = FinishRemoteOpen();
          }
          break;
        case kRemoteFilling:
          if (state == kPlayerBuffering || state == kPlayerPaused) m_percent = percent;
          else if (opening) rc = FinishRemoteOpen();
          break;
        case kRemoteStopped:
          RequestState(kPlayerStopped);
          break;
        default:
          Sleep(20);
          return 0;
      }
    }
  }
  if (rc) {
    DebugLogStub(0, "DoQuery: Query failed(code %ld)", long(rc));
    m_lastResult = rc;
    if (m_request.load() == kPlayerStopped) m_state = kPlayerStopped;
    RequestState(kPlayerStopped);
    NotifyStatus();
    return rc;
  }
  NotifyStatus();
  Sleep(20);
  return 0;
}
