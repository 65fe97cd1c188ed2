// The preview screen: plays the current edit, or a file just saved, in the owner's player
// area, with play and pause buttons, a position bar the user drags to seek, and the position
// text. Screen 4 in the storyboard window (mode 1), 14 in the video edit window (mode 2).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "app/screens/preview_screen_owner.h"
#include "app/shell/screen.h"

class CCommandBar;
class CCtrlBase;

class CPlaybackScreen : public CScreen {
 public:
  static constexpr uint32_t kStoryboardId = 4, kVideoEditId = 14;

  // `saved_file`: preview the file just saved rather than the whole edit.
  CPlaybackScreen(CBaseWnd* owner, CEngineFacade* engine, bool saved_file, int mode);
  // The same over a link the caller made (owned by the screen).
  CPlaybackScreen(EditingWindowLink* link, CEngineFacade* engine, bool saved_file, int mode);
  ~CPlaybackScreen() override;

  // Where Back goes; set by the creator. The upload screen also gives its own return screen.
  void set_return_screen(uint32_t id) { word_ = id; }
  uint32_t return_screen() const { return word_; }
  void set_second_return(uint32_t value) { second_return_ = value; }
  uint32_t second_return() const { return second_return_; }

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM wparam, LPARAM lparam) override;
  void OnLayoutChanged() override;
  uint32_t GetPosition() override { return word_; }
  void SetPosition(uint32_t value) override { word_ = value; }
  MRESULT GetCurrentItem(uint32_t* index) override;
  MRESULT SelectItem(uint32_t index, uint32_t flag) override;
  MRESULT GetItemCount(uint32_t* count) override;

  bool started() const { return started_; }
  bool saved_file() const { return saved_file_; }
  uint32_t length() const { return length_; }
  uint32_t shown_position() const { return position_; }

  bool IsPlaying();
  // 1 when already playing, 0 when not started.
  int Play();
  void Pause();
  MRESULT Stop();
  void Back();
  void Save();

 private:
  // Player reports the owner relays.
  static constexpr UINT kPlayerOpened = WM_USER + 0x101, kPlayerPosition = WM_USER + 0x102,
                        kPlayerStopped = WM_USER + 0x103, kPlayerEnded = WM_USER + 0x104,
                        kPlayerRestarted = WM_USER + 0x110;
  static constexpr DWORD kPlayButton = 40, kPauseButton = 43;
  static constexpr uint32_t kPlayerPlaying = 2;
  // Soft-key menus and their commands.
  static constexpr UINT kMenuBack = 110, kMenuSaveBack = 196;
  static constexpr WORD kCommandOk = 1, kCommandBack = 40014, kCommandBackToEdit = 40119,
                        kCommandSave = 40120;

  bool FromUpload() const { return word_ == 21 || word_ == 22; }
  void ShowButtons(uint32_t state);
  void SetRange(uint32_t length);
  void ShowPosition(uint32_t position, bool repaint);
  // The facade's check of a position; true when it may be sought.
  bool CanSeek(uint32_t position);
  uint32_t PlayerPosition();
  void OnBarEvent(WORD event);
  // The first drag event after a release: remember the player state, pause a playing one.
  void BeginDrag();
  bool PlaceForUpload();
  void RestorePlaces();
  void PlaceControl(CCtrlBase* control, uint32_t record);

  std::unique_ptr<EditingWindowLink> link_;
  int mode_;
  CCommandBar* menu_bar_ = nullptr;
  bool started_ = false;
  uint32_t length_ = 0;
  bool saved_file_;
  CCtrlContainer* panel_ = nullptr;
  CRangeSlider* bar_ = nullptr;
  uint32_t position_ = 0;
  UIPack* archive_ = nullptr;
  uint32_t item_index_ = 0;
  uint32_t second_return_ = 0;
  HFONT font_ = nullptr;
  bool drag_start_ = true;
  uint32_t drag_player_state_ = 0;
};
