// The SDL2 presenter, SDL loaded when the window opens. It takes over the UI thread's message
// wait: the thread waits in SDL_WaitEventTimeout, which a post from any thread ends through a
// wake event, and it draws the composed screen only there, when the thread has nothing to do,
// at most 60 times a second and only after a change. A busy or blocked UI thread therefore
// freezes the picture, as the phone's screen freezes.
#include "winapi/device/internal/presenter.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "winapi/device/device.h"
#include "winapi/device/internal/sdl.h"
#include "winapi/gdi/internal/image.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/kernel/internal/text.h"
#include "winapi/user/internal/drawing.h"
#include "winapi/user/testing.h"

namespace winapi::device {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);  // at most 60 pictures a second

// Host coordinates to the phone's, rounding down also left of and above the window.
int ToPhone(int host, int scale) { return host >= 0 ? host / scale : -((-host + scale - 1) / scale); }

class SdlPresenter final : public Presenter, public user::ExternalWait {
 public:
  SdlPresenter(const SdlLibrary* sdl, std::string program, int scale, std::string snapshots)
      : sdl_(sdl), program_(std::move(program)), scale_(scale), snapshots_(std::move(snapshots)) {}
  ~SdlPresenter() override;

  bool Start(std::string* error);

  void Wait(std::optional<DWORD> timeout_ms) override;
  void Wake() override;

 private:
  void Handle(const SDL_Event& event);
  void HandleKey(const SDL_KeyboardEvent& key);
  // Draws the screen when it changed and the last picture is old enough; otherwise notes
  // when the next one may come.
  void PresentIfChanged();
  void Draw(const test::Image& image);
  void SaveSnapshot();

  const SdlLibrary* const sdl_;
  const std::string program_;
  const int scale_;
  const std::string snapshots_;
  SDL_Window* window_ = nullptr;
  Uint32 wake_event_ = 0;
  std::atomic<bool> wake_pending_{false};
  bool attached_ = false;
  bool pen_down_ = false;
  bool redraw_ = true;  // the window lost its picture (exposed, resized)
  uint64_t shown_generation_ = 0;
  Clock::time_point last_present_{};
  std::optional<Clock::time_point> present_due_;
  std::string shown_title_;
  int snapshot_number_ = 0;
};

bool SdlPresenter::Start(std::string* error) {
  // Ctrl+C and SIGTERM are the device's to handle, as in a headless run.
  sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl_->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = sdl_->GetError();
    return false;
  }
  wake_event_ = sdl_->RegisterEvents(1);
  const ScreenSettings screen = CurrentScreen();
  window_ = sdl_->CreateWindow(program_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             screen.width * scale_, screen.height * scale_, 0);
  if (!window_ || wake_event_ == Uint32(-1)) {
    *error = sdl_->GetError();
    return false;
  }
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<user::Queue> ui = user::QueueOfLocked(state.ui_thread);
  if (!ui) {
    *error = "no UI thread";
    return false;
  }
  ui->external = this;
  ++state.screen_watchers;
  attached_ = true;
  return true;
}

SdlPresenter::~SdlPresenter() {
  if (attached_) {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (std::shared_ptr<user::Queue> ui = user::QueueOfLocked(state.ui_thread))
      if (ui->external == this) ui->external = nullptr;
    --state.screen_watchers;
  }
  if (window_) sdl_->DestroyWindow(window_);
  sdl_->QuitSubSystem(SDL_INIT_VIDEO);
  sdl_->Quit();
}

void SdlPresenter::Wake() {
  if (wake_pending_.exchange(true)) return;  // one wake event at a time is enough
  SDL_Event event{};
  event.type = wake_event_;
  sdl_->PushEvent(&event);
}

void SdlPresenter::Wait(std::optional<DWORD> timeout_ms) {
  PresentIfChanged();
  std::optional<DWORD> wait = timeout_ms;
  if (present_due_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*present_due_ - Clock::now());
    DWORD ms = DWORD(std::max<int64_t>(left.count(), 1));
    wait = std::min(wait.value_or(ms), ms);
  }
  SDL_Event event;
  const int got = wait ? sdl_->WaitEventTimeout(&event, int(std::min<DWORD>(*wait, INT_MAX)))
                       : sdl_->WaitEvent(&event);
  if (got) {
    Handle(event);
    while (sdl_->PollEvent(&event)) Handle(event);
  }
  PresentIfChanged();
}

void SdlPresenter::Handle(const SDL_Event& event) {
  if (event.type == wake_event_) {
    wake_pending_ = false;
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      PostQuitMessage(0);  // closing the window ends the run as the session's quit does
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        redraw_ = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) {
        pen_down_ = true;
        test::PenDown(ToPhone(event.button.x, scale_), ToPhone(event.button.y, scale_));
      }
      break;
    case SDL_MOUSEMOTION:
      if (pen_down_)
        test::PenMove(ToPhone(event.motion.x, scale_), ToPhone(event.motion.y, scale_));
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT && pen_down_) {
        pen_down_ = false;
        test::PenUp(ToPhone(event.button.x, scale_), ToPhone(event.button.y, scale_));
      }
      break;
    case SDL_KEYDOWN:
      HandleKey(event.key);
      break;
    case SDL_TEXTINPUT:
      test::Type(Utf8ToUtf16(event.text.text).c_str());
      break;
    default:
      break;
  }
}

void SdlPresenter::HandleKey(const SDL_KeyboardEvent& key) {
  if ((key.keysym.mod & KMOD_CTRL) && key.keysym.sym == SDLK_c) {
    PostQuitMessage(0);
    return;
  }
  // Other Ctrl+letter chords reach the program for its accelerators.
  if ((key.keysym.mod & KMOD_CTRL) && key.keysym.sym >= SDLK_a && key.keysym.sym <= SDLK_z) {
    test::Chord(true, key.keysym.mod & KMOD_SHIFT, 'A' + (key.keysym.sym - SDLK_a));
    return;
  }
  switch (key.keysym.sym) {
    case SDLK_UP:
      test::Key(VK_UP);
      break;
    case SDLK_DOWN:
      test::Key(VK_DOWN);
      break;
    case SDLK_LEFT:
      test::Key(VK_LEFT);
      break;
    case SDLK_RIGHT:
      test::Key(VK_RIGHT);
      break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      test::Key(VK_RETURN);
      break;
    case SDLK_BACKSPACE:
      test::Key(VK_BACK);
      break;
    case SDLK_F1:
      RunHostKey(HostKey::kSoftKeyLeft);
      break;
    case SDLK_F2:
      RunHostKey(HostKey::kSoftKeyRight);
      break;
    case SDLK_F3:
      RunHostKey(HostKey::kDone);
      break;
    case SDLK_F9:
      user::RotateScreen(CurrentScreen().rotation + 90);
      break;
    case SDLK_F10:
      SaveSnapshot();
      break;
    case SDLK_F11:
      RunHostKey(HostKey::kStorageCard);
      break;
    default:
      break;
  }
}

void SdlPresenter::PresentIfChanged() {
  uint64_t generation;
  {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    generation = state.screen_generation;
    state.screen_wake_pending = false;
  }
  if (generation == shown_generation_ && !redraw_) {
    present_due_.reset();
    return;
  }
  const Clock::time_point now = Clock::now();
  if (!redraw_ && now - last_present_ < kFrameInterval) {
    present_due_ = last_present_ + kFrameInterval;
    return;
  }
  gdi::OwnedSurface screen;
  HWND active;
  {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!user::ComposeLocked(&screen)) return;
    generation = state.screen_generation;
    active = state.active;
  }
  Draw(gdi::ImageOfSurface(screen.surface));
  // The desktop window carries the foreground window's title, as the tray does.
  char16_t title[256] = {};
  if (active) GetWindowTextW(active, title, 256);
  std::string text = program_ + (title[0] ? ": " + Utf16ToUtf8(title) : std::string());
  if (text != shown_title_) {
    sdl_->SetWindowTitle(window_, text.c_str());
    shown_title_ = text;
  }
  shown_generation_ = generation;
  last_present_ = now;
  present_due_.reset();
  redraw_ = false;
}

void SdlPresenter::Draw(const test::Image& image) {
  int window_width, window_height;
  sdl_->GetWindowSize(window_, &window_width, &window_height);
  if (window_width != image.width * scale_ || window_height != image.height * scale_)
    sdl_->SetWindowSize(window_, image.width * scale_, image.height * scale_);  // rotated
  SDL_Surface* surface = sdl_->GetWindowSurface(window_);
  if (!surface) return;
  if (SDL_MUSTLOCK(surface) && sdl_->LockSurface(surface) != 0) return;
  // Until the window has its new size, draw what fits.
  const int columns = std::min(image.width, surface->w / scale_);
  const int rows = std::min(image.height, surface->h / scale_);
  const int bytes = surface->format->BytesPerPixel;
  std::vector<uint8_t> line(size_t(surface->w) * bytes);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* rgb = image.rgb.data() + size_t(y) * image.width * 3;
    for (int x = 0; x < columns; ++x, rgb += 3) {
      const Uint32 pixel = sdl_->MapRGB(surface->format, rgb[0], rgb[1], rgb[2]);
      for (int i = 0; i < scale_; ++i)
        std::memcpy(line.data() + (size_t(x) * scale_ + i) * bytes, &pixel, bytes);
    }
    for (int i = 0; i < scale_; ++i) {
      auto* out = static_cast<uint8_t*>(surface->pixels) + size_t(y * scale_ + i) * surface->pitch;
      std::memcpy(out, line.data(), size_t(columns) * scale_ * bytes);
    }
  }
  if (SDL_MUSTLOCK(surface)) sdl_->UnlockSurface(surface);
  sdl_->UpdateWindowSurface(window_);
}

void SdlPresenter::SaveSnapshot() {
  const std::string folder = snapshots_.empty() ? "." : snapshots_;
  mkdir(folder.c_str(), 0755);
  std::string path;
  struct stat info;
  do {
    path = folder + "/snapshot-" + std::to_string(++snapshot_number_) + ".png";
  } while (stat(path.c_str(), &info) == 0 && snapshot_number_ < 100000);
  if (test::Snapshot().SavePng(path))
    std::fprintf(stderr, "%s: snapshot %s\n", program_.c_str(), path.c_str());
  else
    std::fprintf(stderr, "%s: cannot write %s\n", program_.c_str(), path.c_str());
}

}  // namespace

std::unique_ptr<Presenter> Presenter::Open(const std::string& program, int scale,
                                           const std::string& snapshots, std::string* error) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) {
    *error = "no display";
    return nullptr;
  }
  const SdlLibrary* sdl = LoadSdl(error);
  if (!sdl) return nullptr;
  auto presenter = std::make_unique<SdlPresenter>(sdl, program, scale, snapshots);
  if (!presenter->Start(error)) return nullptr;
  return presenter;
}

}  // namespace winapi::device
