// The preview and save screens' link to the video edit window.
#include "app/screens/preview_screen_owner_links.h"
#include "app/screens/save_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

// Serves the same interface from a CVideoEditWnd, with a clip behind it: item and trim range come
// from the window, and PassClipToEngine hands them to the engine before the saver is opened. The
// window is not owned and must outlive the link.
class VideoEditLink : public EditingWindowLink {
 public:
  explicit VideoEditLink(CVideoEditWnd* window) : w_(window) {}

  CBaseWnd* window() override { return w_; }
  UIPack* archive() override { return w_->archive(); }
  const WCHAR* FontFace() override { return w_->GetFontFace(); }
  int FontSize() override { return w_->GetFontHeight(); }
  void DrawTitle(HDC dc, uint32_t screen) override { w_->DrawScreenTitle(dc, screen); }
  void* CallbackCookie() override { return w_; }

  CCtrlContainer* PreviewPanel() override { return w_->panel(kPanelPlayback); }
  CRangeSlider* TimeBar() override { return w_->time_bar(kCtrlPlaybackBar); }
  // The window keeps the opposite flag, true when nothing is unsaved, so it is negated here and
  // MarkSaved sets it to true.
  bool HasUnsavedChanges() override { return !w_->no_unsaved_changes(); }
  uint32_t ItemIndex() override { return w_->item(); }
  void SetVideoOutput(uint32_t record) override { w_->SetPlayerOutput(record); }
  EngineNotifyFn PlayerCallback() override { return &CVideoEditWnd::OnPlayerStatus; }
  void CloseOverlapping(bool repaint) override { w_->CloseOverlappingWindow(repaint); }
  void CloseOverlappingAndToggle(bool repaint) override { w_->CloseOverlappingAndPause(repaint); }
  bool SeekKeepingPlay(uint32_t position) override { return w_->SeekKeepingPlay(position); }
  bool SetPlayModeKeepingPlay(uint32_t mode) override {
    return w_->SetPlayModeKeepingPlay(mode);
  }

  // The window's picture area for the save is the record "1013".
  bool PrepareSaveLayout() override { return w_->LayoutPicture(UIPackId("1013")); }
  CSliderCtrl* ProgressBar() override { return w_->progress_bar(); }
  // Each pointer must be non-null, like the three locals PassClipToEngine passes, since all are
  // written unconditionally.
  bool GetClipRange(uint32_t* item, uint32_t* start, uint32_t* end) override {
    *item = w_->item();
    *start = w_->clip_start();
    *end = w_->clip_end();
    return true;
  }
  EngineNotifyFn SaveCallback() override { return &CSaveProgressScreen::SaveReport; }
  void MarkSaved() override { w_->set_no_unsaved_changes(true); }
  // In landscape the tab strip stays beside the save panel, its tabs disabled.
  void ShowSaveLayout(bool landscape) override {
    // The call is made for both orientations, so a turn to portrait passes false and hides the
    // strip.
    w_->ShowPanel(kPanelTabs, landscape);
    // Tabs are only disabled here; portrait does not enable them again.
    if (landscape) w_->EnableTabs(false);
  }

  const WCHAR* OwnMovie() override { return w_->file_name(); }

 private:
  CVideoEditWnd* w_;
};

}  // namespace

// The cast is unchecked, so the window must be a CVideoEditWnd, the kind mode 2 stands for; the
// screen given the link owns it.
EditingWindowLink* NewVideoEditLink(CBaseWnd* window) {
  return new VideoEditLink(static_cast<CVideoEditWnd*>(window));
}
