#include "engine/tests/player_double.h"

#include "player/display_component.h"
#include "player/player.h"
#include "player/splitter.h"

#include <cstdio>

#include "engine/tests/media_doubles.h"
#include "platform/basics.h"

namespace {

using media_doubles::Narrow;

struct PlayerDouble {
  PlayerComponent base;
  std::vector<std::string>* log;
};

}  // namespace

namespace player_double {

PlayerScript& Script() {
  static PlayerScript script;
  return script;
}

std::string N(uint32_t v) { return std::to_string(v); }

std::vector<std::string> Calls() {
  std::vector<std::string> calls;
  calls.swap(Script().calls);
  return calls;
}

void Report(uint32_t state, uint32_t position, uint32_t second) {
  PlayerStatus status{};
  status.state = state;
  status.position = position;
  status.duration = second;
  if (Script().callback) Script().callback(&status, Script().context);
}

}  // namespace player_double

namespace {

using player_double::N;
using player_double::Script;

uint32_t Log(const std::string& call) {
  Script().calls.push_back(call);
  return 0;
}

void Destroy(void* p, uint32_t flags) {
  Log("destroy");
  --Script().live;
  if (flags & 1) delete static_cast<PlayerDouble*>(p);
}
uint32_t OpenURL(PlayerComponent*, const WCHAR* url) {
  Log("open " + Narrow(url));
  return Script().openResult;
}
uint32_t Close(PlayerComponent*) { return Log("close"); }
uint32_t Info(PlayerComponent*, const WCHAR*, void* info) {
  uint32_t* words = static_cast<uint32_t*>(info);
  for (size_t i = 0; i < Script().clipInfo.size(); ++i) words[i] = Script().clipInfo[i];
  if (Script().clipInfo.empty()) words[1] = Script().duration;
  return Log("clipinfo");
}
uint32_t NoInfo(PlayerComponent*, const WCHAR*, void*) { return 4; }
uint32_t SetCallback(PlayerComponent*, PlayerStatusCallback callback, void* context) {
  Script().callback = callback;
  Script().context = context;
  return Log("callback");
}
uint32_t Play(PlayerComponent*) { return Log("play"); }
uint32_t Pause(PlayerComponent*) { return Log("pause"); }
uint32_t Stop(PlayerComponent*) { return Log("stop"); }
uint32_t Seek(PlayerComponent*, uint32_t time) {
  Log("seek " + N(time));
  if (Script().seekResults.empty()) return 0;
  const uint32_t result = Script().seekResults.front();
  Script().seekResults.pop_front();
  return result;
}
uint32_t Query(PlayerComponent*, uint32_t value, uint32_t* answered) {
  Log("query " + N(value));
  if (answered) *answered = Script().queryAnswer;
  return 0;
}
uint32_t SetVolume(PlayerComponent*, uint32_t volume) {
  Script().volume = volume;
  return Log("volume " + N(volume));
}
uint32_t GetVolume(PlayerComponent*, uint32_t* volume) {
  *volume = Script().volume;
  return 0;
}
uint32_t GetPosition(PlayerComponent*, uint32_t*) { return 4; }
uint32_t GetDuration(PlayerComponent*, uint32_t* ms) {
  *ms = Script().duration;
  return Log("duration");
}
// Image record: width, height, byte count, format; 24-bit rows padded to 4 bytes.
uint32_t Grab(PlayerComponent*, uint8_t* buffer, void* image) {
  const uint32_t* words = static_cast<const uint32_t*>(image);
  Log("grab " + N(words[0]) + "x" + N(words[1]) + " " + N(words[2]) + " " + N(words[3]));
  if (Script().grabResult) return Script().grabResult;
  const uint32_t row = (words[0] * 24 + 31) / 32 * 4;
  for (uint32_t y = 0; y < words[1]; ++y)
    for (uint32_t x = 0; x < words[0]; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        buffer[y * row + 3 * x + c] = player_double::GrabByte(x, y, c);
  return 0;
}
uint32_t FrameImage(PlayerComponent*, const WCHAR*, uint32_t, void*) { return 4; }
uint32_t SetParameter(PlayerComponent*, uint32_t id, const void* value) {
  // What the preview draws over the pictures plays no part in the calls the tests follow.
  if (id == PLAYER_PARAM_OVERLAY) {
    const auto* target = static_cast<const PlayerOverlayTarget*>(value);
    Script().overlay = target->callback;
    Script().overlayContext = target->context;
    return 0;
  }
  char hex[16];
  snprintf(hex, sizeof hex, "%x", id);
  const auto* words = static_cast<const uint32_t*>(value);
  std::string shown = N(words[0]);
  if (id == 0x9000001) {  // the display's rectangle A
    const RECT& a = static_cast<const DisplayConfig*>(value)->a;
    shown = std::to_string(a.left) + "," + std::to_string(a.top) + "," + std::to_string(a.right) +
            "," + std::to_string(a.bottom);
  }
  if (id == 0x1000004) shown += "," + std::to_string(int32_t(words[1]));  // a pair
  if (id == PLAYER_PARAM_TEXT_CALLBACK) {
    const auto* target = static_cast<const PlayerTextTarget*>(value);
    Script().textCallback = target->callback;
    Script().textContext = target->context;
    shown = target->callback ? "on" : "off";
  }
  Log(std::string("set ") + hex + "=" + shown);
  return id == Script().refusedParam ? 4u : 0u;
}
uint32_t GetParameter(PlayerComponent*, uint32_t id, void* value) {
  // A text read at a time goes to the text reader the script hands out, as the player's does.
  if (id == PLAYER_PARAM_TEXT_AT && Script().pointerParam == SPLT_PARAM_TEXT_READER && Script().pointerValue) {
    auto* query = static_cast<PlayerTextQuery*>(value);
    auto* reader = static_cast<TextReader*>(Script().pointerValue);
    uint32_t at = query->timeMs;
    TextReadStyle lists{&query->style, &query->run, 1};
    if (uint32_t rc = reader->ops->SeekText(reader, &at)) return rc;
    return reader->ops->ReadText(reader, query->buffer, query->capacity, &query->length, &query->startMs,
                                 &query->durationMs, &lists);
  }
  if (!Script().pointerParam || id != Script().pointerParam) return 4;
  *static_cast<void**>(value) = Script().pointerValue;
  return 0;
}
uint32_t Refresh(PlayerComponent*) { return Log("refresh"); }
uint32_t OpenObject(PlayerComponent*, void*, uint32_t) { return 4; }
uint32_t ObjectInfo(PlayerComponent*, void*, uint32_t, void*) { return 4; }
uint32_t ObjectImage(PlayerComponent*, void*, uint32_t, uint32_t, void*) { return 4; }

const PlayerOps kPlayerOps = {Destroy,    OpenURL,      Close,        Info,         NoInfo,
                              NoInfo,     SetCallback,  Play,         Pause,        Stop,
                              Seek,       Query,        SetVolume,    GetVolume,    GetPosition,
                              GetDuration, Grab,        FrameImage,   SetParameter, GetParameter,
                              Refresh,    OpenObject,   ObjectInfo,   ObjectInfo,   ObjectInfo,
                              ObjectImage};

}  // namespace

// The factory's "plyr" maker in this test program.
extern "C" void* NewPlayerComponent(uint32_t) {
  if (Script().failMaking) return nullptr;
  ++Script().live;
  return new PlayerDouble{{&kPlayerOps}, &Script().calls};
}

