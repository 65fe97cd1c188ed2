// The edit preview's subtitle renderer: while started it takes the player's text reports (the
// source's own subtitles as the clock reaches them) and keeps what is on screen, with the style
// and font words the clip session describes a subtitle with.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/edit_history.h"
#include "engine/player_link.h"

struct Mp4TextSample;
struct PlayerTextRecord;

// The seven style words of a text sample: its first style run's characters, font, face, size
// and colour, then 1 when the sample has style runs; all zero without runs.
SubtitleStyle StyleOfSample(const Mp4TextSample& sample);

// What the renderer shows: the text (empty when none), its begin and length, its style words.
struct ShownSubtitle {
  std::u16string text;
  uint32_t begin = 0, length = 0;
  SubtitleStyle style{};
  uint32_t updates = 0;  // text reports taken since the start
};

class SubtitleRenderer {
 public:
  // The owner stops it while the player still lives.
  // Points the player's text callback here (which makes it fetch the source's text track).
  uint32_t Start(PlayerComponent* player);
  // Takes the callback back from the player and clears the screen; a stopped renderer stays so.
  void Stop();
  bool Started() const { return player_ != nullptr; }
  ShownSubtitle Shown() const;

 private:
  static void OnText(const PlayerTextRecord* record, void* self, uint32_t, uint32_t);

  PlayerComponent* player_ = nullptr;
  mutable std::mutex lock_;  // the player reports on its worker
  ShownSubtitle shown_;
};
