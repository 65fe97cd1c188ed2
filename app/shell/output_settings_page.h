// The output settings sheet: the "Output Settings" page (where a saved movie goes and its
// resolution; the save places follow the storage card while it is open) and, for storyboards,
// the "Photo Movie Settings" page. Like every settings page they edit the application's
// working records and commit or restore them for the whole sheet.
#pragma once

#include "app/shell/settings.h"
#include "app/shell/settings_page_base.h"

// What both pages of the sheet share: Save and Cancel commit or restore both records, and
// close the sheet with the page's own command.
class COutputSheetPage : public CSettingsPageBase {
 public:
  COutputSheetPage(UINT template_id, UINT title_id, UIPack* archive, UINT menu_id,
                   WPARAM close_command);

  // Each activation makes the page's bar again; leaving reads the choices unless cancelled.
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;

 protected:
  // The page's choices into its record and the application's working record.
  virtual void ReadSelections() = 0;
  bool Save(bool from_apply) override;
  void Cancel(bool from_apply) override;
  LRESULT OnSaveCommand(WPARAM, LPARAM) { return Save(false), 0; }
  LRESULT OnCancelCommand(WPARAM, LPARAM) { return Cancel(false), 0; }

 private:
  UINT menu_id_;
  WPARAM close_command_;
};

class COutputSettingsPage : public COutputSheetPage {
 public:
  static constexpr UINT kTemplate = 200;
  static constexpr UINT kTitle = 265;  // "Output Settings"
  static constexpr int kSavePlaceBox = 1024, kResolutionBox = 1002;
  static constexpr UINT kCardTimer = 7;
  static constexpr UINT kCommandSave = 40006, kCommandCancel = 40045;

  explicit COutputSettingsPage(UIPack* archive);

  const MsgMap* GetMessageMap() const override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;

  static const MsgMap kMessageMap;

 protected:
  void InitPage() override;
  bool PlaceItems() override;
  void ReadSelections() override;

 private:
  LRESULT OnDeviceChange(WPARAM event, LPARAM);
  LRESULT OnTimer(WPARAM id, LPARAM);
  void FillSavePlaces();
  // Adds "Card" or takes it away (selecting the first place) to match the card.
  void TrackCard(bool present);

  OutputSettings record_{};
  static const MsgEntry kEntries[];
};

// Save and Cancel of the output sheet: both pages commit or restore both records.
void CommitOutputSheet();
void RestoreOutputSheet();
