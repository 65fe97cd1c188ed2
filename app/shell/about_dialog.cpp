#include "app/shell/about_dialog.h"

#include <aygshell.h>

#include <algorithm>
#include <new>

#include "app/shell/settings_page_base.h"
#include "framework/base_func.h"
#include "framework/command_bar.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

constexpr int kAboutFontHeight = 13;
constexpr UINT kAboutTitle = 126, kAboutProduct = 127, kAboutNotice = 128;
constexpr UINT kAboutTerms[] = {129, 130, 131, 132};
constexpr UINT kLanguageTag = 338;
// The language whose notice goes on one line on a landscape screen.
constexpr WCHAR kOneLineLanguage[] = u"0408";

constexpr uint32_t kAboutPictures[2] = {UIPackId("5900"), UIPackId("6900")};

WString AboutText(UINT id) {
  WString text;
  CResourceLib::GetInstance()->LoadString(text, id);
  return text;
}

}  // namespace

constinit const MsgEntry CAboutDialog::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_INITDIALOG, &CAboutDialog::OnInitDialog),
    MSG_MESSAGE(WM_KEYDOWN, &CAboutDialog::OnKeyDown),
    MsgEnd(),
};
constinit const MsgMap CAboutDialog::kMessageMap = {&CDialog::kMessageMap, CAboutDialog::kEntries};

INT_PTR ShowAboutDialog(HWND parent, UIPack* archive) {
  if (!parent) return 0;
  auto* dialog = new (std::nothrow) CAboutDialog(archive);
  if (!dialog) return 0;
  HMODULE library = CResourceLib::GetInstance()->module();
  const INT_PTR result = library ? dialog->DoModal(library, CAboutDialog::kTemplate, parent) : -1;
  delete dialog;
  return result;
}

CAboutDialog::~CAboutDialog() {
  delete bar_;
  for (HBITMAP picture : pictures_)
    if (picture) DeleteObject(picture);
  if (font_) DeleteObject(font_);
}

const MsgMap* CAboutDialog::GetMessageMap() const { return &kMessageMap; }

void CAboutDialog::DropStyleScroll() {
  SetWindowLongW(hwnd_, GWL_STYLE, GetWindowLongW(hwnd_, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL));
}

LRESULT CAboutDialog::OnInitDialog(WPARAM, LPARAM) {
  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, kFullScreenDialog};
  SHInitDialog(&init);
  font_ = CreateDialogFont(kAboutFontHeight);
  if (!font_) return -1;
  landscape_ = IsLandscape();
  SHOrdinal65(hwnd_, 2);
  DropStyleScroll();
  CreateMenuBar(&bar_, hwnd_, 0, false);
  SetWindowText(AboutText(kAboutTitle).GetString());

  WCHAR path[MAX_PATH] = {};
  WString version;
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH) || !GetFileVersionString(path, &version))
    return 1;
  WString product = AboutText(kAboutProduct);
  product += version;
  SetWindowTextW(GetDlgItem(kProductItem), product.GetString());
  SetNotice();
  WString terms;
  for (UINT id : kAboutTerms) terms += AboutText(id);
  SetWindowTextW(GetDlgItem(kTermsItem), terms.GetString());
  for (int item : {kProductItem, kNoticeItem, kTermsItem})
    ::SendMessageW(GetDlgItem(item), WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);

  // A picture missing from the archive leaves its static empty.
  const int items[2] = {kFirstPicture, kSecondPicture};
  for (int i = 0; i < 2; ++i) {
    pictures_[i] = CreateDibFromLayoutImage(hwnd_, archive_, kAboutPictures[i]);
    if (pictures_[i])
      ::SendMessageW(GetDlgItem(items[i]), STM_SETIMAGE, IMAGE_BITMAP,
                     reinterpret_cast<LPARAM>(pictures_[i]));
  }
  PlaceItems();
  return 1;
}

void CAboutDialog::SetNotice() {
  WString notice = AboutText(kAboutNotice);
  WString language;
  if (IsLandscape() && CResourceLib::GetInstance()->LoadString(language, kLanguageTag) &&
      language.GetLength() == 4 &&
      std::equal(kOneLineLanguage, kOneLineLanguage + 4, language.GetString()))
    notice.Remove(u'\n');
  SetWindowTextW(GetDlgItem(kNoticeItem), notice.GetString());
}

void CAboutDialog::PlaceItems() {
  static constexpr struct {
    uint32_t record;
    int item;
  } kPlaces[] = {{UIPackId("5900"), kFirstPicture}, {UIPackId("6900"), kSecondPicture},
                 {UIPackId("7900"), kProductItem},  {UIPackId("8900"), kTermsItem},
                 {UIPackId("9900"), kNoticeItem}};
  for (const auto& place : kPlaces)
    if (!PlaceDialogItem(hwnd_, archive_, place.record, place.item, nullptr, true)) return;
}

LRESULT CAboutDialog::OnKeyDown(WPARAM key, LPARAM) {
  if (key == VK_BACK) EndDialog(1);
  return 0;
}

LRESULT CAboutDialog::OnSettingChange(WPARAM what, LPARAM) {
  if (what != SETTINGCHANGE_RESET || !FollowOrientation(&landscape_, &archive_)) return 0;
  DropStyleScroll();
  SetNotice();
  PlaceItems();
  InvalidateRect(nullptr, TRUE);
  UpdateWindow();
  return 0;
}
