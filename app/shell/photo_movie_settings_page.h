// The "Photo Movie Settings" page of the output sheet: the photo duration, transition type and
// transition duration that newly inserted photos get.
#pragma once

#include "app/shell/output_settings_page.h"

class CPhotoMovieSettingsPage : public COutputSheetPage {
 public:
  static constexpr UINT kTemplate = 201;
  static constexpr UINT kTitle = 266;  // "Photo Movie Settings"
  static constexpr int kPhotoDurationBox = 1015, kTransitionTypeBox = 1016,
                       kTransitionDurationBox = 1017;
  static constexpr UINT kCommandSave = 40141, kCommandCancel = 40143;

  explicit CPhotoMovieSettingsPage(UIPack* archive);

  const MsgMap* GetMessageMap() const override;

  static const MsgMap kMessageMap;

 protected:
  void InitPage() override;
  bool PlaceItems() override;
  void ReadSelections() override;

 private:
  PhotoMovieSettings record_{};
  static const MsgEntry kEntries[];
};
