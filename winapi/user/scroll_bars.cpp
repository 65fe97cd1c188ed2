// The vertical scroll bar as state (range and position) and the scrolling of a window's
// content, which moves its children along.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "winapi/kernel/internal/object.h"
#include "winapi/user/internal/core.h"

using namespace winapi::user;

extern "C" {

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL) {
  if (!info || info->cbSize != sizeof(SCROLLINFO) || bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* window = WindowOrErrorLocked(hwnd);
  if (!window) return 0;
  if (info->fMask & SIF_RANGE) {
    window->scroll_min = info->nMin;
    window->scroll_max = std::max(info->nMin, info->nMax);
  }
  if (info->fMask & SIF_POS) window->scroll_pos = info->nPos;
  window->scroll_pos = std::clamp(window->scroll_pos, window->scroll_min, window->scroll_max);
  return window->scroll_pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
  if (!info || info->cbSize != sizeof(SCROLLINFO) || bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* window = WindowOrErrorLocked(hwnd);
  if (!window) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = window->scroll_min;
    info->nMax = window->scroll_max;
  }
  if (info->fMask & SIF_POS) info->nPos = window->scroll_pos;
  if (info->fMask & SIF_PAGE) info->nPage = 0;
  return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, void* update,
                   LPRECT update_rect, UINT flags) {
  if (scroll || clip || update) {
    winapi::Unsupported("ScrollWindowEx with a scroll or clip rectangle or an update region");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;  // ERROR
  }
  std::vector<std::pair<HWND, RECT>> moves;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* window = WindowOrErrorLocked(hwnd);
    if (!window) return 0;
    if (flags & SW_SCROLLCHILDREN)
      for (Window* child : ChildrenLocked(hwnd)) {
        RECT place = child->rect;
        OffsetRect(&place, dx, dy);
        moves.emplace_back(child->handle, place);
      }
  }
  for (const auto& [child, place] : moves)
    MoveWindow(child, place.left, place.top, place.right - place.left, place.bottom - place.top,
               FALSE);
  if (update_rect) GetClientRect(hwnd, update_rect);
  if (flags & SW_INVALIDATE) InvalidateRect(hwnd, nullptr, (flags & SW_ERASE) != 0);
  return 2;  // SIMPLEREGION
}

}  // extern "C"
