// The process-wide pointer behind GetApp.
#include "platform/app.h"

namespace {
CApp* g_app = nullptr;
}

CApp::CApp() {
  g_app = this;
}

// A destroyed object is no longer handed out.
CApp::~CApp() {
  if (g_app == this) g_app = nullptr;
}

CApp* GetApp() {
  return g_app;
}
