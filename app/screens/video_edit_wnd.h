// The window in which one clip is edited: a file picked on the start screen, or one clip of a
// storyboard. It hosts one screen at a time (the five tools, preview, save and upload), owns
// the panels of controls those screens use, the player area and the clip's edit state (trim
// range, sound dubbing, narration, subtitle), and writes that state to the engine.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/shell/screen_host.h"
#include "framework/basewnd.h"
#include "framework/ctrl_base.h"

class CEngineFacade;
class CMainWnd;
class CMediaList;
class CRangeSlider;
class CSliderCtrl;
class UIPack;
struct EffectEntry;

// Resource strings the window is made with.
constexpr UINT kStringVideoEditClass = 178;  // "VEditCls"
constexpr UINT kStringVideoEditTitle = 179;  // "Video Editor"

// Screen ids the window hosts.
enum VideoEditScreen : uint32_t {
  kScreenTrim = 12,
  kScreenAudioDubbing = 13,
  kScreenVideoPreview = 14,
  kScreenVideoSave = 15,
  kScreenLiveDubbing = 17,
  kScreenFrameGrab = 18,
  kScreenSubtitle = 20,
  kScreenVideoUpload = 22,
};

// The panels of controls, one shown per screen beside the tab strip.
enum VideoEditPanel : int {
  kPanelTabs = 0,
  kPanelTrim,
  kPanelPlayback,
  kPanelSave,
  kPanelUpload,
  kPanelAudioDubbing,
  kPanelLiveDubbing,
  kPanelFrameGrab,
  kPanelSubtitle,
  kPanelCount,
};

// Controls the screens use.
enum VideoEditControl : DWORD {
  kCtrlProgressBar = 902,  // the save and upload panels' bar
  kCtrlTrimBar = 905,
  kCtrlPlaybackBar = 906,
  kCtrlAudioDubbingBar = 908,
  kCtrlLiveDubbingBar = 910,
  kCtrlFrameGrabBar = 911,
  kCtrlSubtitleBar = 913,
  kCtrlPlay = 210,
  kCtrlPause = 211,
};

// Messages the window relays to its screen or handles (WM_USER + offset).
enum : UINT {
  kMsgPlayerOpened = WM_USER + 0x101,
  kMsgPlayerPosition = WM_USER + 0x102,
  kMsgPlayerStopped = WM_USER + 0x103,
  kMsgPlayerEnd = WM_USER + 0x104,
  kMsgSaveProgress = WM_USER + 0x106,
  kMsgSaveEnd = WM_USER + 0x108,
  kMsgBarNotice = WM_USER + 0x10A,        // the time bars' and the progress bar's notices
  kMsgCloseEditing = WM_USER + 0x10C,     // to the parent: wParam the close value
  kMsgCloseStoryboardClip = WM_USER + 0x10E,
  kMsgPlayerAgain = WM_USER + 0x110,      // playing again after the end
  kMsgCloseRequest = WM_USER + 0x111,
  kMsgScreenBusy = WM_USER + 0x112,
  kMsgStartPreview = WM_USER + 0x11A,
  kMsgRecordStatus = WM_USER + 0x11B,
  kMsgConnection = WM_USER + 0x11D,
  kMsgOutputChanged = WM_USER + 0x11E,    // to the screen, wParam 1
  kMsgShellFileChange = 0x8101,
};

// The player's state while it plays.
constexpr uint32_t kPlayerStatePlaying = 2;
// The panel a screen shows; kPanelCount for none.
VideoEditPanel PanelOfScreen(uint32_t screen_id);

// The two sounds a clip can carry besides its own: a sound file laid over a span (the audio
// dubbing) and a recorded narration (the live dubbing). The number is also the engine's kind
// word of the sound's track.
constexpr int kSoundDubbing = 0;
constexpr int kSoundNarration = 1;

// One sound the window keeps for its clip: the span and the file (empty: none).
struct EditSound {
  uint32_t start = 0;
  uint32_t end = 0;
  WCHAR name[MAX_PATH] = {};
};

// The shell's file-change notice as it arrives in lParam of 0x8101: the event at byte 8, the
// path at byte 16.
struct ShellChangeNotice {
  uint32_t references;
  uint32_t size;
  uint32_t event;  // 1 renamed, 4 deleted, 16 folder removed, 0x20000 folder renamed, ...
  uint32_t flags;
  const WCHAR* path;
  const WCHAR* second_path;
};

// Bytes in one row of a 24-bit picture, padded to four.
uint32_t PictureRowBytes(uint32_t width);
// Takes the still picture of an engine item into a 24-bit picture of width x height (rows
// padded to 4 bytes), the item's aspect kept. 0; on failure the picture is zeroed and the
// failure returned (4 when a buffer cannot be had).
int GrabStillPicture(CEngineFacade* facade, uint32_t item, uint8_t* picture, int width,
                     int height);
// Scales a 24-bit frame into such a picture, its aspect kept, centred on black. 0 or the
// failure.
int ScaleStillPicture(const uint8_t* frame, int frame_width, int frame_height, uint8_t* picture,
                      int width, int height);

class CVideoEditWnd : public CBaseWnd, public CScreenOwner {
 public:
  // `file` null or empty: the storyboard clip that the engine's current item is. Mode 1 edit,
  // 0 upload only.
  CVideoEditWnd(CMainWnd* owner, const WCHAR* file, CMediaList* storyboard_list, int mode);
  ~CVideoEditWnd() override;

  // Creates, shows and paints the window under `parent` with the resource library's class
  // name and title. 0 when it could not be created.
  BOOL CreateWindowFor(HWND parent);

  BOOL OnCreated() override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  const MsgMap* GetMessageMap() const override;

  // ---- Screen hosting (CScreenOwner) ----
  bool HostsScreen(uint32_t id) override;
  void PrepareSwitch(uint32_t requested, uint32_t previous) override;
  CScreen* MakeScreen(uint32_t requested, uint32_t previous) override;

  // ---- What the hosted screens and the owner call ----
  // Seeks; a playing player is paused around it and plays on. 1 when done.
  BOOL SeekKeepingPlay(uint32_t position);
  // The player's key action (0/1 seek a step, 2/3 volume) the same way.
  BOOL SetPlayModeKeepingPlay(uint32_t mode);
  // Pauses a playing player (a recording live dubbing stops first). 1.
  BOOL PausePlayback();
  // Tells a current live dubbing screen to stop recording; the current screen.
  CScreen* StopLiveDubbing();
  // 1: the user wants to save first; 0: the close request was posted.
  BOOL ConfirmExit();
  BOOL ShowUploadSettings();
  BOOL ShowOutputSettings();
  // Writes the edit state to the engine and makes it the applied state.
  void CommitEdits();
  // Gives up the visit's changes: the applied state becomes current again and is written.
  void RevertEdits();
  BOOL IsModified();
  // Names the sound file of the current dubbing (which 0) or narration; 0 for null. The
  // applied name changes only with a commit, so that Cancel can still give it back.
  BOOL SetDubFileName(const WCHAR* name, int which);
  // ---- The sounds' engine tracks ----
  // The dubbing screens change a sound by removing its track and adding the new one; the
  // window keeps the one index of each sound's track, which its commit writes through.
  // The engine's index of the sound's track on the item; -1 while the item has none.
  int sound_track(int which) const { return which == kSoundDubbing ? tracks_[0] : tracks_[1]; }
  // Removes the sound's track; the other sound's index moves down when it stood behind it,
  // and the current sound has no file any more. 0, the engine's failure, or 0x80001 without a
  // track.
  MRESULT RemoveSoundTrack(int which);
  // Adds the track {file, start, end, 0, kind = which} and makes `sound` the current one. 0,
  // the engine's failure, 0x80003 without a file name, or 0x80001 while the sound still has a
  // track (remove that first).
  MRESULT AddSoundTrack(int which, const EditSound& sound);
  // The subtitle's text style is a framework text item (TextItem, framework/draw_util.h), which
  // cannot be named beside the engine's records in one file: it travels untyped here.
  void SetTextStyle(const void* text_item);
  // Closes one window lying over the player area; repaints when asked.
  void CloseOverlappingWindow(BOOL repaint);
  // The same, then the player toggles between playing and paused.
  void CloseOverlappingAndPause(BOOL repaint);
  const WCHAR* GetFontFace();
  int GetFontHeight();
  // The title of the preview, save and upload screens.
  void DrawScreenTitle(HDC dc, uint32_t screen_id);
  // The players' status callback; `window` is this window. Only posts, from any thread.
  static MRESULT OnPlayerStatus(uintptr_t status_record, uintptr_t, void* window);
  // The narration recorder's callback: code 1 (storage low) posts 0x51B.
  static void OnRecordStatus(uint32_t code, void* window);
  // The keypad, device and battery notices the owner passes on.
  LRESULT OnPowerEvent(UINT message, WPARAM wparam, LPARAM lparam);
  void OnPowerEvent2();
  LRESULT ForwardToBusyScreen(UINT message, WPARAM wparam, LPARAM lparam);
  // The shell's file-change notice: closes the window when a file it uses goes away.
  LRESULT OnFileChange(UINT message, WPARAM wparam, LPARAM notification);

  // Hands a message to the current screen's message operation; 0 without a screen.
  LRESULT RelayToScreen(UINT message, WPARAM wparam, LPARAM lparam);
  // Takes a record's rectangle as the picture area, the area the screens' pictures and message
  // boxes cover (the tool and save screens lay out "1013"); it follows the record when the
  // screen turns. 0 when the record is missing.
  BOOL LayoutPicture(DWORD id);
  // A record of the current archive; 0 when missing.
  BOOL GetLayoutRect(DWORD id, RECT* rect) const;
  // Places the player at a record's rectangle and gives the engine the output record.
  BOOL SetPlayerOutput(DWORD record);
  // Tabs of the tool screens.
  void HighlightTab(uint32_t screen_id);
  void EnableTabs(bool enable);
  void ShowPanel(VideoEditPanel panel, bool show);

  // ---- Accessors ----
  CMainWnd* owner() const { return owner_; }
  CEngineFacade* facade() const { return facade_; }
  UIPack* archive() const { return archive_; }
  CDrawTarget* draw_target() { return &target_; }
  CCtrlContainer* root() const { return root_; }
  CCtrlContainer* panel(VideoEditPanel which) const;
  // A control of any panel by id; null when none.
  CCtrlBase* FindControl(DWORD id) const;
  CRangeSlider* time_bar(DWORD id) const;
  CSliderCtrl* progress_bar() const { return progress_bar_; }
  HFONT font() const { return font_; }
  CScreen* current_screen() const { return host_.current(); }
  uint32_t current_screen_id() const;

  bool has_file() const { return has_file_; }
  const WCHAR* file_name() const { return file_name_; }
  uint32_t item() const { return item_; }
  bool open_error() const { return open_error_; }
  int mode() const { return mode_; }
  int layout_orientation() const { return layout_orientation_; }
  const RECT& player_rect() const { return player_rect_; }
  const RECT& picture_rect() const { return picture_rect_; }
  int client_width() const { return client_width_; }
  int client_height() const { return client_height_; }
  const uint8_t* still_picture() const { return still_; }

  uint32_t clip_length() const { return clip_length_; }
  uint32_t clip_start() const { return trim_start_; }
  uint32_t clip_end() const { return trim_end_; }
  void SetClipRange(uint32_t start, uint32_t end) {
    trim_start_ = start;
    trim_end_ = end;
  }
  uint32_t applied_clip_start() const { return applied_start_; }
  uint32_t applied_clip_end() const { return applied_end_; }

  // Set when the user chose to save on the way out: the program ends after the save.
  bool exit_after_save() const { return exit_after_save_; }
  void set_exit_after_save(bool exit) { exit_after_save_ = exit; }
  bool no_unsaved_changes() const { return no_unsaved_changes_; }
  void set_no_unsaved_changes(bool none) { no_unsaved_changes_ = none; }

  // Current sounds (the screens edit these) and the applied ones.
  EditSound& dubbing() { return dubbing_; }
  EditSound& narration() { return narration_; }
  const EditSound& applied_dubbing() const { return applied_dubbing_; }
  const EditSound& applied_narration() const { return applied_narration_; }
  // What the audio dubbing screen keeps for the next visit: the length of its sound file.
  uint32_t sound_duration() const { return sound_duration_; }
  void set_sound_duration(uint32_t ms) { sound_duration_ = ms; }

  void* text_style() { return text_style_; }
  // The storyboard clip's subtitle as the window opened on it, which a Cancel puts back.
  const EffectEntry* kept_subtitle() const { return subtitle_; }
  CMediaList* storyboard_list() const { return storyboard_list_; }

  static const MsgMap kMessageMap;
  static constexpr size_t kTextStyleBytes = 256;

 private:
  LRESULT OnSetFocus(WPARAM, LPARAM);
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnKey(WPARAM key, LPARAM);
  LRESULT ReturnZero(WPARAM, LPARAM) { return 0; }
  LRESULT AlwaysTrue(WPARAM, LPARAM) { return 1; }
  LRESULT OnKillFocus(WPARAM, LPARAM);
  LRESULT OnSettingChange(WPARAM what, LPARAM);
  LRESULT OnMenuPopup(WPARAM, LPARAM);
  LRESULT OnTimer(WPARAM id, LPARAM);
  LRESULT OnSwitchScreen(WPARAM requested, LPARAM previous);
  LRESULT OnCloseClip(WPARAM, LPARAM how);
  LRESULT OnCloseRequest(WPARAM, LPARAM how);
  LRESULT OnStartPreview(WPARAM, LPARAM);
  LRESULT OnControlNotice(WPARAM control, LPARAM);
  LRESULT OnBarNotice(WPARAM control, LPARAM);

  // Creation stages.
  bool BuildFont();
  bool BuildPanels();
  bool OpenClip();
  bool ReadEditState();
  bool ApplyOutputSettings();
  bool LayoutScreenSize();
  // Posts the close request (0x50C) to the parent.
  void PostClose(LPARAM how);
  // The screen's message operation for a relayed notice, with the keep-awake timer.
  LRESULT RelayPlayerNotice(UINT message, WPARAM wparam, LPARAM lparam);
  void StartKeepAwake();
  void StopKeepAwake();
  void ShowPanelsFor(uint32_t requested, uint32_t previous);
  // After a paint that met the player area: the paused player draws its picture again.
  void RefreshPlayerAfterPaint(const RECT& dirty);
  // Deletes a file the program made, through the owner's list of them.
  void DropTempFile(const WCHAR* path);
  // Whether a sound file of the clip, current or applied, lies in `path` or is it.
  bool UsesSoundIn(const WCHAR* path) const;

  static const MsgEntry kEntries[];

  CMainWnd* owner_;
  bool has_file_ = false;
  UIPack* archive_ = nullptr;
  CDrawTarget target_;
  CEngineFacade* facade_ = nullptr;
  WCHAR file_name_[MAX_PATH] = {};
  uint32_t item_ = 0;
  bool open_error_ = false;
  CScreenHost host_{this, false};
  CCtrlContainer* root_ = nullptr;
  CCtrlContainer* panels_[kPanelCount] = {};
  CSliderCtrl* progress_bar_ = nullptr;
  RECT player_rect_{};
  RECT picture_rect_{};
  DWORD picture_record_ = 0;  // 0 until a screen laid one out
  int client_width_ = 0, client_height_ = 0;
  uint8_t* still_ = nullptr;
  std::atomic<uint32_t> last_position_{0};
  std::atomic<uint32_t> last_status_{0};
  uint32_t clip_length_ = 0;
  uint32_t trim_start_ = 0, trim_end_ = 0;
  uint32_t applied_start_ = 0, applied_end_ = 0;
  bool no_unsaved_changes_ = true;
  bool exit_after_save_ = false;
  EditSound dubbing_, applied_dubbing_;
  EditSound narration_, applied_narration_;
  // The engine's track of the dubbing and of the narration, -1 for none.
  int32_t tracks_[2] = {-1, -1};
  uint32_t sound_duration_ = 0;
  alignas(8) unsigned char text_style_[kTextStyleBytes] = {};
  CMediaList* storyboard_list_;
  EffectEntry* subtitle_ = nullptr;
  int layout_orientation_ = 0;
  bool first_paint_ = false;
  WCHAR font_face_[100] = {};
  int font_height_ = 0;
  UINT_PTR keep_awake_ = 0;
  int mode_;
  HFONT font_ = nullptr;
  // Set while the previous screen is the preview that the upload screen opened.
  bool preview_from_upload_ = false;
};

// One maker per screen id (video_edit_screens.cpp); null for a screen this program lacks.
CScreen* MakeVideoEditScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous);
// Asks the live dubbing screen (id 17) to stop its recording.
void StopLiveDubbingRecording(CScreen* live_dubbing);

namespace app::test {
// Makes every screen of the video edit window through `maker` (null: the real screens) and
// returns the maker it replaced.
using VideoEditScreenMaker = CScreen* (*)(CVideoEditWnd*, uint32_t requested, uint32_t previous);
VideoEditScreenMaker SetVideoEditScreenMaker(VideoEditScreenMaker maker);
// Told of every block the narration recorder wrote for a video edit window, on the recorder's
// thread, with the recorder's code (null: nobody); tests wait on it.
using RecordBlockObserver = void (*)(uint32_t code);
void SetRecordBlockObserver(RecordBlockObserver observer);
}  // namespace app::test

// The settings sheets the window shows, each a modal sheet over the window: the shell's output
// and upload sheets unless a test gives others (null shows none).
namespace video_edit {
using SheetFn = void (*)(HWND owner);
void SetSettingsSheets(SheetFn output_sheet, SheetFn upload_sheet);
}  // namespace video_edit
