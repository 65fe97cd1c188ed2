// The subtitle renderer of the clip session's preview.
#include "engine/sessions/subtitle_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "containers/mp4/demux/mp4demux.h"
#include "player/player.h"

SubtitleStyle StyleOfSample(const Mp4TextSample& sample) {
  if (!sample.runCount || !sample.runs) return SubtitleStyle{};
  const Mp4TextStyleRun& run = sample.runs[0];
  return SubtitleStyle{{run.start, run.end, run.family, run.face, run.size, run.color, 1}};
}

namespace {

int32_t RowBytes24(uint32_t width) { return int32_t((width * 24 + 31) / 32 * 4); }

// Studio-range BT.601, as the player's own conversions take the pictures back to RGB.
void ColourToYuv(uint32_t rgb, int* y, int* u, int* v) {
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  *u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  *v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

uint8_t Blend(uint8_t under, int over, uint32_t coverage) {
  return uint8_t(int(under) + (int(over - under) * int(coverage) + (over >= under ? 127 : -127)) / 255);
}

}  // namespace

SubtitleLook LookOfItem(const SubtitleStyle& style) {
  SubtitleLook look{style.words[1], style.words[4] & 7, style.words[2] & 0xFFFFFF};
  // A background word with its top byte set goes solid behind the text, as a save draws it.
  if (style.words[3] >> 24) {
    look.background = style.words[3] & 0xFFFFFF;
    look.backgroundAlpha = 255;
  }
  return look;
}

SubtitleLook LookOfSample(const SubtitleStyle& style) {
  if (!style.words[6]) return SubtitleLook{};
  return SubtitleLook{style.words[4], style.words[3] & 7, style.words[5] >> 8};
}

SubtitleLook LookOfShown(const ShownSubtitle& shown) {
  SubtitleLook look = LookOfSample(shown.style);
  // Files carry a background colour whether or not it is meant to be seen (writers put opaque
  // black there by default): it is drawn when the sample asks for its box to be filled.
  if (!shown.fillBox) return look;
  look.background = shown.background >> 8;
  look.backgroundAlpha = shown.background & 0xFF;
  look.box = shown.box;
  look.fillBox = true;
  return look;
}

SubtitlePlacement PlaceSubtitle(uint32_t width, uint32_t height, const SubtitleLook& look) {
  const uint32_t size = std::clamp<uint32_t>(look.size ? look.size : height / 10, 6, std::max<uint32_t>(height / 3, 6));
  SubtitlePlacement place{};
  place.font.lfHeight = -int32_t(size);
  place.font.lfWeight = look.face & 1 ? FW_BOLD : FW_NORMAL;
  place.font.lfItalic = look.face & 2 ? 1 : 0;
  place.font.lfUnderline = look.face & 4 ? 1 : 0;
  place.area = RECT{0, 0, int32_t(width), int32_t(height) - int32_t(size / 10 + 1)};
  place.format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;
  return place;
}

RECT SubtitleBox(HDC dc, const std::u16string& text, const SubtitlePlacement& place) {
  // Text drawing puts the lines at the top of the box: the box is measured and moved down.
  RECT measured = place.area;
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size()), &measured, place.format | DT_CALCRECT);
  const int32_t lines = measured.bottom - measured.top;
  return RECT{place.area.left, place.area.bottom - lines, place.area.right, place.area.bottom};
}

bool SubtitleDrawing::Render(uint32_t width, uint32_t height, const std::u16string& text,
                             const SubtitleLook& look) {
  text_.clear();
  width_ = height_ = 0;
  top_ = bottom_ = left_ = right_ = 0;
  try {
    coverage_.assign(size_t(width) * height, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const SubtitlePlacement place = PlaceSubtitle(width, height, look);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), int32_t(width), -int32_t(height), 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HFONT font = CreateFontIndirectW(&place.font);
  bool drawn = false;
  if (bitmap && bits && font) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    const int32_t row = RowBytes24(width);
    std::memset(bits, 0, size_t(row) * height);
    // White on black: a pixel's value is the text's coverage of it.
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    RECT box = SubtitleBox(dc, text, place);
    drawn = DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size()), &box, place.format) != 0;
    bool any = false;
    for (uint32_t y = 0; drawn && y < height; ++y) {
      const uint8_t* in = static_cast<const uint8_t*>(bits) + size_t(y) * row;
      uint8_t* out = coverage_.data() + size_t(y) * width;
      bool inRow = false;
      for (uint32_t x = 0; x < width; ++x) {
        out[x] = in[3 * x];
        if (!out[x]) continue;
        if (!any && !inRow) left_ = right_ = x;
        left_ = std::min(left_, x);
        right_ = std::max(right_, x + 1);
        inRow = true;
      }
      if (inRow) {
        if (!any) top_ = y;
        any = true;
        bottom_ = y + 1;
      }
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
  }
  if (font) DeleteObject(font);
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  if (!drawn) return false;
  try {
    text_ = text;
  } catch (const std::bad_alloc&) {
    return false;
  }
  look_ = look;
  width_ = width;
  height_ = height;
  return true;
}

void SubtitleDrawing::FillBackground(uint8_t* picture, uint32_t width, uint32_t height, const SubtitleLook& look) const {
  int64_t left, top, right, bottom;
  if (look.fillBox && look.box.right > look.box.left && look.box.bottom > look.box.top) {
    left = look.box.left;
    top = look.box.top;
    right = look.box.right;
    bottom = look.box.bottom;
  } else {
    if (bottom_ <= top_) return;
    // Behind the lines, with a margin of a tenth of their height so the letters stand clear.
    const int64_t margin = std::max<int64_t>(1, (bottom_ - top_) / 10);
    left = int64_t(left_) - margin;
    right = int64_t(right_) + margin;
    top = int64_t(top_) - margin;
    bottom = int64_t(bottom_) + margin;
  }
  // Even edges, so the chroma samples covered are exactly those of the luma covered.
  left = std::max<int64_t>(0, left) & ~int64_t(1);
  top = std::max<int64_t>(0, top) & ~int64_t(1);
  right = std::min<int64_t>(width, (right + 1) & ~int64_t(1));
  bottom = std::min<int64_t>(height, (bottom + 1) & ~int64_t(1));
  if (left >= right || top >= bottom) return;
  int by, bu, bv;
  ColourToYuv(look.background, &by, &bu, &bv);
  const uint32_t alpha = std::min<uint32_t>(look.backgroundAlpha, 255);
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* row = picture + size_t(y) * width;
    for (int64_t x = left; x < right; ++x) row[x] = Blend(row[x], by, alpha);
  }
  const uint32_t cw = width / 2;
  uint8_t* u = picture + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * (height / 2);
  for (int64_t cy = top / 2; cy < bottom / 2; ++cy)
    for (int64_t cx = left / 2; cx < right / 2; ++cx) {
      u[size_t(cy) * cw + size_t(cx)] = Blend(u[size_t(cy) * cw + size_t(cx)], bu, alpha);
      v[size_t(cy) * cw + size_t(cx)] = Blend(v[size_t(cy) * cw + size_t(cx)], bv, alpha);
    }
}

bool SubtitleDrawing::Draw(uint8_t* picture, uint32_t width, uint32_t height, const std::u16string& text,
                           const SubtitleLook& look) {
  // Odd sizes have no plane layout that every caller agrees on.
  if (!picture || !width || !height || (width | height) & 1 || text.empty()) return false;
  const bool same = width == width_ && height == height_ && look == look_ && text == text_;
  if (!same && !Render(width, height, text, look)) return false;
  int ty, tu, tv;
  ColourToYuv(look.colour, &ty, &tu, &tv);
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* u = picture + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  if (look.backgroundAlpha) FillBackground(picture, width, height, look);
  for (uint32_t y = top_; y < bottom_; ++y) {
    const uint8_t* c = coverage_.data() + size_t(y) * width;
    uint8_t* row = picture + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x)
      if (c[x]) row[x] = Blend(row[x], ty, c[x]);
  }
  // A chroma sample takes the mean coverage of the luma samples it stands for.
  for (uint32_t cy = top_ / 2; cy < (bottom_ + 1) / 2 && cy < ch; ++cy) {
    for (uint32_t cx = 0; cx < cw; ++cx) {
      uint32_t sum = 0, n = 0;
      for (uint32_t y = cy * 2; y < std::min(cy * 2 + 2, height); ++y)
        for (uint32_t x = cx * 2; x < std::min(cx * 2 + 2, width); ++x, ++n) sum += coverage_[size_t(y) * width + x];
      if (!sum) continue;
      const uint32_t mean = (sum + n / 2) / n;
      u[size_t(cy) * cw + cx] = Blend(u[size_t(cy) * cw + cx], tu, mean);
      v[size_t(cy) * cw + cx] = Blend(v[size_t(cy) * cw + cx], tv, mean);
    }
  }
  return true;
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
  shown_.background = 0;
  shown_.box = RECT{};
  shown_.fillBox = false;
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
    shown.background = 0;
    shown.box = RECT{};
    shown.fillBox = false;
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
  shown.background = record->style.background;
  shown.box = RECT{record->style.left, record->style.top, record->style.right, record->style.bottom};
  shown.fillBox = record->style.fillBox != 0;
}

uint32_t SubtitleRenderer::Attach(PlayerComponent* player) {
  if (!player) return 1;
  Detach();
  const PlayerOverlayTarget target{&SubtitleRenderer::OnPicture, this};
  if (uint32_t rc = player->ops->SetParameter(player, PLAYER_PARAM_OVERLAY, &target)) return rc;
  attached_ = player;
  return 0;
}

void SubtitleRenderer::Detach() {
  if (!attached_) return;
  // As with the text: the player changes its overlay under its lock.
  const PlayerOverlayTarget none{nullptr, nullptr};
  attached_->ops->SetParameter(attached_, PLAYER_PARAM_OVERLAY, &none);
  attached_ = nullptr;
}

void SubtitleRenderer::SetItems(const TrackItems& items, bool sourceOff) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    items_.clear();
    for (const TrackItem& item : items)
      if (!item.text.empty() && item.begin < item.end) items_.push_back(item);
  } catch (const std::bad_alloc&) {
    items_.clear();  // the preview goes without the session's subtitles
  }
  sourceOff_ = sourceOff;
}

bool SubtitleRenderer::Compose(uint8_t* picture, uint32_t width, uint32_t height, uint32_t t) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const TrackItem& item : items_)
    if (item.begin <= t && t < item.end) return drawing_.Draw(picture, width, height, item.text, LookOfItem(item.style));
  if (sourceOff_ || shown_.text.empty() || t < shown_.begin || t - shown_.begin >= shown_.length) return false;
  return drawing_.Draw(picture, width, height, shown_.text, LookOfShown(shown_));
}

void SubtitleRenderer::OnPicture(void* self, uint8_t* picture, uint32_t width, uint32_t height, uint32_t t) {
  if (self) static_cast<SubtitleRenderer*>(self)->Compose(picture, width, height, t);
}
