// The subtitle renderer of the clip session's preview.
#include "engine/sessions/subtitle_renderer.h"

#include <new>

#include "containers/mp4/demux/mp4demux.h"
#include "player/player.h"

SubtitleStyle StyleOfSample(const Mp4TextSample& sample) {
  if (!sample.runCount || !sample.runs) return SubtitleStyle{};
  const Mp4TextStyleRun& run = sample.runs[0];
  return SubtitleStyle{{run.start, run.end, run.family, run.face, run.size, run.color, 1}};
}

uint32_t SubtitleRenderer::Start(PlayerComponent* player) {
  if (!player) return 1;
  Stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = ShownSubtitle();
  }
  const PlayerTextTarget target{&SubtitleRenderer::OnText, this};
  if (uint32_t rc = player->ops->SetParameter(player, PLAYER_PARAM_TEXT_CALLBACK, &target)) return rc;
  player_ = player;
  return 0;
}

void SubtitleRenderer::Stop() {
  if (!player_) return;
  // Once this returns the player's worker calls no more: it sets the callback under its lock.
  const PlayerTextTarget none{nullptr, nullptr};
  player_->ops->SetParameter(player_, PLAYER_PARAM_TEXT_CALLBACK, &none);
  player_ = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  shown_.text.clear();
  shown_.begin = shown_.length = 0;
  shown_.style = SubtitleStyle{};
}

ShownSubtitle SubtitleRenderer::Shown() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_;
}

void SubtitleRenderer::OnText(const PlayerTextRecord* record, void* self, uint32_t, uint32_t) {
  auto* renderer = static_cast<SubtitleRenderer*>(self);
  if (!record || !renderer) return;
  std::lock_guard<std::mutex> guard(renderer->lock_);
  ShownSubtitle& shown = renderer->shown_;
  ++shown.updates;
  if (!record->text) {
    // The text's time is over: nothing on screen.
    shown.text.clear();
    shown.begin = shown.length = 0;
    shown.style = SubtitleStyle{};
    return;
  }
  try {
    shown.text = record->text;
  } catch (const std::bad_alloc&) {
    shown.text.clear();  // nothing shown rather than a stale text
  }
  shown.begin = record->startMs;
  shown.length = record->durationMs;
  shown.style = StyleOfSample(record->style);
}
