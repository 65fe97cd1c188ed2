// A recording "plyr" component: the test programs' maker of the factory's player component.
// It logs every call the engine makes ("seek 4200", "set 1000004=2,4") and answers what the
// test scripted.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/player_link.h"
#include "player/player.h"

namespace player_double {

struct PlayerScript {
  std::vector<std::string> calls;
  uint32_t openResult = 0;
  std::deque<uint32_t> seekResults;  // answered in turn, then 0
  uint32_t duration = 9000;
  // When set, the clip information words (container, duration, width, height, bit rate, frame
  // duration, has audio, has video) the player answers; else only the duration.
  std::vector<uint32_t> clipInfo;
  // What GetParameter answers for a parameter (written as a pointer), else it refuses with 4.
  uint32_t pointerParam = 0;
  void* pointerValue = nullptr;
  // A parameter SetParameter refuses (with 4) after logging it; 0: none.
  uint32_t refusedParam = 0;
  uint32_t volume = 50;
  uint32_t grabResult = 0;
  uint32_t queryAnswer = 0;
  PlayerStatusCallback callback = nullptr;
  void* context = nullptr;
  // The text callback set through parameter 0x1000006 (logged as "set 1000006=on" or "=off").
  PlayerTextCallback textCallback = nullptr;
  void* textContext = nullptr;
  // What is drawn over the pictures (player parameter 0x100000A).
  PlayerOverlayCallback overlay = nullptr;
  void* overlayContext = nullptr;
  int live = 0;
  bool failMaking = false;
};
PlayerScript& Script();

std::string N(uint32_t v);
// The calls logged since the last take.
std::vector<std::string> Calls();
// Tells the engine a player report, as the player's worker would.
void Report(uint32_t state, uint32_t position, uint32_t second = 0);

// The pixel the grab writes at (x, y) of a w-wide 24-bit picture: B, G, R.
inline uint8_t GrabByte(uint32_t x, uint32_t y, uint32_t channel) {
  return uint8_t(x * 7 + y * 13 + channel * 50 + 1);
}

}  // namespace player_double
