// The modal "About" box: the product line with the program's version, the notice, the
// licence terms and two pictures of the layout archive.
#pragma once

#include <windows.h>

#include "framework/dialog.h"

class CCommandBar;
class UIPack;

class CAboutDialog : public CDialog {
 public:
  static constexpr UINT kTemplate = 2001;
  static constexpr int kProductItem = 1001, kNoticeItem = 1005, kTermsItem = 1010;
  static constexpr int kFirstPicture = 1003, kSecondPicture = 1004;

  explicit CAboutDialog(UIPack* archive) : archive_(archive) {}
  // Destroys the bar and deletes the pictures and the font.
  ~CAboutDialog() override;

  const MsgMap* GetMessageMap() const override;
  LRESULT OnSettingChange(WPARAM what, LPARAM lparam) override;

  HBITMAP picture(int index) const { return pictures_[index]; }

  static const MsgMap kMessageMap;

 private:
  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnKeyDown(WPARAM key, LPARAM);
  // The notice, on one line on a landscape screen in the language that asks for it.
  void SetNotice();
  void PlaceItems();
  void DropStyleScroll();

  UIPack* archive_;
  CCommandBar* bar_ = nullptr;
  HBITMAP pictures_[2] = {};
  bool landscape_ = false;
  HFONT font_ = nullptr;
  static const MsgEntry kEntries[];
};

// Runs the box modally over `parent`: 0 when the parent is null or the box cannot be made,
// otherwise the box's result (-1 without the resource library's template).
INT_PTR ShowAboutDialog(HWND parent, UIPack* archive);
