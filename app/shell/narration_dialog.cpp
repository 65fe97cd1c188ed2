#include "app/shell/narration_dialog.h"

#include <aygshell.h>

#include <algorithm>
#include <utility>

#include "app/screens/sound_browser.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings_page_base.h"
#include "framework/button_ctrl.h"
#include "framework/command_bar.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr int kNarrationFontHeight = 14;
constexpr UINT kMenuApplyCancel = 137;
constexpr UINT kNarrationApply = 40027, kNarrationCancel = 40029;
constexpr UINT kNarrationTitle = 158, kNarrationReplaceText = 159, kNarrationMixText = 160;
constexpr UINT kNarrationHeading = 154, kNarrationTypeText = 155, kNarrationPercentText = 157;
constexpr int kMixStep = 5;
constexpr uint32_t kMixSliderRecord = UIPackId("9090");

// The three owner-drawn buttons, each placed and pictured by its own record.
constexpr ControlRecord kNarrationButtons[] = {
    {CNarrationDialog::kChooseButton, 0, UIPackId("3190"), 1, 1, 0},
    {CNarrationDialog::kMinusButton, 0, UIPackId("3090"), 1, 1, 0},
    {CNarrationDialog::kPlusButton, 0, UIPackId("4090"), 1, 1, 0},
};
// Signs rather than words, so they need no translation.
constexpr const WCHAR* kNarrationSigns[] = {u"...", u"-", u"+"};

// The sound file browser over the sound folders.
bool ChooseSoundFile(HWND owner, WString* path) {
  CMainWnd* app = GetAppGlobals();
  if (!app || !path) return false;
  WCHAR chosen[MAX_PATH] = {};
  const FolderList& folders = app->settings().audioDirs;
  if (RunFileBrowser(owner, app->archive(), &folders, chosen, folders.cardCount) != 1)
    return false;
  *path = chosen;
  return true;
}

SoundFileChooser g_sound_chooser = ChooseSoundFile;

}  // namespace

SoundFileChooser SetNarrationSoundChooser(SoundFileChooser chooser) {
  return std::exchange(g_sound_chooser, chooser);
}

constinit const MsgEntry CNarrationDialog::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_INITDIALOG, &CNarrationDialog::OnInitDialog),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CNarrationDialog::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CNarrationDialog::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CNarrationDialog::OnPenMove),
    MSG_MESSAGE(kButtonNotify, &CNarrationDialog::OnButton),
    MSG_MESSAGE(kSliderNotify, &CNarrationDialog::OnSliderNotify),
    MSG_MESSAGE(WM_ERASEBKGND, &CNarrationDialog::NoErase),
    MSG_MESSAGE(WM_KEYDOWN, &CNarrationDialog::OnKeyDown),
    MSG_COMMAND(kNarrationApply, &CNarrationDialog::OnApplyCommand),
    MSG_COMMAND(kNarrationCancel, &CNarrationDialog::OnCancelCommand),
    MsgEnd(),
};
constinit const MsgMap CNarrationDialog::kMessageMap = {&CDialog::kMessageMap,
                                                        CNarrationDialog::kEntries};

CNarrationDialog::CNarrationDialog(bool mix_allowed)
    : result_{name_, kNameChars * 2, 0, -1, 0, -1, kNarrationReplace, 50, 0},
      mix_allowed_(mix_allowed) {}

CNarrationDialog::~CNarrationDialog() {
  delete root_;  // and the slider and buttons with it
  delete bar_;
  if (font_) DeleteObject(font_);
}

const MsgMap* CNarrationDialog::GetMessageMap() const { return &kMessageMap; }

void CNarrationDialog::SetMediaItem(const NarrationRecord* item) {
  if (!item || !item->name || !item->size) return;
  const size_t length = std::min<size_t>(item->size / 2, kNameChars - 1);
  size_t i = 0;
  for (; i < length && item->name[i]; ++i) name_[i] = item->name[i];
  name_[i] = 0;
  result_.size = item->size;
  result_.value1 = item->value1;
  result_.value2 = item->value2;
  result_.value3 = item->value3;
  result_.type = item->type;
  result_.percent = item->percent;
  result_.marker1 = result_.marker2 = -1;
}

void CNarrationDialog::SetNarration(uint32_t type, uint32_t percent) {
  result_.type = type;
  result_.percent = percent;
}

INT_PTR CNarrationDialog::Run(HWND parent) {
  HMODULE library = CResourceLib::GetInstance()->module();
  return library ? DoModal(library, kTemplate, parent) : -1;
}

LRESULT CNarrationDialog::OnInitDialog(WPARAM, LPARAM) {
  CMainWnd* app = GetAppGlobals();
  landscape_ = IsLandscape();
  archive_ = app ? app->archive() : nullptr;
  target_.archive = archive_;
  target_.window = hwnd_;
  font_ = CreateDialogFont(kNarrationFontHeight);
  if (!font_) return 1;
  RECT client{};
  GetClientRect(&client);
  root_ = new CCtrlContainer(&target_);
  root_->Setup(0, &client, 0, 0);

  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, kFullScreenDialog};
  SHInitDialog(&init);
  CreateMenuBar(&bar_, hwnd_, 0, false);
  SetWindowLongW(hwnd_, GWL_STYLE, GetWindowLongW(hwnd_, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL));
  PlaceItems();
  WString title;
  CResourceLib::GetInstance()->LoadString(title, kNarrationTitle);
  SetWindowText(title.GetString());
  CreateMenuBar(&bar_, hwnd_, kMenuApplyCancel, false);

  if (SetUpSlider()) {
    slider_->SetPos(int(result_.percent), FALSE);
    BuildControls(0, archive_, root_, kNarrationButtons, 3);
    for (int i = 0; i < 3; ++i)
      if (auto* button = dynamic_cast<CButtonCtrl*>(root_->FindById(kNarrationButtons[i].id)))
        button->SetText(kNarrationSigns[i], FALSE);
    if (!mix_allowed_) {
      for (DWORD id : {kMinusButton, kPlusButton})
        if (CCtrlBase* button = root_->FindById(id)) button->Show(FALSE, FALSE);
      slider_->Show(FALSE, FALSE);
    }
  }
  has_file_ = name_[0] != 0;
  HWND box = GetDlgItem(kTypeBox);
  auto add = [&](UINT text_id, uint32_t type) {
    WString text;
    CResourceLib::GetInstance()->LoadString(text, text_id);
    AddChoice(box, text.GetString(), int32_t(type));
  };
  add(kNarrationReplaceText, kNarrationReplace);
  if (mix_allowed_) add(kNarrationMixText, kNarrationMix);
  selected_ = mix_allowed_ && result_.type == kNarrationMix ? 1 : 0;
  ::SendMessageW(box, CB_SETCURSEL, WPARAM(selected_), 0);
  SetWindowTextW(GetDlgItem(kNameItem), has_file_ ? name_ : u"");
  for (int item : {kNameItem, kTypeBox})
    ::SendMessageW(GetDlgItem(item), WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  return 1;
}

bool CNarrationDialog::SetUpSlider() {
  RECT rect;
  if (!GetLayoutRect(&target_, kMixSliderRecord, &rect)) return false;
  const bool made = !slider_;
  if (made) slider_ = new CSliderCtrl(&target_);
  slider_->SetRange(0, 100, FALSE);
  if (made) {
    slider_->CCtrlBase::Setup(kSlider, &rect, 0, kSliderNotify);
  } else {
    slider_->SetRect(&rect, FALSE);
  }
  slider_->Setup(0, 0, UIPackId("4190"), UIPackId("8090"), FALSE);
  CMainWnd* app = GetAppGlobals();
  slider_->SetStep(app ? int(app->settings().narrationMixStep) : kMixStep);
  if (made) {
    slider_->Show(TRUE, FALSE);
    slider_->Enable(TRUE, FALSE);
    if (!root_->AddChild(slider_, FALSE)) {
      delete slider_;
      slider_ = nullptr;
      return false;
    }
  }
  return true;
}

void CNarrationDialog::PlaceItems() {
  if (!PlaceDialogItem(hwnd_, archive_, UIPackId("1090"), kNameItem, font_, true) ||
      !PlaceDialogItem(hwnd_, archive_, UIPackId("2090"), kTypeBox, font_, true))
    return;
  // The template has no windows for the owner-drawn buttons: their records place them.
  if (mix_allowed_ &&
      (!PlaceDialogItem(hwnd_, archive_, UIPackId("3090"), int(kMinusButton), font_, true) ||
       !PlaceDialogItem(hwnd_, archive_, UIPackId("4090"), int(kPlusButton), font_, true)))
    return;
  PlaceDialogItem(hwnd_, archive_, UIPackId("3190"), int(kChooseButton), font_, true);
}

LRESULT CNarrationDialog::OnPenDown(WPARAM, LPARAM point) {
  if (!root_ || !root_->IsVisible()) return 0;
  root_->PenDown(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  SetFocus();
  return 0;
}

LRESULT CNarrationDialog::OnPenUp(WPARAM, LPARAM point) {
  if (root_ && root_->IsVisible()) root_->PenUp(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CNarrationDialog::OnPenMove(WPARAM, LPARAM point) {
  if (root_ && root_->IsVisible()) root_->PenMove(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

void CNarrationDialog::StepPercent(int delta) {
  if (!slider_) return;
  slider_->SetPos(std::clamp(slider_->GetPos() + delta, 0, 100), TRUE);
  InvalidateRect(nullptr, FALSE);
}

LRESULT CNarrationDialog::OnButton(WPARAM control, LPARAM) {
  if (HIWORD(control) != kCtrlClicked) return 0;
  switch (LOWORD(control)) {
    case kChooseButton: {
      WString path;
      if (g_sound_chooser && g_sound_chooser(hwnd_, &path) && path.GetLength() > 0) {
        const int length = std::min(path.GetLength(), kNameChars - 1);
        std::copy_n(path.GetString(), length, name_);
        name_[length] = 0;
        SetWindowTextW(GetDlgItem(kNameItem), name_);
        has_file_ = true;
      }
      break;
    }
    case kMinusButton:
      StepPercent(-kMixStep);
      break;
    case kPlusButton:
      StepPercent(kMixStep);
      break;
  }
  return 0;
}

LRESULT CNarrationDialog::OnSliderNotify(WPARAM control, LPARAM) {
  if (HIWORD(control) == kCtrlPressed) InvalidateRect(nullptr, FALSE);
  return 0;
}

LRESULT CNarrationDialog::OnOK(WPARAM wparam, LPARAM) {
  if (HIWORD(wparam) == 0) Apply();
  return 0;
}

LRESULT CNarrationDialog::OnApplyCommand(WPARAM, LPARAM) {
  Apply();
  return 0;
}

LRESULT CNarrationDialog::OnKeyDown(WPARAM key, LPARAM) {
  if (key == VK_BACK) EndDialog(2);
  return 0;
}

void CNarrationDialog::Apply() {
  if (has_file_) {
    size_t length = 0;
    while (length < kNameChars && name_[length]) ++length;
    result_.size = uint32_t(length * 2);
  } else {
    name_[0] = 0;
    result_.size = 0;
  }
  const LRESULT index = ::SendMessageW(GetDlgItem(kTypeBox), CB_GETCURSEL, 0, 0);
  if (index >= 0) {
    selected_ = int(index);
    result_.type = uint32_t(::SendMessageW(GetDlgItem(kTypeBox), CB_GETITEMDATA, WPARAM(index), 0));
  }
  if (slider_) result_.percent = uint32_t(slider_->GetPos());
  if (CMainWnd* app = GetAppGlobals()) {
    app->settings().narrationType = result_.type;
    app->settings().narrationMixPercent = result_.percent;
  }
  EndDialog(1);
}

BOOL CNarrationDialog::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  return PaintControls(&target_, root_, hwnd_, dc, &paint->rcPaint, [this](HDC picture) {
    HGDIOBJ old_font = font_ ? SelectObject(picture, font_) : nullptr;
    SetBkMode(picture, TRANSPARENT);
    SetTextColor(picture, RGB(0, 0, 0));
    auto draw = [&](const WString& text, uint32_t record) {
      RECT place;
      if (GetLayoutRect(&target_, record, &place))
        DrawTextW(picture, text.GetString(), text.GetLength(), &place, 0);
    };
    WString text;
    CResourceLib::GetInstance()->LoadString(text, kNarrationHeading);
    draw(text, UIPackId("0190"));
    CResourceLib::GetInstance()->LoadString(text, kNarrationTypeText);
    draw(text, UIPackId("1190"));
    if (mix_allowed_) {
      WString format;
      CResourceLib::GetInstance()->LoadString(format, kNarrationPercentText);
      text.Format(format.GetString(), long(slider_ ? slider_->GetPos() : int(result_.percent)));
      draw(text, UIPackId("2190"));
    }
    if (old_font) SelectObject(picture, old_font);
  });
}

LRESULT CNarrationDialog::OnSettingChange(WPARAM what, LPARAM) {
  if (what != SETTINGCHANGE_RESET || !FollowOrientation(&landscape_, &archive_)) return 0;
  target_.archive = archive_;
  PlaceItems();
  if (mix_allowed_ && slider_) {
    const int pos = slider_->GetPos();
    SetUpSlider();
    slider_->SetPos(pos, FALSE);
  }
  if (root_) root_->Reload(FALSE);
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}
