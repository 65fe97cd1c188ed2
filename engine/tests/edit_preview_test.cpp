// The clip session's preview through the real player: the subtitles of a clip whose text track
// ffmpeg wrote are shown as the position moves, as GetSubtitleAt reports them, and drawn on the
// preview's picture with the session's own subtitles, glyph for glyph as the stand-in's text
// drawing puts them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "platform/basics.h"

namespace enginetest {
namespace {

// The coverage of `text` as the stand-in's text drawing puts it, white on black, in the place
// and font the preview uses: one byte a pixel, w x h.
std::vector<uint8_t> TextCoverage(const std::u16string& text, const SubtitleLook& look, uint32_t w, uint32_t h) {
  const SubtitlePlacement place = PlaceSubtitle(w, h, look);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), int32_t(w), -int32_t(h), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HFONT font = CreateFontIndirectW(&place.font);
  std::vector<uint8_t> coverage(size_t(w) * h, 0);
  if (dc && bitmap && bits && font) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all{0, 0, int32_t(w), int32_t(h)};
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    FillRect(dc, &all, black);
    DeleteObject(black);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    RECT box = SubtitleBox(dc, text, place);
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), -1, &box, place.format);
    for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = static_cast<const uint8_t*>(bits)[4 * i + 1];
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
  }
  if (font) DeleteObject(font);
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  return coverage;
}

// Studio-range luma of a colour 0xRRGGBB.
double LumaOf(uint32_t rgb) {
  return 16 + 0.257 * double(rgb >> 16 & 0xFF) + 0.504 * double(rgb >> 8 & 0xFF) + 0.098 * double(rgb & 0xFF);
}

// A preview picture with the text drawn against the same picture without: where the text does
// not reach, every byte is the same; where it covers a pixel fully, the pixel takes the text's
// colour; in between the pixel lies between the two. The text must leave some mark.
void ExpectTextDrawn(const std::vector<uint8_t>& with, const std::vector<uint8_t>& without, uint32_t w,
                     uint32_t h, const std::u16string& text, const SubtitleLook& look) {
  ASSERT_EQ(with.size(), without.size());
  const std::vector<uint8_t> coverage = TextCoverage(text, look, w, h);
  const double luma = LumaOf(look.colour);
  size_t full = 0, mismatches = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const int got = with[i], under = without[i];
      bool ok = true;
      if (!coverage[i]) {
        ok = got == under;
      } else if (coverage[i] == 255) {
        ++full;
        ok = std::abs(got - luma) <= 1.0;
      } else {
        ok = got >= std::min<double>(under, luma) - 1 && got <= std::max<double>(under, luma) + 1;
      }
      if (!ok && ++mismatches <= 5) ADD_FAILURE() << "luma at " << x << "," << y << ": " << got << " over " << under
                                                   << ", coverage " << int(coverage[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(full, 20u) << "no glyph drawn fully";
  // Subtitles sit in the picture's lower part.
  for (uint32_t y = 0; y < h / 2; ++y)
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(with[size_t(y) * w + x], without[size_t(y) * w + x]) << x << "," << y;
  // A chroma sample whose four luma samples the text does not reach stays as it was.
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  size_t chromaChanged = 0;
  for (uint32_t cy = 0; cy < ch; ++cy) {
    for (uint32_t cx = 0; cx < cw; ++cx) {
      bool reached = false;
      for (uint32_t y = cy * 2; y < std::min(cy * 2 + 2, h); ++y)
        for (uint32_t x = cx * 2; x < std::min(cx * 2 + 2, w); ++x) reached |= coverage[size_t(y) * w + x] != 0;
      for (size_t plane = 0; plane < 2; ++plane) {
        const size_t i = size_t(w) * h + plane * cw * ch + size_t(cy) * cw + cx;
        if (!reached) { EXPECT_EQ(with[i], without[i]) << "chroma " << cx << "," << cy; }
        chromaChanged += with[i] != without[i];
      }
    }
  }
  if (look.colour != 0xFFFFFF) { EXPECT_GT(chromaChanged, 0u) << "a coloured text changes the chroma"; }
}

std::vector<uint8_t> Preview(VideoEditSession* clip, uint32_t* w, uint32_t* h) {
  if (clip->PreviewPicture(nullptr, 0, w, h)) return {};
  std::vector<uint8_t> picture(size_t(*w) * *h + 2 * size_t((*w + 1) / 2) * ((*h + 1) / 2));
  if (clip->PreviewPicture(picture.data(), uint32_t(picture.size()), w, h)) return {};
  return picture;
}

using EditPreview = ClipSessionTest;

TEST_F(EditPreview, TheShownSubtitleFollowsThePositionAsGetSubtitleAtReportsIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(OpenCued("96x64"));
  ASSERT_TRUE(clip_->SubtitlesShown());
  struct Case {
    uint32_t at;
    std::u16string text;
    uint32_t begin, length;
  };
  // Between cues the file holds an empty sample over the gap; after the last cue, nothing.
  const Case cases[] = {{2000, u"Second cue", 1500, 1300}, {700, u"First cue", 500, 700}, {1300, u"", 1200, 300},
                        {1600, u"Second cue", 1500, 1300}, {2900, u"", 0, 0}, {100, u"", 0, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(clip_->SetCurrentPosition(c.at, 0), 0u);
    const ShownSubtitle shown = clip_->Shown();
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.begin, c.begin);
    EXPECT_EQ(shown.length, c.length);
    WCHAR text[32];
    uint32_t length = 32;
    SubtitleInfo info{};
    const MRESULT rc = clip_->GetSubtitleAt(text, &length, &info);
    if (!c.length) {
      EXPECT_EQ(rc, ER_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::u16string(text), shown.text);
    EXPECT_EQ(info.begin, shown.begin);
    EXPECT_EQ(info.length, shown.length);
    EXPECT_EQ(std::vector<uint32_t>(info.style.words, info.style.words + 7),
              std::vector<uint32_t>(shown.style.words, shown.style.words + 7));
  }
  // Reset opens the clip again with the renderer started afresh.
  ASSERT_EQ(clip_->Reset(), 0u);
  EXPECT_TRUE(clip_->SubtitlesShown());
}

TEST_F(EditPreview, TheSourcesSubtitleIsDrawnOnThePreviewWhereItsGlyphsFallOnly) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(OpenCued("176x144"));
  ASSERT_EQ(clip_->SetCurrentPosition(700, 0), 0u);
  ASSERT_EQ(clip_->Shown().text, u"First cue");
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> with = Preview(clip_, &w, &h);
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(w, 176u);
  EXPECT_EQ(h, 144u);
  std::vector<uint8_t> short_(with.size() - 1);
  EXPECT_EQ(clip_->PreviewPicture(short_.data(), uint32_t(short_.size()), &w, &h), ER_BAD_ARG);
  // The same frame with the source's subtitles switched off, and back with the undo.
  ASSERT_EQ(clip_->DisableTrack(kTrackText), 0u);
  const std::vector<uint8_t> without = Preview(clip_, &w, &h);
  ASSERT_FALSE(without.empty());
  // In the sample's own style (white without style runs).
  const SubtitleLook look = LookOfSample(clip_->Shown().style);
  EXPECT_EQ(look.colour, 0xFFFFFFu);
  ExpectTextDrawn(with, without, w, h, u"First cue", look);
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(Preview(clip_, &w, &h), with);
  // Between the cues nothing is drawn.
  ASSERT_EQ(clip_->SetCurrentPosition(1300, 0), 0u);
  const std::vector<uint8_t> gap = Preview(clip_, &w, &h);
  ASSERT_EQ(clip_->DisableTrack(kTrackText), 0u);
  EXPECT_EQ(Preview(clip_, &w, &h), gap);
}

TEST_F(EditPreview, SubtitlesAddedInTheSessionArePreviewedInTheirOwnLook) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(OpenCued("176x144"));
  // The source's own text off: the added subtitle is drawn, as a save keeps it.
  ASSERT_EQ(clip_->DisableTrack(kTrackText), 0u);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(clip_->SetMarkMode(kMarkStart, 0), 0u);
  const std::vector<uint8_t> start = Preview(clip_, &w, &h);
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  const std::vector<uint8_t> without = Preview(clip_, &w, &h);
  ASSERT_FALSE(without.empty());
  // Font, size 18, yellow, background, bold.
  const SubtitleStyle style{{0, 18, 0xFFFF00, 0, 1, 0, 0}};
  ASSERT_EQ(clip_->SetCurrentPosition(1900, 0), 0u);
  ASSERT_EQ(clip_->BeginSubtitle(u"Added", &style), 0u);
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  const std::vector<uint8_t> with = Preview(clip_, &w, &h);
  ExpectTextDrawn(with, without, w, h, u"Added", SubtitleLook{18, 1, 0xFFFF00});
  // The start mode shows the start mark's frame, which the item does not cover, though the
  // position lies in it.
  ASSERT_EQ(clip_->SetMarkMode(kMarkStart, 0), 0u);
  EXPECT_EQ(Preview(clip_, &w, &h), start);
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  // The item's undo takes it off the preview.
  ASSERT_EQ(clip_->Undo(), 0u);
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  EXPECT_EQ(Preview(clip_, &w, &h), without);
}

}  // namespace
}  // namespace enginetest
