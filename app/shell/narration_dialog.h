// The narration dialog: a sound file for a clip, whether it replaces the clip's sound or is
// mixed with it, and at what percentage. Its touch surface is owner-drawn: the mix slider and
// the choose-file, minus and plus buttons.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/ctrl_base.h"
#include "framework/dialog.h"
#include "platform/wstring.h"

class CCommandBar;
class CSliderCtrl;
class UIPack;

// The record the caller hands in and reads back.
struct NarrationRecord {
  WCHAR* name;        // the file name (the dialog's own buffer in its result)
  uint32_t size;      // the name's size in bytes
  uint32_t value1;    // passed back unchanged
  int32_t marker1;    // -1
  uint32_t value2;    // passed back unchanged
  int32_t marker2;    // -1
  uint32_t type;      // 1 replace, 3 mix
  uint32_t percent;   // the mix percentage
  uint32_t value3;    // passed back unchanged
};
enum NarrationType : uint32_t { kNarrationReplace = 1, kNarrationMix = 3 };

// Lets the user pick a sound file: true with its path. The sound file browser answers it.
typedef bool (*SoundFileChooser)(HWND owner, WString* path);
// The sound file browser unless a test gives another; returns the chooser it replaced.
SoundFileChooser SetNarrationSoundChooser(SoundFileChooser chooser);

class CNarrationDialog : public CDialog {
 public:
  static constexpr UINT kTemplate = 157;
  static constexpr int kNameItem = 1006, kTypeBox = 1010;
  static constexpr DWORD kChooseButton = 90, kMinusButton = 91, kPlusButton = 92;
  static constexpr DWORD kSlider = 904;
  static constexpr UINT kButtonNotify = WM_USER + 0x109, kSliderNotify = WM_USER + 0x10A;
  static constexpr int kNameChars = MAX_PATH;

  // Without `mix_allowed` only "Replace" is offered.
  explicit CNarrationDialog(bool mix_allowed);
  ~CNarrationDialog() override;

  const MsgMap* GetMessageMap() const override;
  LRESULT OnSettingChange(WPARAM what, LPARAM lparam) override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;

  // Copies the item's name and values; nothing when the item, its name or its size is missing.
  void SetMediaItem(const NarrationRecord* item);
  void SetNarration(uint32_t type, uint32_t percent);
  // Runs the dialog over `parent`: 1 applied, 2 cancelled, -1 not shown.
  INT_PTR Run(HWND parent);

  const NarrationRecord& result() const { return result_; }
  bool has_file() const { return has_file_; }
  CSliderCtrl* slider() const { return slider_; }
  CCtrlContainer* root() const { return root_; }

  static const MsgMap kMessageMap;

 private:
  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnButton(WPARAM control, LPARAM);
  LRESULT OnSliderNotify(WPARAM control, LPARAM);
  LRESULT OnApplyCommand(WPARAM, LPARAM);
  LRESULT OnOK(WPARAM wparam, LPARAM lparam) override;
  LRESULT OnCancelCommand(WPARAM, LPARAM) { return EndDialog(2), 0; }
  LRESULT OnKeyDown(WPARAM key, LPARAM);
  LRESULT NoErase(WPARAM, LPARAM) { return 1; }
  void Apply();
  void PlaceItems();
  // The slider at record "9090" with its track and thumb; false without that record.
  bool SetUpSlider();
  void StepPercent(int delta);

  NarrationRecord result_;
  WCHAR name_[kNameChars] = {};
  bool has_file_ = false;
  int selected_ = 0;
  CSliderCtrl* slider_ = nullptr;  // owned by the root container
  CCommandBar* bar_ = nullptr;
  CCtrlContainer* root_ = nullptr;
  CDrawTarget target_;
  UIPack* archive_ = nullptr;
  bool mix_allowed_;
  HFONT font_ = nullptr;
  bool landscape_ = false;
  static const MsgEntry kEntries[];
};
