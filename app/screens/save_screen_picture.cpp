// The save screen's still picture of the edit, its texts, and its re-layout after a rotation.
#include <algorithm>
#include <new>

#include "app/screens/preview_screen_drawing.h"
#include "app/screens/save_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/main_wnd.h"
#include "framework/basewnd.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"

bool CSaveProgressScreen::Zeroed(std::vector<uint8_t>* buffer, size_t bytes) {
  try {
    // assign overwrites old contents too, so a buffer reused from an earlier picture starts out
    // black.
    buffer->assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    buffer->clear();
    return false;
  }
  return true;
}

void CSaveProgressScreen::TakePicture(uint32_t width, uint32_t height) {
  picture_width_ = picture_height_ = 0;
  // Both sides are bounded before any arithmetic: 4096 by 4096 at three bytes a pixel is 50331648
  // bytes, which still fits the uint32_t count below.
  if (width > 4096 || height > 4096 || !Zeroed(&picture_, Rgb24Pitch(int(width)) * height))
    return;
  picture_width_ = int(width);
  picture_height_ = int(height);
  // The engine may give another size (it rounds down to whole blocks): then it is fitted.
  std::vector<uint8_t> got;
  uint32_t index = 0, w = width, h = height;
  uint32_t bytes = uint32_t(picture_.size());
  // picture_ is already zeroed at the wanted size, so leaving at any of these tests shows black.
  // bytes, w and h go in as the room and size wanted and are read back as the size delivered; the
  // last test makes sure that size lies within got before its rows are read.
  if (!Zeroed(&got, bytes) || engine_->GetCurrentItem(&index) != 0 ||
      engine_->GetItemPicture(index, got.data(), &bytes, &w, &h, 0) != 0 || !w || !h ||
      Rgb24Pitch(int(w)) * h > got.size())
    return;  // black
  if (w == width && h == height) {
    picture_.swap(got);
    return;
  }
  // After a failed fit the whole buffer is blackened again, so no partly written picture remains.
  if (ScaleStillPicture(got.data(), int(w), int(h), picture_.data(), picture_width_,
                        picture_height_) != 0)
    std::fill(picture_.begin(), picture_.end(), 0);
}

// An empty scaled_ is what tells Paint to draw no picture at all.
void CSaveProgressScreen::ScalePicture() {
  const int width = picture_rect_.right - picture_rect_.left;
  const int height = picture_rect_.bottom - picture_rect_.top;
  if (width <= 0 || height <= 0 || !Zeroed(&scaled_, Rgb24Pitch(width) * size_t(height))) {
    scaled_.clear();
    return;
  }
  // Without a source the zeroed buffer stays, and Paint draws a black rectangle.
  if (picture_.empty()) return;
  if (ScaleStillPicture(picture_.data(), picture_width_, picture_height_, scaled_.data(), width,
                        height) != 0)
    std::fill(scaled_.begin(), scaled_.end(), 0);
}

MRESULT CSaveProgressScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  if (!link_) return 0;
  const RECT* dirty = paint ? &paint->rcPaint : nullptr;
  const bool portrait = IsPortrait();
  if (portrait) FillRecordBlack(dc, archive_, UIPackId("5060"), dirty);
  link_->DrawTitle(dc, id_);
  WString status;
  StatusText(&status);
  DrawRecordText(dc, archive_, UIPackId("1060"), status.GetString(), font_, RGB(0, 0, 0),
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (final_name_[0])
    DrawFileLines(dc, archive_, final_name_, font_,
                  portrait ? RGB(255, 255, 255) : RGB(0, 0, 0));
  if (!scaled_.empty())
    Draw24BitPicture(dc, picture_rect_.left, picture_rect_.top,
                     picture_rect_.right - picture_rect_.left,
                     picture_rect_.bottom - picture_rect_.top, scaled_.data());
  return 0;
}

void CSaveProgressScreen::OnLayoutChanged() {
  if (!link_) return;
  // The archive is fetched again first, because the rectangle below and the next Paint both read
  // their records from it.
  if (CMainWnd* main = GetAppGlobals()) archive_ = main->archive();
  link_->ShowSaveLayout(IsLandscape());
  // picture_ is kept at its own size, so a turn only fits it again and the engine is not asked for
  // another.
  if (LayoutRecordRect(archive_, UIPackId("0000"), &picture_rect_)) ScalePicture();
  MoveBar();
}
