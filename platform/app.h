// The single application object. The window framework's CApp registers itself when it is
// constructed, and GetApp hands it to whoever needs it.
#pragma once

class CApp {
 public:
  CApp();
  virtual ~CApp();
  CApp(const CApp&) = delete;
  CApp& operator=(const CApp&) = delete;
};

// The application object, or null before it exists (and after it is gone).
CApp* GetApp();
