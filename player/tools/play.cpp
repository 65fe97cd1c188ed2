// play IN [--seek MS] [--duration MS] [--frames N] [--wav OUT.wav] [--yuv OUT.yuv] [--list OUT.txt]
//         [--clock real|manual] [--step MS] [--audio sdl|null] [--late MS] [--at MS:ACTION]...
//         [--snapshot DIR] [--picture-object] [--panel WxH] [--headless] [--scale N] [--root DIR]
//      IN --info | --thumb WxH OUT.ppm [--thumb-road url|object]
// Plays a clip through the player: pictures through a "disp" component into a window under the
// tray, subtitles in a strip under them, sound through the wave device, and the commands of
// --at at their times on the clock.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/stream.h"
#include "player/display_component.h"
#include "player/player_component.h"
#include "player/media_source.h"
#include "player/player.h"
#include "player/tools/scratch_root.h"
#include "player/tools/subtitle_strip.h"
#include "tools/wav/wavfile.h"
#include "winapi/device/device.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/user/testing.h"

namespace {

namespace fs = std::filesystem;
// Rows of the subtitle strip at the bottom of the window.
constexpr int32_t kStripHeight = 20;

const char kUsage[] =
    "usage: play IN [--seek MS] [--duration MS] [--frames N] [--wav OUT.wav] [--yuv OUT.yuv]\n"
    "            [--list OUT.txt] [--clock real|manual] [--step MS] [--audio sdl|null] [--late MS]\n"
    "            [--at MS:ACTION]... [--snapshot DIR] [--picture-object] [--panel WxH] [--headless]\n"
    "            [--scale N] [--root DIR]\n"
    "ACTION: pause, play, stop, seek=MS, speed=2|4|8|-2|-4, normal, keyframes, step, volume=N,\n"
    "        grab=OUT.ppm\n"
    "       play IN --info | --thumb WxH OUT.ppm [--thumb-road url|object]\n";

bool Number(const char* text, uint32_t* out);

struct Command {
  uint32_t at;
  std::string action;  // as given, for the list
  std::string verb;
  int64_t value;
  std::string path;  // grab
};

struct Options {
  std::string input, wav, yuv, list, audio, snapshots, thumb, thumbRoad = "url";
  bool info = false;
  bool pictureObject = false;  // pictures through a picture object of the tool's
  uint32_t thumbW = 0, thumbH = 0;
  uint32_t seek = 0, duration = 0xFFFFFFFF, frames = 0xFFFFFFFF, step = 1, late = 0;
  bool manual = false;
  std::vector<Command> commands;
  std::vector<std::string> standin;  // the stand-in's own flags
};

bool ParseCommand(const std::string& text, Command* c) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !Number(text.substr(0, colon).c_str(), &c->at)) return false;
  c->action = text.substr(colon + 1);
  const size_t eq = c->action.find('=');
  c->verb = c->action.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : c->action.substr(eq + 1);
  char* end = nullptr;
  c->value = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 10);
  const bool numeric = !value.empty() && end && !*end;
  if (c->verb == "pause" || c->verb == "play" || c->verb == "stop" || c->verb == "normal" ||
      c->verb == "keyframes" || c->verb == "step")
    return value.empty() && eq == std::string::npos;
  if (c->verb == "seek") return numeric && c->value >= 0 && c->value < 0xFFFFFFFFll;
  if (c->verb == "volume") return numeric && c->value >= 0 && c->value <= 1000;
  if (c->verb == "grab") {
    c->path = value;
    return !value.empty();
  }
  // The player refuses the speeds it has no mode for.
  if (c->verb == "speed") return numeric && c->value >= INT32_MIN && c->value <= INT32_MAX;
  return false;
}

bool Number(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || errno || v > 0xFFFFFFFEul || *text == '-') return false;
  *out = uint32_t(v);
  return true;
}

bool Parse(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    auto number = [&](uint32_t* out) {
      if (!hasValue || !Number(argv[++i], out)) {
        *error = a + " takes a number";
        return false;
      }
      return true;
    };
    auto text = [&](std::string* out) {
      if (!hasValue) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--seek") { if (!number(&o->seek)) return false; }
    else if (a == "--duration") { if (!number(&o->duration)) return false; }
    else if (a == "--frames") { if (!number(&o->frames)) return false; }
    else if (a == "--step") { if (!number(&o->step) || o->step == 0) { *error = "--step takes a number from 1"; return false; } }
    else if (a == "--late") { if (!number(&o->late)) return false; }
    else if (a == "--wav") { if (!text(&o->wav)) return false; }
    else if (a == "--yuv") { if (!text(&o->yuv)) return false; }
    else if (a == "--list") { if (!text(&o->list)) return false; }
    else if (a == "--snapshot") { if (!text(&o->snapshots)) return false; }
    else if (a == "--info") { o->info = true; }
    else if (a == "--picture-object") { o->pictureObject = true; }
    else if (a == "--thumb") {
      if (!text(&v) || std::sscanf(v.c_str(), "%ux%u", &o->thumbW, &o->thumbH) != 2 || o->thumbW < 2 ||
          o->thumbH < 2 || o->thumbW > 4096 || o->thumbH > 4096 || i + 1 >= argc) {
        *error = "--thumb takes WxH (2 to 4096) and OUT.ppm";
        return false;
      }
      o->thumb = argv[++i];
    } else if (a == "--thumb-road") {
      if (!text(&o->thumbRoad)) return false;
      if (o->thumbRoad != "url" && o->thumbRoad != "object") { *error = "--thumb-road takes url or object"; return false; }
    }
    else if (a == "--at") {
      Command c;
      if (!text(&v)) return false;
      if (!ParseCommand(v, &c)) { *error = "bad --at " + v + " (MS:ACTION)"; return false; }
      o->commands.push_back(c);
    } else if (a == "--panel" || a == "--scale" || a == "--root") {
      if (!text(&v)) return false;
      o->standin.insert(o->standin.end(), {a, v});
    } else if (a == "--headless") { o->standin.push_back(a); }
    else if (a == "--audio") {
      if (!text(&o->audio)) return false;
      if (o->audio != "sdl" && o->audio != "null") { *error = "--audio takes sdl or null"; return false; }
    } else if (a == "--clock") {
      if (!text(&v)) return false;
      if (v != "real" && v != "manual") { *error = "--clock takes real or manual"; return false; }
      o->manual = v == "manual";
    } else if (a.rfind("--", 0) == 0 || !o->input.empty()) {
      *error = "unexpected argument " + a;
      return false;
    } else {
      o->input = a;
    }
  }
  if (o->input.empty()) *error = "no input";
  return !o->input.empty();
}

// What the audio output wrote, in order: bytes and the media time of the first byte.
struct Fed {
  uint32_t bytes;
  int64_t time;
  DWORD tick;
};
struct FedLog {
  std::mutex lock;
  std::vector<Fed> blocks;
  static void Observe(void* user, uint32_t bytes, int64_t time) {
    auto* log = static_cast<FedLog*>(user);
    std::lock_guard<std::mutex> guard(log->lock);
    log->blocks.push_back({bytes, time, GetTickCount()});
  }
};

int Fail(const std::string& what, uint32_t code) {
  std::fprintf(stderr, "play: %s (code %u)\n", what.c_str(), code);
  return 1;
}


// Posted to the video window so that the waiting main loop looks again at once.
constexpr UINT kWakeMessage = WM_APP + 1;

// Lines for the list and the sync figures, told by the player on its worker.
struct Watcher : PlayerObserver {
  std::mutex lock;
  std::vector<std::string>* lines = nullptr;
  std::vector<std::pair<DWORD, uint32_t>> pictureTicks;  // draw tick, media time
  DWORD begin = 0;
  uint32_t pictures = 0, late = 0;
  bool manual = false;
  FILE* yuv = nullptr;
  std::string snapshots;
  uint32_t lastState = 0xFFFFFFFF, lastResult = 0xFFFFFFFF;
  bool snapshotFailed = false;
  bool listing = false;  // the picture lines are wanted only for the list
  uint32_t frameLimit = 0xFFFFFFFF;
  std::atomic<HWND> wake{nullptr};  // told when the picture limit is reached

  DWORD Tick() const { return GetTickCount() - begin; }
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    lines->push_back(line);
  }
  void PictureDrawn(uint32_t time, const uint8_t* picture, const SourcePicture& info) override {
    const DWORD tick = Tick();
    {
      std::lock_guard<std::mutex> guard(lock);
      if (listing)
        lines->push_back("v " + std::to_string(tick) + " " + std::to_string(time) + " " + std::to_string(pictures));
      pictureTicks.push_back({tick, time});
      if (yuv && picture) std::fwrite(picture, 1, size_t(info.width) * info.height * 3 / 2, yuv);
      if (!snapshots.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06u.png", pictures);
        if (!winapi::test::Snapshot().SavePng(snapshots + name)) snapshotFailed = true;
      }
      ++pictures;
      if (pictures == frameLimit)
        if (HWND w = wake.load()) PostMessageW(w, kWakeMessage, 0, 0);
    }
    if (manual && late) winapi::test::AdvanceClock(late);
  }
  void Text(uint32_t, const PlayerTextRecord& record) override {
    Add("t " + std::to_string(Tick()) + " " + std::to_string(record.startMs) + " " +
        std::to_string(record.durationMs) + " \"" + Quoted(record.text) + "\"");
  }
  // UTF-8 (surrogate pairs joined), with backslash, quote and line breaks escaped so that a
  // text stays on its line.
  static std::string Quoted(const WCHAR* text) {
    std::string out;
    for (const WCHAR* p = text; p && *p; ++p) {
      uint32_t c = *p;
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
      if (c == '\\' || c == '"') out += '\\';
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c < 0x80) out += char(c);
      else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
      else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
      else out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
  }
  std::atomic<uint64_t> iterations{0};
  void Iteration(uint64_t n) override { iterations = n; }
  void Ended(const PlayerStatus& s) override {
    Add("s " + std::to_string(Tick()) + " " + std::to_string(s.state) + " " + std::to_string(s.result) + " " +
        std::to_string(s.position));
  }
  void Status(const PlayerStatus& s) override {
    if (s.state == 0 && s.result >= 0x5000) {
      Add("e " + std::to_string(Tick()) + " " + std::to_string(s.result));
      return;
    }
    if (s.state != lastState || s.result != lastResult) {
      lastState = s.state;
      lastResult = s.result;
      Add("s " + std::to_string(Tick()) + " " + std::to_string(s.state) + " " + std::to_string(s.result) + " " +
          std::to_string(s.position));
    }
  }
};

// The state the component's status callback last reported (events carry state 0).
struct StateTracker {
  std::atomic<uint32_t> state{kPlayerClosed};
  std::atomic<HWND> wake{nullptr};
  static void Told(const PlayerStatus* status, void* self) {
    if (!status || !status->state) return;
    auto* t = static_cast<StateTracker*>(self);
    if (t->state.exchange(status->state) != status->state)
      if (HWND w = t->wake.load()) PostMessageW(w, kWakeMessage, 0, 0);
  }
};

SubtitleStrip* g_strip = nullptr;

// A picture object of two plane sets for the player to write its pictures into, with rows
// longer than the picture's.
struct ToolPictureObject {
  PlayerPictureObject object{};
  std::vector<uint8_t> planes[2][3];
  void Make(uint32_t width, uint32_t height) {
    const uint32_t lumaPitch = (width + 15) / 16 * 16 + 32, chromaPitch = lumaPitch / 2;
    object.maxWidth = width;
    object.maxHeight = height;
    object.lumaPitch = int32_t(lumaPitch);
    object.chromaPitch = int32_t(chromaPitch);
    for (int set = 0; set < 2; ++set)
      for (int p = 0; p < 3; ++p) {
        planes[set][p].assign(size_t(p ? chromaPitch : lumaPitch) * (p ? (height + 1) / 2 : height), 0);
        object.sets[set].planes[p] = planes[set][p].data();
      }
  }
};

// The player's text callback: the strip shows the text.
void ShowText(const PlayerTextRecord* record, void* context, uint32_t, uint32_t) {
  static_cast<SubtitleStrip*>(context)->Show(record->text);
}

LRESULT CALLBACK VideoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT && g_strip) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    g_strip->Paint(dc);
    EndPaint(hwnd, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// False once the quit message came.
bool Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// Waits up to `ms` for a message and handles what came; false once the quit message came.
// Without a window it only sleeps.
bool WaitForMessage(HWND window, DWORD ms) {
  if (!window) {
    Sleep(ms);
    return true;
  }
  constexpr UINT_PTR kWakeTimer = 1;
  SetTimer(window, kWakeTimer, ms, nullptr);
  MSG msg;
  const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  KillTimer(window, kWakeTimer);
  if (got <= 0) return false;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return Pump();
}

// The current picture as a binary PPM at its own size.
uint32_t Grab(PlayerComponent* p, const std::string& path) {
  PlayerImage image{0, 0, 0, PLAYER_GRAB_RGB24};
  if (uint32_t rc = p->ops->GrabFrame(p, nullptr, &image)) return rc;
  const uint32_t row = (image.width * 24 + 31) / 32 * 4;
  std::vector<uint8_t> bgr(size_t(row) * image.height);
  image = {image.width, image.height, uint32_t(bgr.size()), PLAYER_GRAB_RGB24};
  if (uint32_t rc = p->ops->GrabFrame(p, bgr.data(), &image)) return rc;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &bgr[size_t(y) * row + x * 3];
      const char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
      out.write(rgb, 3);
    }
  return out ? 0 : 1;
}

uint32_t SetMode(PlayerComponent* p, uint32_t kind, int64_t value) {
  const int32_t words[2] = {int32_t(kind), int32_t(value)};
  return p->ops->SetParameter(p, kPlayerOptionPlayMode, words);
}

uint32_t RunCommand(PlayerComponent* p, const Command& c) {
  if (c.verb == "grab") return Grab(p, c.path);
  if (c.verb == "pause") return p->ops->Pause(p);
  if (c.verb == "play") return p->ops->Play(p);
  if (c.verb == "stop") return p->ops->Stop(p);
  if (c.verb == "seek") return p->ops->Seek(p, uint32_t(c.value));
  if (c.verb == "speed") return SetMode(p, PLAY_MODE_SPEED, c.value);
  if (c.verb == "normal") return SetMode(p, PLAY_MODE_NORMAL, 0);
  if (c.verb == "keyframes") return SetMode(p, PLAY_MODE_NORMAL, 1);
  if (c.verb == "step") return SetMode(p, PLAY_MODE_STEP, 0);
  if (c.verb == "volume") return p->ops->SetVolume(p, uint32_t(c.value));
  return 4;
}

std::string Code(uint32_t c) {
  std::string t;
  for (int k = 3; k >= 0; --k) {
    const char ch = char((c >> (8 * k)) & 0xFF);
    if (ch) t += ch;
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Information and one picture through the "plyr" component, without playing.
int InfoOrThumb(const Options& o, const std::u16string& wide) {
  if (CompFactory::Init()) return Fail("cannot start the component factory", 7);
  PlayerComponent* p = nullptr;
  if (CompFactory::Create(kPlayerType, kPlayerType, &p) || !p) {
    CompFactory::Release();
    return Fail("cannot make a player component", 7);
  }
  const WCHAR* url = wide.c_str();
  int status = 0;
  if (o.info) {
    ClipInfo clip{};
    AudioInfo audio{};
    VideoInfo video{};
    uint32_t rc = p->ops->GetClipInfo(p, url, &clip);
    if (rc) {
      status = Fail("cannot read " + o.input, rc);
    } else {
      const bool hasAudio = p->ops->GetAudioInfo(p, nullptr, &audio) == 0 && clip.hasAudio;
      const bool hasVideo = p->ops->GetVideoInfo(p, nullptr, &video) == 0 && clip.hasVideo;
      std::printf("clip %s duration %u size %ux%u audio %u video %u\n", Code(clip.container).c_str(),
                  clip.durationMs, clip.width, clip.height, hasAudio ? 1u : 0u, hasVideo ? 1u : 0u);
      if (hasAudio)
        std::printf("audio %s rate %u channels %u bits %u duration %u\n", Code(audio.codec).c_str(),
                    audio.sampleRate, audio.channels, audio.bitsPerSample, audio.durationMs);
      if (hasVideo)
        std::printf("video %s size %ux%u duration %u\n", Code(video.codec).c_str(), video.width, video.height,
                    video.durationMs);
    }
    p->ops->Close(p);
  }
  if (!status && !o.thumb.empty()) {
    const uint32_t row = (o.thumbW * 24 + 31) / 32 * 4;
    std::vector<uint8_t> pixels(size_t(row) * o.thumbH);
    PlayerFrameImage image{o.thumbW, o.thumbH, uint32_t(pixels.size()), 0x100, -1, pixels.data()};
    uint32_t rc;
    MStream* stream = nullptr;
    if (o.thumbRoad == "object") {
      stream = MStreamOpen(url, 1);
      const std::string ext = fs::path(o.input).extension().string().substr(std::min<size_t>(1, fs::path(o.input).extension().string().size()));
      std::string code = (ext + "    ").substr(0, 4);
      for (char& ch : code) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (code == "mov " || code == "m4a ") code = "mp4 ";
      const uint32_t type = MakeTypeCode({code[0], code[1], code[2], code[3], 0});
      rc = stream ? p->ops->GetObjectFrameImage(p, stream, type, 1, &image) : 257;
    } else {
      rc = p->ops->GetFrameImage(p, url, 1, &image);
    }
    p->ops->Close(p);
    if (stream) MStreamClose(stream);
    if (rc) {
      status = Fail("cannot make a picture of " + o.input, rc);
    } else {
      std::ofstream out(o.thumb, std::ios::binary);
      out << "P6\n" << o.thumbW << " " << o.thumbH << "\n255\n";
      // The object road gives rows bottom-up.
      for (uint32_t k = 0; k < o.thumbH; ++k) {
        const uint32_t y = o.thumbRoad == "object" ? o.thumbH - 1 - k : k;
        for (uint32_t x = 0; x < o.thumbW; ++x) {
          const uint8_t* px = &pixels[size_t(y) * row + 3 * x];
          const char rgb[3] = {char(px[2]), char(px[1]), char(px[0])};
          out.write(rgb, 3);
        }
      }
      if (!out) status = Fail("cannot write " + o.thumb, 1);
    }
  }
  CompFactory::ReleaseComponent(kPlayerType, kPlayerType, p);
  CompFactory::Release();
  return status;
}

int PlayClip(const Options& o) {
  if (!fs::is_regular_file(o.input)) return Fail("cannot read " + o.input, 257);
  ScratchRoot root;
  if (!root.Make("play")) return Fail("cannot make a scratch folder", 1);
  const std::string extension = fs::path(o.input).extension().string();
  std::error_code linkError;
  fs::create_symlink(fs::absolute(o.input), root.folder / ("input" + extension), linkError);
  if (linkError) return Fail("cannot link " + o.input, 1);
  const std::string deviceName = "\\input" + extension;
  const std::u16string wide(deviceName.begin(), deviceName.end());

  if (o.info || !o.thumb.empty()) return InfoOrThumb(o, wide);

  if (!o.wav.empty()) winapi::test::UseWaveOutRecorder();
  if (o.manual) {
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(0);
  }
  if (!o.snapshots.empty()) {
    std::error_code made;
    fs::create_directories(o.snapshots, made);
  }

  if (CompFactory::Init()) return Fail("cannot start the component factory", 7);
  PlayerComponent* p = nullptr;
  if (CompFactory::Create(kPlayerType, kPlayerType, &p) || !p) {
    CompFactory::Release();
    return Fail("cannot make a player component", 7);
  }
  MStream* stream = nullptr;
  int status = 0;
  std::vector<std::string> lines;
  uint32_t underflows = 0;
  int64_t minOffset = INT64_MAX, maxOffset = INT64_MIN;
  FedLog fed;
  uint32_t wakes = 0;  // the main loop's waits on the real clock
  ToolPictureObject pictureObject;
  Watcher watch;
  StateTracker tracker;
  watch.lines = &lines;
  watch.listing = !o.list.empty();
  watch.manual = o.manual;
  watch.late = o.late;
  watch.snapshots = o.snapshots;
  watch.frameLimit = o.frames;
  SetPlayerComponentObservers(p, &watch, FedLog::Observe, &fed);
  p->ops->SetStatusCallback(p, StateTracker::Told, &tracker);
  // The video window fills the screen under the tray.
  WNDCLASSW wc{};
  wc.lpfnWndProc = VideoProc;
  wc.lpszClassName = u"PlayVideo";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"PlayVideo", u"play", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  Pump();
  tracker.wake = window;
  watch.wake = window;
  watch.yuv = o.yuv.empty() ? nullptr : std::fopen(o.yuv.c_str(), "wb");
  if (!o.yuv.empty() && !watch.yuv) status = Fail("cannot create " + o.yuv, 1);
  DWORD begin = GetTickCount();
  if (!status) {
    SubtitleStrip strip;
    RECT client{};
    if (window) GetClientRect(window, &client);
    RECT picture = client;
    picture.bottom = std::max<LONG>(client.top, client.bottom - kStripHeight);
    if (window && strip.Make(window, RECT{client.left, picture.bottom, client.right, client.bottom})) g_strip = &strip;
    watch.begin = begin = GetTickCount();
    uint32_t rc = p->ops->OpenURL(p, wide.c_str());
    // QuickTime files are read as MP4 through a stream.
    if (rc == 4 && SplitterTypeFromUrl(wide.c_str(), nullptr) == MakeTypeCode("mov ")) {
      stream = MStreamOpen(wide.c_str(), 1);
      rc = stream ? p->ops->OpenObject(p, stream, MakeTypeCode("mp4 ")) : 257;
    }
    if (rc) status = Fail("cannot open " + o.input, rc);
    if (!status) {
      const uint32_t start = o.seek, end = o.duration == 0xFFFFFFFF ? 0xFFFFFFFE : o.seek + o.duration;
      p->ops->SetParameter(p, PLAYER_PARAM_START, &start);
      p->ops->SetParameter(p, PLAYER_PARAM_END, &end);
      if (window) {
        const DisplayConfig config{window, picture, RECT{0, 0, 0, 0}, 0xFF00FF};
        p->ops->SetParameter(p, kPlayerOptionDisplayRecord, &config);
      }
      VideoInfo video{};
      if (o.pictureObject && p->ops->GetVideoInfo(p, nullptr, &video) == 0 && video.width && video.height) {
        pictureObject.Make(video.width, video.height);
        p->ops->SetParameter(p, PLAYER_PARAM_PICTURE_OBJECT, &pictureObject.object);
      }
      if (g_strip) {
        const PlayerTextTarget text{ShowText, g_strip};
        p->ops->SetParameter(p, PLAYER_PARAM_TEXT_CALLBACK, &text);
      }
    }
    if (!status && (rc = p->ops->Play(p))) status = Fail("cannot play " + o.input, rc);
    size_t next = 0;
    bool commanded = false;  // a command ran since the clock last moved
    uint64_t commandPass = 0;  // the worker's pass count when the last command ran
    std::chrono::steady_clock::time_point commandTime{};
    std::vector<Command> commands = o.commands;
    std::stable_sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.at < b.at; });
    auto runDue = [&]() {
      while (next < commands.size() && GetTickCount() - begin >= commands[next].at) {
        const uint32_t result = RunCommand(p, commands[next]);
        watch.Add("c " + std::to_string(GetTickCount() - begin) + " " + commands[next].action + " " +
                  std::to_string(result));
        ++next;
        commanded = true;
        commandPass = watch.iterations.load();
        commandTime = std::chrono::steady_clock::now();
      }
    };
    while (!status) {
      runDue();
      // Over when the player stopped by itself, or at the limits the caller set. A stop seen
      // right after a command may be the state the command is leaving (a play after a stop):
      // it counts once the worker has taken the command up (two passes since), or after 2 s.
      if (tracker.state.load() == kPlayerStopped && next >= commands.size() &&
          (commands.empty() || watch.iterations.load() - commandPass >= 2 ||
           std::chrono::steady_clock::now() - commandTime > std::chrono::seconds(2)))
        break;
      if (watch.pictures >= o.frames || GetTickCount() - begin >= o.duration) break;
      if (!Pump()) break;
      if (o.manual) {
        // Nothing moves while paused: the clock goes straight to the next command.
        uint32_t move = o.step;
        const DWORD now = GetTickCount() - begin;
        if (tracker.state.load() == kPlayerPaused && next < commands.size() && commands[next].at > now)
          move = std::max<uint32_t>(o.step, commands[next].at - now);
        winapi::test::AdvanceClock(move);
        winapi::test::WaitWaveOutSettled();
        // Three worker passes a move; a stopped worker idles in sleeps the move ends, so it is
        // not waited for, except right after a command: the state reported may still be the
        // stop before it, and the worker must take the command up (a pass that decided before
        // it, then one after) before the clock moves on.
        const uint64_t start = watch.iterations.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
          const uint64_t passes = watch.iterations.load() - start;
          if (passes >= 3) break;
          if (tracker.state.load() == kPlayerStopped &&
              (!commanded || passes >= 2 || std::chrono::steady_clock::now() > limit))
            break;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        commanded = false;
      } else {
        // Up at the next command's time or the time limit; a stop or the picture limit
        // posts a wake-up, so nothing here polls.
        DWORD wait = 1000;
        const DWORD now = GetTickCount() - begin;
        if (next < commands.size()) wait = commands[next].at > now ? std::min<DWORD>(wait, commands[next].at - now) : 0;
        if (o.duration != 0xFFFFFFFF) wait = std::min<DWORD>(wait, o.duration > now ? o.duration - now : 0);
        ++wakes;
        if (!WaitForMessage(window, std::max<DWORD>(wait, 1))) break;
      }
    }
    tracker.wake = nullptr;
    watch.wake = nullptr;
    p->ops->Stop(p);
    watch.Add("end " + std::to_string(GetTickCount() - begin));
    p->ops->Close(p);
    g_strip = nullptr;
    if (watch.snapshotFailed) status = Fail("cannot write the snapshots in " + o.snapshots, 1);
  }
  if (watch.yuv) std::fclose(watch.yuv);
  // The sound heard: each header's start from the recorder, paired with the blocks fed.
  if (!status && !o.wav.empty()) {
    const auto rec = winapi::test::WaveOutCapture();
    const uint32_t byteRate = rec.format.nAvgBytesPerSec ? rec.format.nAvgBytesPerSec : 1;
    size_t fedAt = 0;
    struct Heard {
      DWORD tick;
      int64_t time;
      uint32_t ms;
    };
    std::vector<Heard> heard;
    for (const auto& e : rec.events) {
      if (e.kind != winapi::test::WaveOutEventRecord::kStart) continue;
      const DWORD tick = e.tick - begin;
      const int64_t time = fedAt < fed.blocks.size() ? fed.blocks[fedAt].time : -1;
      ++fedAt;
      lines.push_back("a " + std::to_string(tick) + " " + std::to_string(e.value) + " " + std::to_string(time));
      if (time < 0) {
        ++underflows;
        lines.push_back("u " + std::to_string(tick));
      } else {
        heard.push_back({tick, time, uint32_t(uint64_t(e.value) * 1000 / byteRate)});
      }
    }
    for (const auto& [tick, time] : watch.pictureTicks) {
      for (const Heard& h : heard) {
        if (time >= h.time && time < h.time + h.ms) {
          const int64_t offset = int64_t(tick) - (int64_t(h.tick) + (time - h.time));
          minOffset = std::min(minOffset, offset);
          maxOffset = std::max(maxOffset, offset);
          break;
        }
      }
    }
    std::ofstream wav(o.wav, std::ios::binary);
    uint8_t header[wavfile::kHeaderSize];
    wavfile::WriteHeader(header, rec.format.nChannels, rec.format.nSamplesPerSec, rec.format.wBitsPerSample,
                         rec.pcm.size());
    wav.write(reinterpret_cast<const char*>(header), sizeof header);
    wav.write(reinterpret_cast<const char*>(rec.pcm.data()), std::streamsize(rec.pcm.size()));
    if (!wav) status = Fail("cannot write " + o.wav, 1);
    const bool paired = !heard.empty() && !watch.pictureTicks.empty();
    std::printf("pictures %u, sound %u ms, underflows %u, sync offsets %lld..%lld ms, main loop woke %u times\n",
                watch.pictures, uint32_t(uint64_t(rec.pcm.size()) * 1000 / byteRate), underflows,
                (long long)(paired ? minOffset : 0), (long long)(paired ? maxOffset : 0), wakes);
  } else if (!status) {
    std::printf("pictures %u\n", watch.pictures);
  }
  if (!o.list.empty()) {
    std::ofstream list(o.list);
    for (const std::string& line : lines) list << line << "\n";
  }
  CompFactory::ReleaseComponent(kPlayerType, kPlayerType, p);
  if (stream) MStreamClose(stream);
  CompFactory::Release();
  if (window && IsWindow(window)) DestroyWindow(window);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!Parse(argc, argv, &o, &error)) {
    std::fprintf(stderr, "play: %s\n%s", error.c_str(), kUsage);
    return 1;
  }
  // The stand-in's flags: the panel, the zoom, the root, headless, and the sound sink unless the
  // sound is recorded.
  std::vector<std::string> flags = {argv[0]};
  flags.insert(flags.end(), o.standin.begin(), o.standin.end());
  if (o.wav.empty() && !o.audio.empty()) flags.insert(flags.end(), {"--audio", o.audio});
  std::vector<char*> standin;
  for (std::string& f : flags) standin.push_back(f.data());
  standin.push_back(nullptr);
  return winapi::device::RunWithDevice(int(flags.size()), standin.data(),
                                       [&](const std::vector<std::string>&) { return PlayClip(o); });
}
