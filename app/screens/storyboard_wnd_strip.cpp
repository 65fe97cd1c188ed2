// The strip of thumbnails and the preview picture: which positions are on screen, scrolling,
// the tap on a cell, the thumbnail list and the preview buffer, and the layout rectangles
// they are drawn in.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/engine_facade.h"
#include "engine/sessions/storyboard_session.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

using namespace storyboard_wnd;

namespace {

// Layout reads these records in order and stops at wide_cell_count(), so portrait uses only the
// first four and the fifth is read in landscape.
constexpr DWORD kSbwWideCells[5] = {UIPackId("9030"), UIPackId("0130"), UIPackId("1130"),
                                    UIPackId("2130"), UIPackId("7114")};
// The wide layout takes its thumbnail size from here, while the strip layout derives it from the
// first cell's rectangle.
constexpr int kSbwWideThumbWidth = 48, kSbwWideThumbHeight = 36;
// SetScrollRange never makes the scroll thumb shorter than this, however long the storyboard gets.
constexpr int kSbwMinScrollThumb = 3;
// The scaling of pictures whose size the engine could not meet: nearest neighbour, no
// enlarging beyond the fit.
constexpr int kSbwPictureScaleMode = 0;

}  // namespace

// ---- Layout ----

int CStoryboardWnd::cell_count() const {
  // This count bounds every loop over cells_, and the visible range, the scrolling and the hit
  // test all take it as the page size.
  return landscape_ ? 4 : 3;
}
int CStoryboardWnd::wide_cell_count() const {
  return landscape_ ? 5 : 4;
}

// Reads the rectangles for the current orientation, then derives the thumbnail and preview sizes
// from them. It returns 0 at the first record that cannot be read or when a buffer cannot be
// allocated, so callers have to run it again after the orientation or the wide flag changes.
BOOL CStoryboardWnd::Layout(BOOL wide) {
  if (!ReadRect(UIPackId("0100"), &preview_rect_)) return 0;
  preview_width_ = preview_rect_.right - preview_rect_.left;
  preview_height_ = preview_rect_.bottom - preview_rect_.top;
  if (wide) {
    for (int k = 0; k < wide_cell_count(); ++k)
      if (!ReadRect(kSbwWideCells[k], &wide_cells_[k])) return 0;
    thumb_width_ = kSbwWideThumbWidth;
    thumb_height_ = kSbwWideThumbHeight;
  } else {
    for (int k = 0; k < cell_count(); ++k)
      if (!ReadRect(kSbwStripCells[k], &cells_[k])) return 0;
    // The first cell stands for all of them: thumbnails are made at its size, and the other
    // rectangles only place them.
    thumb_width_ = cells_[0].right - cells_[0].left;
    thumb_height_ = cells_[0].bottom - cells_[0].top;
  }
  // The buffers follow the rectangles, so a larger preview area or cell never overruns them.
  return SizeBuffers() ? 1 : 0;
}

// The buffers only grow. Each new block is allocated before the old one is deleted, so a failed
// allocation leaves the old pointer and its byte count matching.
bool CStoryboardWnd::SizeBuffers() {
  const uint32_t thumb_bytes = SbwRowBytes24(thumb_width_) * uint32_t(std::max(thumb_height_, 0));
  if (thumb_bytes > thumb_work_bytes_ || !thumb_work_) {
    // At least 4 bytes are allocated, so an empty cell rectangle still gives a non-null work
    // buffer. The trailing () zeroes the block.
    auto* work = new (std::nothrow) uint8_t[std::max<uint32_t>(thumb_bytes, 4)]();
    if (!work) return false;
    delete[] thumb_work_;
    thumb_work_ = work;
    thumb_work_bytes_ = std::max<uint32_t>(thumb_bytes, 4);
  }
  const uint32_t preview_bytes =
      std::max(kSbwPreviewBytesAtLeast,
               SbwRowBytes24(preview_width_) * uint32_t(std::max(preview_height_, 0)));
  if (preview_bytes > preview_bytes_ || !preview_buffer_) {
    auto* buffer = new (std::nothrow) uint8_t[preview_bytes]();
    if (!buffer) return false;
    delete[] preview_buffer_;
    preview_buffer_ = buffer;
    preview_bytes_ = preview_bytes;
  }
  return true;
}

// The rectangle is remembered even when there is no engine yet; with an engine, it is also handed
// over together with the rotation, which is 2 in landscape and 0 in portrait.
BOOL CStoryboardWnd::SetVideoOutput(DWORD record) {
  RECT rect;
  if (!ReadRect(record, &rect)) return 0;
  if (facade_) {
    OutputParams params{};
    params.window = hwnd_;
    params.rect = rect;
    params.rotation = landscape_ ? 2 : 0;
    facade_->SetOutputParams(&params);
  }
  video_rect_ = rect;
  return 1;
}

// ---- Visible range and scrolling ----

bool CStoryboardWnd::HasAddCell() const {
  // The add cell follows the last clip in plain strip mode, and stays during a batch insertion
  // only if that was started from the strip and not from the insert mode.
  if (!strip_screen()) return false;
  return strip_mode_ == kSbScreenStrip ||
         (strip_mode_ == kSbScreenInsertList && strip_entry_mode_ == kSbScreenStrip);
}

// Gives a half-open range of positions, where the add cell counts as one more position after the
// clips. The end can therefore be count + 1, and callers that want clips must also test against
// the count. Without a screen the range is empty and the result is still 0.
MRESULT CStoryboardWnd::GetVisibleRange(uint32_t* first, uint32_t* end) {
  if (!first || !end) return kFacadeNoArgument;
  *first = *end = 0;
  CScreen* screen = host_.current();
  if (!screen) return 0;
  uint32_t count = 0;
  if (MRESULT result = screen->GetItemCount(&count)) return result;
  const uint32_t positions = count + (HasAddCell() ? 1 : 0);
  const uint32_t cells = uint32_t(cell_count());
  uint32_t start = screen->GetPosition();
  // A start too near the end is pulled back to the last full page. With 5 clips and the add cell
  // there are 6 positions; a start of 4 with 3 cells becomes 3, and the range is 3 to 6.
  if (start + cells >= positions) {
    start = positions > cells ? positions - cells : 0;
    *end = positions;
  } else {
    *end = start + cells;
  }
  *first = start;
  return 0;
}

// Moves *first by the least that brings current into the page, then updates the scroll bar. With
// 10 clips, 3 cells, *first 0 and current 4, the start becomes 4 - 3 + 1 = 2. The arithmetic is
// signed 64-bit so that intermediate values may go below zero.
void CStoryboardWnd::EnsureVisible(uint32_t count, int32_t current, uint32_t* first,
                                   uint32_t cells) {
  if (!first) return;
  const int64_t n = cell_count();
  const int64_t c = int64_t(count);
  int64_t width = cells;
  const bool add_cell = HasAddCell();
  // With exactly as many clips as cells, one cell is given up for the add cell. In portrait with 3
  // clips and current 2 the width is 2, the start becomes 1, and the page shows clips 1 and 2 and
  // the add cell.
  if (add_cell && strip_mode_ == kSbScreenStrip && c == n) {
    if (empty_ || add_cell_) width = int64_t(cells) - 1;
  } else if (add_cell && strip_mode_ == kSbScreenInsertList && c >= n && current >= c - n + 1 &&
             (int64_t(*first) == c - n + 1 || int64_t(*first) == c - n)) {
    width = int64_t(cells) - 1;
  }
  // The width is a divisor of nothing but sets the distance from start to current, so it must stay
  // at least 1 for current to lie inside the page.
  if (width < 1) width = 1;
  int64_t start = *first;
  if (current < start) {
    start = current < 0 ? 0 : current;
  } else if (current >= start + width) {
    start = current - width + 1;
    if (start > c - width) start = c - int64_t(cells);
  }
  // With fewer clips than cells the start computed from the end is negative, and it must be 0
  // before the unsigned conversion.
  if (start < 0) start = 0;
  *first = uint32_t(start);
  SetScrollRange(*first, add_cell ? count + 1 : count, cells);
}

// Positions include the add cell when there is one. With 6 positions and 3 cells there are 4
// possible starts, the range is 0 to 3, and the thumb takes half the track.
void CStoryboardWnd::SetScrollRange(uint32_t first, uint32_t positions, uint32_t cells) {
  if (!scroll_bar_) return;
  const int64_t steps = std::max<int64_t>(int64_t(positions) - int64_t(cells) + 1, 1);
  const int track = scroll_bar_->GetTrackLength();
  // The thumb follows the track too, whose length changes when the screen turns.
  if (uint32_t(steps) != scroll_steps_ || track != scroll_track_) {
    scroll_steps_ = uint32_t(steps);
    scroll_track_ = track;
    // The unsigned difference is taken only when positions exceed cells; otherwise it would wrap
    // to a huge range.
    scroll_bar_->SetRange(0, steps <= 1 ? 0 : int(positions - cells), FALSE);
    int64_t thumb = int64_t(track) * cells / std::max<uint32_t>(positions, 1);
    // The upper bound is raised to the minimum thumb length because std::clamp needs its low bound
    // not to exceed its high bound, even on a very short track.
    thumb = std::clamp<int64_t>(thumb, kSbwMinScrollThumb, std::max(track, kSbwMinScrollThumb));
    scroll_bar_->SetThumbLength(int(thumb));
  }
  scroll_bar_->SetPos(steps <= 1 ? 0 : int(first), TRUE);
}

// Finds the clip or add cell under a point. A tap on the current clip reports a hit but selects
// nothing again. In move mode the tap only sets the target; the order of clips changes when the
// move is applied.
MRESULT CStoryboardWnd::HitTestStrip(int x, int y, BOOL move_mode, BOOL* on_add_cell, BOOL* hit) {
  if (!on_add_cell || !hit) return kFacadeNoArgument;
  *on_add_cell = *hit = 0;
  CScreen* screen = host_.current();
  if (!screen) return 0;
  uint32_t first = 0, end = 0;
  if (MRESULT result = GetVisibleRange(&first, &end)) return result;
  uint32_t count = 0;
  if (MRESULT result = screen->GetItemCount(&count)) return result;
  CStoryboardStrip* strip = strip_screen();
  uint32_t current = 0;
  if (move_mode && strip) {
    current = strip->GetMoveTarget();
  } else if (screen->GetCurrentItem(&current) || int32_t(current) < 0) {
    current = 0;
  }
  const uint32_t cells = uint32_t(cell_count());
  // The range may include the add cell, so the loop also stops at the clip count; the add cell is
  // tested separately below.
  for (uint32_t position = first; position < end && position < count; ++position) {
    const uint32_t k = position - first;
    if (k >= cells || !PtInRect(&cells_[k], POINT{x, y})) continue;
    *hit = 1;
    if (position == current) return 0;
    if (move_mode && strip) {
      strip->SetMoveTarget(position);
    } else {
      // The selection must come first, because the preview is rebuilt from whatever item the
      // engine then holds as current.
      if (MRESULT result = screen->SelectItem(position, 1)) return result;
      RebuildPreviewPicture();
      if (screen->id() != kSbScreenStrip || strip_mode_ == kSbScreenStrip)
        UpdateIndicators(screen->id(), TRUE);
      InvalidateRect(nullptr, FALSE);
    }
    return 0;
  }
  // The add cell sits at position count. Testing count >= first keeps the unsigned subtraction
  // from wrapping; with 4 clips and first 2 it is cell 2.
  if (strip && strip_mode_ == kSbScreenStrip && count >= first && count - first < cells &&
      PtInRect(&cells_[count - first], POINT{x, y}))
    *on_add_cell = *hit = 1;
  return 0;
}

// ---- Thumbnails ----

MRESULT CStoryboardWnd::RenderThumbnail(uint32_t index, BOOL insert) {
  // Has the engine draw the item into the shared work buffer, then hands that block to the list,
  // either as a new entry or in place of the old one.
  if (!thumb_work_) return 1;
  if (!facade_) return kFacadeWrongState;
  // Replacing past the end grows the list up to the item; inserting past it is refused.
  if (insert && index > thumbnail_count()) return kFacadeNoArgument;
  // The sizes go in as the wanted size and come back as the size made, which is stored with the
  // entry so that GetThumbnail can tell when scaling is needed.
  uint32_t width = uint32_t(thumb_width_), height = uint32_t(thumb_height_);
  uint32_t bytes = thumb_work_bytes_;
  if (MRESULT result = facade_->GetItemPicture(index, thumb_work_, &bytes, &width, &height, 1))
    return result;
  const uint32_t size = SbwRowBytes24(int(width)) * height;
  if (width == 0 || height == 0 || size > thumb_work_bytes_) return kFacadeNoArgument;
  const MediaBlock thumbnail{thumb_work_, size, {width, height}};
  if (insert)
    return media_list_.InsertAt(&thumbnail, int(index)) == kMediaListDone ? MRESULT(0) : kFacadeNoArgument;
  // Missing entries are filled with empty ones, which GetThumbnail shows as blank. With 2 entries
  // and index 4, three are added before entry 4 is set.
  const MediaBlock none{nullptr, 0, {0, 0}};
  while (thumbnail_count() <= index)
    if (media_list_.InsertAt(&none, -1) != kMediaListDone) return kFacadeNoArgument;
  return media_list_.SetDataAt(&thumbnail, int(index)) == kMediaListDone ? MRESULT(0) : kFacadeNoArgument;
}

// The picture is drawn again from the engine at the new index, so the engine must have moved its
// item before this is called.
MRESULT CStoryboardWnd::MoveThumbnail(uint32_t from, uint32_t to) {
  if (from >= thumbnail_count() || to >= thumbnail_count()) return kFacadeNoArgument;
  if (media_list_.Move(int(from), int(to)) != kMediaListDone) return kFacadeNoArgument;
  return RenderThumbnail(to, FALSE);
}

// The pixels belong to the list entry or to the shared work buffer. They must be used before the
// next thumbnail is fetched or rendered, since either may overwrite that buffer.
MRESULT CStoryboardWnd::GetThumbnail(uint32_t index, const uint8_t** pixels, int* width,
                                     int* height) {
  if (!pixels || !width || !height) return kFacadeNoArgument;
  *pixels = nullptr;
  *width = thumb_width_;
  *height = thumb_height_;
  if (!thumb_work_) return 1;
  const uint32_t size = SbwRowBytes24(thumb_width_) * uint32_t(std::max(thumb_height_, 0));
  *pixels = thumb_work_;
  const MediaEntry* entry = media_list_.GetAt(int(index));
  if (!entry || !entry->data) {
    std::memset(thumb_work_, 0, std::min(size, thumb_work_bytes_));
    return 0;
  }
  const int made_width = int(entry->values[0]), made_height = int(entry->values[1]);
  if (made_width == thumb_width_ && made_height == thumb_height_) {
    *pixels = entry->data;
    return 0;
  }
  // Made at another size (before the screen turned): scaled for drawing, not made again.
  PictureRecord source{made_width, made_height, entry->size, {0, 0}};
  PictureRecord target{thumb_width_, thumb_height_, std::min(size, thumb_work_bytes_), {0, 0}};
  if (ScaleBitmapBits(entry->data, &source, thumb_work_, &target, 1) != 0)
    std::memset(thumb_work_, 0, std::min(size, thumb_work_bytes_));
  return 0;
}

MRESULT CStoryboardWnd::RemoveThumbnail(uint32_t index) {
  return media_list_.RemoveAt(int(index)) == kMediaListDone ? MRESULT(0) : kFacadeNoArgument;
}

MRESULT CStoryboardWnd::ClearThumbnails() {
  media_list_.RemoveAll();
  return 0;
}

// ---- Preview picture ----

MRESULT CStoryboardWnd::RebuildPreviewPicture() {
  // Draws the engine's current item in two steps: at the editor's own size, then scaled into the
  // preview buffer. Once the buffer exists the result is 0 even when no picture could be made; the
  // preview is then blank.
  if (!preview_buffer_) return 1;
  const uint32_t preview_size =
      SbwRowBytes24(preview_width_) * uint32_t(std::max(preview_height_, 0));
  auto clear = [&] {
    std::memset(preview_buffer_, 0, std::min(preview_size, preview_bytes_));
    return MRESULT(0);
  };
  uint32_t item = 0;
  if (!facade_ || facade_->GetCurrentItem(&item) || int32_t(item) < 0) return clear();
  StoryboardInfo info{};
  if (facade_->GetEditorInfo(&info) || info.width == 0 || info.height == 0) return clear();
  // The limit keeps the byte count well within 32 bits: 4096 by 4096 at 3 bytes a pixel is about
  // 50 million.
  if (info.width > 4096 || info.height > 4096) return clear();
  const uint32_t asked_bytes = SbwRowBytes24(int(info.width)) * info.height;
  auto* picture = new (std::nothrow) uint8_t[asked_bytes];
  if (!picture) return clear();
  uint32_t width = info.width, height = info.height, bytes = asked_bytes;
  bool made = facade_->GetItemPicture(item, picture, &bytes, &width, &height, 1) == 0 &&
              width > 0 && height > 0 && SbwRowBytes24(int(width)) * height <= asked_bytes;
  if (made && (width != info.width || height != info.height)) {
    // The engine gave another size: fit it into the size asked.
    const uint32_t got_bytes = SbwRowBytes24(int(width)) * height;
    // The scaled result goes back into picture, so the source has to be a separate copy.
    auto* copy = new (std::nothrow) uint8_t[got_bytes];
    made = copy != nullptr;
    if (made) {
      std::memcpy(copy, picture, got_bytes);
      PictureRecord source{int32_t(width), int32_t(height), got_bytes, {0, 0}};
      PictureRecord target{int32_t(info.width), int32_t(info.height), asked_bytes, {0, 0}};
      made = ScaleBitmapBits(copy, &source, picture, &target, kSbwPictureScaleMode) == 0;
      delete[] copy;
    }
  }
  if (made) {
    PictureRecord source{int32_t(info.width), int32_t(info.height), asked_bytes, {0, 0}};
    PictureRecord target{
        preview_width_, preview_height_, std::min(preview_size, preview_bytes_), {0, 0}};
    made = ScaleBitmapBits(picture, &source, preview_buffer_, &target, 0) == 0;
  }
  delete[] picture;
  // A failed scaling may have left part of a picture behind, so the buffer is blanked.
  return made ? 0 : clear();
}
