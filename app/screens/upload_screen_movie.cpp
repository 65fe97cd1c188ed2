/*
 * Asks the engine for a movie file's size and for a still picture of its current item. The two
 * functions share no state, and a failed size query leaves the caller's number untouched.
 */
#include "app/screens/upload_screen_movie.h"

#include <algorithm>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"

bool ReadUploadMovieSize(CEngineFacade* engine, const WCHAR* file, uint32_t* bytes) {
  EngineClipInfo info{};
  if (!engine || !bytes || engine->GetMediaFileInfo(file, &info) != 0) return false;
  *bytes = info.fileSize;
  return true;
}

void TakeUploadStillPicture(CEngineFacade* engine, uint8_t* picture, uint32_t bytes, int width,
                            int height) {
  if (!picture) return;
  uint32_t index = 0;
  // An index with its top bit set reads as negative and counts as no item.
  if (!engine || engine->GetCurrentItem(&index) != 0 || int32_t(index) < 0) {
    std::fill(picture, picture + bytes, 0);
    return;
  }
  // The video edit window's procedure, which zeroes the picture on failure.
  GrabStillPicture(engine, index, picture, width, height);
}
