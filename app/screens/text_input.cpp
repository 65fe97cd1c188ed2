// The text input dialog's window: its message table, opening, the text's polling, keys, pen,
// the style and colour lists, and the ending.
#include "app/screens/text_input.h"

#include <aygshell.h>

#include <algorithm>
#include <new>

#include "app/screens/layout_rotation.h"
#include "app/shell/main_wnd.h"
#include "framework/button_ctrl.h"
#include "framework/command_bar.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/basics.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kMenuDone = 194;
constexpr WORD kCommandDone = 40114, kCommandCancel = 40115, kCommandClear = 40121;
constexpr UINT kStringWarning = 189, kStringEnterWords = 254, kStringMaxChars = 257;
// The step is in picture pixels, not screen pixels, because it goes straight to the placement,
// which works in picture coordinates.
constexpr int kKeyStep = 5;
constexpr UINT kPollMs = 300;
constexpr UINT kSipChange = 0xE0;
constexpr int kChoiceFontHeight = 13;

// The first image of each mode's pictures and buttons; the caller's buttons behind the dialog
// show disabled.
const ControlRecord kCardPictures[] = {{721, 0, UIPackId("4104"), 1, 1, 0},
                                       {720, 0, UIPackId("1004"), 1, 1, 0},
                                       {532, 0, UIPackId("0400"), 1, 1, 0}};
const ControlRecord kCardButtons[] = {
    {17, 0, UIPackId("1300"), 1, 0, 0},  {14, 0, UIPackId("8200"), 1, 0, 0},
    {15, 0, UIPackId("9200"), 1, 0, 0},  {72, 0, UIPackId("6210"), 1, 0, 0},
    {18, 0, UIPackId("2300"), 1, 0, 0}};
// Kept apart from the choice buttons because BuildControls makes it for a text card only.
const ControlRecord kBackgroundButton = {255, 0, UIPackId("5004"), 1, 1, 0};
const ControlRecord kPicturePictures[] = {{701, 0, UIPackId("2313"), 1, 1, 0},
                                          {700, 0, UIPackId("1313"), 1, 1, 0}};
const ControlRecord kPictureButtons[] = {
    {200, 0, UIPackId("2013"), 1, 0, 0}, {202, 0, UIPackId("4013"), 1, 0, 0},
    {204, 0, UIPackId("6013"), 1, 0, 0}, {206, 0, UIPackId("8013"), 1, 0, 0},
    {209, 0, UIPackId("9013"), 1, 0, 0}};
// Both modes: the style, size and text colour buttons, each style and size button named by
// its choice ("Plain", "Bold", "Italic"; "Small", "Normal", "Big").
const ControlRecord kChoiceButtons[] = {
    {252, 244, UIPackId("2004"), 1, 1, 0}, {256, 241, UIPackId("1034"), 1, 1, 0},
    {257, 242, UIPackId("2034"), 1, 1, 0}, {253, 247, UIPackId("3004"), 1, 1, 0},
    {258, 246, UIPackId("3034"), 1, 1, 0}, {259, 245, UIPackId("4034"), 1, 1, 0},
    {254, 0, UIPackId("4004"), 1, 1, 0}};

// Rows of the style and size lists: name string and the button that shows the choice.
struct Choice {
  UINT text;
  DWORD button;
};
// The row order must follow the Style enum: the row number is compared with style_ and comes back
// from the list as the new style_. kSizes follows the Size enum in the same way.
const Choice kStyles[] = {{244, 252}, {241, 256}, {242, 257}};  // "Plain", "Bold", "Italic"
const Choice kSizes[] = {{247, 253}, {246, 258}, {245, 259}};   // "Small", "Normal", "Big"

}  // namespace

// The position in this table is what the dialog keeps as a chosen colour, and the colour lists add
// their cells in this order. COLORREF holds blue, green, red from the high byte down, so 0x0000FF
// is red and 0x00FFFF yellow.
const COLORREF CTextInputDlg::kColorTable[kColors] = {
    0xFFFFFF, 0x00FFFF, 0xC8C5FF, 0x449900, 0xC8CC85, 0xFFFF00, 0xFF0000, 0x7272FF,
    0x000000, 0x00C6FF, 0xFF00FF, 0x00FF00, 0xE9A000, 0xDA8B89, 0x0000FF, 0x0000A0};

// Only an exact match counts. OnInitDialog passes the present index as the fallback, so a caller's
// colour that is not in the table leaves the choice as it was.
int CTextInputDlg::ColorIndex(COLORREF color, int fallback) {
  for (int i = 0; i < kColors; ++i)
    if (kColorTable[i] == color) return i;
  return fallback;
}

// Bold is set through the weight, italic and underline through flags, each by comparing with the
// one style index, so the styles cannot be combined.
void CTextInputDlg::StyleFont(int style, int height, LOGFONTW* font) {
  WString face;
  CResourceLib::GetInstance()->LoadString(face, 215);  // "Tahoma"
  InitTextStyle(font, height, style == kBold ? FW_BOLD : FW_NORMAL, style == kItalic,
                style == kUnderline, face.GetString());
}

// Losing the focus shares the handler of WM_CANCELMODE, so an open list closes in both cases. Key
// presses have no entry here; DefWindowProc picks them up.
constinit const MsgEntry CTextInputDlg::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_INITDIALOG, &CTextInputDlg::OnInitDialog),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CTextInputDlg::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CTextInputDlg::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CTextInputDlg::OnPenMove),
    MSG_MESSAGE(kControlNotify, &CTextInputDlg::OnButton),
    MSG_MESSAGE(WM_ERASEBKGND, &CTextInputDlg::OnEraseBackground),
    MSG_MESSAGE(WM_CLOSE, &CTextInputDlg::OnClose),
    MSG_MESSAGE(WM_CANCELMODE, &CTextInputDlg::OnCancelMode),
    MSG_MESSAGE(WM_KILLFOCUS, &CTextInputDlg::OnCancelMode),
    MSG_MESSAGE(WM_NOTIFY, &CTextInputDlg::Ignore),
    MSG_MESSAGE(WM_INITMENUPOPUP, &CTextInputDlg::Ignore),
    MSG_MESSAGE(WM_TIMER, &CTextInputDlg::OnTimer),
    MsgEnd(),
};
constinit const MsgMap CTextInputDlg::kMessageMap = {&CDialog::kMessageMap,
                                                     CTextInputDlg::kEntries};

const MsgMap* CTextInputDlg::GetMessageMap() const { return &kMessageMap; }

// A null picture is what makes this a text card. Negative sizes become 0, which
// CTextPlacement::Fit treats as nothing to place.
CTextInputDlg::CTextInputDlg(uintptr_t value, UIPack* archive, const uint8_t* picture, int width,
                             int height, uint32_t flag)
    : value_(value), archive_(archive), picture_(picture), width_(std::max(width, 0)),
      height_(std::max(height, 0)), flag_(flag), text_card_(picture == nullptr) {
  target_.archive = archive;
  placement_.SetPicture(width_, height_);
  // Text on a card starts black (index 8), text over a picture white (index 0).
  text_color_ = text_card_ ? 8 : 0;
}

// The window goes first, while the container and menu bar that its last messages may reach still
// exist. ClosePopup tests IsValid before it touches the window.
CTextInputDlg::~CTextInputDlg() {
  if (IsValid()) DestroyWindow(hwnd_);
  ClosePopup();
  delete root_;
  delete menu_bar_;
}

// Call this before the dialog opens, since OnInitDialog reads the choices out of result_. The flag
// set here stops it from overwriting them with the defaults.
void CTextInputDlg::SetInitialStyle(const TextItem* style) {
  if (!style) return;
  result_ = *style;
  result_.text[0] = 0;
  text_[0] = 0;
  initial_values_ = true;
}

// Builds the record in a copy, so result_ stays unchanged and the call can be repeated. The text,
// rectangle and wrap mark are taken from the live members, while the colour words are those last
// stored by StoreChoices.
void CTextInputDlg::GetResult(TextItem* style) const {
  if (!style) return;
  TextItem out = result_;
  MWcsNCpy(out.text, text_, 100);
  out.text[100] = 0;
  out.rect = placement_.rect();
  out.extra = placement_.multi_line() ? 1 : 0;
  CopyTextStyle(style, &out);
}

// Takes the height from the subtitle settings, or 30 without an application object. The clamp
// turns a setting of 0 into 1, so callers never get an empty height.
int CTextInputDlg::PointSize(int size_index) const {
  CMainWnd* app = GetAppGlobals();
  if (!app) return 30;
  const SubtitleFonts& fonts = app->settings().subtitle;
  const uint32_t points = size_index == kBig ? fonts.big : size_index == kNormal ? fonts.normal
                                                                                 : fonts.small;
  return int(std::clamp<uint32_t>(points, 1, 500));
}

void CTextInputDlg::ReadLayout() {
  GetLayoutRect(&target_, UIPackId("1104"), &area_);
  static constexpr DWORD kListPlaces[4] = {UIPackId("7004"), UIPackId("8004"),
                                            UIPackId("9004"), UIPackId("0104")};
  // Slot i belongs to the list with id kStyleList + i; OpenList finds its rectangle by that
  // difference, so this order and the List enum must agree.
  for (int i = 0; i < 4; ++i) GetLayoutRect(&target_, kListPlaces[i], &list_rects_[i]);
}

// Puts the edit line at its layout place. It also serves to bring the line back after
// OnSettingChange has moved it above the input panel.
void CTextInputDlg::PlaceEdit() {
  RECT place;
  HWND edit = GetDlgItem(kEditId);
  if (!edit || !GetLayoutRect(&target_, UIPackId("6004"), &place)) return;
  MoveWindow(edit, place.left, place.top, place.right - place.left, place.bottom - place.top,
             TRUE);
  // The template leaves its items hidden: the line the user taps to type must show.
  ::ShowWindow(edit, SW_SHOW);
}

bool CTextInputDlg::BuildControls() {
  if (!archive_ || !root_) return false;
  // The caller's window behind the dialog is shown as its layout has it; what that layout
  // lacks is left out.
  auto behind = [&](int mode, const ControlRecord* records, int count) {
    // Passing one record per call keeps a control that cannot be built from stopping those after
    // it; the results are ignored on purpose, unlike those of the dialog's own buttons below.
    for (int i = 0; i < count; ++i) ::BuildControls(mode, archive_, root_, &records[i], 1);
  };
  if (text_card_) {
    behind(1, kCardPictures, 3);
    behind(0, kCardButtons, 5);
  } else {
    behind(1, kPicturePictures, 2);
    behind(0, kPictureButtons, 5);
  }
  if (text_card_ && !::BuildControls(0, archive_, root_, &kBackgroundButton, 1)) return false;
  // These buttons are required: a failure here makes OnInitDialog return before it sets the text
  // limit or starts the polling. The count must match the table's seven rows.
  if (!::BuildControls(0, archive_, root_, kChoiceButtons, 7)) return false;
  for (const ControlRecord& record : kChoiceButtons)
    if (auto* button = dynamic_cast<CButtonCtrl*>(root_->FindById(record.id))) {
      button->SetFont(kChoiceFontHeight, FW_BOLD, FALSE);
      button->SetTextFormat(DT_CENTER | DT_VCENTER | DT_SINGLELINE, FALSE);
    }
  return true;
}

void CTextInputDlg::ShowChoiceButtons() {
  if (!root_) return;
  for (int i = 0; i < 3; ++i) {
    // The buttons of a group stand for one setting, so the one naming the current choice is shown
    // and the others are hidden.
    if (CCtrlBase* button = root_->FindById(kStyles[i].button)) button->Show(i == style_, FALSE);
    if (CCtrlBase* button = root_->FindById(kSizes[i].button)) button->Show(i == size_, FALSE);
  }
}

// The order matters: the drawing target needs the window before the container is made from it, and
// the container must exist before BuildControls fills it. The orientation is noted first so that a
// later rotation can be compared with it.
LRESULT CTextInputDlg::OnInitDialog(WPARAM, LPARAM) {
  orientation_ = IsLandscape() ? 1 : 0;
  target_.window = hwnd_;
  target_.archive = archive_;
  SHINITDLGINFO info{SHIDIM_FLAGS, hwnd_,
                     SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
  SHInitDialog(&info);
  // The controls' container covers the full-screen client area.
  if (!root_) {
    root_ = new (std::nothrow) CCtrlContainer(&target_);
    if (!root_) return 0;
    RECT client;
    GetClientRect(&client);
    root_->Setup(1, &client, 0, 0);
  }
  SetWindowLongW(hwnd_, GWL_STYLE, GetWindowLongW(hwnd_, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL));
  PlaceEdit();
  CreateMenuBar(&menu_bar_, hwnd_, kMenuDone, false);
  ReadLayout();
  if (!BuildControls()) return 0;

  if (!text_[0]) {
    // Without a caller's style the members' defaults are written to result_, so the reads below
    // give them back unchanged.
    if (!initial_values_) StoreChoices();
    placement_.Reset(PointSize(int(std::min<DWORD>(result_.colors[kTextSizeWord], kBig))));
  }
  // An index beyond the last choice becomes the last one: a stored size of 7 gives 2, kBig. The
  // cast comes after the limit, so a huge value cannot turn negative.
  size_ = int(std::min<DWORD>(result_.colors[kTextSizeWord], kBig));
  style_ = int(std::min<DWORD>(result_.colors[kTextStyleWord], kUnderline));
  text_color_ = ColorIndex(result_.colors[kTextColorWord], text_color_);
  background_ = ColorIndex(result_.colors[kTextBackgroundWord], background_);
  SetWindowTextW(GetDlgItem(kEditId), text_);
  ShowChoiceButtons();

  uint32_t limit = 99;
  if (CMainWnd* app = GetAppGlobals()) limit = app->settings().subtitle.maxTextCount;
  // A setting of 0 allows one character and 500 allows 99, which fits the 101-character buffers
  // with their ending null.
  max_chars_ = int(std::clamp<uint32_t>(limit, 1, 99));
  SendMessageW(GetDlgItem(kEditId), EM_LIMITTEXT, WPARAM(max_chars_), 0);
  measure_needed_ = true;
  SetTimer(kPollTimer, kPollMs, nullptr);
  // The keys that move the text come to the dialog until the edit line is tapped.
  ::SetFocus(hwnd_);
  return 0;
}

LRESULT CTextInputDlg::OnTimer(WPARAM id, LPARAM) {
  if (id != kPollTimer) return 0;
  // The timer is stopped during the work and started again at the end, so the 300 ms are counted
  // from when the repaint is done.
  KillTimer(kPollTimer);
  WCHAR now[101] = {};
  GetWindowTextW(GetDlgItem(kEditId), now, 101);
  // text_ is the dialog's own copy of the edit line. Comparing first avoids a new measurement and
  // repaint on each tick while nobody types.
  if (MWcsCmp(now, text_) != 0) {
    MWcsCpy(text_, now);
    measure_needed_ = true;
    InvalidatePreview();
    UpdateWindow();
  }
  SetTimer(kPollTimer, kPollMs, nullptr);
  return 0;
}

// The key still goes on to the base class after OnKey has acted on it. While the edit line has the
// focus, key presses go to that window instead.
LRESULT CTextInputDlg::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN) OnKey(wparam);
  return CDialog::DefWindowProc(hwnd, message, wparam, lparam);
}

// Backspace cancels the dialog with result 2. The arrows move the text, and MoveBy stops it at the
// picture's edges.
void CTextInputDlg::OnKey(WPARAM key) {
  switch (key) {
    case VK_BACK:
      LowerInputPanel();
      EndDialog(2);
      return;
    case VK_LEFT: placement_.MoveBy(-kKeyStep, 0); break;
    case VK_UP: placement_.MoveBy(0, -kKeyStep); break;
    case VK_RIGHT: placement_.MoveBy(kKeyStep, 0); break;
    case VK_DOWN: placement_.MoveBy(0, kKeyStep); break;
    default: break;
  }
  InvalidatePreview();
  UpdateWindow();
}

LRESULT CTextInputDlg::OnPenDown(WPARAM, LPARAM lparam) {
  // The casts to int16_t keep the sign, so a point left of or above the client area stays negative
  // instead of becoming a large number.
  const int x = int16_t(LOWORD(lparam)), y = int16_t(HIWORD(lparam));
  // An open list takes the whole tap: a hit on an item chooses it, a tap elsewhere only closes the
  // list. Neither reaches the buttons or starts a drag.
  if (popup_) {
    const int item = popup_->HitTest(x, y);
    if (item >= 0) {
      switch (popup_->value()) {
        case kStyleList: style_ = item; break;
        case kSizeList: size_ = item; break;
        case kTextColorList: text_color_ = item; break;
        case kBackgroundList: background_ = item; break;
        default: break;
      }
      ShowChoiceButtons();
      // Another style or size can change the text's width, so its rectangle has to be fitted
      // again.
      measure_needed_ = true;
    }
    ClosePopup();
    InvalidateRect(nullptr, FALSE);
    return 0;
  }
  POINT point;
  if (MapToPicture(x, y, &point)) {
    const RECT& rect = placement_.rect();
    // The test is made in picture coordinates, like the placement's rectangle, so last_ and the
    // later drag distances are in picture pixels whatever the preview's scale.
    if (PtInRect(&rect, point)) {
      dragging_ = true;
      last_ = point;
    }
  }
  if (root_) root_->PenDown(x, y);
  LowerInputPanel();
  ::SetFocus(hwnd_);
  return 0;
}

LRESULT CTextInputDlg::OnPenMove(WPARAM, LPARAM lparam) {
  const int x = int16_t(LOWORD(lparam)), y = int16_t(HIWORD(lparam));
  if (dragging_) {
    // No measuring while the text moves.
    measure_needed_ = false;
    POINT point;
    MapToPicture(x, y, &point);
    // With 10 pixels of room, a drag from 100 to 130 moves the text by 10 and last_ becomes 110.
    // Going back to 120 still pushes against the edge; the text turns back only once the pen is
    // left of 110.
    const POINT moved = placement_.MoveBy(point.x - last_.x, point.y - last_.y);
    // At an edge the grab point stays where the text stopped.
    last_.x += moved.x;
    last_.y += moved.y;
    InvalidatePreview();
    UpdateWindow();
  }
  if (root_) root_->PenMove(x, y);
  return 0;
}

LRESULT CTextInputDlg::OnPenUp(WPARAM, LPARAM lparam) {
  if (dragging_) {
    dragging_ = false;
    InvalidatePreview();
    UpdateWindow();
  }
  if (root_) root_->PenUp(int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
  return 0;
}

LRESULT CTextInputDlg::OnButton(WPARAM control, LPARAM) {
  if (HIWORD(control) != kCtrlClicked) return 0;
  switch (LOWORD(control)) {
    // Three ids open the same list because each style or size has its own button.
    case 252: case 256: case 257: OpenList(kStyleList); break;
    case 253: case 258: case 259: OpenList(kSizeList); break;
    case 254: OpenList(kTextColorList); break;
    case 255: OpenList(kBackgroundList); break;
    default: return 0;
  }
  return 0;
}

void CTextInputDlg::OpenList(DWORD list) {
  // At most one list is open, and popup_ owns it, so the old one must be deleted before the
  // pointer is replaced.
  ClosePopup();
  const int slot = int(list - kStyleList);
  const RECT& place = list_rects_[slot];
  const bool colours = list == kTextColorList || list == kBackgroundList;
  const bool portrait = !IsLandscape();
  // The grid has to hold all 16 colours: 2 x 8 in portrait, 4 x 4 in landscape. The style and size
  // lists are one column of three rows.
  const int columns = colours ? (portrait ? 2 : 4) : 1;
  const int rows = colours ? (portrait ? 8 : 4) : 3;
  popup_ = new (std::nothrow) CChoiceGrid(hwnd_, list, place.left, place.top,
                                          place.right - place.left, place.bottom - place.top,
                                          columns, rows);
  if (!popup_) return;
  bool filled = true;
  if (colours) {
    // Once an item fails, the && skips the remaining additions, and the incomplete list is thrown
    // away below.
    for (COLORREF color : kColorTable) filled = filled && popup_->AddItem(color, 0) >= 0;
    popup_->SetCurrent(list == kTextColorList ? text_color_ : background_);
  } else {
    for (const Choice& choice : list == kStyleList ? kStyles : kSizes)
      filled = filled && popup_->AddItem(0, choice.text) >= 0;
    popup_->SetCurrent(list == kStyleList ? style_ : size_);
  }
  RECT cell;
  if (!filled || !popup_->CellRect(0, &cell)) {
    ClosePopup();
    return;
  }
  InvalidateRect(&place, FALSE);
}

void CTextInputDlg::ClosePopup() {
  if (!popup_) return;
  RECT place;
  // The rectangle must be read before the list is deleted, as it tells which part of the window to
  // repaint.
  popup_->GetRect(&place);
  delete popup_;
  popup_ = nullptr;
  if (IsValid()) InvalidateRect(&place, FALSE);
}

LRESULT CTextInputDlg::OnCancelMode(WPARAM, LPARAM) {
  ClosePopup();
  return 0;
}

void CTextInputDlg::LowerInputPanel() {
  if (!IsSipVisible(nullptr)) return;
  // The edit line is put back before the panel is hidden. When no panel is visible the method does
  // nothing, so callers need not check.
  PlaceEdit();
  HideSip(hwnd_);
}

LRESULT CTextInputDlg::OnCommand(WPARAM wparam, LPARAM) {
  const WORD id = LOWORD(wparam), code = HIWORD(wparam);
  if (id == kEditId) {
    ClosePopup();
    // Tapping the edit line brings up the input panel, unless it is already up.
    if (code == EN_SETFOCUS && !IsSipVisible(nullptr)) {
      ShowSip();
    } else if (code == EN_MAXTEXT) {
      // The edit control sends EN_MAXTEXT when typing would pass the limit set in OnInitDialog;
      // the panel is lowered before the warning appears.
      LowerInputPanel();
      WString format, text, caption;
      CResourceLib* library = CResourceLib::GetInstance();
      library->LoadString(format, kStringMaxChars);
      library->LoadString(caption, kStringWarning);
      text.Format(format.GetString(), max_chars_);
      MessageBoxW(hwnd_, text.GetString(), caption.GetString(), MB_OK);
    }
    return 0;
  }
  if ((id == IDOK && code == 0) || id == kCommandDone) {
    LowerInputPanel();
    Confirm();
    return 0;
  }
  if (id == kCommandClear) {
    ClearText();
    return 0;
  }
  // Whatever command id was not handled above ends the dialog as a cancel, so a new menu command
  // needs its own branch before this line.
  LowerInputPanel();
  EndDialog(2);
  return 0;
}

void CTextInputDlg::ClearText() {
  if (!text_[0]) return;
  // Both copies of the text are emptied, so the next poll finds them equal and does not repeat the
  // work done here.
  text_[0] = 0;
  SetWindowTextW(GetDlgItem(kEditId), u"");
  placement_.ResetAtCorner(PointSize(size_));
  measure_needed_ = true;
  InvalidatePreview();
  UpdateWindow();
}

void CTextInputDlg::Confirm() {
  WCHAR now[101] = {};
  // The edit line is read directly because text_ may lag behind it by one polling interval.
  GetWindowTextW(GetDlgItem(kEditId), now, 101);
  MWcsCpy(text_, now);
  if (!text_[0]) {
    ShowMessageBox(hwnd_, kStringEnterWords, kStringWarning, MB_OK);
    return;
  }
  // If rendering fails the dialog stays open with the text in place, and result_ keeps its former
  // choices.
  if (!Render()) return;
  StoreChoices();
  result_.colors[4] = 0;
  // The 1 in the second parameter is what OnClose takes for a confirmation; it then ends the
  // dialog with 1 instead of 2.
  PostMessage(WM_CLOSE, 0, 1);
}

// Size and style are stored as indices but colours as COLORREF values, which is why OnInitDialog
// turns them back with ColorIndex. Over a picture there is no background choice and the word is 0.
void CTextInputDlg::StoreChoices() {
  result_.colors[kTextSizeWord] = DWORD(size_);
  result_.colors[kTextStyleWord] = DWORD(style_);
  result_.colors[kTextColorWord] = kColorTable[text_color_];
  result_.colors[kTextBackgroundWord] = text_card_ ? kColorTable[background_] : 0;
}

LRESULT CTextInputDlg::OnClose(WPARAM, LPARAM result) {
  // A close that does not come from confirming counts as a cancel.
  EndDialog(result == 1 ? 1 : 2);
  return 0;
}

LRESULT CTextInputDlg::OnSettingChange(WPARAM what, LPARAM) {
  if (what == kSipChange) {
    RECT panel;
    HWND edit = GetDlgItem(kEditId);
    if (IsSipVisible(&panel) && edit) {
      RECT place;
      ::GetWindowRect(edit, &place);
      POINT top{panel.left, panel.top};
      ScreenToClient(hwnd_, &top);
      const int height = place.bottom - place.top;
      RECT client;
      GetClientRect(&client);
      MoveWindow(edit, client.left, top.y - height, client.right - client.left, height, TRUE);
      ::SetFocus(edit);
    } else {
      PlaceEdit();
      SHOrdinal426(hwnd_, 0);
      SHOrdinal426(hwnd_, 1);
    }
    return 0;
  }
  if (what != SETTINGCHANGE_RESET) return 0;
  rotation_pending_ = true;
  // The archive pointer, drawing target and container are handed over for updating, so the places
  // read below must come after this call. A false result leaves the layout untouched here.
  if (!FollowRotation(orientation_, &archive_, &target_, root_, hwnd_)) {
    rotation_pending_ = false;
    return 0;
  }
  PlaceEdit();
  ReadLayout();
  // An open list has the place and the grid shape of the former orientation, so it is closed
  // rather than moved.
  ClosePopup();
  orientation_ = IsLandscape() ? 1 : 0;
  rotation_pending_ = false;
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}
