/*
 * Builds a window around the preview and save screens so tests can drive them and read back what
 * they asked for. A screen made by MakeScreen gets a TestLink, whose answers come from the
 * window's public fields and whose requests go into its log or on to the engine facade. Engine
 * events come back through two static callbacks: OnPlayer turns its events into posted messages,
 * while OnSave hands its record to the save screen's relay. DefWindowProc then passes messages to
 * the current screen. Open must succeed before the controls or screens are used.
 */
#include "app/screens/tests/preview_save_host.h"

#include <cstring>

#include "app/screens/preview_screen.h"
#include "app/screens/preview_screen_drawing.h"
#include "app/screens/save_screen.h"
#include "app/shell/main_wnd.h"
#include "engine/playback_object.h"
#include "platform/layout_archive.h"

namespace previewtest {

namespace {

// WM_USER is 0x400, so these run from 0x501, and kCloseRequest below comes out as 0x511.
constexpr UINT kPlayerOpened = WM_USER + 0x101, kPlayerPosition = WM_USER + 0x102,
               kPlayerStopped = WM_USER + 0x103, kPlayerEnded = WM_USER + 0x104,
               kPlayerRestarted = WM_USER + 0x110;
constexpr UINT kSaveProgress = WM_USER + 0x106, kSavePaused = WM_USER + 0x107,
               kSaveEnded = WM_USER + 0x108, kCloseRequest = WM_USER + 0x111;
constexpr UINT kBarNoticeStoryboard = WM_USER + 0x10F, kBarNoticeVideo = WM_USER + 0x10A;

// The window whose saves are reported (one at a time in these tests).
TestEditingWnd* g_host = nullptr;

}  // namespace

// The window's side of the screens' questions, each one noted.
class TestLink : public EditingWindowLink {
 public:
  explicit TestLink(TestEditingWnd* window) : w_(window) {}

  CBaseWnd* window() override { return w_; }
  UIPack* archive() override { return w_->target_.archive; }
  const WCHAR* FontFace() override { return u"Tahoma"; }
  int FontSize() override { return 14; }
  void DrawTitle(HDC, uint32_t screen) override { w_->last_title = screen; }
  void* CallbackCookie() override { return w_; }

  CCtrlContainer* PreviewPanel() override { return w_->panel_; }
  CRangeSlider* TimeBar() override { return w_->time_bar_; }
  bool HasUnsavedChanges() override { return w_->unsaved_changes; }
  uint32_t ItemIndex() override { return w_->item_index; }
  void SetVideoOutput(uint32_t record) override {
    // Spells the record id as four characters, lowest byte first: 0x34333231 is logged as "output
    // 1234". The trailing zero ends the string.
    const char id[5] = {char(record), char(record >> 8), char(record >> 16), char(record >> 24), 0};
    w_->Note(std::string("output ") + id);
    OutputParams output{};
    output.window = w_->GetHwnd();
    LayoutRecordRect(archive(), record, &output.rect);
    w_->facade_->SetOutputParams(&output);
  }
  EngineNotifyFn PlayerCallback() override { return &TestEditingWnd::OnPlayer; }
  void CloseOverlapping(bool) override { w_->Note("close overlapping"); }
  void CloseOverlappingAndToggle(bool) override {
    w_->Note("close overlapping and toggle");
    w_->facade_->PlayerTogglePlay();
  }
  bool SeekKeepingPlay(uint32_t position) override {
    w_->Note("seek " + std::to_string(position));
    return KeepingPlay([&] { return w_->facade_->PlayerSetPosition(position); });
  }
  bool SetPlayModeKeepingPlay(uint32_t mode) override {
    w_->Note("mode " + std::to_string(mode));
    // Modes 2 and 3 go straight to the player; the others are wrapped in a pause and resume when
    // it is playing.
    if (mode == 2 || mode == 3) return w_->facade_->PlayerKeyAction(mode) == 0;
    return KeepingPlay([&] { return w_->facade_->PlayerKeyAction(mode); });
  }

  bool PrepareSaveLayout() override {
    w_->Note("save layout");
    return !w_->refuse_save_layout;
  }
  CSliderCtrl* ProgressBar() override { return w_->progress_bar_; }
  bool GetClipRange(uint32_t* item, uint32_t* start, uint32_t* end) override {
    // A storyboard has no clip range: the caller gets false and its three outputs stay untouched.
    if (w_->mode_ != kOwnerVideoEdit) return false;
    *item = w_->item_index;
    *start = w_->clip_start;
    *end = w_->clip_end;
    return true;
  }
  EngineNotifyFn SaveCallback() override { return &TestEditingWnd::OnSave; }
  void MarkSaved() override { w_->marked_saved = true; }
  void ShowSaveLayout(bool landscape) override {
    w_->Note(std::string("save layout ") + (landscape ? "wide" : "tall"));
  }

 private:
  // Pause, act, resume, as both windows do around a seek.
  template <typename Act>
  bool KeepingPlay(Act act) {
    // State 2 is playing. In another state, or when the state cannot be read, the action runs
    // alone, so a paused player stays paused after a seek.
    uint32_t state = 0;
    if (w_->facade_->GetPlayerState(&state) != 0 || state != 2) return act() == 0;
    if (w_->facade_->PlayerTogglePlay()) return false;
    act();
    return w_->facade_->PlayerTogglePlay() == 0;
  }

  TestEditingWnd* w_;
};

TestEditingWnd::TestEditingWnd(int mode, CEngineFacade* facade, UIPack* archive)
    : mode_(mode), facade_(facade), host_(this, mode == kOwnerStoryboard) {
  // Open builds the controls on target_, and its layout lookups read this archive, so it has to be
  // set first.
  target_.archive = archive;
  g_host = this;
}

TestEditingWnd::~TestEditingWnd() {
  // A newer window may already have taken over the saver's reports, and destroying an older one
  // must not disconnect it.
  if (g_host == this) g_host = nullptr;
  // The screen goes before the controls it moves.
  host_.Close();
  delete root_;
}

bool TestEditingWnd::Open() {
  if (!Create(u"PreviewSaveHost", u"Host", WS_VISIBLE, 0, 26, 240, 268, nullptr, nullptr, nullptr,
              kWhiteClassBrush))
    return false;
  target_.window = GetHwnd();
  root_ = new CCtrlContainer(&target_);
  panel_ = new CCtrlContainer(&target_);
  play_ = new CCtrlBase(&target_);
  pause_ = new CCtrlBase(&target_);
  time_bar_ = new CRangeSlider(&target_);
  progress_bar_ = new CSliderCtrl(&target_);
  RECT rect;
  // The two modes use different notice numbers for the bars; DefWindowProc treats both alike.
  const UINT bar_notice = mode_ == kOwnerStoryboard ? kBarNoticeStoryboard : kBarNoticeVideo;
  // The chain stops at the first failure, and each Setup uses the rectangle read just before it.
  // Play and pause share the one from "2134". The bars need the explicit CCtrlBase::Setup call for
  // id and place, because their own Setup with the part images hides the base one.
  bool ok = LayoutRecordRect(target_.archive, UIPackId("4150"), &rect) &&
            panel_->Setup(500, &rect, 0, kMsgControlNotice) &&
            LayoutRecordRect(target_.archive, UIPackId("2134"), &rect) &&
            play_->Setup(40, &rect, 0, kMsgControlNotice) &&
            pause_->Setup(43, &rect, 0, kMsgControlNotice) &&
            LayoutRecordRect(target_.archive, UIPackId("4213"), &rect) &&
            time_bar_->CCtrlBase::Setup(mode_ == kOwnerStoryboard ? 907 : 906, &rect, 0,
                                        bar_notice) &&
            time_bar_->Setup(0, 0, UIPackId("TRCK"), UIPackId("SPAN"), UIPackId("THMB"),
                             UIPackId("PLAY"), UIPackId("HDL1"), UIPackId("HDL2"), FALSE) &&
            LayoutRecordRect(target_.archive, UIPackId("2150"), &rect) &&
            progress_bar_->CCtrlBase::Setup(902, &rect, CSliderCtrl::kBar, bar_notice) &&
            progress_bar_->Setup(0, 0, UIPackId("TRCK"), UIPackId("THMB"), FALSE);
  if (!ok) return false;
  // Both buttons occupy the same rectangle, so only play starts out visible and enabled.
  pause_->Show(FALSE, FALSE);
  pause_->Enable(FALSE, FALSE);
  panel_->AddChild(play_, FALSE);
  panel_->AddChild(pause_, FALSE);
  panel_->AddChild(time_bar_, FALSE);
  // OnDraw hands only root_ to PaintControls, so the panel and the progress bar both have to hang
  // from it.
  root_->AddChild(panel_, FALSE);
  root_->AddChild(progress_bar_, FALSE);
  host_.set_container(root_);
  // Both windows give the engine its output format when they open; the video edit window
  // also places the player at once.
  const StoryboardOutput format = MovieFormatFor(GetAppGlobals()->settings().output);
  // Engine calls return 0 on success, so a nonzero result makes Open fail.
  if (facade_->SetMovieFormat(&format, 15000)) return false;
  if (mode_ == kOwnerVideoEdit) {
    OutputParams output{};
    output.window = GetHwnd();
    if (!LayoutRecordRect(target_.archive, UIPackId("0000"), &output.rect) ||
        facade_->SetOutputParams(&output))
      return false;
  }
  // No screen comes before the first one, hence 0 as the origin: a storyboard window starts its
  // switches list with "2<-0".
  SwitchTo(edit_id(), 0);
  return true;
}

void TestEditingWnd::SwitchTo(uint32_t screen, uint32_t from) {
  // Sent rather than posted, so the new screen is in place on return and a test can check
  // current_id() on the next line.
  SendMessage(kMsgSwitchScreen, screen, from);
}

std::vector<std::string> TestEditingWnd::TakeLog() {
  std::vector<std::string> taken;
  // The swap empties log_, so each call returns only what was noted since the previous one. Tests
  // call it just before an action to discard older entries.
  taken.swap(log_);
  return taken;
}

bool TestEditingWnd::HostsScreen(uint32_t id) {
  return id == preview_id() || id == save_id() || id == edit_id() || id == upload_id();
}

// Both windows pass the screen being left's return screen on to the next one.
CScreen* TestEditingWnd::MakeScreen(uint32_t to, uint32_t from) {
  // Null on the first switch. GetPosition gives the leaving screen's return screen. For 12 to 14
  // to 15 and back to 14, the preview gets 12, the save screen takes 12 from it, and the new
  // preview takes 12 from the save screen, so Back still ends at the editing screen and does not
  // bounce between 14 and 15.
  CScreen* leaving = host_.current();
  if (to == preview_id()) {
    auto* preview = new CPlaybackScreen(new TestLink(this), facade_, from == save_id(), mode_);
    preview->set_return_screen(from == save_id() && leaving ? leaving->GetPosition() : from);
    // From the upload screen, which plays the file it sends.
    if (from == upload_id()) preview->set_second_return(2);
    return preview;
  }
  if (to == save_id()) {
    auto* save = new CSaveProgressScreen(new TestLink(this), facade_, mode_);
    const bool from_preview = from == preview_id() && leaving;
    save->set_came_from_player(from_preview);
    save->set_return_screen(from_preview ? leaving->GetPosition() : from);
    return save;
  }
  // Editing and upload ids both get an idle screen carrying the requested id, which is enough for
  // current_id() to show where a switch led.
  return new IdleScreen(to, this);
}

BOOL TestEditingWnd::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  // root_ is null until Open has created the window, and a paint may arrive before that. The
  // controls are drawn first, the screen's own painting after them.
  if (root_) PaintControls(&target_, root_, GetHwnd(), dc, &paint->rcPaint);
  host_.Paint(dc, paint);
  return 1;
}

LRESULT TestEditingWnd::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgSwitchScreen:
      // Noted before routing, so the request is on record whatever the host does with it.
      switches.push_back(std::to_string(wparam) + "<-" + std::to_string(lparam));
      host_.Route(message, wparam, lparam);
      return 0;
    case kCloseRequest:
      // Only counted; the window stays open so the test can go on inspecting it.
      ++close_requests;
      return 0;
    case kBarNoticeStoryboard:
    case kBarNoticeVideo:
      if (host_.current()) host_.current()->OnCommand(wparam, lparam);
      return 0;
    case kPlayerOpened:
    case kPlayerPosition:
    case kPlayerStopped:
    case kPlayerEnded:
    case kPlayerRestarted:
    case kSaveProgress:
    case kSavePaused:
    case kSaveEnded:
    case WM_TIMER:
      host_.Relay(message, wparam, lparam);
      // The sender gets 1 for save progress and save end and 0 for the rest, whatever the screen
      // answered.
      return message == kSaveProgress || message == kSaveEnded ? 1 : 0;
    default:
      if (host_.Route(message, wparam, lparam)) return 0;
      return CBaseWnd::DefWindowProc(hwnd, message, wparam, lparam);
  }
}

// The player's events as the editing windows post them: positions closer than 500 ms to the
// last posted one are dropped, and a position right after the end says play started again.
MRESULT TestEditingWnd::OnPlayer(uintptr_t record, uintptr_t, void* cookie) {
  // The player's cookie is the window object itself, as CallbackCookie returns it; the saver's is
  // a window handle.
  auto* self = static_cast<TestEditingWnd*>(cookie);
  const auto* event = reinterpret_cast<const PlaybackEvent*>(record);
  if (!self || !event) return 0;
  // Read before it is overwritten, since the position case depends on which event came just
  // before.
  const uint32_t previous = self->last_player_type_;
  self->last_player_type_ = event->type;
  switch (event->type) {
    case 1:
      self->PostMessage(kPlayerOpened, event->value1, event->value2);
      break;
    case 2: {
      // The larger value is always the one subtracted from, because an unsigned difference would
      // wrap on a backward seek.
      const uint32_t moved = event->value1 > self->last_posted_ ? event->value1 - self->last_posted_
                                                                : self->last_posted_ - event->value1;
      // Dropped positions leave last_posted_ alone, so small steps add up: after 1000 is posted,
      // 1300 is dropped (300) and 1600 goes out (600). A position following another kind of event
      // is posted however small the move.
      if (previous == 2 && moved < 500) break;
      self->last_posted_ = event->value1;
      self->PostMessage(previous == 4 ? kPlayerRestarted : kPlayerPosition, event->value1,
                        event->value2);
      break;
    }
    case 3:
      self->PostMessage(kPlayerStopped, event->value1, event->value2);
      break;
    case 4:
      self->PostMessage(kPlayerEnded, event->value1, event->value2);
      break;
  }
  return 0;
}

// The saver's events, noted, then reported through the save screen's own relay; the end
// code can be replaced, as if the render had failed.
MRESULT TestEditingWnd::OnSave(uintptr_t record, uintptr_t, void* cookie) {
  // The cookie here is a window handle, so the object has to come from g_host. A report for a
  // different handle is still relayed, just not noted.
  TestEditingWnd* self = g_host;
  uint32_t words[4];
  // Works on a copy, so replacing the end code below leaves the engine's record unchanged.
  std::memcpy(words, reinterpret_cast<const uint32_t*>(record), sizeof words);
  const uint32_t event = words[kOutputEventWord];
  if (self && cookie == self->GetHwnd()) {
    self->saver_events.push_back(std::to_string(event) + "," +
                                 std::to_string(words[kOutputValueWord]));
    if (event == 2) {
      self->saver_positions.push_back(words[kOutputPositionWord]);
      // What the screen shows between two slices: the reports of the slices before.
      if (auto* save = dynamic_cast<CSaveProgressScreen*>(self->current()))
        self->progress_between_slices.push_back(save->progress());
    }
    // The event was noted above with the engine's own code: with an override of 0x80065,
    // saver_events can hold "4,0" while the screen is told of a failure.
    if (event == 4 && self->end_code_override) words[kOutputValueWord] = self->end_code_override;
    if (event == 2 && self->cancel_when_running) {
      // Cleared before sending, because SendMessage runs the cancel at once and a further running
      // report must not press it again.
      self->cancel_when_running = false;
      self->SendMessage(WM_COMMAND, 40016, 0);
    }
  }
  return CSaveProgressScreen::SaveReport(reinterpret_cast<uintptr_t>(words), 0, cookie);
}

}  // namespace previewtest
