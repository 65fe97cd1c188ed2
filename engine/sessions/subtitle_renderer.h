// The edit preview's subtitle renderer: while started it takes the player's text reports (the
// source's own subtitles as the clock reaches them) and keeps what is on screen, with the style
// and font words the clip session describes a subtitle with. Attached to the player, it draws
// the subtitle of each picture's time onto the picture the display shows: a subtitle the
// session added (its text track) where one covers the time, else the source's own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/edit_history.h"
#include "engine/player_link.h"

struct Mp4TextSample;
struct PlayerTextRecord;

// The seven style words of a text sample: its first style run's characters, font, face, size
// and colour, then 1 when the sample has style runs; all zero without runs.
SubtitleStyle StyleOfSample(const Mp4TextSample& sample);

// What the renderer shows: the text (empty when none), its begin and length, its style words,
// and the sample's background (0xRRGGBBAA), text box and fill-box flag.
struct ShownSubtitle {
  std::u16string text;
  uint32_t begin = 0, length = 0;
  SubtitleStyle style{};
  uint32_t background = 0;
  RECT box{};
  bool fillBox = false;
  uint32_t updates = 0;  // text reports taken since the start
};

// How a subtitle is drawn: pixel size (0: a tenth of the picture's height), face bits (1 bold,
// 2 italic, 4 underline) and colour 0xRRGGBB; its background 0xRRGGBB with an opacity (0: none)
// goes behind the text's lines, or over the whole box (in picture pixels, cut to the picture)
// when the box is to be filled and is not empty.
struct SubtitleLook {
  uint32_t size = 0;
  uint32_t face = 0;
  uint32_t colour = 0xFFFFFF;
  uint32_t background = 0;
  uint32_t backgroundAlpha = 0;
  RECT box{};
  bool fillBox = false;
  bool operator==(const SubtitleLook& o) const {
    return size == o.size && face == o.face && colour == o.colour && background == o.background &&
           backgroundAlpha == o.backgroundAlpha && box.left == o.box.left && box.top == o.box.top &&
           box.right == o.box.right && box.bottom == o.box.bottom && fillBox == o.fillBox;
  }
};
// The look of the session's own items: the words of a text item (font, size, colour, background,
// face, ...), as a save writes them.
SubtitleLook LookOfItem(const SubtitleStyle& style);
// The look of the source's subtitle from StyleOfSample's words; white without style runs.
SubtitleLook LookOfSample(const SubtitleStyle& style);
// The look of what the source shows: its style words' look, with the sample's background over
// its box (behind the lines when the box is empty) when the sample asks for the box filled.
SubtitleLook LookOfShown(const ShownSubtitle& shown);

// Where and how the text goes on a picture: the font, the area it may take (the picture less a
// margin of a line's tenth at the bottom) and DrawTextW's format (centred, wrapped).
struct SubtitlePlacement {
  LOGFONTW font;
  RECT area;
  UINT format;
};
SubtitlePlacement PlaceSubtitle(uint32_t width, uint32_t height, const SubtitleLook& look);
// The box the text is drawn in: as wide as the area, as high as its lines, on the area's bottom.
// `dc` has the placement's font selected.
RECT SubtitleBox(HDC dc, const std::u16string& text, const SubtitlePlacement& place);

// Draws `text` onto a YUV 4:2:0 picture of even width and height (planes one after the other):
// the stand-in's text drawing gives each pixel's coverage, through which the text colour is
// blended into the planes. False when the text cannot be drawn (the picture is then unchanged).
class SubtitleDrawing {
 public:
  SubtitleDrawing() = default;
  SubtitleDrawing(const SubtitleDrawing&) = delete;
  SubtitleDrawing& operator=(const SubtitleDrawing&) = delete;
  bool Draw(uint8_t* picture, uint32_t width, uint32_t height, const std::u16string& text,
            const SubtitleLook& look);

 private:
  bool Render(uint32_t width, uint32_t height, const std::u16string& text, const SubtitleLook& look);
  void FillBackground(uint8_t* picture, uint32_t width, uint32_t height, const SubtitleLook& look) const;

  // The coverage of the last text drawn, kept while text, look and size stay.
  std::u16string text_;
  SubtitleLook look_{};
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> coverage_;  // width x height
  uint32_t top_ = 0, bottom_ = 0;  // rows with coverage: [top, bottom)
  uint32_t left_ = 0, right_ = 0;  // columns with coverage: [left, right)
};

class SubtitleRenderer {
 public:
  ~SubtitleRenderer() { Detach(); }
  // The owner stops it while the player still lives.
  // Points the player's text callback here (which makes it fetch the source's text track).
  uint32_t Start(PlayerComponent* player);
  // Takes the callback back from the player and clears the screen; a stopped renderer stays so.
  void Stop();
  bool Started() const { return player_ != nullptr; }
  ShownSubtitle Shown() const;

  // Draws over the player's pictures from now on; Detach takes that back (and Stop's duty
  // stays Stop's). The owner detaches while the player still lives.
  uint32_t Attach(PlayerComponent* player);
  void Detach();
  // The session's text items, and whether the source's own subtitles are switched off.
  void SetItems(const TrackItems& items, bool sourceOff);
  // Draws the subtitle of time t onto a YUV 4:2:0 picture; false when none is drawn.
  bool Compose(uint8_t* picture, uint32_t width, uint32_t height, uint32_t t);

 private:
  static void OnText(const PlayerTextRecord* record, void* self, uint32_t, uint32_t);
  static void OnPicture(void* self, uint8_t* picture, uint32_t width, uint32_t height, uint32_t t);

  PlayerComponent* player_ = nullptr;
  PlayerComponent* attached_ = nullptr;
  mutable std::mutex lock_;  // the player reports and draws on its worker
  ShownSubtitle shown_;
  TrackItems items_;
  bool sourceOff_ = false;
  SubtitleDrawing drawing_;
};
