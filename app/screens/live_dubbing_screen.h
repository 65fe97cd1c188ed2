// The live dubbing tool: narration is recorded from the microphone while the clip plays, and
// laid over the span during which it was made. The recording goes into a temporary file of the
// application's list; the window keeps the narration (file and span) as part of the clip's edit.
#pragma once

#include "app/screens/video_tool.h"

class CMediaProcessor;
struct TextDescription;

class CLiveDubbingScreen : public CVideoToolScreen {
 public:
  // Recording is refused with less than this free on the program's volume.
  static constexpr uint32_t kMinimumFreeBytes = 1000000;

  CLiveDubbingScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);
  // A recording still running is dropped: nothing reports to the window any more.
  ~CLiveDubbingScreen() override;

  MRESULT Create() override;
  MRESULT Leave() override { return 0; }
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;

  // Button 225: pauses the player, checks the room, opens the recorder and plays. True when a
  // recording runs.
  bool StartRecording();
  // Button 226, the recorder's storage-full report and the end of play: the recording becomes
  // the clip's narration. True when it was laid over the clip.
  bool EndRecording(bool storage_full);
  // The window pauses a running recording before it pauses the player for its own reasons.
  void PauseRecorder();

  bool recording() const { return recorder_ != nullptr; }
  bool recorder_paused() const;
  const WCHAR* narration_file() const { return narration_; }

 protected:
  void UpdateMenus() override;
  bool FinishMark() override;
  bool OnToolCommand(UINT command) override;
  bool OnToolControl(DWORD control) override;
  void OnPlayEnd() override;

 private:
  // Texts, controls and player values of this tool (members, so that no file-scope name meets
  // another screen's in a unity build).
  static constexpr UINT kStringRemoveStandalone = 251;  // "Remove Live Dubbing"
  static constexpr UINT kStringRemove = 264;            // "Remove Live Dubbing"
  static constexpr UINT kStringTooClose = 269;  // "It's too close to the end of the video ..."
  static constexpr UINT kStringNoSpace = 183;   // "Insufficient storage space."
  static constexpr UINT kStringOverwrite = 194;  // "Original live dubbing will be overwritten..."
  static constexpr UINT kStringInsertFailed = 258;  // "Insert live dubbing error!"
  static constexpr UINT kStringWarning = 189;
  static constexpr DWORD kCtrlStartRecording = 225;
  static constexpr DWORD kCtrlEndRecording = 226;
  static constexpr UINT kMsgBatteryNotice = WM_USER + 0x11C;
  static constexpr WPARAM kBatteryLow = 4;
  static constexpr UINT kMsgKeypadSleep = WM_USER + 0x11F;
  static constexpr uint32_t kMinimumSpan = 500;
  // The player's states beside playing (2): paused, at the end, and one that also plays.
  static constexpr uint32_t kPlayerStatePaused = 3;
  static constexpr uint32_t kPlayerStateEnded = 4;
  static constexpr uint32_t kPlayerStateBusy = 5;
  // Player streams: the picture without the sound, both.
  static constexpr uint32_t kStreamsPictureOnly = 1;
  static constexpr uint32_t kStreamsBoth = 2;
  // Narration type 4: AAC, the one encoder the program has.
  static constexpr uint32_t kNarrationAac = 4;

  // Shows the start button, or the end button while recording.
  void ShowRecordButtons();
  // Closes the recorder; false when it refuses (the recording goes on).
  bool CloseRecorder();
  // The narration from the span start to `end` in place of the old one in the engine, then the
  // window's narration and the screen follow. On failure the narration is gone (message 258).
  bool LayNarration(uint32_t end, bool reopen_player);
  void NarrationFailed();
  // An interruption or a way out that keeps nothing: the recorder closed, its file deleted and
  // the narration as before the recording.
  void DropRecording();
  // Deletes a narration file through the application's list, unless the window's applied state
  // still names it (a Cancel puts that one back).
  void DeleteNarrationFile(WCHAR* name);
  // Back to a bar that the pen moves, without the played part clipped.
  void FreeTimeBar();
  // Redraws the player's area after a question or a message over it.
  void RedrawPlayerArea();
  // Pauses the player and the recorder for an interruption.
  void PauseForInterruption();
  void Remove();

  CMediaProcessor* recorder_ = nullptr;
  WCHAR narration_[MAX_PATH] = {};
  // The file of the narration being replaced, deleted once the new one is in place.
  WCHAR previous_[MAX_PATH] = {};
  // Position where the last recording ended, relative to the clip start.
  uint32_t stop_position_ = 0;
  // The player was reopened after a recording; the recording ended with the play.
  bool reopened_ = false;
  bool ended_by_play_end_ = false;
  // The window's narration span before the recording, put back when it is dropped.
  uint32_t kept_start_ = 0, kept_end_ = 0;
};
