// Records of 3GPP timed text: what the caller gives with each text sample, and the sample
// description entries the writer derives from them.
#pragma once

#include <cstdint>
#include <vector>

// Font keys of the three font families.
constexpr uint32_t kFontKeySerif = 0x73657269;      // "seri"
constexpr uint32_t kFontKeySans = 0x73616E73;       // "sans"
constexpr uint32_t kFontKeyMonospace = 0x6D6F6E6F;  // "mono"

struct TextStyle {
  uint32_t start_char;
  uint32_t end_char;
  uint32_t font_key;  // a family key, replaced by the font ID when written
  uint32_t face_style;
  uint32_t font_size;
  uint8_t color[4];  // RGBA
};

struct TextHighlight {
  uint32_t start;
  uint32_t end;
  uint8_t color[4];  // written as "hclr" when the last byte is non-zero
};

struct TextBlink {
  uint32_t start;
  uint32_t end;
};

struct TextKaraoke {
  uint32_t end_time;
  uint32_t start_char;
  uint32_t end_char;
};

struct TextLink {
  uint32_t start_char;
  uint32_t end_char;
  uint32_t url_length;
  char url[260];
  uint32_t alt_length;
  char alt_text[260];
};

// The style record given with each text sample.
struct TextStyleRecord {
  int32_t box_left, box_top, box_right, box_bottom;
  uint32_t horizontal_justification;  // 1 left, 2 right, 3 centre
  uint32_t vertical_justification;    // 1 top, 2 bottom, 3 centre
  uint32_t vertical_text;
  uint8_t background[4];
  uint32_t scroll_in;
  uint32_t scroll_out;
  uint32_t scroll_direction;  // 1 to 4
  uint32_t scroll_delay;      // ms
  uint32_t text_wrap;
  uint32_t fill_text_region;
  uint32_t style_count;
  const TextStyle* styles;
  uint32_t highlight_count;
  const TextHighlight* highlights;
  uint32_t blink_count;
  const TextBlink* blinks;
  uint32_t karaoke_start;
  uint32_t karaoke_count;
  uint8_t karaoke_color[4];  // written as "hclr" when the last byte is non-zero
  const TextKaraoke* karaoke;
  uint32_t link_count;
  const TextLink* links;
};

struct TextFont {
  uint16_t id;
  std::vector<uint8_t> name;  // UTF-8 family name
};

// One "tx3g" sample entry.
struct TextEntry {
  uint32_t scroll_in = 0, scroll_out = 0, scroll_direction = 0;
  uint32_t horizontal_justification = 0, vertical_justification = 0;
  uint8_t background[4] = {};
  int16_t box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;
  uint32_t fill_text_region = 0;
  uint32_t default_font = 0;  // font ID once the entry is made
  uint32_t default_face = 0;
  uint32_t default_size = 0;
  uint8_t default_color[4] = {};
  uint32_t vertical_text = 0;
  uint32_t continuous_karaoke = 0;
  std::vector<TextFont> fonts;

  uint32_t FontTableSize() const;
};
