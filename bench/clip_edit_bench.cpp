// The video edit session's edits against one frame period at 15 frames/s (66 ms): setting a
// mark (with its undo record), applying a subtitle, and undoing it. The source is the tests'
// recording player double, so only the session's own work is timed. Then the preview's work on
// each picture: a subtitle drawn on a 320x240 picture, the same text as before (blended only)
// and a new one (drawn by the stand-in's text drawing first).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/player_double.h"
#include "platform/component.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFramePeriodMs = 66.0;
constexpr int kRounds = 2000;

}  // namespace

int main() {
  player_double::Script().clipInfo = {0, 60000, 176, 144, 384000, 66, 1, 1};
  if (CompFactory::Init()) return 1;
  auto* context = static_cast<EngineSession*>(MMemAlloc(nullptr, sizeof(EngineSession)));
  SessionInit(context);
  if (SessionStart(context)) return 1;
  auto* clip = static_cast<VideoEditSession*>(CreateImplementation(context, context->factory, IID_CLIP));
  if (!clip || clip->SetSource(u"\\clip.mp4", kSourceFile)) return 1;

  double markMs = 0, applyMs = 0, undoMs = 0;
  const SubtitleStyle style{};
  for (int i = 0; i < kRounds; ++i) {
    player_double::Calls();  // the double's log stays short
    auto t0 = Clock::now();
    if (clip->SetMarkPosition(uint32_t(i % 1000) * 10, 1)) return 2;
    auto t1 = Clock::now();
    if (clip->BeginSubtitle(u"a subtitle of some length", &style) || clip->ApplySubtitle()) return 3;
    auto t2 = Clock::now();
    if (clip->Undo()) return 4;
    auto t3 = Clock::now();
    markMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    applyMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    undoMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  std::printf("set mark      %.4f ms  ratio to a 66 ms frame %.6f\n", markMs / kRounds,
              markMs / kRounds / kFramePeriodMs);
  std::printf("apply subtitle %.4f ms  ratio %.6f\n", applyMs / kRounds, applyMs / kRounds / kFramePeriodMs);
  std::printf("undo it       %.4f ms  ratio %.6f\n", undoMs / kRounds, undoMs / kRounds / kFramePeriodMs);

  SubtitleDrawing drawing;
  std::vector<uint8_t> picture(320 * 240 * 3 / 2, 100);
  const SubtitleLook look{0, 1, 0xFFFF00};
  double sameMs = 0, newMs = 0;
  constexpr int kPictures = 200;
  for (int i = 0; i < kPictures; ++i) {
    auto t0 = Clock::now();
    if (!drawing.Draw(picture.data(), 320, 240, u"A subtitle on the picture " + std::u16string(1, u'A' + i % 26), look))
      return 5;
    auto t1 = Clock::now();
    if (!drawing.Draw(picture.data(), 320, 240, u"A subtitle on the picture " + std::u16string(1, u'A' + i % 26), look))
      return 5;
    auto t2 = Clock::now();
    newMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    sameMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::printf("draw subtitle %.4f ms  ratio %.6f (same text)\n", sameMs / kPictures, sameMs / kPictures / kFramePeriodMs);
  std::printf("draw subtitle %.4f ms  ratio %.6f (new text)\n", newMs / kPictures, newMs / kPictures / kFramePeriodMs);
  SessionTeardown(context);
  MMemFree(nullptr, context);
  CompFactory::Release();
  return 0;
}
