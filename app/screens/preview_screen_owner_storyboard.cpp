// The preview and save screens' link to the storyboard window.
#include "app/screens/preview_screen_owner_links.h"
#include "app/screens/save_screen.h"
#include "app/screens/storyboard_wnd.h"
#include "framework/slider_ctrl.h"

namespace {

// Forwards the screens' requests to one CStoryboardWnd, turning its integer results into bools
// where needed. It keeps no state beyond that pointer; the window is not owned and must outlive
// the link.
class StoryboardLink : public EditingWindowLink {
 public:
  explicit StoryboardLink(CStoryboardWnd* window) : w_(window) {}

  CBaseWnd* window() override { return w_; }
  UIPack* archive() override { return w_->archive(); }
  const WCHAR* FontFace() override { return w_->GetFontFace(); }
  int FontSize() override { return w_->GetFontSize(); }
  void DrawTitle(HDC dc, uint32_t screen) override { w_->DrawTitle(dc, screen); }
  // The void pointer is made from a CStoryboardWnd pointer, so a receiver must cast it back to
  // exactly that type.
  void* CallbackCookie() override { return w_; }

  CCtrlContainer* PreviewPanel() override { return w_->panel(kSbPanelPreview); }
  CRangeSlider* TimeBar() override { return w_->position_bar(); }
  bool HasUnsavedChanges() override { return w_->modified() != 0; }
  uint32_t ItemIndex() override { return 0; }
  void SetVideoOutput(uint32_t record) override { w_->SetVideoOutput(record); }
  EngineNotifyFn PlayerCallback() override { return &CStoryboardWnd::PlayerStatusCallback; }
  void CloseOverlapping(bool repaint) override { w_->CloseOverlappingWindows(repaint); }
  void CloseOverlappingAndToggle(bool repaint) override {
    w_->CloseOverlappingWindows(repaint, TRUE);
  }
  bool SeekKeepingPlay(uint32_t position) override { return w_->PlayerCommand(position) != 0; }
  bool SetPlayModeKeepingPlay(uint32_t mode) override { return w_->PlayerSetMode(mode) != 0; }

  // The save screen shows the storyboard layout's picture area.
  bool PrepareSaveLayout() override { return w_->Layout(FALSE) != 0; }
  CSliderCtrl* ProgressBar() override { return w_->progress_bar(); }
  // The outputs stay unwritten, so a caller must test the result first; PassClipToEngine does, and
  // StartSave calls it only in video edit mode.
  bool GetClipRange(uint32_t*, uint32_t*, uint32_t*) override { return false; }
  EngineNotifyFn SaveCallback() override { return &CSaveProgressScreen::SaveReport; }
  // The save screen calls this only after the working file got its final name, so a failed or
  // cancelled save does not clear the mark.
  void MarkSaved() override { w_->set_modified(0); }
  // In landscape the main panel stays beside the save panel, its buttons disabled.
  void ShowSaveLayout(bool landscape) override {
    if (CCtrlContainer* main = w_->panel(kSbPanelMain)) main->Show(landscape, TRUE);
    // Portrait only hides the panel; it does not enable the buttons again here.
    if (landscape) w_->EnableMainButtons(FALSE, TRUE);
  }

 private:
  CStoryboardWnd* w_;
};

}  // namespace

// The cast is unchecked: the window must really be a CStoryboardWnd, the kind mode 1 stands for.
EditingWindowLink* NewStoryboardLink(CBaseWnd* window) {
  return new StoryboardLink(static_cast<CStoryboardWnd*>(window));
}
