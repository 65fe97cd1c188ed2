#include "app/shell/photo_movie_settings_page.h"

#include <iterator>

#include "app/shell/main_wnd.h"
#include "app/shell/output_settings_page.h"
#include "app/shell/settings_sheets.h"
#include "framework/names.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kPhotoMenu = 202;
// The sheet takes LOWORD 1 as its Done; the high word tells this page's close apart.
constexpr WPARAM kPhotoCloseCommand = 0x10000001;

constexpr ChoiceRow kPhotoDurations[] = {{1000, 161}, {2000, 162},   {5000, 163},
                                         {10000, 164}, {15000, 165}, {30000, 166}};
constexpr ChoiceRow kTransitionDurations[] = {
    {1000, 167}, {2000, 168}, {3000, 169}, {4000, 170}, {5000, 171}};
constexpr ChoiceRow kTransitionTypes[] = {
    {0, 109},  {1, 260},  {2, 110},  {3, 125},  {4, 135},  {5, 134},  {6, 136},
    {7, 137},  {8, 138},  {9, 139},  {10, 140}, {11, 141}, {12, 142}, {-1, 143}};

}  // namespace

constinit const MsgEntry CPhotoMovieSettingsPage::kEntries[] = {
    MsgBegin(),
    MSG_COMMAND(kCommandSave, &CPhotoMovieSettingsPage::OnSaveCommand),
    MSG_COMMAND(kCommandCancel, &CPhotoMovieSettingsPage::OnCancelCommand),
    MsgEnd(),
};
constinit const MsgMap CPhotoMovieSettingsPage::kMessageMap = {
    &CSettingsPageBase::kMessageMap, CPhotoMovieSettingsPage::kEntries};

CPhotoMovieSettingsPage::CPhotoMovieSettingsPage(UIPack* archive)
    : COutputSheetPage(kTemplate, kTitle, archive, kPhotoMenu, kPhotoCloseCommand) {}

const MsgMap* CPhotoMovieSettingsPage::GetMessageMap() const { return &kMessageMap; }

bool CPhotoMovieSettingsPage::PlaceItems() {
  return PlaceDlgItem(UIPackId("0540"), kPhotoDurationBox, true) &&
         PlaceDlgItem(UIPackId("1540"), kTransitionTypeBox, true) &&
         PlaceDlgItem(UIPackId("2540"), kTransitionDurationBox, true) &&
         PlaceDlgItem(UIPackId("3540"), 1018, true) && PlaceDlgItem(UIPackId("4540"), 1019, true) &&
         PlaceDlgItem(UIPackId("5540"), 1020, true) && PlaceDlgItem(UIPackId("1093"), 1023, true);
}

void CPhotoMovieSettingsPage::InitPage() {
  // This page lays itself out by the layout of the orientation it opens in.
  if (CMainWnd* app = GetAppGlobals()) {
    app->SelectLayout(IsLandscape() ? 1 : 0);
    archive_ = app->archive();
  }
  InitCommon(false);
  PlaceItems();
  SetLabel(1018, 173);  // "Photo Duration"
  SetLabel(1019, 174);  // "Transition Type"
  SetLabel(1020, 175);  // "Transition Duration"
  SetLabel(1023, 208);  // "The newly inserted photos will use these settings."
  MakeBar(kPhotoMenu);
  if (CMainWnd* app = GetAppGlobals()) record_ = app->settings().photo;
  FillChoices(GetDlgItem(kPhotoDurationBox), kPhotoDurations, int(std::size(kPhotoDurations)),
              int32_t(record_.photoDuration));
  FillChoices(GetDlgItem(kTransitionTypeBox), kTransitionTypes, int(std::size(kTransitionTypes)),
              record_.transitionType);
  FillChoices(GetDlgItem(kTransitionDurationBox), kTransitionDurations,
              int(std::size(kTransitionDurations)), int32_t(record_.transitionDuration));
}

void CPhotoMovieSettingsPage::ReadSelections() {
  record_.photoDuration =
      uint32_t(SelectedChoice(GetDlgItem(kPhotoDurationBox), int32_t(record_.photoDuration)));
  record_.transitionType = SelectedChoice(GetDlgItem(kTransitionTypeBox), record_.transitionType);
  record_.transitionDuration = uint32_t(
      SelectedChoice(GetDlgItem(kTransitionDurationBox), int32_t(record_.transitionDuration)));
  if (CMainWnd* app = GetAppGlobals()) app->settings().photo = record_;
}
