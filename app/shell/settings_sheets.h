// The two settings sheets the editing windows open: output settings (with the photo movie
// page for storyboards) and upload settings; the state the pages of one sheet share; and the
// account and video texts of the upload sheet, which live for the run only.
#pragma once

#include <guiddef.h>
#include <windows.h>

#include <cstdint>

#include "framework/names.h"

class UIPack;

// What the pages of one sheet share. Whoever opens the sheet clears it.
struct SheetState {
  HWND sheet = nullptr;  // the window that had the focus when the first page initialised
  bool cancelled = false;
  bool saved = false;
};
SheetState& OutputSheetState();
SheetState& UploadSheetState();

// The password is stored scrambled with this seed.
constexpr uint16_t kPasswordSeed = 8;

// The upload sheet's records, each with a working copy the pages edit and a committed one the
// upload reads. Nothing is written to the settings file.
struct UploadRecords {
  // Login: user name (20 characters with the terminator) and scrambled password (41).
  SettingsRecord* login = nullptr;
  SettingsRecord* loginStored = nullptr;
  uint32_t rememberPassword = 0, rememberPasswordStored = 0;
  // Title, description, category, tags, broadcast option.
  SettingsRecordEx* info = nullptr;
  SettingsRecordEx* infoStored = nullptr;
  // The network destination chosen on the Login page.
  GUID destination{};
  bool hasDestination = false;
};
enum UploadText { kUploadTitle, kUploadDescription, kUploadCategory, kUploadTags, kUploadBroadcast };
enum LoginText { kLoginUser, kLoginPassword };

// The run's upload records, made on first use; null when memory runs out.
UploadRecords* GetUploadRecords();
// Frees them (at exit, and between tests).
void ReleaseUploadRecords();
// Copies both working records over the committed ones, or back.
void CommitUploadRecords(UploadRecords* settings);
void RestoreUploadRecords(UploadRecords* settings);

// The sheet of the output settings page, and of the photo movie settings page after it when
// asked, over `owner`; `archive` null takes the application's current layout. Returns the
// sheet's result (1 closed, 0 cancelled, -1 not shown).
INT_PTR ShowOutputSettingsSheet(HWND owner, UIPack* archive, bool withPhotoMoviePage);
// The sheet of the Login page and the Video Upload Settings page over `owner`.
INT_PTR ShowUploadSettingsSheet(HWND owner, UIPack* archive);
