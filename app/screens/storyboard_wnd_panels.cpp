// The storyboard window's controls: the twelve panels built from their tables, the four
// sliders, which panels each screen shows, and the small state changes of the indicator
// images and the buttons.
#include <new>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/engine_facade.h"
#include "engine/clip_probe.h"
#include "framework/button_ctrl.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

using namespace storyboard_wnd;

namespace {

// {id, text, record, shown, enabled}.
constexpr ControlRecord SbwRow(DWORD id, DWORD record, DWORD shown = 1, DWORD enabled = 1) {
  return ControlRecord{id, 0, record, shown, enabled, 0};
}

// All five start hidden; UpdateIndicators picks the ones that fit the current item.
constexpr ControlRecord kSbwIndicatorImages[] = {
    SbwRow(kSbwImageVideo, UIPackId("1100"), 0, 0), SbwRow(kSbwImagePhoto, UIPackId("2100"), 0, 0),
    SbwRow(kSbwImageSound, UIPackId("3100"), 0, 0), SbwRow(kSbwImageEffect, UIPackId("4100"), 0, 0),
    SbwRow(kSbwImageEffectAlone, UIPackId("5500"), 0, 0)};
constexpr ControlRecord kSbwStripImages[] = {
    SbwRow(520, UIPackId("9300")),       SbwRow(530, UIPackId("3200"), 1, 0),
    SbwRow(531, UIPackId("4200"), 1, 0), SbwRow(kSbwImageSoundMark, UIPackId("6400"), 0, 0),
    SbwRow(535, UIPackId("5224"), 0, 0), SbwRow(536, UIPackId("6224"), 0, 0)};
// Two buttons per cell, of which one is visible at a time. The ids must agree with kSbwCellButtonA
// and kSbwCellButtonB below, where they are paired.
constexpr ControlRecord kSbwStripButtons[] = {
    SbwRow(4, UIPackId("0200"), 0, 0), SbwRow(5, UIPackId("1200"), 0, 0),
    SbwRow(6, UIPackId("2200"), 0, 0), SbwRow(24, UIPackId("2500")),
    SbwRow(25, UIPackId("3500")),      SbwRow(26, UIPackId("4500")),
    SbwRow(28, UIPackId("5114")),      SbwRow(27, UIPackId("4114"), 0, 0)};
constexpr ControlRecord kSbwMainImages[] = {SbwRow(532, UIPackId("0400"))};
// Used for more than building: EnableMainButtons and ShowPanels walk these rows to enable, disable
// or show the main buttons, so a button added here takes part in all of that.
constexpr ControlRecord kSbwMainButtons[] = {
    SbwRow(kSbButtonInsert, UIPackId("1300")), SbwRow(kSbButtonEffect, UIPackId("8200")),
    SbwRow(kSbButtonTransition, UIPackId("9200")), SbwRow(kSbButtonText, UIPackId("6210")),
    SbwRow(kSbButtonRemove, UIPackId("2300"))};
constexpr ControlRecord kSbwInsertImages[] = {
    SbwRow(591, UIPackId("0400")), SbwRow(590, UIPackId("6010")), SbwRow(592, UIPackId("3210"))};
// The photo and media rows both start shown, but ShowPanels leaves only one of them visible,
// chosen by mode_.
constexpr ControlRecord kSbwInsertButtons[] = {SbwRow(kSbwButtonInsertPhoto, UIPackId("4210")),
                                               SbwRow(kSbwButtonInsertMedia, UIPackId("5210")),
                                               SbwRow(kSbwButtonInsertSound, UIPackId("7210"))};
constexpr ControlRecord kSbwRemoveImages[] = {
    SbwRow(600, UIPackId("0400")), SbwRow(601, UIPackId("2070")), SbwRow(602, UIPackId("1070"))};
// Removing the sound starts disabled, until UpdateRemoveButtons finds a background sound.
constexpr ControlRecord kSbwRemoveButtons[] = {
    SbwRow(kSbwButtonRemoveClip, UIPackId("3070")), SbwRow(kSbwButtonRemoveAll, UIPackId("4070")),
    SbwRow(kSbwButtonRemoveSound, UIPackId("5070"), 1, 0)};
constexpr ControlRecord kSbwScrollImages[] = {SbwRow(540, UIPackId("4000")),
                                              SbwRow(541, UIPackId("5000"))};
constexpr ControlRecord kSbwPreviewImages[] = {SbwRow(560, UIPackId("4150")),
                                               SbwRow(kSbwImagePreviewBand, UIPackId("7034"))};
// Play is shown first; pause waits hidden and disabled.
constexpr ControlRecord kSbwPreviewButtons[] = {SbwRow(kSbButtonPlay, UIPackId("2050")),
                                                SbwRow(kSbButtonPause, UIPackId("3050"), 0, 0)};
constexpr ControlRecord kSbwSaveImages[] = {SbwRow(550, UIPackId("4150")),
                                            SbwRow(551, UIPackId("2060"))};
constexpr ControlRecord kSbwUploadImages[] = {SbwRow(550, UIPackId("4150")),
                                              SbwRow(555, UIPackId("9014")),
                                              SbwRow(kSbwImagePreviewBand, UIPackId("7034"))};
constexpr ControlRecord kSbwTransitionImages[] = {SbwRow(575, UIPackId("8880")),
                                                  SbwRow(520, UIPackId("9300"))};
constexpr ControlRecord kSbwTransitionButtons[] = {SbwRow(50, UIPackId("8680")),
                                                   SbwRow(51, UIPackId("9680"))};
constexpr ControlRecord kSbwEffectImages[] = {SbwRow(520, UIPackId("9300"))};
constexpr ControlRecord kSbwDurationImages[] = {SbwRow(611, UIPackId("8880"))};
constexpr ControlRecord kSbwDurationButtons[] = {SbwRow(100, UIPackId("8680")),
                                                 SbwRow(101, UIPackId("9680"))};

// What BuildPanel needs for one panel: the layout record of its rectangle and its image and button
// rows. A panel without buttons has a null pointer and a count of 0.
struct SbwPanelTable {
  DWORD record;
  const ControlRecord* images;
  int image_count;
  const ControlRecord* buttons;
  int button_count;
};

template <size_t N>
constexpr int SbwCount(const ControlRecord (&)[N]) {
  // Taking the array by reference lets the compiler supply the length, so a count cannot drift
  // from its table, and a plain pointer does not compile.
  return int(N);
}

// Indexed by panel number, so the rows must stay in the order of the kSbPanel constants. Panels
// that take turns on the same area share a layout record, as main, insert and remove do.
const SbwPanelTable kSbwPanels[kSbPanelCount] = {
    {UIPackId("4400"), kSbwIndicatorImages, SbwCount(kSbwIndicatorImages), nullptr, 0},
    {UIPackId("4400"), kSbwStripImages, SbwCount(kSbwStripImages), kSbwStripButtons,
     SbwCount(kSbwStripButtons)},
    {UIPackId("0400"), kSbwMainImages, SbwCount(kSbwMainImages), kSbwMainButtons,
     SbwCount(kSbwMainButtons)},
    {UIPackId("0400"), kSbwInsertImages, SbwCount(kSbwInsertImages), kSbwInsertButtons,
     SbwCount(kSbwInsertButtons)},
    {UIPackId("0400"), kSbwRemoveImages, SbwCount(kSbwRemoveImages), kSbwRemoveButtons,
     SbwCount(kSbwRemoveButtons)},
    {UIPackId("5400"), kSbwScrollImages, SbwCount(kSbwScrollImages), nullptr, 0},
    {UIPackId("4150"), kSbwPreviewImages, SbwCount(kSbwPreviewImages), kSbwPreviewButtons,
     SbwCount(kSbwPreviewButtons)},
    {UIPackId("4150"), kSbwSaveImages, SbwCount(kSbwSaveImages), nullptr, 0},
    {UIPackId("4150"), kSbwUploadImages, SbwCount(kSbwUploadImages), nullptr, 0},
    {UIPackId("4150"), kSbwTransitionImages, SbwCount(kSbwTransitionImages), kSbwTransitionButtons,
     SbwCount(kSbwTransitionButtons)},
    {UIPackId("4150"), kSbwEffectImages, SbwCount(kSbwEffectImages), nullptr, 0},
    {UIPackId("4150"), kSbwDurationImages, SbwCount(kSbwDurationImages), kSbwDurationButtons,
     SbwCount(kSbwDurationButtons)},
};

// The order in which the panels join the root container (later ones get the pen first).
constexpr int kSbwRootOrder[kSbPanelCount] = {
    kSbPanelIndicators, kSbPanelStrip,  kSbPanelMain,     kSbPanelSave,
    kSbPanelPreview,    kSbPanelInsert, kSbPanelRemove,   kSbPanelTransition,
    kSbPanelEffect,     kSbPanelScroll, kSbPanelDuration, kSbPanelUpload};

// Each button starts hidden and disabled unless its row says otherwise.
void SbwApplyRowStates(CCtrlContainer* panel, const ControlRecord* rows, int count) {
  // Rows whose control cannot be found are skipped. Nothing is redrawn here, since this runs while
  // the panels are being built.
  for (int i = 0; i < count; ++i)
    if (CCtrlBase* control = panel->FindById(rows[i].id)) {
      control->Show(rows[i].visible != 0, FALSE);
      control->Enable(rows[i].enabled != 0, FALSE);
    }
}

// The cell buttons under cell k: A without a transition, B with one.
constexpr DWORD kSbwCellButtonA[4] = {24, 25, 26, 28};
// The same index in both arrays means the same cell: cell 0 has 24 and 4, cell 3 has 28 and 27.
constexpr DWORD kSbwCellButtonB[4] = {4, 5, 6, 27};

// A slider at its layout record, added to `parent`; null, with nothing left behind, when a
// step fails.
template <class Slider>
Slider* SbwAddSlider(CDrawTarget* target, CCtrlContainer* parent, DWORD id, DWORD record,
                     DWORD style, UINT notice) {
  // The slider belongs to this function until AddChild succeeds; from then on the parent holds it.
  // That is why AddChild comes last in the condition below and why each failure there can simply
  // delete the slider.
  auto* slider = new (std::nothrow) Slider(target);
  if (!slider) return nullptr;
  RECT rect;
  // The base Setup is named explicitly, because the slider classes have a Setup of their own with
  // other arguments, which the caller runs afterwards.
  if (!GetLayoutRect(target, record, &rect) ||
      !slider->CCtrlBase::Setup(id, &rect, style, notice) || !parent->AddChild(slider, FALSE)) {
    delete slider;
    return nullptr;
  }
  slider->SetLayoutId(record);
  return slider;
}

}  // namespace

// Builds one panel from its row in kSbwPanels. A false return may leave a partly built panel in
// panels_, which BuildControls still hands to the root or deletes.
bool CStoryboardWnd::BuildPanel(int which) {
  const SbwPanelTable& table = kSbwPanels[which];
  RECT rect;
  if (!ReadRect(table.record, &rect)) return false;
  auto* panel = new (std::nothrow) CCtrlContainer(&target_);
  if (!panel) return false;
  // Stored before the controls are built, so that a failure further down does not lose the panel.
  panels_[which] = panel;
  panel->Setup(kSbwPanelIdBase + DWORD(which), &rect, 0, 0);
  // The leading :: reaches the framework's function; without it the member BuildControls would
  // hide it. The first argument is 1 for images and 0 for buttons.
  if (!::BuildControls(1, archive_, panel, table.images, table.image_count)) return false;
  if (!::BuildControls(0, archive_, panel, table.buttons, table.button_count)) return false;
  // The states can only be applied now, because the controls are looked up by id in the finished
  // panel.
  SbwApplyRowStates(panel, table.images, table.image_count);
  SbwApplyRowStates(panel, table.buttons, table.button_count);
  return true;
}

// Builds the root, the panels, the sliders and the focus iterator, in that order, and ends by
// showing the strip screen. A false return means the window's controls are incomplete.
bool CStoryboardWnd::BuildControls() {
  GetClientRect(&root_rect_);
  root_ = new (std::nothrow) CCtrlContainer(&target_);
  if (!root_) return false;
  root_->Setup(kSbwRootId, &root_rect_, 0, 0);
  bool built = true;
  // Stops at the first panel that fails; the entries after it are not built.
  for (int which = 0; which < kSbPanelCount && built; ++which) built = BuildPanel(which);
  // The sliders become children of the scroll, preview and save panels, so those must exist first.
  if (built) built = BuildSliders();
  // The root owns every panel that exists, whatever failed, so that one delete frees all.
  for (int which : kSbwRootOrder)
    if (panels_[which] && !root_->AddChild(panels_[which], FALSE)) {
      // The root did not take this panel, so nobody else would free it. Clearing the entry keeps
      // later code from using it.
      delete panels_[which];
      panels_[which] = nullptr;
      built = false;
    }
  // Failure is reported only now, once each panel is either owned by the root or gone.
  if (!built) return false;
  // A child of the root and not of a panel, because the transition and duration screens both use
  // it. ShowPanels therefore has to show and hide it separately from their panels.
  duration_slider_ = SbwAddSlider<CSliderCtrl>(&target_, root_, kSbDurationSlider, UIPackId("4280"),
                                               0, kSbDurationNotice);
  if (!duration_slider_ || !duration_slider_->Setup(UIPackId("6280"), UIPackId("7280"),
                                                    UIPackId("5280"), UIPackId("0280"), FALSE))
    return false;
  // Transition durations sent to the engine are 1 to 10 seconds.
  duration_slider_->SetRange(kSbwMinTransitionMs, kSbwMaxTransitionMs, FALSE);
  // The range is in milliseconds, so one step is a whole second.
  duration_slider_->SetStep(1000);
  focus_ = new (std::nothrow) CItemIterator(panels_[kSbPanelMain]);
  if (!focus_) return false;
  // A from of 0 means there was no earlier screen, so the panels of the other screens are hidden
  // explicitly.
  ShowPanels(kSbScreenStrip, 0, FALSE);
  return true;
}

// Each slider is set up twice: SbwAddSlider gives it its id, rectangle and parent, then its own
// Setup gives it the layout records of its parts. A slider that fails the second step already
// belongs to its panel and is freed with it.
bool CStoryboardWnd::BuildSliders() {
  scroll_bar_ =
      SbwAddSlider<CTimeSlider>(&target_, panels_[kSbPanelScroll], kSbStripScrollBar,
                                UIPackId("5400"), CTimeSlider::kNoThumbWhenEmpty, kSbScrollNotice);
  if (!scroll_bar_ || !scroll_bar_->Setup(UIPackId("7300"), UIPackId("1400"), UIPackId("2400"), 0,
                                          UIPackId("3400"), 0, FALSE, 0))
    return false;

  position_bar_ = SbwAddSlider<CRangeSlider>(&target_, panels_[kSbPanelPreview], kSbPositionBar,
                                             UIPackId("4213"), 0, kSbPositionNotice);
  if (!position_bar_ || !position_bar_->Setup(UIPackId("1213"), UIPackId("3213"), UIPackId("2213"),
                                              UIPackId("8113"), UIPackId("5413"), UIPackId("9113"),
                                              UIPackId("6313"), UIPackId("7313"), FALSE))
    return false;
  // The bar runs over a fixed scale of 0 to 1000, whatever the length of the storyboard.
  position_bar_->SetRange(0, 1000, FALSE);

  progress_bar_ = SbwAddSlider<CSliderCtrl>(&target_, panels_[kSbPanelSave], kSbProgressBar,
                                            UIPackId("2150"), 0, kSbScrollNotice);
  return progress_bar_ && progress_bar_->Setup(UIPackId("8050"), UIPackId("0150"), UIPackId("9050"),
                                               UIPackId("1150"), FALSE) != 0;
}

// Moves the existing panels to the rectangles of the current layout without rebuilding them.
// OnSettingChange calls it after the archive has been switched and before the root reloads. A
// panel whose record cannot be read keeps its old place.
void CStoryboardWnd::PlacePanels() {
  RECT rect;
  for (int which = 0; which < kSbPanelCount; ++which)
    if (panels_[which] && ReadRect(kSbwPanels[which].record, &rect))
      panels_[which]->SetRect(&rect, FALSE);
}

// An index out of range gives null here, whereas ShowPanel and FocusOn use theirs unchecked and
// need a valid one.
CCtrlContainer* CStoryboardWnd::panel(int which) const {
  return which >= 0 && which < kSbPanelCount ? panels_[which] : nullptr;
}

// Asks the root first, then each panel in turn, and returns the first match. Some ids stand in
// several tables, such as 520 in the strip, transition and effect panels, so a lookup by such an
// id does not choose between them.
CCtrlBase* CStoryboardWnd::GetControl(DWORD id) const {
  if (!root_) return nullptr;
  if (CCtrlBase* control = root_->FindById(id)) return control;
  for (CCtrlContainer* panel : panels_)
    if (panel)
      if (CCtrlBase* control = panel->FindById(id)) return control;
  return nullptr;
}

void CStoryboardWnd::ShowPanel(int which, BOOL on, BOOL redraw) {
  if (panels_[which]) panels_[which]->Show(on, redraw);
}

void CStoryboardWnd::ShowControl(DWORD id, BOOL on, BOOL redraw) {
  // An unknown id is ignored, which lets callers name controls that were never built.
  if (CCtrlBase* control = GetControl(id)) control->Show(on, redraw);
}

void CStoryboardWnd::EnableControl(DWORD id, BOOL on, BOOL redraw) {
  if (CCtrlBase* control = GetControl(id)) control->Enable(on, redraw);
}

// Points the focus iterator at another panel and fills it with the buttons of that panel's table,
// in row order. The earlier panel's focus is lost, so RememberFocus has to run first if it is
// wanted again.
void CStoryboardWnd::FocusOn(int which) {
  if (!focus_) return;
  focus_->Reset(panels_[which]);
  const SbwPanelTable& table = kSbwPanels[which];
  focus_->AddItems(table.buttons, table.button_count);
  focus_->First();
}

void CStoryboardWnd::RememberFocus() {
  if (!focus_) return;
  // Without a focused item the id is 0, and the one remembered earlier is kept.
  if (DWORD id = focus_->Current()) remembered_focus_ = id;
}

void CStoryboardWnd::EnableMainButtons(BOOL enable, BOOL redraw) {
  // Does nothing while the main panel is hidden, so the buttons keep their state until ShowPanels
  // sets it.
  if (!panels_[kSbPanelMain] || !panels_[kSbPanelMain]->IsVisible()) return;
  for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, enable, redraw);
}

// Clips and the background sound are counted separately: a storyboard with no clips but one sound
// offers only the removal of the sound. A failed count disables its buttons like a count of zero.
void CStoryboardWnd::UpdateRemoveButtons(BOOL redraw) {
  if (!facade_) return;
  uint32_t count = 0, sounds = 0;
  const bool items = facade_->CountItems(&count) == 0 && count > 0;
  const bool sound = facade_->GetBackgroundSoundCount(&sounds) == 0 && sounds > 0;
  EnableControl(kSbwButtonRemoveClip, items, redraw);
  EnableControl(kSbwButtonRemoveAll, items, redraw);
  EnableControl(kSbwButtonRemoveSound, sound, redraw);
}

// Sets the transition button under each visible cell: which of the pair shows follows the item's
// transition, and whether it can be pressed follows enable and the item's place in the strip.
void CStoryboardWnd::UpdateCellButtons(BOOL enable) {
  // Both buttons of each cell in use must exist before any is changed; otherwise the function
  // leaves them all as they are.
  const int cells = cell_count();
  for (int k = 0; k < cells; ++k)
    if (!GetControl(kSbwCellButtonA[k]) || !GetControl(kSbwCellButtonB[k])) return;
  uint32_t first = 0, end = 0;
  if (GetVisibleRange(&first, &end)) first = end = 0;
  uint32_t count = 0;
  // Without an engine the count is 0, so each cell takes the early exit in the loop and facade_ is
  // not used there.
  if (!facade_ || facade_->CountItems(&count)) count = 0;
  const bool strip_browse = strip_screen() && strip_mode_ == kSbScreenStrip;
  // Shows one button of the pair and hides the other. Only the visible one is enabled or disabled,
  // so each change of button must pass through here to get the right state.
  auto set_pair = [&](int k, bool show_b, bool on) {
    ShowControl(kSbwCellButtonA[k], !show_b, FALSE);
    ShowControl(kSbwCellButtonB[k], show_b, FALSE);
    EnableControl(show_b ? kSbwCellButtonB[k] : kSbwCellButtonA[k], on, FALSE);
  };
  for (int k = 0; k < cells; ++k) {
    const uint32_t item = first + uint32_t(k);
    // Cells beyond the last item show A, disabled.
    if (item >= count) {
      set_pair(k, false, false);
      continue;
    }
    uint32_t type = 0, duration = 0;
    // If the engine cannot describe the transition, the pair keeps its previous look.
    if (facade_->GetItemTransitionInfo(item, &type, &duration)) continue;
    // No transition follows the last item of the strip.
    const bool on = enable && !(item + 1 == count && strip_browse);
    // Type 0 selects A, any other type B. While browsing, the last item's button is disabled but
    // still follows its type; the step after the loop then forces A if the add cell is visible.
    // With first 0, 4 cells and 3 items, cell 2 is reset; with first 1 and 5 items the cells are
    // full and cell 3 keeps its button.
    set_pair(k, type != 0, on);
  }
  // The add cell is on screen: the last item's cell has no transition to choose.
  if (strip_browse && count > 0 && count - first < uint32_t(cells) && count > first)
    set_pair(int(count - 1 - first), false, false);
  // The fourth pair stays hidden in portrait.
  if (cells < 4) {
    ShowControl(kSbwCellButtonA[3], FALSE, FALSE);
    ShowControl(kSbwCellButtonB[3], FALSE, FALSE);
  }
  // The changes above asked for no redraw, so the panel is redrawn once at the end.
  if (panels_[kSbPanelStrip]) panels_[kSbPanelStrip]->Redraw(FALSE);
}

// Brings the indicator images in line with the screen and, on the strip, with the current item.
// Screens not named in the switch leave them untouched.
void CStoryboardWnd::UpdateIndicators(uint32_t screen, BOOL redraw) {
  CCtrlContainer* indicators = panels_[kSbPanelIndicators];
  if (!indicators) return;
  // Hides the images one by one while the panel itself stays shown, so the strip screen can bring
  // back just those it needs.
  auto hide_all = [&] {
    for (const ControlRecord& row : kSbwIndicatorImages) ShowControl(row.id, FALSE, redraw);
  };
  switch (screen) {
    case 0:
    case kSbScreenSave:
      // Here the whole panel goes, and the images inside keep their own states.
      indicators->Show(FALSE, redraw);
      return;
    case kSbScreenRemove:
    case kSbScreenInsert:
    case kSbScreenMove:
    case kSbScreenEffect:
    case kSbScreenTransition:
    case kSbScreenDuration:
      hide_all();
      return;
    case kSbScreenStrip:
      break;
    default:
      return;
  }
  indicators->Show(TRUE, redraw);
  uint32_t item = 0;
  if (!facade_ || facade_->GetCurrentItem(&item)) return;
  // The item number is unsigned, so a negative value, seen through the cast, means that no item is
  // current.
  if (int32_t(item) < 0) {
    hide_all();
    return;
  }
  bool sound_shown = false;
  bool known_type = true;
  uint32_t type = 0;
  // Type 1 shows the video image and type 2 the photo image. For type 1 the sound image needs a
  // closer look at the file.
  if (facade_->GetItemType(item, &type) == 0 && type == 1) {
    ShowControl(kSbwImagePhoto, FALSE, redraw);
    ShowControl(kSbwImageVideo, TRUE, redraw);
    WCHAR name[kSbwNameChars] = {};
    // Sound counts as present if the file's audio codec is neither 0 nor 1, or if the item has a
    // sound track. A clip with codec 0 and one track therefore shows the image. If any of the
    // three queries fails, it stays hidden.
    EngineClipInfo info{};
    uint32_t tracks = 0;
    if (facade_->GetItemName(item, name) == 0 && facade_->GetMediaFileInfo(name, &info) == 0 &&
        facade_->GetSoundTrackCount(item, &tracks) == 0)
      sound_shown = (info.audioCodec != 0 && info.audioCodec != 1) || tracks > 0;
    ShowControl(kSbwImageSound, sound_shown, redraw);
  } else if (type == 2) {
    ShowControl(kSbwImagePhoto, TRUE, redraw);
    ShowControl(kSbwImageVideo, FALSE, redraw);
    ShowControl(kSbwImageSound, FALSE, redraw);
  } else {
    // An unknown type leaves the photo, video and sound images as they were. As the sound image
    // may then still be showing, the effect image takes the place beside it.
    known_type = false;
  }
  uint32_t effect = 0;
  // A failed query is treated like effect 0: neither effect image shows.
  if (facade_->GetItemColourEffect(item, &effect) || effect == 0) {
    ShowControl(kSbwImageEffect, FALSE, redraw);
    ShowControl(kSbwImageEffectAlone, FALSE, redraw);
    return;
  }
  // The effect image moves aside when the sound image takes its place.
  const bool beside_sound = !known_type || sound_shown;
  // Just one of the two images is visible: a photo with an effect uses the one that stands alone,
  // a clip with sound the one beside the sound image.
  ShowControl(kSbwImageEffect, beside_sound, redraw);
  ShowControl(kSbwImageEffectAlone, !beside_sound, redraw);
}

// Changes the panels from screen `from` to screen `id`. Each case undoes or adds only what differs
// between the two, and panels it does not mention stay as they are, so a wrong `from` leaves old
// panels on screen.
void CStoryboardWnd::ShowPanels(uint32_t id, uint32_t from, BOOL redraw) {
  const BOOL r = redraw;
  const bool landscape = landscape_ != 0;
  switch (id) {
    case kSbScreenRemove:
      if (from == kSbScreenStrip) {
        // Must come before FocusOn, which replaces the items that RememberFocus reads. The strip
        // case restores the remembered button on the way back.
        RememberFocus();
        ShowPanel(kSbPanelMain, FALSE, r);
      }
      ShowPanel(kSbPanelRemove, TRUE, r);
      UpdateCellButtons(FALSE);
      // The remove buttons are set from the current counts each time the screen opens, since clips
      // or sounds may have changed in between.
      UpdateRemoveButtons(r);
      FocusOn(kSbPanelRemove);
      break;
    case kSbScreenStrip: {
      switch (from) {
        case 0:
          // First display: every panel that belongs to another screen is hidden, as are the shared
          // duration slider below. The strip and main panels are shown after the inner switch.
          for (int which : {kSbPanelRemove, kSbPanelInsert, kSbPanelPreview, kSbPanelSave,
                            kSbPanelTransition, kSbPanelEffect, kSbPanelDuration, kSbPanelUpload})
            ShowPanel(which, FALSE, r);
          if (duration_slider_) duration_slider_->Show(FALSE, r);
          break;
        case kSbScreenRemove:
          ShowPanel(kSbPanelRemove, FALSE, r);
          break;
        case kSbScreenInsert:
          ShowPanel(kSbPanelInsert, FALSE, r);
          break;
        case kSbScreenMove:
          // The move mode hid the main buttons; the strip needs them back.
          for (const ControlRecord& row : kSbwMainButtons) ShowControl(row.id, TRUE, r);
          break;
        case kSbScreenPreview:
          ShowPanel(kSbPanelPreview, FALSE, r);
          ShowPanel(kSbPanelIndicators, TRUE, r);
          ShowPanel(kSbPanelScroll, TRUE, r);
          break;
        case kSbScreenEffect:
          ShowPanel(kSbPanelEffect, FALSE, r);
          break;
        case kSbScreenTransition:
          ShowPanel(kSbPanelTransition, FALSE, r);
          if (duration_slider_) duration_slider_->Show(FALSE, r);
          break;
        case kSbScreenDuration:
          // The duration screen leaves the strip and indicators visible but disabled, so they are
          // enabled here, not shown.
          ShowPanel(kSbPanelDuration, FALSE, r);
          if (duration_slider_) duration_slider_->Show(FALSE, r);
          if (scroll_bar_) scroll_bar_->Enable(TRUE, r);
          if (panels_[kSbPanelStrip]) panels_[kSbPanelStrip]->Enable(TRUE, r);
          if (panels_[kSbPanelIndicators]) panels_[kSbPanelIndicators]->Enable(TRUE, r);
          break;
        case kSbScreenSave:
          ShowPanel(kSbPanelSave, FALSE, r);
          ShowPanel(kSbPanelScroll, TRUE, r);
          ShowPanel(kSbPanelIndicators, TRUE, r);
          break;
        case kSbScreenInsertList:
          ShowPanel(kSbPanelInsert, FALSE, r);
          // Puts back the normal style in place of the bits that the insert list set on the scroll
          // bar.
          if (scroll_bar_) scroll_bar_->SetStyleBits(CTimeSlider::kNoThumbWhenEmpty, r);
          break;
        case kSbScreenUpload:
          ShowPanel(kSbPanelUpload, FALSE, r);
          ShowPanel(kSbPanelScroll, TRUE, r);
          ShowPanel(kSbPanelIndicators, TRUE, r);
          break;
        default:
          break;
      }
      ShowPanel(kSbPanelStrip, TRUE, r);
      ShowPanel(kSbPanelMain, TRUE, r);
      UpdateCellButtons(TRUE);
      // A list being inserted keeps the buttons until it is in.
      const bool batch = (from == 0 || from == kSbScreenInsertList) && initial_count_ >= 2;
      if (!batch)
        for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, TRUE, r);
      FocusOn(kSbPanelMain);
      // FocusOn has just started at the first button, so the remembered one has to be selected
      // after it.
      if (focus_) focus_->SelectById(remembered_focus_, nullptr);
      break;
    }
    case kSbScreenInsert:
      if (from == kSbScreenStrip) {
        RememberFocus();
        ShowPanel(kSbPanelMain, FALSE, r);
      } else if (from == kSbScreenInsertList && scroll_bar_) {
        scroll_bar_->SetStyleBits(CTimeSlider::kNoThumbWhenEmpty, r);
      }
      ShowPanel(kSbPanelInsert, TRUE, r);
      ShowControl(kSbwButtonInsertSound, TRUE, r);
      // Mode 0 offers photos, any other mode media files; the sound button is there in both.
      ShowControl(kSbwButtonInsertPhoto, mode_ == 0, r);
      ShowControl(kSbwButtonInsertMedia, mode_ != 0, r);
      // The focus is set only on arrival from the strip, so a return from the insert list does not
      // move it.
      if (from == kSbScreenStrip) {
        FocusOn(kSbPanelInsert);
        if (focus_)
          focus_->SelectById(mode_ ? kSbwButtonInsertMedia : kSbwButtonInsertPhoto, nullptr);
      }
      UpdateCellButtons(FALSE);
      break;
    case kSbScreenPreview:
      if (from == kSbScreenStrip) {
        RememberFocus();
        ShowPanel(kSbPanelStrip, FALSE, r);
        ShowPanel(kSbPanelScroll, FALSE, r);
        ShowPanel(kSbPanelIndicators, FALSE, r);
      } else if (from == kSbScreenSave) {
        ShowPanel(kSbPanelSave, FALSE, r);
      } else if (from == kSbScreenUpload) {
        ShowPanel(kSbPanelUpload, FALSE, r);
      }
      ShowPanel(kSbPanelPreview, TRUE, r);
      // After an upload the preview shows its band and no main panel. Otherwise the main panel
      // stays visible with its buttons disabled, and the focus goes to the play and pause buttons.
      if (from == kSbScreenUpload) {
        ShowPanel(kSbPanelMain, FALSE, r);
        ShowControl(kSbwImagePreviewBand, TRUE, r);
      } else {
        ShowControl(kSbwImagePreviewBand, FALSE, r);
        ShowPanel(kSbPanelMain, TRUE, r);
        for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, FALSE, r);
        FocusOn(kSbPanelPreview);
      }
      break;
    case kSbScreenMove:
      if (from == kSbScreenStrip) {
        RememberFocus();
        // Only the buttons are hidden; the main panel and its background image stay. The strip
        // case shows the buttons again when it comes from this screen.
        for (DWORD button : {kSbButtonEffect, kSbButtonTransition, kSbButtonInsert, kSbButtonRemove,
                             kSbButtonText})
          ShowControl(button, FALSE, r);
      }
      UpdateCellButtons(FALSE);
      break;
    // The effect panel's table has no buttons, so there is nothing to hand to FocusOn.
    case kSbScreenEffect:
      if (from == kSbScreenStrip) {
        RememberFocus();
        ShowPanel(kSbPanelStrip, FALSE, r);
      }
      ShowPanel(kSbPanelMain, TRUE, r);
      for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, FALSE, r);
      ShowPanel(kSbPanelEffect, TRUE, r);
      break;
    case kSbScreenTransition:
      if (from == kSbScreenStrip) {
        RememberFocus();
        ShowPanel(kSbPanelMain, FALSE, r);
        ShowPanel(kSbPanelStrip, FALSE, r);
      }
      // The slider is a child of the root, so showing the transition panel does not bring it
      // along.
      if (duration_slider_) duration_slider_->Show(TRUE, r);
      ShowPanel(kSbPanelTransition, TRUE, r);
      FocusOn(kSbPanelTransition);
      break;
    case kSbScreenDuration:
      if (from == kSbScreenStrip) {
        RememberFocus();
        ShowPanel(kSbPanelMain, FALSE, r);
        // Disabled and not hidden: the strip stays in view while the duration is chosen.
        if (panels_[kSbPanelStrip]) panels_[kSbPanelStrip]->Enable(FALSE, r);
        if (panels_[kSbPanelIndicators]) panels_[kSbPanelIndicators]->Enable(FALSE, r);
      }
      ShowPanel(kSbPanelDuration, TRUE, r);
      if (duration_slider_) duration_slider_->Show(TRUE, r);
      FocusOn(kSbPanelDuration);
      break;
    case kSbScreenSave:
      if (from == kSbScreenStrip) {
        RememberFocus();
        for (int which : {kSbPanelMain, kSbPanelStrip, kSbPanelScroll, kSbPanelIndicators})
          ShowPanel(which, FALSE, r);
      } else if (from == kSbScreenPreview) {
        ShowPanel(kSbPanelPreview, FALSE, r);
      }
      // In landscape the main panel remains beside the save panel with its buttons disabled; in
      // portrait it is not shown again here.
      if (landscape) {
        ShowPanel(kSbPanelMain, TRUE, r);
        for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, FALSE, r);
      }
      ShowPanel(kSbPanelSave, TRUE, r);
      break;
    case kSbScreenInsertList:
      // The insert panel itself stays, without its buttons, while the list goes in. Coming from
      // the strip, the main buttons are disabled but remain visible.
      if (from == kSbScreenInsert)
        for (DWORD button : {kSbwButtonInsertPhoto, kSbwButtonInsertMedia, kSbwButtonInsertSound})
          ShowControl(button, FALSE, r);
      if (from == kSbScreenStrip)
        for (const ControlRecord& row : kSbwMainButtons) EnableControl(row.id, FALSE, r);
      // These bits hold for the length of the insertion; both the strip and the insert case set
      // the normal style again when they come from this screen.
      if (scroll_bar_) scroll_bar_->SetStyleBits(kSbwScrollBarBatchBits, r);
      break;
    case kSbScreenUpload:
      // The upload screen is prepared for arrival from the preview or the save screen, and each of
      // them has just its own panel to take away.
      if (from == kSbScreenPreview) ShowPanel(kSbPanelPreview, FALSE, r);
      if (from == kSbScreenSave) ShowPanel(kSbPanelSave, FALSE, r);
      ShowPanel(kSbPanelMain, FALSE, r);
      ShowPanel(kSbPanelUpload, TRUE, r);
      break;
    default:
      break;
  }
}
