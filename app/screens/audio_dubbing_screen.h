// The audio dubbing tool: a sound file chosen in the sound file browser is laid over a span of
// the clip. The span starts at the player's position and ends where the user marks it, or
// where the sound ends, never later. The sound's track lives in the engine; the window keeps
// its index, so every change goes through the window's track operations.
#pragma once

#include "app/screens/video_edit_wnd.h"
#include "app/screens/video_tool.h"

struct FolderList;

class CAudioDubbingScreen : public CVideoToolScreen {
 public:
  // Spans and starts closer than this to an end are refused.
  static constexpr uint32_t kMinimumSpan = 500;

  CAudioDubbingScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);

  MRESULT Create() override;
  MRESULT Leave() override { return 0; }
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnLayoutChanged() override;

  // Button 220: asks for a sound and lays it from the thumb on; the span then awaits its end.
  void StartDubbing();
  // Button 221 (and the end of play): the span ends at the thumb, at most where the sound does.
  void EndDubbing();
  // Takes the dubbing off the clip.
  void RemoveDubbing();

  uint32_t sound_duration() const { return sound_duration_; }
  const WCHAR* sound_name() const { return sound_name_; }

 protected:
  void UpdateMenus() override;
  bool FinishMark() override;
  bool OnToolCommand(UINT command) override;
  bool OnToolControl(DWORD control) override;
  void OnMarkers(WORD event) override;
  void OnPlayEnd() override;

 private:
  // The sound's last moment on the clip (ms in the source).
  uint32_t SoundEnd() const { return span_start_ + sound_duration_; }
  // The thumb's place, ms in the source.
  uint32_t ThumbTime() const;
  // Writes the dubbing into the engine: the old track out, the new one in. False (message 191
  // shown) when the engine refused; when the old track was out by then, the clip has no
  // dubbing and the screen shows none.
  bool WriteDubbing(const WCHAR* file, uint32_t start, uint32_t end);
  // The span closed at `end`: markers, labels, buttons and menus show the finished dubbing.
  void CloseSpan(uint32_t end);
  // The screen as without a dubbing (the window's sound is left alone).
  void ShowNoDubbing();
  // A marker the pen moved to `value` (on the bar), held so that the span never outgrows the
  // sound.
  void MoveMarker(bool start_marker, uint32_t value);
  // While the span awaits its end, its drawn end follows the thumb up to the sound's end.
  void FollowThumb();
  // Button 220 on, 221 while the span awaits its end.
  void ShowDubbingButtons();
  // The player back to playing after a question or a refusal that paused it.
  void Resume(bool was_playing);
  // Lays the chosen file from the thumb on; false when nothing was laid.
  bool InsertSound(const WCHAR* file);
  void RedrawPlayerArea();
  // Keeps the markers' values as the bar reports them, to tell later which one the pen moved.
  void NoteMarkers();

  WCHAR sound_name_[MAX_PATH] = {};
  uint32_t sound_duration_ = 0;
  bool sound_end_reached_ = false;
  int bar_start_ = 0, bar_end_ = 0;
};

namespace app::test {
// The sound file browser the screen runs (RunFileBrowser's arguments and answer); null puts
// the real one back. Returns the one it replaced.
using SoundBrowserFn = INT_PTR (*)(HWND parent, UIPack* archive, const FolderList* roots,
                                   WCHAR* output, uint32_t card_roots);
SoundBrowserFn SetAudioDubbingBrowser(SoundBrowserFn browser);
}  // namespace app::test
