/*
 * Carries what the tool screens of the video edit window share: the player, the time bar, the time
 * labels, the menu and the ways out. TakeOwnerParts has to run before StartPlayRange and
 * OpenPlayer, which use the item, trim and bar it fetches. Input comes in through OnControl,
 * OnCommand and OnKeyDown, and the player's notices through OnMessage, which keeps position, bar
 * and buttons in step. The bar counts milliseconds from the trimmed start, while spans are kept in
 * the source's time, so code crossing between them shifts by clip_start_.
 */
#include "app/screens/video_tool.h"

#include <aygshell.h>
#include <commctrl.h>

#include <algorithm>
#include <string>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr uint32_t kOneHourMs = 3600000;
constexpr UINT kStringStartLabel = 181;  // "Start %s"
constexpr UINT kStringEndLabel = 185;    // "End %s"
constexpr COLORREF kTextWhite = 0xFFFFFF;

// The tool a command or a tab button asks for; 0 for none.
uint32_t ToolScreenOf(UINT command) {
  // A menu command and its tab button lead to the same screen, so OnControl and OnCommand can
  // share this lookup.
  switch (command) {
    case kCmdToolTrim: case 200: return kScreenTrim;
    case kCmdToolAudioDubbing: case 202: return kScreenAudioDubbing;
    case kCmdToolLiveDubbing: case 204: return kScreenLiveDubbing;
    case kCmdToolSubtitle: case 208: return kScreenSubtitle;
    case kCmdToolFrameGrab: case 206: return kScreenFrameGrab;
    default: return 0;
  }
}

// The item of menus 180 and 183 that stands for a tool screen.
UINT ToolCommandOf(uint32_t screen) {
  // The 0 for any other screen makes CheckToolItem do nothing.
  switch (screen) {
    case kScreenTrim: return kCmdToolTrim;
    case kScreenAudioDubbing: return kCmdToolAudioDubbing;
    case kScreenLiveDubbing: return kCmdToolLiveDubbing;
    case kScreenSubtitle: return kCmdToolSubtitle;
    case kScreenFrameGrab: return kCmdToolFrameGrab;
    default: return 0;
  }
}

// Rectangles that only touch do not meet: one ending at x = 10 and one starting there give false.
bool RectsMeet(const RECT& a, const RECT& b) {
  RECT meet;
  return IntersectRect(&meet, &a, &b) != 0;
}

WString ToolText(UINT id) {
  WString text;
  if (CResourceLib* library = CResourceLib::GetInstance()) library->LoadString(text, id);
  return text;
}

}  // namespace

CVideoToolScreen::CVideoToolScreen(uint32_t id, CVideoEditWnd* owner, CEngineFacade* engine,
                                   bool standalone)
    : CScreen(id, owner, engine), window_(owner), standalone_(standalone) {}

CVideoToolScreen::~CVideoToolScreen() { delete menu_bar_; }

// standalone_ selects the menu, the number passed for the remove item and its text; the three
// belong together and must change together. Only a menu bar that cannot be created makes this
// fail.
bool CVideoToolScreen::MakeMenu(UINT remove_text_standalone, UINT remove_text) {
  if (!CreateMenuBar(&menu_bar_, window_->GetHwnd(), standalone_ ? 180 : 183, false)) return false;
  const WString text = ToolText(standalone_ ? remove_text_standalone : remove_text);
  ReplaceMenuBarItem(menu_bar_->GetHwnd(), standalone_ ? 5 : 7, kCmdToolRemove, text.GetString());
  CheckToolItem(ToolCommandOf(id_));
  return true;
}

void CVideoToolScreen::CheckToolItem(UINT command) {
  if (!menu_bar_ || !command) return;
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_bar_->GetHwnd(), SHCMBM_GETSUBMENU, 0, 0));
  // This only sets marks. The menu was freshly made for this screen, so there is no earlier mark
  // to clear.
  if (menu) CheckMenuItem(menu, command, MF_BYCOMMAND | MF_CHECKED);
}

// The item and the trim are copied, so a later change in the window is not seen until this runs
// again.
bool CVideoToolScreen::TakeOwnerParts(DWORD bar_id) {
  bar_ = window_->time_bar(bar_id);
  item_ = window_->item();
  clip_start_ = window_->clip_start();
  clip_end_ = window_->clip_end();
  return bar_ && ReadTextRects();
}

// All three are read before the results are combined; chaining the calls with && would leave later
// rectangles stale after a first failure.
bool CVideoToolScreen::ReadTextRects() {
  const bool position = window_->GetLayoutRect(UIPackId("5113"), &position_rect_);
  const bool start = window_->GetLayoutRect(UIPackId("3113"), &start_rect_);
  const bool end = window_->GetLayoutRect(UIPackId("4113"), &end_rect_);
  return position && start && end;
}

void CVideoToolScreen::StartPlayRange() {
  // The range is set first so that the duration asked for next is that of the trimmed item. If the
  // engine gives none, a trim of 5000 to 12000 yields 7000, and a reversed one yields 0 instead of
  // wrapping.
  engine_->SetItemPlayRange(item_, clip_start_, clip_end_);
  uint32_t duration = 0;
  // The trimmed length when the engine cannot say.
  if (engine_->GetItemDuration(item_, &duration) != 0 || duration == 0)
    duration = clip_end_ > clip_start_ ? clip_end_ - clip_start_ : 0;
  duration_ = duration;
  if (!bar_) return;
  bar_->SetRange(0, int(duration_), FALSE);
  bar_->SetPos(0, FALSE);
}

// The output resolution from the settings comes first. If it gives no usable size, the clip's own
// is read, from the engine's item name or else the window's file.
bool CVideoToolScreen::VideoPictureSize(LONG* width, LONG* height) {
  CMainWnd* main = window_->owner();
  LONG w = 0, h = 0;
  if (main) GetResolutionSize(main->settings().output.resolution, &w, &h);
  if (w <= 0 || h <= 0) {
    WCHAR name[MAX_PATH] = {};
    EngineClipInfo info{};
    const WCHAR* file = engine_->GetItemName(item_, name) == 0 && name[0] ? name
                        : window_->has_file()                         ? window_->file_name()
                                                                      : nullptr;
    if (!file || engine_->GetMediaFileInfo(file, &info) != 0) return false;
    w = LONG(info.width);
    h = LONG(info.height);
  }
  *width = w;
  *height = h;
  return w > 0 && h > 0;
}

MRESULT CVideoToolScreen::OpenPlayer() {
  // Status calls go to the window's static handler with window_ as their context, so the window
  // must outlive the open player.
  MRESULT result = engine_->OpenObject(kFacadePlayer, CVideoEditWnd::OnPlayerStatus, window_,
                                       &item_);
  player_open_ = result == 0;
  if (player_open_) window_->LayoutPicture(UIPackId("1013"));
  return result;
}

MRESULT CVideoToolScreen::ClosePlayer() {
  // Opening the editor is what ends the player. If the engine refuses, player_open_ stays true and
  // the screen carries on as before.
  if (engine_->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr) != 0) return kFacadeWrongState;
  // Cleared before the buttons are updated, because ShowPlayButtons would otherwise still ask the
  // player for its state.
  player_open_ = false;
  ShowPlayButtons();
  SetPosition(0);
  if (CMainWnd* main = window_->owner()) main->ReleaseBacklight();
  return 0;
}

void CVideoToolScreen::ShowPlayButtons() {
  uint32_t state = 0;
  // A closed player or a failed query counts as not playing, so the play button is the one shown.
  const bool playing = player_open_ && engine_->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying;
  CCtrlContainer* panel = window_->panel(PanelOfScreen(id_));
  if (!panel) return;
  // Called on every position notice: only a button that changes is redrawn.
  auto show = [panel](DWORD id, bool on) {
    CCtrlBase* button = panel->FindById(id);
    // Disabled buttons are left alone, whatever the player does.
    if (button && button->IsEnabled() && button->IsVisible() != on) button->Show(on, TRUE);
  };
  show(kCtrlPlay, !playing);
  show(kCtrlPause, playing);
}

void CVideoToolScreen::SetPosition(uint32_t position) {
  // position_ never passes duration_, which the arrow keys and the time text rely on.
  position_ = std::min(position, duration_);
  if (bar_) bar_->SetPos(int(position_), TRUE);
  RedrawArea(position_rect_);
}

void CVideoToolScreen::RedrawArea(const RECT& rect) { window_->InvalidateRect(&rect, FALSE); }

bool CVideoToolScreen::TestSaveFolder() {
  CMainWnd* main = window_->owner();
  return main && main->TestSaveFolder(true, nullptr);
}

bool CVideoToolScreen::PrepareLeave(uint32_t) { return ClosePlayer() == 0; }

bool CVideoToolScreen::LeaveFor(uint32_t screen) {
  if (!PrepareLeave(screen)) return false;
  // The switch is posted, not sent, so it runs only after the current handler of this screen has
  // returned.
  window_->PostMessage(kMsgSwitchScreen, screen, id_);
  return true;
}

void CVideoToolScreen::SeekToThumb() {
  if (!player_open_ || !bar_) return;
  // A negative position is raised to 0 first, since the cast would turn it into a huge time.
  const uint32_t value = uint32_t(std::max(bar_->GetPos(), 0));
  uint32_t flag = 0;
  if (engine_->PlayerCanSeek(value, &flag) != 0 || flag != 1) {
    // The player cannot go there, so the thumb jumps back to the last known position.
    bar_->SetPos(int(position_), TRUE);
    return;
  }
  if (window_->SeekKeepingPlay(value)) {
    position_ = std::min(value, duration_);
    RedrawArea(position_rect_);
  }
}

bool CVideoToolScreen::ShowSpan(uint32_t start, uint32_t end) {
  span_start_ = start;
  span_end_ = end;
  // The span counts only if it overlaps the trimmed clip; one that ends exactly at clip_start_
  // does not.
  has_change_ = start < clip_end_ && end > clip_start_;
  start_label_ = end_label_ = has_change_;
  if (bar_) {
    // The span is cut to the trim and shifted to the bar's scale: with a trim of 5000 to 12000, a
    // span of 3000 to 8000 becomes 0 to 3000.
    const uint32_t from = has_change_ ? std::max(start, clip_start_) - clip_start_ : 0;
    const uint32_t to = has_change_ ? std::min(end, clip_end_) - clip_start_ : 0;
    bar_->SetSpan(int(from), int(to), TRUE);
    bar_->ShowStartHandle(has_change_, TRUE);
    bar_->ShowEndHandle(has_change_, TRUE);
  }
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  return has_change_;
}

// The labels use the same cut and shift as the bar, and the comparisons keep the unsigned
// subtractions from wrapping when the span lies before the trim.
void CVideoToolScreen::Labels(uint32_t* start, bool* start_shown, uint32_t* end,
                              bool* end_shown) {
  *start = span_start_ > clip_start_ ? span_start_ - clip_start_ : 0;
  const uint32_t last = std::min(span_end_, clip_end_);
  *end = last > clip_start_ ? last - clip_start_ : 0;
  *start_shown = start_label_;
  *end_shown = end_label_;
}

MRESULT CVideoToolScreen::OnControl(WPARAM wparam, LPARAM) {
  const DWORD control = LOWORD(wparam);
  // The tool's own controls come first, then the tabs, which work without a player; only play and
  // pause need it open.
  if (OnToolControl(control)) return 0;
  if (const uint32_t tool = ToolScreenOf(control)) {
    // The tab of the present screen does nothing, and a FinishMark that returns false keeps the
    // user here.
    if (tool != id_ && FinishMark()) LeaveFor(tool);
    return 0;
  }
  if (!player_open_) return 0;
  if (control == kCtrlPlay) {
    // A window covering the player is closed before playing starts; pausing does not need that.
    window_->CloseOverlappingWindow(TRUE);
    engine_->PlayerTogglePlay();
  } else if (control == kCtrlPause) {
    engine_->PlayerTogglePlay();
  }
  return 0;
}

MRESULT CVideoToolScreen::OnCommand(WPARAM wparam, LPARAM) {
  const UINT command = LOWORD(wparam);
  if (bar_ && command == bar_->id()) {
    const WORD event = HIWORD(wparam);
    uint32_t state = 0;
    switch (event) {
      case kCtrlReleased:  // the thumb taken: pause while it is dragged
        // Only the first notice of a drag records the state. A repeated one would find the player
        // already paused, and playing would not resume afterwards.
        if (!dragging_) {
          dragging_ = true;
          drag_state_ = engine_->GetPlayerState(&state) == 0 ? state : 0;
          if (drag_state_ == kPlayerStatePlaying) engine_->PlayerTogglePlay();
        }
        break;
      case kCtrlClicked:
      case kCtrlTapEnded:
        SeekToThumb();
        if (event == kCtrlTapEnded) {
          // Playing resumes only after the seek, and only if it was running when the drag began.
          if (dragging_ && drag_state_ == kPlayerStatePlaying) engine_->PlayerTogglePlay();
          dragging_ = false;
        }
        break;
      case kCtrlPressed:
      case kCtrlSpanChanged:
        OnMarkers(event);
        break;
    }
    return 0;
  }
  if (OnToolCommand(command)) return 0;
  if (const uint32_t tool = ToolScreenOf(command)) {
    if (tool != id_ && FinishMark()) LeaveFor(tool);
    return 0;
  }
  switch (command) {
    case kCmdToolSave:
      // The order matters: LeaveFor closes the player, so it runs only once the mark is finished
      // and the save folder has passed its test.
      if (FinishMark() && TestSaveFolder()) LeaveFor(kScreenVideoSave);
      break;
    case kCmdToolDone:
      // The last argument tells the outcomes apart: 1 here for done, 2 below after the edits were
      // reverted.
      if (FinishMark() && PrepareLeave(0)) window_->PostMessage(kMsgCloseStoryboardClip, 0, 1);
      break;
    case kCmdToolPreview:
      if (FinishMark()) LeaveFor(kScreenVideoPreview);
      break;
    case kCmdToolOptions:
      window_->ShowOutputSettings();
      break;
    case kCmdToolUploadOptions:
      window_->ShowUploadSettings();
      break;
    case kCmdToolCancelStandalone:
    case kCmdToolCancel:
    case IDOK:
      if (!FinishMark()) break;
      // kCmdToolCancel takes the reverting branch even in a standalone window.
      if (standalone_ && command != kCmdToolCancel) {
        // The owner asked already: the user wants the clip saved, then the program ends.
        if (TestSaveFolder() && LeaveFor(kScreenVideoSave)) window_->set_exit_after_save(true);
      } else if (PrepareLeave(0)) {
        // RevertEdits writes the old edits back to the engine, so it waits until PrepareLeave has
        // closed the player.
        window_->RevertEdits();
        window_->PostMessage(kMsgCloseStoryboardClip, 0, 2);
      }
      break;
  }
  return 0;
}

MRESULT CVideoToolScreen::OnKeyDown(WPARAM key, LPARAM) {
  // The back key is handled before the player test, so the screen can be left even when no player
  // is open.
  if (key == VK_BACK) {
    if (!standalone_) return OnCommand(kCmdToolCancel, 0);
    if (window_->ConfirmExit()) return OnCommand(kCmdToolCancelStandalone, 0);
    return 0;
  }
  if (!player_open_) return 0;
  switch (key) {
    case VK_RETURN:
      window_->CloseOverlappingAndPause(TRUE);
      break;
    case VK_LEFT:
    case VK_RIGHT: {
      CMainWnd* main = window_->owner();
      const uint32_t step = main ? main->settings().engine.seekStep : 0;
      // Going back stops at 0 instead of wrapping: from 3000 with a step of 5000 the target is 0.
      // Forward stops at the clip's end.
      const uint32_t target = key == VK_LEFT ? (position_ > step ? position_ - step : 0)
                                             : std::min(position_ + step, duration_);
      uint32_t flag = 0;
      // target only tests whether there is room to move; the call itself is given just the
      // direction, 0 for back and 1 for forward.
      if (engine_->PlayerCanSeek(target, &flag) == 0 && flag)
        window_->SetPlayModeKeepingPlay(key == VK_LEFT ? 0 : 1);
      break;
    }
    case VK_UP:
    case VK_DOWN:
      engine_->PlayerKeyAction(key == VK_UP ? 2 : 3);
      break;
  }
  return 0;
}

MRESULT CVideoToolScreen::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  // This notice comes before the player test because the save button must be enabled again whether
  // or not a player is open.
  if (message == kMsgOutputChanged && wparam == 1) {
    if (menu_bar_) SetMenuBarButton(menu_bar_->GetHwnd(), kCmdToolSave, TBSTATE_ENABLED);
    return 0;
  }
  // Notices still queued after ClosePlayer end here and cannot move the position again.
  if (!player_open_) return 0;
  CMainWnd* main = window_->owner();
  switch (message) {
    case kMsgPlayerOpened:
      SetPosition(0);
      ShowPlayButtons();
      engine_->PlayerRedraw();
      break;
    case kMsgPlayerPosition:
    case kMsgPlayerAgain:
      // For kMsgPlayerAgain the position starts over at 0 and wparam is ignored.
      SetPosition(message == kMsgPlayerAgain ? 0 : uint32_t(wparam));
      ShowPlayButtons();
      // The backlight is held again with every position notice and released when playing stops,
      // ends or the player closes.
      if (main) main->HoldBacklight();
      break;
    case kMsgPlayerStopped:
    case kMsgPlayerEnd:
      SetPosition(uint32_t(wparam));
      // OnPlayEnd runs before the buttons are updated, so they show whatever state it leaves the
      // player in.
      if (message == kMsgPlayerEnd) OnPlayEnd();
      ShowPlayButtons();
      engine_->PlayerRedraw();
      if (main) main->ReleaseBacklight();
      break;
  }
  return 0;
}

void CVideoToolScreen::OnLayoutChanged() { ReadTextRects(); }

MRESULT CVideoToolScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  if (!dc || !paint) return 0;
  const RECT& dirty = paint->rcPaint;
  HGDIOBJ old_font = window_->font() ? SelectObject(dc, window_->font()) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  const bool landscape = IsLandscape();
  // The clip's length decides this, not each time shown, so both labels use the same format.
  const bool hours = duration_ >= kOneHourMs;
  if (RectsMeet(position_rect_, dirty)) {
    WString text;
    FormatPlayTime(&text, position_, duration_, false);
    UINT format = DT_RIGHT | DT_SINGLELINE | (landscape ? DT_BOTTOM : DT_VCENTER);
    if (landscape && hours) {
      // Two lines, the total under the position.
      std::u16string lines(text.GetString());
      const size_t slash = lines.find(u'/');
      // The break goes in front of the slash, which therefore starts the second line with the
      // total.
      if (slash != std::u16string::npos) lines.insert(slash, u"\r\n");
      text = lines.c_str();
      // DT_SINGLELINE has to go, as it would make DrawTextW ignore the line break.
      format = DT_RIGHT;
    }
    // The colour already set in dc survives only in landscape, for clips under an hour, when
    // position_keeps_colour_ is set.
    if (!landscape || hours || !position_keeps_colour_) SetTextColor(dc, kTextWhite);
    RECT rect = position_rect_;
    DrawTextW(dc, text.GetString(), -1, &rect, format);
  }
  uint32_t start = 0, end = 0;
  bool start_shown = false, end_shown = false;
  Labels(&start, &start_shown, &end, &end_shown);
  // Set after the position text, because the labels are drawn in black.
  SetTextColor(dc, 0);
  const struct {
    bool shown;
    const RECT& rect;
    UINT text_id;
    uint32_t ms;
    UINT align;
  } labels[] = {{start_shown, start_rect_, kStringStartLabel, start, DT_LEFT},
                {end_shown, end_rect_, kStringEndLabel, end, DT_RIGHT}};
  for (const auto& label : labels) {
    if (!label.shown || !RectsMeet(label.rect, dirty)) continue;
    WString time, text;
    FormatDuration(&time, label.ms, hours);
    // The loaded text is itself the format, such as "Start %s", so a translation must keep exactly
    // one %s.
    text.Format(ToolText(label.text_id).GetString(), time.GetString());
    // DrawTextW takes a rectangle it may change, so it gets a copy and the member stays as the
    // layout gave it.
    RECT rect = label.rect;
    DrawTextW(dc, text.GetString(), -1, &rect, label.align | DT_VCENTER | DT_SINGLELINE);
  }
  // The window's font must not stay selected in a context this function does not own.
  if (old_font) SelectObject(dc, old_font);
  return 0;
}
