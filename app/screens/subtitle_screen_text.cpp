// The subtitle screen's text entry: the frame under the position, without the item's own
// subtitle, under the text input dialog.
#include <cstring>
#include <new>

#include "app/screens/subtitle_screen.h"
#include "app/screens/text_input.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/names.h"
#include "framework/resourcelib.h"

namespace {

// The text input dialog, run modally over the frame.
bool RunTextInputDialog(const SubtitleTextRequest& request, SubtitleTextResult* result) {
  CResourceLib* library = CResourceLib::GetInstance();
  if (!library) return false;
  CTextInputDlg dialog(0, request.archive, request.frame, request.width, request.height, 0);
  if (request.style) dialog.SetInitialStyle(request.style);
  if (dialog.DoModal(library->module(), CTextInputDlg::kTemplate, request.owner) != IDOK)
    return false;
  dialog.GetResult(&result->style);
  const uint8_t* pixels = dialog.output_picture();
  if (!pixels) return true;
  result->width = dialog.output_width();
  result->height = dialog.output_height();
  result->pixels.assign(pixels, pixels + size_t(result->width) * size_t(result->height) * 2);
  return true;
}

app::test::SubtitleTextEntry g_text_entry = RunTextInputDialog;

}  // namespace

namespace app::test {
SubtitleTextEntry SetSubtitleTextEntry(SubtitleTextEntry entry) {
  SubtitleTextEntry old = g_text_entry;
  g_text_entry = entry ? entry : RunTextInputDialog;
  return old;
}
}  // namespace app::test

bool CSubtitleScreen::PictureSize(int* width, int* height) {
  LONG w = 0, h = 0;
  // Whole blocks of four pixels, as the player draws them; a size past the engine's is refused.
  if (!VideoPictureSize(&w, &h) || w > 4096 || h > 4096) return false;
  *width = int((w + 3) / 4 * 4);
  *height = int((h + 3) / 4 * 4);
  return true;
}

bool CSubtitleScreen::EnterText(SubtitleTextResult* result, bool* taken) {
  *taken = false;
  int width = 0, height = 0;
  if (!PictureSize(&width, &height)) return false;
  const size_t bytes = size_t(PictureRowBytes(uint32_t(width))) * size_t(height);
  uint8_t* frame = new (std::nothrow) uint8_t[bytes]();
  if (!frame) return false;
  // The frame is shown without the subtitle that the new one replaces.
  uint32_t count = 0;
  if (have_kept_ && engine_->GetSubtitleCount(item_, &count) == 0 && count > 0)
    *taken = engine_->RemoveSubtitle(item_, int32_t(count - 1)) == 0;
  uint32_t target[2] = {uint32_t(width), uint32_t(height)};
  if (engine_->PlayerRender(target, uint32_t(bytes), frame, 0) != 0) std::memset(frame, 0, bytes);
  // Its style when the item has a subtitle, else the one last confirmed, else the dialog's.
  const TextItem& initial = have_kept_ && style_.text[0] ? style_ : DefaultSubtitleStyle();
  const SubtitleTextRequest request{window_->GetHwnd(),
                                    window_->archive(),
                                    frame,
                                    width,
                                    height,
                                    initial.text[0] ? &initial : nullptr};
  const bool entered = g_text_entry(request, result);
  delete[] frame;
  const RECT& place = result->style.rect;
  // A text without a picture (nothing typed) counts as Cancel.
  return entered && !result->pixels.empty() && place.right > place.left &&
         place.bottom > place.top && result->width > 0 && result->height > 0 &&
         result->pixels.size() >= size_t(result->width) * size_t(result->height) * 2;
}
