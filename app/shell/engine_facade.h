// The one object through which the user interface drives the editing engine: it makes the
// component manager with the engine's components, holds at most one editor, one player and one
// saver, and checks which of them exist before each call, so that no screen can, for example,
// change the storyboard while a save runs. Used on the user-interface thread only; the engine
// reaches the screens' notification functions through the facade's trampolines, from its own
// threads too.
#pragma once

#include <cstdint>

#include "app/shell/engine_slots.h"
#include "platform/compmgr.h"

// Result codes of the facade itself.
enum : MRESULT {
  kFacadeNoEngine = 0x80006,     // Init has not made the engine
  kFacadeWrongState = 0x80001,   // an object is missing, or one that must be absent exists
  kFacadeNoArgument = 0x80003,   // a needed argument is missing
  kFacadeObjectGone = 0x800C9,   // the editor or player went away between two engine calls
};

// Codes of the objects OpenObject makes.
enum : uint32_t {
  kFacadeEditor = 0x91080300,
  kFacadePlayer = 0x91040200,
  kFacadeSaver = 0x91080200,
};

// Answers a running save takes from its next notification.
enum : MRESULT {
  kSaveAnswerStop = 0x801F6,
  kSaveAnswerCancel = 0x801F7,
};

// A screen's notification function: the engine's two values and the screen's cookie; the
// result goes back to the engine. Players and savers pass their event record's address first
// (a saver's: {event, position ms, total ms, value}, the engine's kOutput*Word).
typedef MRESULT (*EngineNotifyFn)(uintptr_t first, uintptr_t second, void* cookie);

// What the facade calls outside the interface objects' slots.
struct EngineLink {
  MRESULT (*registerComponent)(CompManager* manager, uint32_t id, uint32_t mainType,
                               uint32_t subType, uint32_t priority, CompCreateFn create);
  CompCreateFn createPlayer;
  CompCreateFn createEditor;
  MRESULT (*setTempDir)(EngineInterface* object, const EngineParamRecord* settings);
  MRESULT (*getTempDir)(EngineInterface* object, EngineParamRecord* settings);
  MRESULT (*probeFile)(const WCHAR* name, uint32_t* flag);
  MRESULT (*clipInfo)(const WCHAR* name, EngineClipInfo* info);
};

namespace app::test {
// Replaces what the facade calls outside the slots (for recording doubles) and returns what
// it replaced.
EngineLink SetEngineLink(const EngineLink& link);
}  // namespace app::test

class CEngineFacade {
 public:
  // `settings` is the main window's engine settings record, which outlives the facade.
  explicit CEngineFacade(EngineParamRecord* settings);
  ~CEngineFacade();
  CEngineFacade(const CEngineFacade&) = delete;
  CEngineFacade& operator=(const CEngineFacade&) = delete;

  // ---- Life cycle ----
  MRESULT Init();
  // `record`: for a player with an editor, a word holding the item index (null: the whole
  // storyboard); for a player without editor, the wide file path; for a saver, the wide path of
  // the file to write.
  MRESULT OpenObject(uint32_t code, EngineNotifyFn callback, void* cookie, const void* record);
  void ReleaseObjects();

  // ---- Player ----
  MRESULT GetPlayerState(uint32_t* state);
  MRESULT GetPlayerPosition(uint32_t* position);
  MRESULT PlayerTogglePlay();
  MRESULT PlayerRedraw();
  MRESULT PlayerSetPosition(uint32_t position);
  MRESULT PlayerCanSeek(uint32_t position, uint32_t* flag);
  MRESULT PlayerSetStreams(uint32_t choice);
  // `target` holds the width and height asked, and receives those drawn.
  MRESULT PlayerRender(uint32_t* target, uint32_t size, uint8_t* buffer, uint32_t flags);
  MRESULT PlayerKeyAction(uint32_t action);
  MRESULT PlayerSetVolume(uint32_t volume);

  // ---- Editor ----
  MRESULT SetOutputParams(const OutputParams* params);
  // 1 when the engine accepts the file, else 0.
  MRESULT ProbeMediaFile(const WCHAR* name);
  MRESULT GetMediaFileInfo(const WCHAR* name, EngineClipInfo* info);
  MRESULT SetMovieFormat(const StoryboardOutput* record, uint32_t value);
  MRESULT GetEditorInfo(void* record);
  MRESULT CountItems(uint32_t* count);
  MRESULT SetCurrentItem(uint32_t index);
  MRESULT GetCurrentItem(uint32_t* index);
  MRESULT RemoveAllItems(uint32_t value);
  MRESULT GetTotalDuration(uint32_t* time);
  MRESULT GetBackgroundSoundCount(uint32_t* count);
  MRESULT GetBackgroundSound(StoryboardSound* record, uint32_t index);
  MRESULT SetBackgroundSound(const StoryboardSound* record, uint32_t index);
  MRESULT AddBackgroundSound(const StoryboardSound* record, uint32_t* index);
  MRESULT RemoveBackgroundSound(uint32_t index);
  // Kind 1 a video clip, 2 a picture; `flag` with kind 2 names a picture held in memory.
  MRESULT AddMediaItem(uint32_t position, const WCHAR* name, uint32_t kind, uint32_t flag);
  MRESULT RemoveItem(uint32_t index);
  MRESULT GetItemPicture(uint32_t index, uint8_t* buffer, uint32_t* bytes, uint32_t* width,
                         uint32_t* height, uintptr_t extra);
  MRESULT GetItemType(uint32_t index, uint32_t* kind);
  MRESULT GetItemDuration(uint32_t index, uint32_t* duration);
  MRESULT SetItemDuration(uint32_t index, const uint32_t* duration);
  MRESULT MoveItem(uint32_t index, uint32_t new_index);
  // `buffer` holds 260 wide characters.
  MRESULT GetItemName(uint32_t index, WCHAR* buffer);
  MRESULT GetItemSource(uint32_t index, WCHAR* buffer, uint32_t* kind);
  MRESULT GetItemColourEffect(uint32_t index, uint32_t* effect);
  MRESULT SetItemColourEffect(uint32_t index, uint32_t effect);
  MRESULT GetItemTransitionInfo(uint32_t index, uint32_t* type, uint32_t* duration);
  MRESULT SetItemTransitionInfo(uint32_t index, uint32_t type, uint32_t duration);
  MRESULT SetItemPlayRange(uint32_t index, uint32_t start, uint32_t end);
  MRESULT GetItemFullDuration(uint32_t index, uint32_t* length);
  MRESULT GetItemPlayRange(uint32_t index, uint32_t* start, uint32_t* end);
  MRESULT GetSoundTrack(uint32_t index, int32_t track, TextDescription* record);
  MRESULT SetSoundTrack(uint32_t index, int32_t track, const TextDescription* record);
  MRESULT AddSoundTrack(uint32_t index, const TextDescription* record, int32_t* track);
  MRESULT RemoveSoundTrack(uint32_t index, int32_t track);
  MRESULT GetSoundTrackCount(uint32_t index, uint32_t* count);
  MRESULT AddSubtitle(uint32_t index, const EffectDescription* record, int32_t* subtitle);
  MRESULT RemoveSubtitle(uint32_t index, int32_t subtitle);
  MRESULT GetSubtitleCount(uint32_t index, uint32_t* count);
  MRESULT GetSubtitle(uint32_t index, int32_t subtitle, EffectEntry* record);
  MRESULT SetPreviewTransition(uint32_t type);
  MRESULT RefreshPreview();
  MRESULT OpenTransitionPreview(uint32_t index, uint32_t type, uint32_t duration,
                                EngineNotifyFn callback, void* cookie);
  MRESULT CloseTransitionPreview(uint32_t a, uint32_t b);
  MRESULT StopSave(uint32_t cancel);

  // Set by the main window's save-folder test; handed to the next saver. -1: no limit.
  void SetSizeLimit(int64_t limit) { size_limit_ = limit; }
  int64_t size_limit() const { return size_limit_; }
  // The pair that goes to a new editor (both non-zero).
  void SetPendingPair(uint32_t a, uint32_t b) {
    pending_a_ = a;
    pending_b_ = b;
  }

  // The component manager the engine's components and the thumbnail components live in.
  CompManager* manager() const { return engine_; }
  bool HasEngine() const { return engine_ != nullptr; }
  bool HasEditor() const { return editor_ != nullptr; }
  bool HasPlayer() const { return player_ != nullptr; }
  bool HasSaver() const { return saver_ != nullptr; }
  bool PreviewFlag() const { return preview_ != 0; }
  bool ItemPreviewFlag() const { return item_preview_ != 0; }

 private:
  MRESULT OpenEditor(EngineNotifyFn callback, void* cookie);
  MRESULT OpenPlayer(EngineNotifyFn callback, void* cookie, const void* record);
  MRESULT OpenSaver(EngineNotifyFn callback, void* cookie, const void* record);
  // Gives a newly made object the settings record; on failure everything is released.
  MRESULT BindNew(EngineInterface* object);
  // Callback, trampoline and volume of a player that just became the facade's.
  MRESULT AdoptPlayer(EngineNotifyFn callback, void* cookie);
  MRESULT Fail(MRESULT result);
  MRESULT ReadPlayerStatus(PlaybackStatus* status);
  // Checks the engine and the states; 0 when the operation may go on.
  MRESULT Editing() const;
  MRESULT EditorNoSaver() const;
  MRESULT EditorOnly() const;
  MRESULT Resolve(uint32_t index, ClipItem** item);

  CompManager* engine_ = nullptr;
  EngineInterface* editor_ = nullptr;
  EngineInterface* player_ = nullptr;
  EngineInterface* saver_ = nullptr;
  uint32_t preview_ = 0;
  uint32_t item_preview_ = 0;
  EngineParamRecord* settings_;
  OutputParams output_{};
  int64_t size_limit_ = -1;
  uint32_t pending_a_ = 0;
  uint32_t pending_b_ = 0;
  // The item an item player was opened for: the editor shows it again after an edit.
  ClipItem* preview_item_ = nullptr;
  EngineNotifyFn saved_slots_[3];
};
