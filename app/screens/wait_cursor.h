// The wait cursor over work the user has to wait for; the cursor shown before comes back when
// the work ends, on every way out of it.
#pragma once

#include <windows.h>

class WaitCursor {
 public:
  WaitCursor() : before_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  // Ends the wait before the end of the scope (a dialog the user then works in).
  void Restore() {
    if (!shown_) return;
    SetCursor(before_);
    shown_ = false;
  }

 private:
  HCURSOR before_;
  bool shown_ = true;
};
