// The two pages of the upload sheet: "Login" (the account and the network destination) and
// "Video Upload Settings" (the video's title, description, category, tags and broadcast
// option). Both are taller than the screen and scroll; Save checks both pages' records, so an
// upload never starts with half of its details.
#pragma once

#include <guiddef.h>

#include "app/shell/settings_page_base.h"
#include "framework/names.h"

class CUploadPageBase : public CSettingsPageBase {
 public:
  static constexpr UINT kCommandSave = 40006, kCommandCancel = 40045;
  static constexpr UINT kSipTimer = 10;
  static constexpr UINT kUploadMenu = 127;  // "Save", "Cancel"

  CUploadPageBase(UINT template_id, UINT title_id, UIPack* archive, DWORD lowest_record);

  const MsgMap* GetMessageMap() const override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  LRESULT OnSettingChange(WPARAM what, LPARAM lparam) override;

  int scroll_pos() const { return scroll_pos_; }
  // The range the page scrolls through: 0 to this.
  int ScrollMax() const;

  static const MsgMap kMessageMap;

 protected:
  // Reads the page's fields into the working record; with `check`, the failure message's
  // string id (0 when they are fine) and nothing stored on failure.
  virtual UINT ReadFields(bool check) = 0;
  // Checks the other page's working record: the failure message's string id, or 0.
  virtual UINT CheckOtherRecord() = 0;
  bool Save(bool from_apply) override;
  void Cancel(bool from_apply) override;
  // The page's style with its vertical scroll bar added, and the page at the top.
  void InitScrolling();
  // The range from the lowest item's record: nothing to scroll when the page shows all of it.
  void UpdateScrollRange();
  void ScrollTo(int pos);
  // EN_SETFOCUS from one of the page's edits raises the input panel after a pause.
  void OnEditFocus();

  int scroll_pos_ = 0;

 private:
  LRESULT OnSaveCommand(WPARAM, LPARAM) { return Save(false), 0; }
  LRESULT OnCancelCommand(WPARAM, LPARAM) { return Cancel(false), 0; }
  LRESULT OnKeyDown(WPARAM key, LPARAM);
  LRESULT OnVScroll(WPARAM request, LPARAM);
  LRESULT OnTimer(WPARAM id, LPARAM);

  DWORD lowest_record_;
  static const MsgEntry kEntries[];
};

class CSettingsPage : public CUploadPageBase {
 public:
  static constexpr UINT kTemplate = 203;
  static constexpr UINT kTitle = 275;  // "Login"
  static constexpr int kUserEdit = 1031, kPasswordEdit = 1032, kRememberBox = 1047,
                       kNetworkBox = 1051;
  static constexpr int kMaxUserName = 20, kMaxPassword = 20;
  // The destination table's room.
  static constexpr int kMaxDestinations = 24;

  explicit CSettingsPage(UIPack* archive);
  ~CSettingsPage() override;

  const MsgMap* GetMessageMap() const override;
  int destination_count() const { return destination_count_; }

  static const MsgMap kMessageMap;

 protected:
  void InitPage() override;
  bool PlaceItems() override;
  UINT ReadFields(bool check) override;
  UINT CheckOtherRecord() override;

 private:
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  void FillDestinations();

  SettingsRecord* record_ = nullptr;
  uint32_t remember_ = 0;
  GUID destinations_[kMaxDestinations] = {};
  int destination_count_ = 0;
  static const MsgEntry kEntries[];
};

class CSettingsPage2 : public CUploadPageBase {
 public:
  static constexpr UINT kTemplate = 204;
  static constexpr UINT kTitle = 276;  // "Video Upload Settings"
  static constexpr int kTitleEdit = 1040, kDescriptionEdit = 1041, kTagsEdit = 1042,
                       kCategoryBox = 1043, kPublicButton = 1044, kPrivateButton = 1045;

  explicit CSettingsPage2(UIPack* archive);
  ~CSettingsPage2() override;

  const MsgMap* GetMessageMap() const override;

  static const MsgMap kMessageMap;

 protected:
  void InitPage() override;
  bool PlaceItems() override;
  UINT ReadFields(bool check) override;
  UINT CheckOtherRecord() override;

 private:
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;

  SettingsRecordEx* record_ = nullptr;
  static const MsgEntry kEntries[];
};

// The stored password's scrambling, both ways (false: not a scrambled text).
WString ScramblePassword(LPCWSTR password);
bool UnscramblePassword(LPCWSTR scrambled, WString* password);

// At most `limit` characters of an item's text, as typed (no trimming).
WString TypedText(HWND item, int limit);

// The checks both pages make. The failure message's string id, or 0 when the texts are fine:
// a text missing, empty or only spaces gives "Please complete upload settings."; "<" or ">"
// in the title, description or tags gives the message of that text.
UINT CheckUploadTexts(LPCWSTR title, LPCWSTR description, LPCWSTR tags);
// The upload record complete (every text present and not empty) and its texts clean.
UINT CheckUploadRecord(const SettingsRecordEx* record);
// A user name and a (scrambled) password, neither empty nor only spaces.
UINT CheckLoginRecord(const SettingsRecord* record);
