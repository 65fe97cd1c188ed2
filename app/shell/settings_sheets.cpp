#include "app/shell/settings_sheets.h"

#include <new>

#include "app/shell/output_settings_page.h"
#include "app/shell/photo_movie_settings_page.h"
#include "app/shell/upload_settings_page.h"
#include "framework/property_sheet.h"

namespace {

UploadRecords* g_upload_settings = nullptr;

void CopyUploadRecords(UploadRecords* settings, bool commit) {
  if (!settings) return;
  if (commit) {
    SaveSettingsRecord(settings->loginStored, settings->login);
    SaveSettingsRecordEx(settings->infoStored, settings->info);
    settings->rememberPasswordStored = settings->rememberPassword;
  } else {
    SaveSettingsRecord(settings->login, settings->loginStored);
    SaveSettingsRecordEx(settings->info, settings->infoStored);
    settings->rememberPassword = settings->rememberPasswordStored;
  }
}

// Pages before the sheet, so that the sheet goes first.
template <typename First, typename Second>
INT_PTR RunSettingsSheet(HWND owner, SheetState& state, First* first, Second* second) {
  state = SheetState{};
  CPropertySheet sheet(0, owner, 0);
  sheet.AddPage(first);
  if (second) sheet.AddPage(second);
  const INT_PTR result = sheet.DoModal();
  state.sheet = nullptr;
  return result;
}

}  // namespace

SheetState& OutputSheetState() {
  static SheetState state;
  return state;
}

SheetState& UploadSheetState() {
  static SheetState state;
  return state;
}

UploadRecords* GetUploadRecords() {
  if (g_upload_settings) return g_upload_settings;
  auto* made = new (std::nothrow) UploadRecords;
  if (!made) return nullptr;
  made->login = AllocSettingsRecord();
  made->loginStored = AllocSettingsRecord();
  made->info = AllocSettingsRecordEx();
  made->infoStored = AllocSettingsRecordEx();
  g_upload_settings = made;
  if (!made->login || !made->loginStored || !made->info || !made->infoStored) {
    ReleaseUploadRecords();
    return nullptr;
  }
  return g_upload_settings;
}

void ReleaseUploadRecords() {
  if (!g_upload_settings) return;
  FreeSettingsRecord(g_upload_settings->login);
  FreeSettingsRecord(g_upload_settings->loginStored);
  FreeSettingsRecordEx(g_upload_settings->info);
  FreeSettingsRecordEx(g_upload_settings->infoStored);
  delete g_upload_settings;
  g_upload_settings = nullptr;
}

void CommitUploadRecords(UploadRecords* settings) { CopyUploadRecords(settings, true); }
void RestoreUploadRecords(UploadRecords* settings) { CopyUploadRecords(settings, false); }

INT_PTR ShowOutputSettingsSheet(HWND owner, UIPack* archive, bool withPhotoMoviePage) {
  COutputSettingsPage output(archive);
  if (!withPhotoMoviePage)
    return RunSettingsSheet<COutputSettingsPage, CPhotoMovieSettingsPage>(owner, OutputSheetState(),
                                                                  &output, nullptr);
  CPhotoMovieSettingsPage photo(archive);
  return RunSettingsSheet(owner, OutputSheetState(), &output, &photo);
}

INT_PTR ShowUploadSettingsSheet(HWND owner, UIPack* archive) {
  if (!GetUploadRecords()) return -1;
  CSettingsPage login(archive);
  CSettingsPage2 upload(archive);
  return RunSettingsSheet(owner, UploadSheetState(), &login, &upload);
}
