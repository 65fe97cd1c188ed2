// The video edit window's drawing side: its font, the control panels built from the layout
// archive, its paint and the screens' titles, and the still picture's scaling.
#include <cstring>
#include <new>
#include <span>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/main_wnd.h"
#include "framework/button_ctrl.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

// SetTextStyle casts the window's raw text_style() bytes to a TextItem, so the block has to be at
// least that large; the build stops here if TextItem outgrows it.
static_assert(sizeof(TextItem) <= CVideoEditWnd::kTextStyleBytes);

namespace {

constexpr UINT kStringFontFace = 215;    // "Tahoma"
constexpr UINT kStringFontHeight = 272;  // "14"
// The root container takes this id itself, and each panel takes it plus its VideoEditPanel value.
constexpr DWORD kPanelIdBase = 0x7000;
// Only the live dubbing bar gets this style; the other time bars are built with 0.
constexpr DWORD kExtraBarStyle = 256;

// {control id, layout key, enabled, visible} as the builder reads them; hidden controls are
// made invisible but enabled, so that a screen can show them.
constexpr ControlRecord Button(DWORD id, const char (&key)[5], bool shown = true) {
  return {id, 0, UIPackId(key), shown ? 1u : 0u, 1u, 0u};
}
constexpr ControlRecord kToolBackground[] = {Button(701, "2313")};
// The five tool sets all begin with 210 and 211 at the same two layout keys, and 211 starts hidden
// in each.
constexpr ControlRecord kTrimButtons[] = {Button(210, "7113"), Button(211, "6113", false),
                                          Button(213, "6213"), Button(214, "7213")};
constexpr ControlRecord kDubbingButtons[] = {Button(210, "7113"), Button(211, "6113", false),
                                             Button(220, "2023"), Button(221, "3023")};
constexpr ControlRecord kGrabButtons[] = {Button(210, "7113"), Button(211, "6113", false),
                                          Button(223, "2053")};
constexpr ControlRecord kLiveButtons[] = {Button(210, "7113"), Button(211, "6113", false),
                                          Button(225, "2033"), Button(226, "3033")};
constexpr ControlRecord kSubtitleButtons[] = {Button(210, "7113"), Button(211, "6113", false),
                                              Button(250, "2043"), Button(251, "3043", false)};
constexpr ControlRecord kTabBackground[] = {Button(700, "1313")};
constexpr ControlRecord kTabButtons[] = {
    Button(200, "2013"), Button(201, "1013"), Button(202, "4013"), Button(203, "3013"),
    Button(204, "6013"), Button(205, "5013"), Button(206, "8013"), Button(207, "7013"),
    Button(208, "0113"), Button(209, "9013")};
constexpr ControlRecord kPlaybackPictures[] = {Button(560, "4150"), Button(561, "7034")};
constexpr ControlRecord kPlaybackButtons[] = {Button(40, "2050"), Button(43, "3050", false)};
constexpr ControlRecord kSavePictures[] = {Button(550, "4150"), Button(551, "2060")};
constexpr ControlRecord kUploadPictures[] = {Button(550, "4150"), Button(555, "9014"),
                                             Button(561, "7034")};

// N comes from the array itself, so the count handed to BuildControls cannot drift from the table.
// The tool loop in BuildPanels holds spans instead and calls BuildControls directly.
template <size_t N>
bool Build(int mode, UIPack* archive, CCtrlContainer* container, const ControlRecord (&records)[N]) {
  return BuildControls(mode, archive, container, records, int(N));
}

}  // namespace

// Rows hold 24 bits a pixel, rounded up to whole 4-byte words: a width of 10 needs 30 bytes and
// gives (240 + 31) / 32 * 4 = 32.
uint32_t PictureRowBytes(uint32_t width) { return (width * 24 + 31) / 32 * 4; }

// Both buffers hold 24-bit rows padded as PictureRowBytes counts them, so the caller must provide
// PictureRowBytes(width) * height bytes for the picture: 960 * 240 = 230400 for 320 by 240.
int ScaleStillPicture(const uint8_t* frame, int frame_width, int frame_height, uint8_t* picture,
                      int width, int height) {
  const PictureRecord source{frame_width, frame_height,
                             PictureRowBytes(uint32_t(frame_width)) * uint32_t(frame_height), {}};
  const PictureRecord target{width, height,
                             PictureRowBytes(uint32_t(width)) * uint32_t(height), {}};
  return ScaleBitmapBits(frame, &source, picture, &target, 1);
}

// The pointer must lead to a TextItem, as the cast cannot check it; null keeps the present style.
void CVideoEditWnd::SetTextStyle(const void* text_item) {
  if (text_item)
    CopyTextStyle(static_cast<TextItem*>(text_style()), static_cast<const TextItem*>(text_item));
}

void CVideoEditWnd::DropTempFile(const WCHAR* path) {
  if (CTempFileList* files = owner_ ? owner_->temp_files() : nullptr) files->Remove(path);
}

// The face is loaded on first use and kept in the window, which owns the returned text. An empty
// buffer means not loaded yet, so an empty result is tried again on the next call.
const WCHAR* CVideoEditWnd::GetFontFace() {
  if (!font_face_[0]) {
    WString face;
    if (CResourceLib* library = CResourceLib::GetInstance())
      library->LoadString(face, kStringFontFace);
    lstrcpynW(font_face_, face.GetString(), 100);
  }
  return font_face_;
}

int CVideoEditWnd::GetFontHeight() {
  // A height below 1 counts as not loaded, so a text without leading digits gives 0 now and is
  // read again next time.
  if (font_height_ < 1) {
    WString text;
    if (CResourceLib* library = CResourceLib::GetInstance())
      library->LoadString(text, kStringFontHeight);
    int value = 0;
    // Only the leading digits count, and the limit on value keeps the product from overflowing by
    // stopping after four significant digits: "14" gives 14, "12345" gives 1234.
    for (const WCHAR* t = text.GetString(); *t >= u'0' && *t <= u'9' && value < 1000; ++t)
      value = value * 10 + (*t - u'0');
    font_height_ = value;
  }
  return font_height_;
}

bool CVideoEditWnd::BuildFont() {
  LOGFONTW record{};
  InitTextStyle(&record, GetFontHeight(), 400, false, false, GetFontFace());
  // DrawScreenTitle and the tool screens' Paint test for a null font and then draw with the one
  // already in the device context.
  font_ = CreateFontIndirectW(&record);
  return font_ != nullptr;
}

namespace {

// A panel: an empty container added to the root; null when either refuses.
CCtrlContainer* NewPanel(CCtrlContainer* root, CDrawTarget* target, DWORD id, const RECT& rect) {
  auto* container = new (std::nothrow) CCtrlContainer(target);
  if (!container) return nullptr;
  container->Setup(id, &rect, 0, 0);
  // Once the root accepts the container it owns it; a refused one still belongs to this function
  // and is deleted here.
  if (!root->AddChild(container, FALSE)) {
    delete container;
    return nullptr;
  }
  return container;
}

// The panels' time bar at "4213".
bool AddTimeBar(CCtrlContainer* panel, CDrawTarget* target, DWORD id, bool dubbing,
                DWORD extra_style) {
  RECT rect;
  if (!GetLayoutRect(target, UIPackId("4213"), &rect)) return false;
  auto* bar = new (std::nothrow) CRangeSlider(target);
  if (!bar) return false;
  // The qualified call is needed because the slider's own Setup hides the base one. The base call
  // sets id, place, style and notice message; the slider's call below sets the pictures.
  bar->CCtrlBase::Setup(id, &rect, extra_style, kMsgBarNotice);
  // This range is only a start value for a tool's bar: CVideoToolScreen::StartPlayRange later sets
  // it to the clip's length in milliseconds.
  bar->SetRange(0, 100, FALSE);
  bar->Setup(UIPackId("1213"), UIPackId("3213"), UIPackId("2213"),
             dubbing ? UIPackId("6413") : UIPackId("8113"), UIPackId("5413"), UIPackId("9113"),
             UIPackId("6313"), UIPackId("7313"), FALSE);
  bar->SetLayoutId(UIPackId("4213"));
  bar->Show(TRUE, FALSE);
  bar->Enable(TRUE, FALSE);
  // As in NewPanel, ownership passes to the panel only when it accepts the bar.
  if (panel->AddChild(bar, FALSE)) return true;
  delete bar;
  return false;
}

}  // namespace

// A failure returns false at once and leaves root_ set, holding whatever was added so far. An
// entry of panels_ is filled only after all of that panel's controls are in place.
bool CVideoEditWnd::BuildPanels() {
  RECT empty{};
  root_ = new (std::nothrow) CCtrlContainer(&target_);
  if (!root_) return false;
  root_->Setup(kPanelIdBase, &empty, 0, 0);
  RECT area{};
  GetLayoutRect(UIPackId("2313"), &area);
  struct Tool {
    VideoEditPanel panel;
    std::span<const ControlRecord> buttons;
    DWORD bar;
    bool dubbing;
    DWORD style;
  };
  // Each row ties a tool's panel to its buttons and its time bar; dubbing picks a different fourth
  // picture for the bar. A new tool needs a row here and its own bar id.
  const Tool tools[] = {
      {kPanelTrim, kTrimButtons, kCtrlTrimBar, false, 0},
      {kPanelAudioDubbing, kDubbingButtons, kCtrlAudioDubbingBar, true, 0},
      {kPanelFrameGrab, kGrabButtons, kCtrlFrameGrabBar, false, 0},
      {kPanelLiveDubbing, kLiveButtons, kCtrlLiveDubbingBar, true, kExtraBarStyle},
      {kPanelSubtitle, kSubtitleButtons, kCtrlSubtitleBar, false, 0},
  };
  for (const Tool& tool : tools) {
    CCtrlContainer* container = NewPanel(root_, &target_, kPanelIdBase + tool.panel, area);
    // The chain stops at the first refusal, so the background, the buttons and the bar are always
    // added in this order.
    if (!container || !Build(1, archive_, container, kToolBackground) ||
        !BuildControls(0, archive_, container, tool.buttons.data(), int(tool.buttons.size())) ||
        !AddTimeBar(container, &target_, tool.bar, tool.dubbing, tool.style))
      return false;
    panels_[tool.panel] = container;
  }

  GetLayoutRect(UIPackId("1313"), &area);
  CCtrlContainer* tabs = NewPanel(root_, &target_, kPanelIdBase + kPanelTabs, area);
  if (!tabs || !Build(1, archive_, tabs, kTabBackground) || !Build(0, archive_, tabs, kTabButtons))
    return false;
  panels_[kPanelTabs] = tabs;
  // Even ids get style 8 and odd ones 16. The even ids 200 to 208 are the tabs that ToolScreenOf
  // in video_tool.cpp turns into tools.
  for (DWORD id = 200; id <= 209; ++id)
    if (CCtrlBase* button = tabs->FindById(id)) button->SetStyleBits(id % 2 ? 16 : 8, FALSE);

  // This one rectangle serves the playback, save and upload panels, which is why a missing entry
  // ends the build here.
  if (!GetLayoutRect(UIPackId("4150"), &area)) return false;
  CCtrlContainer* playback = NewPanel(root_, &target_, kPanelIdBase + kPanelPlayback, area);
  if (!playback || !Build(1, archive_, playback, kPlaybackPictures) ||
      !Build(0, archive_, playback, kPlaybackButtons) ||
      !AddTimeBar(playback, &target_, kCtrlPlaybackBar, false, 0))
    return false;
  panels_[kPanelPlayback] = playback;
  // The table can only build a button hidden, not disabled, so 43 is switched off separately.
  if (CCtrlBase* pause = playback->FindById(43)) pause->Enable(FALSE, FALSE);

  CCtrlContainer* save = NewPanel(root_, &target_, kPanelIdBase + kPanelSave, area);
  if (!save || !Build(1, archive_, save, kSavePictures)) return false;
  panels_[kPanelSave] = save;
  CCtrlContainer* upload = NewPanel(root_, &target_, kPanelIdBase + kPanelUpload, area);
  if (!upload || !Build(1, archive_, upload, kUploadPictures)) return false;
  panels_[kPanelUpload] = upload;

  // One bar serves the save and the upload panel. The root owns it (a container deletes what
  // it holds, so two panels cannot both hold it); it is shown with either panel.
  RECT bar_rect;
  if (!GetLayoutRect(UIPackId("2150"), &bar_rect)) return false;
  auto* bar = new (std::nothrow) CSliderCtrl(&target_);
  if (!bar) return false;
  bar->CCtrlBase::Setup(kCtrlProgressBar, &bar_rect, 0, kMsgBarNotice);
  bar->Setup(UIPackId("8050"), UIPackId("0150"), UIPackId("9050"), UIPackId("1150"), FALSE);
  bar->SetStyleBits(CSliderCtrl::kBar, FALSE);
  bar->SetLayoutId(UIPackId("2150"));
  // The bar starts hidden, since neither of its two panels has been asked for yet.
  bar->Show(FALSE, FALSE);
  bar->Enable(TRUE, FALSE);
  if (!root_->AddChild(bar, FALSE)) {
    delete bar;
    return false;
  }
  // This is a plain pointer into the root's tree, set only after the root took the bar; it must
  // not be deleted through this member.
  progress_bar_ = bar;
  return true;
}

// A screen without a title here draws nothing. The text colour and background mode stay changed in
// dc afterwards; only the font is put back.
void CVideoEditWnd::DrawScreenTitle(HDC dc, uint32_t screen_id) {
  UINT text_id = 0;
  switch (screen_id) {
    case kScreenVideoPreview: text_id = 206; break;  // "Preview"
    case kScreenVideoSave: text_id = 207; break;     // "Save"
    case kScreenVideoUpload: text_id = 305; break;   // "YouTube"
    default: return;
  }
  RECT rect;
  if (!dc || !GetLayoutRect(UIPackId("0093"), &rect)) return;
  WString text;
  if (CResourceLib* library = CResourceLib::GetInstance()) library->LoadString(text, text_id);
  HGDIOBJ old_font = font_ ? SelectObject(dc, font_) : nullptr;
  SetTextColor(dc, 0xFFFFFF);
  SetBkMode(dc, TRANSPARENT);
  // DT_BOTTOM takes effect only together with DT_SINGLELINE.
  DrawTextW(dc, text.GetString(), -1, &rect, DT_SINGLELINE | DT_BOTTOM);
  if (old_font) SelectObject(dc, old_font);
}

BOOL CVideoEditWnd::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  RECT fill;
  // Nothing is drawn while the loaded layout's orientation differs from the screen's, because its
  // rectangles would belong to the other orientation.
  if ((IsLandscape() ? 1 : 0) != layout_orientation_ || !GetLayoutRect(UIPackId("4313"), &fill))
    return 1;
  const RECT& dirty = paint->rcPaint;
  RECT client;
  GetClientRect(&client);
  HDC memory = CreateCompatibleDC(dc);
  // The bitmap is made to match dc, not memory: a fresh memory context holds a one-pixel
  // monochrome bitmap and would yield a monochrome picture. It spans the whole client area, so
  // drawing code needs no offset.
  HBITMAP picture = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
  if (!picture) {
    if (memory) DeleteDC(memory);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, picture);
  RECT meet;
  if (IntersectRect(&meet, &fill, &dirty))
    FillRect(memory, &fill, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // From here until the context is cleared below, the controls draw through target_ into the
  // memory picture.
  target_.Attach(hwnd_, memory);
  if (root_ && root_->IsVisible()) root_->Draw(&dirty);
  // The copy carries the memory context, so a screen that draws through the paint record also
  // lands in the picture and not on the window.
  PAINTSTRUCT inner = *paint;
  inner.hdc = memory;
  host_.Paint(memory, &inner);
  // Only the dirty rectangle is copied, in one step, so the half-drawn state never shows on the
  // window.
  BitBlt(dc, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, memory,
         dirty.left, dirty.top, SRCCOPY);
  // The memory context is about to be deleted, so target_ must not keep it.
  target_.dc = nullptr;
  // A bitmap cannot be deleted while it is selected, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);

  // This has to follow the copy, which has just painted over the dirty area.
  RefreshPlayerAfterPaint(dirty);
  return 1;
}
