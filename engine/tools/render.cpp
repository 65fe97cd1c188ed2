// render: saves a storyboard described in a text file as a movie, through the editor and
// output interfaces as the save screen drives them, on a message loop.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/clip_probe.h"
#include "engine/clips/caption_text.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/entry_points.h"
#include "engine/interface.h"
#include "engine/media_codes.h"
#include "engine/parameters.h"
#include "engine/render_session.h"
#include "engine/sessions/preview_session.h"
#include "engine/text_items.h"
#if __has_include("imaging/imgplugins.h")
#include "imaging/imgplugins.h"
#endif
#include "engine/sessions/storyboard_session.h"
#include "platform/compmgr.h"
#include "platform/component.h"
#include "player/splitter.h"
#include "player/tools/scratch_root.h"
#include "tools/maskgen/masks.h"
#include "tools/wav/wavfile.h"
#include "codecs/audioproc/audioproc.h"
#include "containers/mp4/demux/mp4demux.h"
#include "containers/mp4/demux/source_io.h"

namespace fs = std::filesystem;

namespace {

typedef EngineInterface Ei;

template <typename... A>
MRESULT Slot(Ei* self, uint32_t slot, A... args) {
  return reinterpret_cast<MRESULT (*)(Ei*, A...)>(self->table[slot])(self, args...);
}

struct Options {
  uint32_t width = 320, height = 240, fps = 15, bitRate = 384000;
  uint32_t video = 2, audio = 4;  // engine codes: m4vs, aac
  bool noSmart = false, upscale = false;
  uint32_t limit = 0;
  std::string tmp;
  int64_t cancelAt = -1, stopAt = -1;
  std::string storyboard, out;
  uint32_t rate = 0, channels = 0, fadeMs = 0;  // the sound's format (0: as its sounds are), fades
};

// A picture drawn over an item.
struct OverlayLine {
  std::string path;
  RECT rect{};
  uint32_t from = 0, span = 0xFFFFFFFFu, alpha = 100;
  int64_t colour = -1;  // a colour drawn through the picture as a mask
  ClipPictureRecord record{};
  std::vector<uint8_t> pixels = {};  // 16-bit, alive while the storyboard is
};

// A text drawn over an item in a colour.
struct CaptionLine {
  std::u16string text;
  RECT rect{};
  uint32_t from = 0, span = 0xFFFFFFFFu, alpha = 100, colour = 0xFFFFFF, face = 0;
};

// A sound of the clip's own over a span of it (ms of its play range: the file's ms at the
// clip's speed), played from the sound's start: by default from the clip's in-point for the
// sound's length, cut at the clip's end. `length` (of older files) ends the span that long
// after its start.
struct ClipSoundLine {
  std::string path;
  int64_t at = -1, until = -1;
  uint32_t length = 0xFFFFFFFFu;
  bool mix = false;  // mixed with the clip's own sound instead of replacing it
};

struct VideoLine {
  std::string path;
  bool photo = false;
  int64_t trimStart = -1, trimEnd = -1;
  uint32_t speed = 0;
  int64_t laterSpeed = -1;  // a `speed` line: the speed changed once the clip's sounds are on
  bool mute = false;
  int64_t duration = -1, effect = -1;
  uint32_t transition = 0, transitionMs = 2000;
  std::vector<OverlayLine> overlays = {};
  std::vector<CaptionLine> captions = {};
  std::vector<ClipSoundLine> sounds = {};
};

struct Commons {
  uint32_t transition = 0, transitionMs = 0;
  int64_t effect = -1;
};

// A subtitle: its own text, or a file's timed text from `from` on.
struct TextLine {
  std::u16string text;
  std::string file;
  uint32_t start = 0, end = 0, from = 0;
  TextStyle style{0, 20, 0xFFFFFF, 0, 0, 0, {}};
};

// A narration recorded as the live-dubbing screen does, from a WAV file.
struct RecordLine {
  std::string path;
  uint32_t at = 0;
};

struct SoundLine {
  std::string path;
  uint32_t at = 0, span = kSoundToEnd, offset = 0, length = kSoundToEnd, kind = 0, mix = 50;
  int32_t level = 0;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "render: %s\nusage: render [--size WxH] [--fps N] [--bitrate BPS] [--video m4vs|263] "
               "[--audio aac|none] [--no-smart] [--upscale] [--limit BYTES] [--tmp DIR] "
               "[--cancel-at MS] [--stop-at MS] [--rate HZ] [--channels 1|2] [--fade MS] "
               "STORYBOARD OUT\n"
               "storyboard lines: video, photo, overlay, clipsound, transition, common, sound, record,\n"
               "  speed CODE (the clip's speed changed after its clipsound lines),\n"
               "  text \"TEXT\" START END [bold] [italic] [size N] [colour 0xRRGGBB] "
               "[background 0xRRGGBB], textfrom PATH START END [from MS],\n"
               "  caption \"TEXT\" [rect L,T,R,B] [from MS] [for MS] [alpha A] [colour 0xRRGGBB] "
               "[bold] [italic] [underline]\n",
               problem.c_str());
  return 1;
}

bool Number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
    return false;
  *value = std::stoull(text);
  return true;
}

std::string ParseArguments(int argc, char** argv, Options* o) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    if (a == "--size") {
      unsigned w = 0, h = 0;
      char x = 0;
      if (!next(&v) || std::sscanf(v.c_str(), "%u%c%u", &w, &x, &h) != 3 || x != 'x')
        return "--size takes WxH";
      o->width = w;
      o->height = h;
    } else if (a == "--fps") {
      if (!next(&v) || !Number(v, &n) || !n || n > 60) return "--fps takes 1 to 60";
      o->fps = uint32_t(n);
    } else if (a == "--bitrate") {
      if (!next(&v) || !Number(v, &n) || !n || n > 10000000) return "--bitrate takes bits a second";
      o->bitRate = uint32_t(n);
    } else if (a == "--video") {
      if (!next(&v) || (v != "m4vs" && v != "263")) return "--video takes m4vs or 263";
      o->video = v == "m4vs" ? 2 : 3;
    } else if (a == "--audio") {
      if (!next(&v) || (v != "aac" && v != "none")) return "--audio takes aac or none";
      o->audio = v == "aac" ? 4 : 0;
    } else if (a == "--rate") {
      if (!next(&v) || !Number(v, &n) || n < 8000 || n > 48000) return "--rate takes 8000 to 48000";
      o->rate = uint32_t(n);
    } else if (a == "--channels") {
      if (!next(&v) || (v != "1" && v != "2")) return "--channels takes 1 or 2";
      o->channels = v == "1" ? 1 : 2;
    } else if (a == "--fade") {
      if (!next(&v) || !Number(v, &n) || !n || n > 600000) return "--fade takes ms";
      o->fadeMs = uint32_t(n);
    } else if (a == "--no-smart") {
      o->noSmart = true;
    } else if (a == "--upscale") {
      o->upscale = true;
    } else if (a == "--limit") {
      if (!next(&v) || !Number(v, &n) || !n || n > 0xFFFFFFFEu) return "--limit takes bytes";
      o->limit = uint32_t(n);
    } else if (a == "--tmp") {
      if (!next(&o->tmp)) return "--tmp takes a folder";
    } else if (a == "--cancel-at" || a == "--stop-at") {
      if (!next(&v) || !Number(v, &n)) return a + " takes ms";
      (a == "--cancel-at" ? o->cancelAt : o->stopAt) = int64_t(n);
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return "give a storyboard and an output file";
  o->storyboard = plain[0];
  o->out = plain[1];
  const std::string ext = fs::path(o->out).extension().string();
  if (ext != ".mp4" && ext != ".3gp" && ext != ".3g2") return "OUT must end in .mp4, .3gp or .3g2";
  return "";
}

// A transition by number (1 to 12) or by its name on the transition screen; 0 when unknown.
uint32_t TransitionType(std::string name) {
  uint64_t n = 0;
  if (Number(name, &n)) return n >= 1 && n <= 12 ? uint32_t(n) : 0;
  std::string plain;
  for (char c : name)
    if (std::isalpha(static_cast<unsigned char>(c))) plain += char(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"panzoom", "fade",  "box",   "oval",    "circle",
                                       "blind",   "checkerboard", "dissolve", "split",
                                       "wheel",   "uncover", "diamond"};
  for (uint32_t i = 0; i < 12; ++i)
    if (plain == kNames[i] || (i == 11 && plain == "shapediamond")) return i + 1;
  return 0;
}

// Reads a binary PPM or an uncompressed 24-bit BMP into a 16-bit (5:6:5) picture, rows padded
// to 4 bytes, top row first; false for anything else.
bool ReadOverlayPicture(const std::string& path, OverlayLine* o) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;  // red, green, blue, top row first
  if (data.size() > 2 && data[0] == 'P' && data[1] == '6') {
    std::istringstream header(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), 64)));
    std::string magic;
    uint32_t maxValue = 0;
    header >> magic >> w >> h >> maxValue;
    if (!header || maxValue != 255 || !w || !h || w > 4096 || h > 4096) return false;
    const size_t at = size_t(header.tellg()) + 1;
    if (data.size() < at + size_t(w) * h * 3) return false;
    rgb.assign(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + size_t(w) * h * 3));
  } else if (data.size() > 54 && data[0] == 'B' && data[1] == 'M') {
    auto word = [&](size_t at) { return uint32_t(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24); };
    const uint32_t offset = word(10);
    const int32_t sw = int32_t(word(18)), sh = int32_t(word(22));
    const uint32_t bits = data[28] | data[29] << 8, compression = word(30);
    if (bits != 24 || compression || sw <= 0 || sh == 0 || sw > 4096 || std::abs(sh) > 4096) return false;
    w = uint32_t(sw);
    h = uint32_t(std::abs(sh));
    const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    if (offset > data.size() || data.size() - offset < row * h) return false;
    rgb.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* src = data.data() + offset + row * (sh > 0 ? h - 1 - y : y);
      for (uint32_t x = 0; x < w; ++x) {
        rgb[(size_t(y) * w + x) * 3] = src[x * 3 + 2];
        rgb[(size_t(y) * w + x) * 3 + 1] = src[x * 3 + 1];
        rgb[(size_t(y) * w + x) * 3 + 2] = src[x * 3];
      }
    }
  } else {
    return false;
  }
  const uint32_t pitch = (w * 16 + 31) >> 5 << 2;
  o->pixels.assign(size_t(pitch) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = &rgb[(size_t(y) * w + x) * 3];
      const uint16_t v = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
      o->pixels[size_t(y) * pitch + x * 2] = uint8_t(v);
      o->pixels[size_t(y) * pitch + x * 2 + 1] = uint8_t(v >> 8);
    }
  o->record = ClipPictureRecord{w, h, pitch, 5, uint32_t(o->pixels.size()), o->pixels.data()};
  return true;
}

bool Colour(const std::string& t, uint32_t* value) {
  if (t.size() != 8 || t.compare(0, 2, "0x") != 0 ||
      t.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
    return false;
  *value = uint32_t(std::stoul(t.substr(2), nullptr, 16));
  return true;
}

// A UTF-8 text as UTF-16; false for broken UTF-8.
bool Utf16(const std::string& in, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const uint8_t lead = uint8_t(in[i]);
    uint32_t c = 0, extra = 0;
    if (lead < 0x80) c = lead;
    else if (lead >= 0xC2 && lead < 0xE0) c = lead & 0x1F, extra = 1;
    else if (lead >= 0xE0 && lead < 0xF0) c = lead & 0x0F, extra = 2;
    else if (lead >= 0xF0 && lead < 0xF5) c = lead & 0x07, extra = 3;
    else return false;
    if (in.size() - i - 1 < extra) return false;
    for (uint32_t k = 1; k <= extra; ++k) {
      if ((uint8_t(in[i + k]) & 0xC0) != 0x80) return false;
      c = c << 6 | (uint8_t(in[i + k]) & 0x3F);
    }
    i += 1 + extra;
    if (c > 0xFFFF) {
      c -= 0x10000;
      out->push_back(char16_t(0xD800 | c >> 10));
      out->push_back(char16_t(0xDC00 | (c & 0x3FF)));
    } else {
      out->push_back(char16_t(c));
    }
  }
  return true;
}

// The text in double quotes after the verb, with a quote inside it written twice, and what
// follows it; false when the line holds no such text.
bool QuotedText(const std::string& line, const std::string& verb, std::u16string* text,
                std::string* rest) {
  const size_t open = line.find('"');
  std::string inner;
  size_t at = open == std::string::npos ? line.size() : open + 1;
  bool closed = false;
  while (at < line.size()) {
    if (line[at] == '"') {
      if (at + 1 < line.size() && line[at + 1] == '"') {
        inner += '"';
        at += 2;
        continue;
      }
      closed = true;
      ++at;
      break;
    }
    inner += line[at++];
  }
  std::istringstream head(line.substr(0, open == std::string::npos ? 0 : open));
  std::string only, more;
  if (!closed || !(head >> only) || only != verb || head >> more || !Utf16(inner, text))
    return false;
  *rest = line.substr(at);
  return true;
}

// One of the options an overlay and a caption share (rect, from, for, alpha, colour); false
// for another key or a bad value.
bool PlacementOption(const std::string& key, const std::string& t, RECT* rect, uint32_t* from,
                     uint32_t* span, uint32_t* alpha, uint32_t* colour) {
  uint64_t n = 0;
  long l = 0, top = 0, r = 0, b = 0;
  char c1 = 0, c2 = 0, c3 = 0;
  if (key == "rect" && std::sscanf(t.c_str(), "%ld%c%ld%c%ld%c%ld", &l, &c1, &top, &c2, &r, &c3, &b) == 7 &&
      c1 == ',' && c2 == ',' && c3 == ',' && l >= 0 && top >= 0 && r > l && b > top && r <= 4096 && b <= 4096)
    *rect = RECT{int32_t(l), int32_t(top), int32_t(r), int32_t(b)};
  else if (key == "from" && Number(t, &n) && n < 0xFFFFFFFFu) *from = uint32_t(n);
  else if (key == "for" && Number(t, &n) && n && n < 0xFFFFFFFFu) *span = uint32_t(n);
  else if (key == "alpha" && Number(t, &n) && n <= 100) *alpha = uint32_t(n);
  else if (key == "colour" && Colour(t, colour)) {}
  else return false;
  return true;
}

// The rest of a text or textfrom line after its text or file: START END and the options.
bool ReadTextLine(std::istringstream& words, bool own, TextLine* t) {
  std::string a, b, key, v;
  uint64_t start = 0, end = 0, n = 0;
  if (!(words >> a >> b) || !Number(a, &start) || !Number(b, &end) || end <= start ||
      end >= 0xFFFFFFFFu)
    return false;
  t->start = uint32_t(start);
  t->end = uint32_t(end);
  while (words >> key) {
    if (own && key == "bold") t->style.style |= 1;
    else if (own && key == "italic") t->style.style |= 2;
    else if (own && key == "size" && words >> v && Number(v, &n) && n && n < 256) t->style.size = uint32_t(n);
    else if (own && key == "colour" && words >> v && Colour(v, &t->style.textColour)) {}
    else if (own && key == "background" && words >> v && Colour(v, &t->style.backgroundColour))
      t->style.backgroundColour |= 0xFF000000u;
    else if (!own && key == "from" && words >> v && Number(v, &n) && n < 0xFFFFFFFFu) t->from = uint32_t(n);
    else return false;
  }
  return true;
}

// Reads the storyboard; an empty result, or the number of the line that cannot be read.
std::string ReadStoryboard(const std::string& file, std::vector<VideoLine>* videos,
                           std::vector<SoundLine>* sounds, std::vector<RecordLine>* records,
                           Commons* commons, std::vector<TextLine>* texts) {
  std::ifstream in(file);
  if (!in) return "cannot read " + file;
  const fs::path base = fs::path(file).parent_path();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string verb, path;
    if (!(words >> verb)) continue;
    const std::string bad = file + ":" + std::to_string(number) + ": cannot read this line";
    if (verb == "text") {
      TextLine t;
      std::string after;
      if (!QuotedText(line, verb, &t.text, &after)) return bad;
      std::istringstream rest(after);
      if (!ReadTextLine(rest, true, &t)) return bad;
      texts->push_back(std::move(t));
      continue;
    }
    if (verb == "caption") {
      CaptionLine c;
      std::string after, key, t;
      if (videos->empty() || !QuotedText(line, verb, &c.text, &after) || c.text.empty() ||
          c.text.size() > kMaxTextChars)
        return bad;
      std::istringstream rest(after);
      while (rest >> key) {
        if (key == "bold") c.face |= kCaptionBold;
        else if (key == "italic") c.face |= kCaptionItalic;
        else if (key == "underline") c.face |= kCaptionUnderline;
        else if (!(rest >> t) || !PlacementOption(key, t, &c.rect, &c.from, &c.span, &c.alpha, &c.colour))
          return bad;
      }
      videos->back().captions.push_back(std::move(c));
      continue;
    }
    if (!(words >> path)) return bad;
    std::string key;
    if (verb == "common") {
      std::string a, b;
      uint64_t n = 0, ms = 0;
      if (path == "transition" && words >> a >> b && (commons->transition = TransitionType(a)) &&
          Number(b, &ms) && ms >= 1000 && ms < 0xFFFFFFFFu)
        commons->transitionMs = uint32_t(ms);
      else if (path == "effect" && words >> a && Number(a, &n) && n <= 11)
        commons->effect = int64_t(n);
      else
        return bad;
      if (words >> key) return bad;
      continue;
    }
    if (verb == "speed") {
      uint64_t code = 0;
      if (videos->empty() || !Number(path, &code) ||
          (code != 0 && code != 1 && code != 2 && code != 129 && code != 130) || words >> key)
        return bad;
      videos->back().laterSpeed = int64_t(code);
      continue;
    }
    if (verb == "transition") {
      std::string ms;
      uint64_t n = 0;
      if (videos->empty() || !(videos->back().transition = TransitionType(path))) return bad;
      if (words >> ms) {
        if (!Number(ms, &n) || n < 1000 || n >= 0xFFFFFFFFu) return bad;
        videos->back().transitionMs = uint32_t(n);
      }
      if (words >> key) return bad;
      continue;
    }
    path = (base / path).string();
    if (verb == "textfrom") {
      TextLine t;
      t.file = path;
      if (!ReadTextLine(words, false, &t)) return bad;
      texts->push_back(std::move(t));
      continue;
    }
    if (verb == "overlay") {
      if (videos->empty()) return bad;
      OverlayLine o{path};
      if (!ReadOverlayPicture(path, &o)) return file + ":" + std::to_string(number) + ": " + path + " is no PPM or 24-bit BMP picture";
      while (words >> key) {
        std::string t;
        uint32_t colour = 0;
        if (!(words >> t) || !PlacementOption(key, t, &o.rect, &o.from, &o.span, &o.alpha, &colour))
          return bad;
        if (key == "colour") o.colour = colour;
      }
      videos->back().overlays.push_back(std::move(o));
      continue;
    }
    if (verb == "clipsound") {
      if (videos->empty()) return bad;
      ClipSoundLine c{path};
      while (words >> key) {
        std::string t;
        uint64_t a = 0;
        if (key == "mix") {
          c.mix = true;
          continue;
        }
        // Older files placed a part of the sound at the clip's start, or repeated it, or ended
        // it with the clip; only the first, from the sound's start, is a span of the clip.
        if (key == "end")
          return file + ":" + std::to_string(number) + ": clipsound end is no longer read: give the span with at";
        if (!(words >> t) || !Number(t, &a) || a > 0xFFFFFFFEu) return bad;
        if (key == "at") c.at = int64_t(a);
        else if (key == "until") c.until = int64_t(a);
        else if (key == "length" && a) c.length = uint32_t(a);
        else if ((key == "offset" || key == "kind") && a == 0) continue;
        else if (key == "offset" || key == "kind")
          return file + ":" + std::to_string(number) + ": clipsound " + key +
                 " is no longer read: a clip's sound plays once, from its start";
        else return bad;
      }
      if (c.until >= 0 && c.until <= std::max<int64_t>(c.at, 0)) return bad;
      videos->back().sounds.push_back(c);
      continue;
    }
    if (verb == "video" || verb == "photo") {
      VideoLine v{path};
      v.photo = verb == "photo";
      while (words >> key) {
        uint64_t a = 0, b = 0;
        std::string t1, t2;
        if (key == "trim" && !v.photo && words >> t1 >> t2 && Number(t1, &a) && Number(t2, &b) && a < b &&
            b < 0xFFFFFFFFu) {
          v.trimStart = int64_t(a);
          v.trimEnd = int64_t(b);
        } else if (key == "speed" && words >> t1 && Number(t1, &a) &&
                   (a == 0 || a == 1 || a == 2 || a == 129 || a == 130)) {
          v.speed = uint32_t(a);
        } else if (key == "mute" && !v.photo) {
          v.mute = true;
        } else if (key == "duration" && v.photo && words >> t1 && Number(t1, &a) && a >= 100 &&
                   a < 0xFFFFFFFFu) {
          v.duration = int64_t(a);
        } else if (key == "effect" && words >> t1 && Number(t1, &a) && a <= 11) {
          v.effect = int64_t(a);
        } else {
          return bad;
        }
      }
      videos->push_back(v);
    } else if (verb == "sound") {
      SoundLine s{path};
      while (words >> key) {
        std::string t;
        if (!(words >> t)) return bad;
        uint64_t a = 0;
        const bool negative = key == "level" && !t.empty() && t[0] == '-';
        if (!Number(negative ? t.substr(1) : t, &a) || a > 0xFFFFFFFEu) return bad;
        if (key == "at") s.at = uint32_t(a);
        else if (key == "span") s.span = uint32_t(a);
        else if (key == "offset") s.offset = uint32_t(a);
        else if (key == "length") s.length = uint32_t(a);
        else if (key == "kind" && a <= 3) s.kind = uint32_t(a);
        else if (key == "level") s.level = negative ? -int32_t(a) : int32_t(a);
        else if (key == "mix" && a <= 100) s.mix = uint32_t(a);
        else return bad;
      }
      sounds->push_back(s);
    } else if (verb == "record") {
      RecordLine r{path};
      uint64_t a = 0;
      std::string t;
      if (words >> key && (key != "at" || !(words >> t) || !Number(t, &a) || a > 0xFFFFFFFEu))
        return bad;
      if (words >> key) return bad;
      r.at = uint32_t(a);
      records->push_back(r);
    } else {
      return bad;
    }
  }
  return "";
}

volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

struct Progress {
  const Options* options;
  uint32_t position = 0, total = 0;
  int lastTenth = -1;
  DWORD lastTick = 0;
  std::vector<std::string> clipLines;
};
Progress* g_progress = nullptr;

void OnClip(void* context, uint32_t index, const char* how) {
  auto* p = static_cast<Progress*>(context);
  p->clipLines.push_back("clip " + std::to_string(index) + " " + how);
}

void OnText(void* context, uint32_t index, uint32_t start, uint32_t duration) {
  auto* p = static_cast<Progress*>(context);
  p->clipLines.push_back("text " + std::to_string(index) + " " + std::to_string(start) + " " +
                         std::to_string(start + duration));
}

void OnProgress(void* context, uint32_t position, uint32_t total) {
  auto* p = static_cast<Progress*>(context);
  p->position = position;
  p->total = total;
  const int tenth = total ? int(uint64_t(position) * 10 / total) : 0;
  const DWORD now = GetTickCount();
  if (tenth != p->lastTenth || now - p->lastTick >= 2000) {
    std::fprintf(stderr, "render: %d%%\n", total ? int(uint64_t(position) * 100 / total) : 0);
    p->lastTenth = tenth;
    p->lastTick = now;
  }
}

struct Outcome {
  bool finished = false;
  MRESULT result = 0;
  bool stopped = false, limited = false;
};
Outcome g_outcome;

MRESULT OnOutput(const uint32_t* record, void*) {
  const uint32_t event = record[kOutputEventWord];
  uint32_t value = record[kOutputValueWord];
  if (event == 4) {
    g_outcome.finished = true;
    if (value == 0x80191) {
      g_outcome.limited = true;
      value = 0;
    }
    g_outcome.result = value;
    PostQuitMessage(0);
    return 0;
  }
  if (value == 0x80191) g_outcome.limited = true;
  const Options& o = *g_progress->options;
  if (g_interrupted || (o.cancelAt >= 0 && g_progress->position >= o.cancelAt)) return 0x801F7;
  if (o.stopAt >= 0 && g_progress->position >= o.stopAt) {
    g_outcome.stopped = true;
    return 0x801F6;
  }
  if (g_outcome.limited) return 0x801F6;
  return 0;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Links a host file into the device root under a plain name; its device path. A file named
// on several lines is linked once, so its clips share one path, as the editor's clips of one
// file do (the render then opens it fewer times).
std::u16string LinkIn(const fs::path& root, const std::string& host, size_t n) {
  static std::map<fs::path, std::u16string> linked;
  const fs::path target = fs::absolute(host);
  if (auto known = linked.find(target); known != linked.end()) return known->second;
  const std::string name = "in" + std::to_string(n) + fs::path(host).extension().string();
  std::error_code error;
  fs::create_symlink(target, root / name, error);
  std::u16string device = u"\\";
  device += Wide(name);
  linked.emplace(target, device);
  return device;
}

// Samples of a track read from where the demuxer stands to the first that cannot be read.
uint32_t ReadOn(Mp4Demux* d, uint32_t track, uint8_t* buffer, uint32_t capacity, bool* toEnd) {
  uint32_t n = 0;
  uint32_t rc;
  Mp4DemuxSample sample{};
  while ((rc = Mp4DemuxReadSample(d, track, buffer, capacity, &sample)) == 0) ++n;
  *toEnd = rc == MP4D_END;
  return n;
}

uint32_t ReadPosition(Mp4Demux* d, uint32_t track, bool* known) {
  Mp4DemuxPositionQuery q{track, 0, 0};
  uint32_t size = sizeof q;
  *known = Mp4DemuxQuery(d, MP4D_QUERY_READ_POSITION, &q, &size) == MP4D_OK;
  return q.sample;
}

// The samples a reader gets from the track's start until one cannot be read. A track's samples
// are read one after the other from its tables, so only the stretch from the last key frame
// on is read: the count before it is the demuxer's position there. Anything unexpected on
// the way (no position, a seek or read that fails) reads the whole track as a player would.
uint32_t CountSamples(Mp4Demux* d, uint32_t track, uint32_t trackMs, uint8_t* buffer, uint32_t capacity) {
  bool known = false, toEnd = false;
  const uint32_t first = ReadPosition(d, track, &known);
  uint32_t at = trackMs > 1 ? trackMs - 1 : 0;
  if (known && at && Mp4DemuxSeek(d, track, &at, 0) == MP4D_OK) {
    const uint32_t from = ReadPosition(d, track, &known);
    const uint32_t rest = ReadOn(d, track, buffer, capacity, &toEnd);
    if (known && toEnd && from >= first) return from - first + rest;
  }
  at = 0;
  Mp4DemuxSeek(d, track, &at, 0);
  return ReadOn(d, track, buffer, capacity, &toEnd);
}

// What the file holds, as the MP4 splitter would read it back: its duration (the longest of
// its first video, sound and text tracks) and the samples of the video and sound tracks. Only
// the index and the last samples are read; the movie's data is the render's own.
bool ReadBack(const fs::path& host, uint32_t* duration, uint32_t* video, uint32_t* audio) {
  *duration = *video = *audio = 0;
  Mp4FileSource file;
  if (!file.Open(host.string())) return false;
  const Mp4DemuxIo io = file.Io();
  Mp4Demux* d = nullptr;
  if (Mp4DemuxOpen(&io, 1, &d)) return false;
  const std::unique_ptr<Mp4Demux, uint32_t (*)(Mp4Demux*)> owned(d, Mp4DemuxClose);
  Mp4DemuxTrackList list{};
  if (Mp4DemuxGetTracks(d, &list)) return false;
  uint32_t videoTrack = 0, audioTrack = 0, textTrack = 0;
  Mp4DemuxTrackInfo videoInfo{}, audioInfo{}, textInfo{};
  for (uint32_t i = 0; i < list.count; ++i) {
    const Mp4DemuxTrackEntry& e = list.tracks[i];
    uint32_t* track = e.handler == MakeTypeCode("vide")   ? &videoTrack
                      : e.handler == MakeTypeCode("soun") ? &audioTrack
                      : e.handler == MakeTypeCode("text") ? &textTrack
                                                          : nullptr;
    Mp4DemuxTrackInfo* info = track == &videoTrack ? &videoInfo : track == &audioTrack ? &audioInfo : &textInfo;
    if (!track || *track) continue;
    if (Mp4DemuxGetTrackInfo(d, e.number, info, sizeof *info)) return false;
    *track = e.number;
  }
  if (!videoTrack && !audioTrack && !textTrack) return false;
  *duration = std::max({videoInfo.words[1], audioInfo.words[1], textInfo.words[1]});
  // A buffer for the largest sample, left uninitialised: zeroing megabytes it never uses is a
  // noticeable part of a save's end.
  const uint32_t capacity = std::max(videoInfo.words[6], audioInfo.words[7]) + (64 << 10);
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  if (videoTrack) *video = CountSamples(d, videoTrack, videoInfo.words[1], buffer.get(), capacity);
  if (audioTrack) *audio = CountSamples(d, audioTrack, audioInfo.words[1], buffer.get(), capacity);
  return true;
}

class Saver {
 public:
  ~Saver() {
    // Releasing one interface releases the session and every other interface.
    if (output_) Slot(output_, kSlotRelease);
    else if (editor_) Slot(editor_, kSlotRelease);
    if (manager_) CompMgr::Destroy(manager_);
    CompFactory::Release();
  }

  int Run(const Options& o) {
    std::vector<VideoLine> videos;
    std::vector<SoundLine> sounds;
    std::vector<RecordLine> records;
    std::vector<TextLine> texts;
    Commons commons;
    std::string problem =
        ReadStoryboard(o.storyboard, &videos, &sounds, &records, &commons, &texts);
    if (!problem.empty()) return Fail(problem);
    if (videos.empty() && texts.empty()) return Fail("the storyboard has no video or text line");
    if (!o.tmp.empty()) setenv("TMPDIR", o.tmp.c_str(), 1);
    if (!root_.Make("render")) return Fail("cannot make a working folder");
    fs::create_directories(root_.folder / "work");
#if __has_include("imaging/imgplugins.h")
    // The plug-in picture decoders, installed in the private root as the program's set-up does.
    // Only pictures use them: copying the library costs a save of movie clips a noticeable
    // part of its start.
    bool pictures = false;
    for (const VideoLine& v : videos)
      pictures = pictures || v.photo || FileTypeFromName(Wide(v.path).c_str()) == kUnknownFileType;
    std::string pluginError;
    if (pictures && !imaging::InstallImagePlugins("", &pluginError))
      std::fprintf(stderr, "render: warning: %s\n", pluginError.c_str());
#endif
    CompFactory::Init();
    if (!MakeEngine()) return Fail("cannot start the engine");
    const EngineParamRecord settings = {const_cast<WCHAR*>(u"\\work"), 1000, 10, nullptr, 50,
                                        o.noSmart ? 1u : 0u, o.video, o.audio, nullptr,
                                        o.upscale ? 1u : 0u};
    if (MRESULT rc = EngineSetTempDir(editor_, &settings)) return Engine("settings", rc);

    // The shape transitions' masks live in the working folder; making them costs a save that
    // uses none a noticeable part of its start.
    bool shapes = commons.transition >= kFirstMaskType;
    for (const VideoLine& v : videos) shapes = shapes || v.transition >= kFirstMaskType;
    if (shapes && !WriteTransitionMasks((root_.folder / "work").string()))
      return Fail("cannot write the transition masks");

    size_t n = 0;
    for (VideoLine& v : videos) {
      if (!fs::exists(v.path)) return Fail("cannot read " + v.path);
      const std::u16string device = LinkIn(root_.folder, v.path, n++);
      ClipItem* item = nullptr;
      if (MRESULT rc = Slot(editor_, 26, v.photo ? 2u : 1u, &item)) return Engine("slot 26", rc);
      if (MRESULT rc = Slot(editor_, 62, item, (const WCHAR*)device.c_str()))
        return Engine(v.path, rc);
      if (MRESULT rc = Slot(editor_, 28, item)) return Engine("slot 28", rc);
      if (v.trimStart >= 0)
        if (MRESULT rc = Slot(editor_, 75, item, uint32_t(v.trimStart), uint32_t(v.trimEnd)))
          return Engine("trim of " + v.path, rc);
      if (v.speed)
        if (MRESULT rc = Slot(editor_, 88, item, v.speed)) return Engine("speed", rc);
      if (v.mute) {
        const uint32_t off = 0;
        if (MRESULT rc = Slot(editor_, 66, item, 1u, (const void*)&off, uint32_t(sizeof off)))
          return Engine("mute", rc);
      }
      if (v.duration >= 0)
        if (MRESULT rc = Slot(editor_, 76, item, uint32_t(v.duration))) return Engine("duration", rc);
      if (v.effect >= 0)
        if (MRESULT rc = Slot(editor_, 72, item, uint32_t(v.effect))) return Engine("effect", rc);
      if (v.transition)
        if (MRESULT rc = Slot(editor_, 69, item, v.transition, v.transitionMs))
          return Engine("transition", rc);
      for (const ClipSoundLine& c : v.sounds) {
        if (!fs::exists(c.path)) return Fail("cannot read " + c.path);
        const std::u16string sound = LinkIn(root_.folder, c.path, n++);
        uint32_t in = 0, out = 0;
        if (MRESULT rc = Slot(editor_, 68, item, &in, &out)) return Engine("range of " + v.path, rc);
        const uint64_t start = c.at >= 0 ? uint64_t(c.at) : in;
        uint64_t end = c.until;
        if (c.until < 0) {
          EngineClipInfo info{};
          if (MRESULT rc = EngineGetClipInfo(sound.c_str(), &info)) return Engine(c.path, rc);
          end = std::min<uint64_t>({start + info.durationMs, start + c.length, out});
        }
        const TextDescription entry{sound.c_str(), uint32_t(start), uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)),
                                    c.mix ? uint32_t(kClipSoundMixesFrom) : 0u, 0};
        int32_t index = 0;
        if (MRESULT rc = Slot(editor_, 91, item, &entry, &index)) return Engine("clipsound " + c.path, rc);
      }
      if (v.laterSpeed >= 0)
        if (MRESULT rc = Slot(editor_, 88, item, uint32_t(v.laterSpeed))) return Engine("speed", rc);
      for (OverlayLine& overlay : v.overlays) {
        static const uint8_t kData[4] = {};
        EffectDescription caption{1, &overlay.record, kData, uint32_t(sizeof kData), overlay.rect,
                                  overlay.alpha, 0, overlay.colour >= 0 ? 1u : 0u,
                                  overlay.colour >= 0 ? uint32_t(overlay.colour) : 0u, 0,
                                  overlay.from, overlay.span};
        int32_t index = 0;
        if (MRESULT rc = Slot(editor_, 81, item, (const EffectDescription*)&caption, &index))
          return Engine("overlay " + overlay.path, rc);
      }
      for (const CaptionLine& c : v.captions) {
        // The text, with its terminating zero, is the caption's own data.
        EffectDescription caption{0, nullptr, c.text.c_str(),
                                  uint32_t((c.text.size() + 1) * sizeof(char16_t)), c.rect, c.alpha,
                                  0, 0, c.colour, c.face, c.from, c.span};
        int32_t index = 0;
        if (MRESULT rc = Slot(editor_, 81, item, (const EffectDescription*)&caption, &index))
          return Engine("caption", rc);
      }
    }
    if (commons.transition)
      if (MRESULT rc = Slot(editor_, 47, commons.transition, commons.transitionMs))
        return Engine("common transition", rc);
    if (commons.effect >= 0)
      if (MRESULT rc = Slot(editor_, 49, uint32_t(commons.effect))) return Engine("common effect", rc);
    for (const SoundLine& s : sounds) {
      const std::u16string device = LinkIn(root_.folder, s.path, n++);
      StoryboardSound entry{device.c_str(), s.at, s.span, s.offset, s.length, s.kind, s.mix,
                            s.level};
      uint32_t index = 0;
      if (MRESULT rc = Slot(editor_, 44, (const StoryboardSound*)&entry, &index))
        return Engine("sound " + s.path, rc);
    }
    // Subtitles go straight onto the clip list's text track: no editor slot adds them.
    MediaObject* list = static_cast<StoryboardSession*>(editor_->impl)->ClipList();
    for (const TextLine& t : texts) {
      std::u16string file;
      if (!t.file.empty()) {
        if (!fs::exists(t.file)) return Fail("cannot read " + t.file);
        file = LinkIn(root_.folder, t.file, n++);
      }
      if (MRESULT rc = AddTextItem(list, t.file.empty() ? t.text.c_str() : nullptr, &t.style,
                                   t.file.empty() ? nullptr : file.c_str(), t.from, t.start, t.end))
        return Engine("text", rc);
    }
    for (const RecordLine& r : records)
      if (int failed = Record(r)) return failed;
    ProcessorSoundSettings sound;
    sound.rate = o.rate;
    sound.channels = o.channels;
    if (o.fadeMs) {
      sound.mixRecord[kMixFading] = 1;
      sound.mixRecord[kMixFadeMs] = o.fadeMs;
      sound.mixRecord[kMixOuterLevel] = 0;
      sound.mixRecord[kMixInnerLevel] = 100;
    }
    SetRenderSoundDefaults(&sound);
    StoryboardOutput output{o.audio ? o.audio : 1, o.video, FileNumber(o.out), 0,
                            o.width, o.height, o.bitRate, o.fps * 1000, {}};
    if (MRESULT rc = Slot(editor_, 22, (const StoryboardOutput*)&output)) return Engine("slot 22", rc);

    const std::string ext = fs::path(o.out).extension().string();
    const std::u16string device = u"\\movie" + Wide(ext);
    const uint32_t request[5] = {o.audio, o.video, FileNumber(o.out), 0, o.limit};
    if (MRESULT rc = Slot(editor_, 13, (const WCHAR*)device.c_str(), request, &output_))
      return Engine("slot 13", rc);

    Progress progress;
    progress.options = &o;
    g_progress = &progress;
    const RenderObserver observer{OnClip, OnProgress, &progress, OnText};
    SetRenderObserver(&observer);
    if (MRESULT rc = Slot(output_, 21, OnOutputFn(), (void*)nullptr)) return Engine("slot 21", rc);
    if (g_interrupted) {
      std::fprintf(stderr, "render: cancelled\n");
      return 3;
    }
    // No user interface waits on this loop: each slice follows the last on the next tick.
    if (MRESULT rc = Slot(output_, 22, 0u)) return Engine("StartRender", rc);
    // While the queue is empty the slices' thread converts ahead rather than wait for the
    // next tick; only with nothing to do does it block.
    RenderSession* render = static_cast<PreviewSession*>(output_->impl)->Render();
    MSG message;
    while (!g_outcome.finished) {
      if (render && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && render->WorkWhileIdle())
        continue;
      if (GetMessageW(&message, nullptr, 0, 0) <= 0) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    SetRenderObserver(nullptr);
    for (const std::string& line : progress.clipLines) std::printf("%s\n", line.c_str());
    if (render && !texts.empty())
      std::printf("text step %.3f ms\n", double(render->TextStepMicros()) / 1000);
    // Releasing the output closes the file (and deletes it after a cancel), and with it the
    // whole engine session and its other interfaces.
    Slot(output_, kSlotRelease);
    output_ = editor_ = nullptr;
    const fs::path made = root_.folder / ("movie" + ext);
    if (g_outcome.result == 0x801F7) {
      std::fprintf(stderr, "render: cancelled\n");
      return 3;
    }
    if (g_outcome.result && g_outcome.result != 0x801F6) {
      std::error_code ignored;
      fs::remove(made, ignored);
      return Fail("the engine failed (code 0x" + Hex(g_outcome.result) + ")");
    }
    uint32_t duration = 0, videoSamples = 0, audioSamples = 0;
    if (!ReadBack(made, &duration, &videoSamples, &audioSamples))
      return Fail("the movie cannot be read back");
    std::error_code error;
    const uintmax_t bytes = fs::file_size(made, error);
    if (error || !MoveOut(made, o.out)) return Fail("cannot write " + o.out);
    std::printf("%s duration %u video %u audio %u bytes %ju\n", o.out.c_str(), duration,
                videoSamples, audioSamples, bytes);
    if (g_outcome.stopped) std::printf("stopped\n");
    if (g_outcome.limited) std::printf("size limit reached\n");
    return 0;
  }

 private:
  // Records the WAV's sound through the narration slots in 100 ms pieces of the recorder's
  // format (16-bit mono at the rate of its codec), then places it from the line's time.
  int Record(const RecordLine& r) {
    std::ifstream in(r.path, std::ios::binary);
    if (!in) return Fail("cannot read " + r.path);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wavfile::Layout layout;
    if (wavfile::Parse(image.data(), image.size(), &layout) != wavfile::Status::kOk ||
        layout.sampleFormat != wavfile::kFormatPcm || layout.bitsPerSample != 16 ||
        (layout.channels != 1 && layout.channels != 2) || layout.sampleRate < 1000 ||
        layout.sampleRate > 192000)
      return Fail(r.path + " is no 16-bit PCM WAV file of one or two channels");
    uint32_t channels = 0, bits = 0, rate = 0;
    if (AudioFormatOf(4, &channels, &bits, &rate) || !rate) return Fail("no narration format");
    const uint64_t frameBytes = layout.channels * 2u;
    const uint64_t frames = std::min<uint64_t>(layout.dataPresent, image.size() - layout.dataOffset) / frameBytes;
    if (!frames || frames > (1u << 26)) return Fail(r.path + " holds no sound or too much");
    std::vector<int16_t> mono(size_t(frames * rate / layout.sampleRate + 16));
    AudioBufferDesc from{kAudioInterleaved, const_cast<uint8_t*>(image.data() + layout.dataOffset), nullptr,
                         layout.channels, layout.sampleRate, 16, 0, uint32_t(frames * frameBytes), 0};
    AudioBufferDesc to{kAudioInterleaved, mono.data(), nullptr, 1, rate, 16, 0,
                       uint32_t(mono.size() * 2), 0};
    AudioProcContext* converter = AudioProcCreate();
    const int32_t converted = converter ? AudioProcConvert(converter, &from, &to, 0) : kAudioNoMemory;
    AudioProcDestroy(converter);
    if (converted != kAudioDone || !to.used) return Fail("cannot convert " + r.path);
    if (MRESULT rc = Slot(editor_, 37, (const WCHAR*)nullptr)) return Engine("record " + r.path, rc);
    const uint32_t piece = rate / 10 * 2;
    for (uint32_t at = 0; at < to.used; at += piece)
      if (MRESULT rc = Slot(editor_, 38, (const uint8_t*)mono.data() + at, std::min(piece, to.used - at)))
        return Engine("record " + r.path, rc);
    if (MRESULT rc = Slot(editor_, 39, 0u, 0u)) return Engine("record " + r.path, rc);
    uint32_t count = 0;
    StoryboardSound placed{};
    if (MRESULT rc = Slot(editor_, 41, &count)) return Engine("record", rc);
    if (!count) return Fail("the recording of " + r.path + " was not kept");
    if (MRESULT rc = Slot(editor_, 42, count - 1, &placed)) return Engine("record", rc);
    placed.begin = r.at;
    if (MRESULT rc = Slot(editor_, 43, count - 1, (const StoryboardSound*)&placed))
      return Engine("record at", rc);
    return 0;
  }
  typedef MRESULT (*OutputFn)(const uint32_t*, void*);
  static OutputFn OnOutputFn() { return OnOutput; }
  static std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
  }
  static uint32_t FileNumber(const std::string& out) {
    const std::string ext = fs::path(out).extension().string();
    return ext == ".mp4" ? 1 : ext == ".3gp" ? 2 : 3;
  }
  int Fail(const std::string& problem) {
    std::fprintf(stderr, "render: %s\n", problem.c_str());
    return 1;
  }
  int Engine(const std::string& what, MRESULT rc) {
    return Fail(what + ": engine code 0x" + Hex(rc));
  }
  bool MakeEngine() {
    if (CompMgr::Create(nullptr, &manager_) != MR_OK) return false;
    MHeap heap = nullptr;
    if (CompMgr::SetValue(manager_, kCompKeyHeap, &heap, sizeof heap) != MR_OK ||
        CompMgr::RegisterComponent(manager_, IID_EDITOR, 0, 0, 0, CreateEditorInterface) != MR_OK)
      return false;
    void* made = nullptr;
    if (CompMgr::CreateInstance(manager_, IID_EDITOR, &made)) return false;
    editor_ = static_cast<Ei*>(made);
    return editor_ != nullptr;
  }

  ScratchRoot root_;
  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
  Ei* output_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C and SIGTERM cancel at the next slice; before the render they end the run as a cancel.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  Options options;
  const std::string problem = ParseArguments(argc, argv, &options);
  if (!problem.empty()) return Usage(problem);
  Saver saver;
  return saver.Run(options);
}
