#include "app/shell/engine_facade.h"

#include <atomic>
#include <cstring>

#include "app/screens/video_thumb.h"
#include "engine/entry_points.h"
#include "imaging/imgcodec.h"
#include "imaging/thumbnails/thumb_cache.h"
#include "imaging/thumbnails/thumb_decoder.h"

using namespace facade_slots;

namespace {

// The application's notification functions, one per kind of object, and the answer a running
// save receives from its next notification. The engine calls the trampolines from its own
// threads, so they are atomics.
enum { kSlotEditor, kSlotPlayer, kSlotSaver };
std::atomic<EngineNotifyFn> g_slots[3];
std::atomic<MRESULT> g_saver_answer{0};

MRESULT EditorTrampoline(uintptr_t first, uintptr_t second, void* cookie) {
  EngineNotifyFn fn = g_slots[kSlotEditor].load();
  return fn ? fn(first, second, cookie) : 0;
}
void PlayerTrampoline(const PlaybackEvent* event, void* cookie) {
  if (EngineNotifyFn fn = g_slots[kSlotPlayer].load())
    fn(reinterpret_cast<uintptr_t>(event), 0, cookie);
}
// The saver hears the recorded stop request, once, instead of the screen's answer. The screen
// gets the whole record: the position in it is what its progress bar shows.
MRESULT SaverTrampoline(const uint32_t* record, void* cookie) {
  if (EngineNotifyFn fn = g_slots[kSlotSaver].load(); fn && record)
    fn(reinterpret_cast<uintptr_t>(record), 0, cookie);
  return g_saver_answer.exchange(0);
}

EngineLink DefaultLink() {
  return {CompMgr::RegisterComponent, CreatePlaybackInterface, CreateEditorInterface,
          EngineSetTempDir,           EngineGetTempDir,        EngineProbeFile,
          EngineGetClipInfo};
}
EngineLink& Link() {
  static EngineLink link = DefaultLink();
  return link;
}

struct Registration {
  uint32_t id, mainType, subType, priority;
  CompCreateFn create;  // null while the component is not built: not registered
};

// The engine's components, in the order they are registered.
const Registration* Registrations(size_t* count) {
  static Registration table[] = {
      {kFacadePlayer, 0, 0, 0, nullptr},
      {kFacadeEditor, 0, 0, 0, nullptr},
      {0x81001102, 0x1000000, 2, 3, imaging::JpegDecInstantiate},
      {0x81002102, 0x2000000, 2, 3, imaging::JpegEncInstantiate},
      {0x90840323, 0, 0, 0, imaging::ThumbCacheInstantiate},            // thumbnail cache
      {0x94140201, 0x7000000, 255, 3, imaging::ImageThumbInstantiate},  // image thumbnails
      {0x94140270, 0x7000000, 254, 3, VideoThumbInstantiate},  // video thumbnails
  };
  table[0].create = Link().createPlayer;
  table[1].create = Link().createEditor;
  *count = sizeof table / sizeof table[0];
  return table;
}

}  // namespace

namespace app::test {
EngineLink SetEngineLink(const EngineLink& link) {
  EngineLink old = Link();
  Link() = link;
  return old;
}
}  // namespace app::test

CEngineFacade::CEngineFacade(EngineParamRecord* settings) : settings_(settings) {
  for (int i = 0; i < 3; ++i) saved_slots_[i] = g_slots[i].load();
}

CEngineFacade::~CEngineFacade() {
  ReleaseObjects();
  if (engine_) CompMgr::Destroy(engine_);
  for (int i = 0; i < 3; ++i) g_slots[i] = saved_slots_[i];
}

MRESULT CEngineFacade::Init() {
  if (engine_) return 0;
  if (CompMgr::Create(nullptr, &engine_) != 0 || !engine_) {
    engine_ = nullptr;
    return kFacadeWrongState;
  }
  // The engine's memory context: no heap of its own.
  void* heap = nullptr;
  CompMgr::SetValue(engine_, kCompKeyHeap, &heap, sizeof heap);
  size_t count = 0;
  const Registration* rows = Registrations(&count);
  // Results are ignored: a component that cannot be registered only fails where it is used.
  for (size_t i = 0; i < count; ++i)
    if (rows[i].create)
      Link().registerComponent(engine_, rows[i].id, rows[i].mainType, rows[i].subType,
                               rows[i].priority, rows[i].create);
  return 0;
}

// ---- Opening and releasing objects ----

MRESULT CEngineFacade::OpenObject(uint32_t code, EngineNotifyFn callback, void* cookie,
                                  const void* record) {
  if (!engine_) return kFacadeNoEngine;
  switch (code) {
    case kFacadeEditor:
      return OpenEditor(callback, cookie);
    case kFacadePlayer:
      return OpenPlayer(callback, cookie, record);
    case kFacadeSaver:
      return OpenSaver(callback, cookie, record);
    default:
      return kFacadeWrongState;
  }
}

MRESULT CEngineFacade::Fail(MRESULT result) {
  ReleaseObjects();
  return result;
}

MRESULT CEngineFacade::BindNew(EngineInterface* object) {
  MRESULT result = Link().setTempDir(object, settings_);
  return result ? Fail(result) : 0;
}

MRESULT CEngineFacade::OpenEditor(EngineNotifyFn callback, void* cookie) {
  if (editor_) {
    if (!player_ && !saver_) return 0;
    EngineInterface* editor = nullptr;
    MRESULT result = player_ ? Call<GetObjectFn>(player_, kBackToEditor, &editor)
                             : Call<QueryFn>(saver_, kQuery, uint32_t(kFacadeEditor),
                                             static_cast<void*>(nullptr), &editor);
    if (result) return Fail(result);
    if (!editor) return Fail(kFacadeObjectGone);
    editor_ = editor;
    if (player_) {
      g_slots[kSlotPlayer] = nullptr;
      player_ = nullptr;
      preview_ = 0;
      item_preview_ = 0;
      preview_item_ = nullptr;
    } else {
      g_slots[kSlotSaver] = nullptr;
      saver_ = nullptr;
    }
    return 0;
  }
  if (player_ || saver_) return kFacadeWrongState;
  void* made = nullptr;
  MRESULT result = CompMgr::CreateInstance(engine_, kFacadeEditor, &made);
  if (result) return Fail(result);
  if (!made) return Fail(kFacadeObjectGone);
  editor_ = static_cast<EngineInterface*>(made);
  if ((result = BindNew(editor_))) return result;
  if ((result = SetOutputParams(&output_))) return Fail(result);
  if (!editor_) return Fail(kFacadeObjectGone);
  g_slots[kSlotEditor] = callback;
  result = Call<EditorCallbackFn>(editor_, kSetCallback,
                                  reinterpret_cast<void*>(EditorTrampoline), cookie);
  if (result) return Fail(result);
  if (!editor_) return Fail(kFacadeObjectGone);
  if (pending_a_ && pending_b_) {
    result = Call<PendingPairFn>(editor_, kPendingPair, pending_a_, pending_b_, 0u, 100u);
    if (result) return Fail(result);
  }
  return 0;
}

MRESULT CEngineFacade::AdoptPlayer(EngineNotifyFn callback, void* cookie) {
  g_slots[kSlotPlayer] = callback;
  MRESULT result = Call<PlayerCallbackFn>(player_, kSetCallback, PlayerTrampoline, cookie);
  if (result) return Fail(result);
  if (!player_) return Fail(kFacadeObjectGone);
  result = PlayerSetVolume(settings_ ? settings_->volume : 0);
  return result ? Fail(result) : 0;
}

MRESULT CEngineFacade::OpenPlayer(EngineNotifyFn callback, void* cookie, const void* record) {
  if (saver_) return kFacadeWrongState;
  if (player_) return 0;
  MRESULT result = 0;
  EngineInterface* player = nullptr;
  if (editor_) {
    ClipItem* item = nullptr;
    if (record) {
      uint32_t index = 0;
      std::memcpy(&index, record, sizeof index);
      if ((result = Call<ItemAtFn>(editor_, kItemAt, index, &item))) return Fail(result);
      result = Call<QueryFn>(editor_, kQuery, uint32_t(kFacadePlayer), static_cast<void*>(item),
                             &player);
    } else {
      result = Call<GetObjectFn>(editor_, kMakeWholePreview, &player);
    }
    if (result) return Fail(result);
    if (!player) return Fail(kFacadeObjectGone);
    player_ = player;
    preview_ = 1;
    preview_item_ = item;
    if ((result = BindNew(player_))) return result;
  } else {
    if (!record) return kFacadeNoArgument;
    void* made = nullptr;
    if ((result = CompMgr::CreateInstance(engine_, kFacadePlayer, &made))) return Fail(result);
    if (!made) return Fail(kFacadeObjectGone);
    player_ = static_cast<EngineInterface*>(made);
    if ((result = Call<OpenFileFn>(player_, kOpenFile, static_cast<const WCHAR*>(record),
                                   uintptr_t(0))))
      return Fail(result);
    if ((result = BindNew(player_))) return result;
    if ((result = SetOutputParams(&output_))) return Fail(result);
    if (!player_) return Fail(kFacadeObjectGone);
    preview_ = 0;
  }
  return AdoptPlayer(callback, cookie);
}

MRESULT CEngineFacade::OpenSaver(EngineNotifyFn callback, void* cookie, const void* record) {
  if (saver_) return 0;
  if (!editor_ || player_) return kFacadeWrongState;
  if (!record) return kFacadeNoArgument;
  StoryboardOutput info{};
  MRESULT result = Call<GetMovieFormatFn>(editor_, kGetMovieFormat, &info);
  if (result) return Fail(result);
  // The output formats and the size limit (0: none).
  const uint32_t request[5] = {info.audioFormat, info.videoFormat, info.fileFormat, info.fourth,
                               size_limit_ < 0 ? 0u : uint32_t(size_limit_)};
  EngineInterface* saver = nullptr;
  result = Call<CreateSaverFn>(editor_, kCreateSaver, static_cast<const WCHAR*>(record),
                               static_cast<const uint32_t*>(request), &saver);
  if (result) return Fail(result);
  if (!saver) return Fail(kFacadeObjectGone);
  saver_ = saver;
  if ((result = BindNew(saver_))) return result;
  g_slots[kSlotSaver] = callback;
  g_saver_answer = 0;
  if ((result = Call<SaverCallbackFn>(saver_, kSetCallback, SaverTrampoline, cookie)))
    return Fail(result);
  // The first slice of the save runs 5 ms later, on this thread.
  if ((result = Call<ValueFn>(saver_, kStartSave, 5u))) return Fail(result);
  return 0;
}

void CEngineFacade::ReleaseObjects() {
  // Releasing one interface object ends the engine session and with it every object.
  EngineInterface* first = editor_ ? editor_ : player_ ? player_ : saver_;
  if (first) {
    if (settings_) Link().getTempDir(first, settings_);
    Call<ReleaseFn>(first, kRelease);
  }
  g_slots[kSlotSaver] = nullptr;
  g_saver_answer = 0;
  editor_ = player_ = saver_ = nullptr;
  preview_ = 0;
  item_preview_ = 0;
  preview_item_ = nullptr;
}

// ---- Player ----

MRESULT CEngineFacade::ReadPlayerStatus(PlaybackStatus* status) {
  if (!engine_) return kFacadeNoEngine;
  if (!player_) return kFacadeWrongState;
  return Call<StatusFn>(player_, kStatus, static_cast<void*>(status), uintptr_t(0));
}

MRESULT CEngineFacade::GetPlayerState(uint32_t* state) {
  PlaybackStatus status{};
  MRESULT result = ReadPlayerStatus(&status);
  if (result) return result;
  if (!state) return kFacadeNoArgument;
  *state = status.state;
  return 0;
}

MRESULT CEngineFacade::GetPlayerPosition(uint32_t* position) {
  PlaybackStatus status{};
  MRESULT result = ReadPlayerStatus(&status);
  if (result) return result;
  if (!position) return kFacadeNoArgument;
  *position = status.position;
  return 0;
}

MRESULT CEngineFacade::PlayerTogglePlay() {
  PlaybackStatus status{};
  MRESULT result = ReadPlayerStatus(&status);
  if (result) return result;
  switch (status.state) {
    case 2:
      return Call<NoArgFn>(player_, kPause);
    case 1:
    case 3:
    case 4:
      return Call<NoArgFn>(player_, kPlay);
    default:
      return 0;
  }
}

#define NEED_PLAYER                           \
  if (!engine_) return kFacadeNoEngine;       \
  if (!player_) return kFacadeWrongState

MRESULT CEngineFacade::PlayerRedraw() {
  NEED_PLAYER;
  return Call<RedrawFn>(player_, kRedraw, uintptr_t(0), uintptr_t(0));
}

MRESULT CEngineFacade::PlayerSetPosition(uint32_t position) {
  NEED_PLAYER;
  return Call<ValueFn>(player_, kSeek, position);
}

MRESULT CEngineFacade::PlayerCanSeek(uint32_t position, uint32_t* flag) {
  if (!engine_ || !player_) return 0;
  return Call<CanSeekFn>(player_, kCanSeek, position, flag);
}

MRESULT CEngineFacade::PlayerSetStreams(uint32_t choice) {
  NEED_PLAYER;
  return Call<ValueFn>(player_, kSetStreams, choice);
}

MRESULT CEngineFacade::PlayerRender(uint32_t* target, uint32_t size, uint8_t* buffer, uint32_t) {
  NEED_PLAYER;
  if (!target) return kFacadeNoArgument;
  uint32_t bytes = size;
  // 24-bit rows; the size drawn comes back in the target.
  return Call<GrabFrameFn>(player_, kGrabFrame, buffer, &bytes, 1u, &target[0], &target[1]);
}

MRESULT CEngineFacade::PlayerKeyAction(uint32_t action) {
  NEED_PLAYER;
  MRESULT result = Call<CommandFn>(player_, kCommand, uintptr_t(action), uintptr_t(0));
  // The volume keys: the player's new volume becomes the setting.
  if (action == 2 || action == 3) {
    PlaybackStatus status{};
    if (ReadPlayerStatus(&status) == 0 && settings_) settings_->volume = status.volume;
  }
  return result;
}

MRESULT CEngineFacade::PlayerSetVolume(uint32_t volume) {
  NEED_PLAYER;
  return Call<SetVolumeFn>(player_, kSetVolume, volume, static_cast<const uint32_t*>(&volume));
}

// ---- Editor ----

MRESULT CEngineFacade::Editing() const {
  if (!engine_) return kFacadeNoEngine;
  return editor_ && !player_ && !saver_ ? MRESULT(0) : MRESULT(kFacadeWrongState);
}
MRESULT CEngineFacade::EditorNoSaver() const {
  if (!engine_) return kFacadeNoEngine;
  return editor_ && !saver_ ? MRESULT(0) : MRESULT(kFacadeWrongState);
}
MRESULT CEngineFacade::EditorOnly() const {
  if (!engine_) return kFacadeNoEngine;
  return editor_ ? MRESULT(0) : MRESULT(kFacadeWrongState);
}

MRESULT CEngineFacade::Resolve(uint32_t index, ClipItem** item) {
  *item = nullptr;
  return Call<ItemAtFn>(editor_, kItemAt, index, item);
}

MRESULT CEngineFacade::SetOutputParams(const OutputParams* params) {
  if (!engine_) return kFacadeNoEngine;
  if (!params) return kFacadeNoArgument;
  if (params != &output_ && std::memcmp(params, &output_, sizeof output_) != 0)
    std::memcpy(&output_, params, sizeof output_);
  if (editor_) {
    if (MRESULT result = Call<SetOutputFn>(editor_, kSetOutput, &output_, uintptr_t(0)))
      return result;
  }
  if (player_) return Call<SetOutputFn>(player_, kSetOutput, &output_, uintptr_t(0));
  return 0;
}

MRESULT CEngineFacade::ProbeMediaFile(const WCHAR* name) {
  if (!engine_) return kFacadeNoEngine;
  uint32_t flag = 0;
  // The flag only says whether the clip needs converting; the file is accepted when it could
  // be read.
  return Link().probeFile(name, &flag) == 0 ? 1 : 0;
}

MRESULT CEngineFacade::GetMediaFileInfo(const WCHAR* name, EngineClipInfo* info) {
  if (MRESULT result = EditorNoSaver()) return result;
  return Link().clipInfo(name, info);
}

MRESULT CEngineFacade::SetMovieFormat(const StoryboardOutput* record, uint32_t) {
  if (!engine_) return kFacadeNoEngine;
  if (!editor_) return 0;
  return Call<SetMovieFormatFn>(editor_, kSetMovieFormat, record);
}

MRESULT CEngineFacade::GetEditorInfo(void* record) {
  if (MRESULT result = EditorOnly()) return result;
  return Call<StatusFn>(editor_, kStatus, record, uintptr_t(0));
}

MRESULT CEngineFacade::CountItems(uint32_t* count) {
  if (MRESULT result = EditorOnly()) return result;
  return Call<OutWordFn>(editor_, kCountItems, count);
}

MRESULT CEngineFacade::SetCurrentItem(uint32_t index) {
  if (MRESULT result = EditorNoSaver()) return result;
  return Call<ValueFn>(editor_, kSetCurrentItem, index);
}

MRESULT CEngineFacade::GetCurrentItem(uint32_t* index) {
  if (MRESULT result = EditorNoSaver()) return result;
  return Call<OutWordFn>(editor_, kCurrentItem, index);
}

MRESULT CEngineFacade::RemoveAllItems(uint32_t) {
  if (MRESULT result = Editing()) return result;
  return Call<NoArgFn>(editor_, kRemoveAll);
}

MRESULT CEngineFacade::GetTotalDuration(uint32_t* time) {
  if (MRESULT result = EditorNoSaver()) return result;
  return Call<OutWordFn>(editor_, kTotalDuration, time);
}

MRESULT CEngineFacade::GetBackgroundSoundCount(uint32_t* count) {
  if (MRESULT result = EditorOnly()) return result;
  return Call<OutWordFn>(editor_, kSoundCount, count);
}

MRESULT CEngineFacade::GetBackgroundSound(StoryboardSound* record, uint32_t index) {
  if (MRESULT result = EditorOnly()) return result;
  return Call<GetSoundFn>(editor_, kGetSound, index, record);
}

MRESULT CEngineFacade::SetBackgroundSound(const StoryboardSound* record, uint32_t index) {
  if (MRESULT result = Editing()) return result;
  return Call<SetSoundFn>(editor_, kSetSound, index, record);
}

MRESULT CEngineFacade::AddBackgroundSound(const StoryboardSound* record, uint32_t* index) {
  if (MRESULT result = Editing()) return result;
  return Call<AddSoundFn>(editor_, kAddSound, record, index);
}

MRESULT CEngineFacade::RemoveBackgroundSound(uint32_t index) {
  if (MRESULT result = Editing()) return result;
  return Call<ValueFn>(editor_, kRemoveSound, index);
}

MRESULT CEngineFacade::AddMediaItem(uint32_t position, const WCHAR* name, uint32_t kind,
                                    uint32_t flag) {
  if (MRESULT result = Editing()) return result;
  if ((kind != 1 && kind != 2) || !name) return kFacadeNoArgument;
  ClipItem* item = nullptr;
  MRESULT result = Call<NewItemFn>(editor_, kNewItem, kind, &item);
  if (result) return result;
  const uint32_t source = kind == 2 && flag ? 1 : 0;
  result = Call<NameItemFn>(editor_, kNameItem, item, source, static_cast<const void*>(name));
  if (!result) result = Call<IndexItemFn>(editor_, kInsertItem, position, item);
  if (result) Call<ItemFn>(editor_, kReleaseItem, item);
  return result;
}

// The item operations: the index resolved to a handle, then one editor operation.
#define WITH_ITEM(check)                                   \
  if (MRESULT result = check()) return result;             \
  ClipItem* item = nullptr;                                \
  if (MRESULT result = Resolve(index, &item)) return result

MRESULT CEngineFacade::RemoveItem(uint32_t index) {
  WITH_ITEM(Editing);
  if (MRESULT result = Call<ItemFn>(editor_, kDetachItem, item)) return result;
  return Call<ItemFn>(editor_, kReleaseItem, item);
}

MRESULT CEngineFacade::GetItemPicture(uint32_t index, uint8_t* buffer, uint32_t* bytes,
                                      uint32_t* width, uint32_t* height, uintptr_t extra) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemPictureFn>(editor_, kItemPicture, item, buffer, bytes, 1u, width, height, extra,
                             uintptr_t(0));
}

MRESULT CEngineFacade::GetItemType(uint32_t index, uint32_t* kind) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemOutWordFn>(editor_, kItemKind, item, kind);
}

MRESULT CEngineFacade::GetItemDuration(uint32_t index, uint32_t* duration) {
  WITH_ITEM(EditorNoSaver);
  uint32_t start = 0, end = 0;
  if (MRESULT result = Call<ItemOutPairFn>(editor_, kItemRange, item, &start, &end))
    return result;
  if (!duration) return kFacadeNoArgument;
  *duration = end - start;
  return 0;
}

MRESULT CEngineFacade::SetItemDuration(uint32_t index, const uint32_t* duration) {
  if (MRESULT result = Editing()) return result;
  if (!duration) return kFacadeNoArgument;
  ClipItem* item = nullptr;
  if (MRESULT result = Resolve(index, &item)) return result;
  return Call<ItemValueFn>(editor_, kSetDuration, item, *duration);
}

MRESULT CEngineFacade::MoveItem(uint32_t index, uint32_t new_index) {
  WITH_ITEM(Editing);
  return Call<IndexItemFn>(editor_, kMoveItem, new_index, item);
}

MRESULT CEngineFacade::GetItemName(uint32_t index, WCHAR* buffer) {
  WITH_ITEM(EditorOnly);
  uint32_t kind = 0, size = 520;
  return Call<ItemNameFn>(editor_, kItemName, item, &kind, buffer, &size);
}

MRESULT CEngineFacade::GetItemSource(uint32_t index, WCHAR* buffer, uint32_t* kind) {
  WITH_ITEM(EditorNoSaver);
  uint32_t size = 520;
  return Call<ItemNameFn>(editor_, kItemName, item, kind, buffer, &size);
}

MRESULT CEngineFacade::GetItemColourEffect(uint32_t index, uint32_t* effect) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemOutWordFn>(editor_, kGetColourEffect, item, effect);
}

MRESULT CEngineFacade::SetItemColourEffect(uint32_t index, uint32_t effect) {
  // A player of its own (not the storyboard's preview) shows the item as it is.
  if (MRESULT result = EditorNoSaver()) return result;
  if (player_ && !preview_) return kFacadeWrongState;
  ClipItem* item = nullptr;
  if (MRESULT result = Resolve(index, &item)) return result;
  return Call<ItemValueFn>(editor_, kSetColourEffect, item, effect);
}

MRESULT CEngineFacade::GetItemTransitionInfo(uint32_t index, uint32_t* type, uint32_t* duration) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemOutPairFn>(editor_, kGetTransition, item, type, duration);
}

MRESULT CEngineFacade::SetItemTransitionInfo(uint32_t index, uint32_t type, uint32_t duration) {
  WITH_ITEM(Editing);
  return Call<ItemPairFn>(editor_, kSetTransition, item, type, duration);
}

MRESULT CEngineFacade::SetItemPlayRange(uint32_t index, uint32_t start, uint32_t end) {
  if (MRESULT result = Editing()) return result;
  if (start >= end) return kFacadeWrongState;
  ClipItem* item = nullptr;
  if (MRESULT result = Resolve(index, &item)) return result;
  return Call<ItemPairFn>(editor_, kSetPlayRange, item, start, end);
}

MRESULT CEngineFacade::GetItemFullDuration(uint32_t index, uint32_t* length) {
  WITH_ITEM(EditorNoSaver);
  uint32_t first = 0, second = 0;
  if (MRESULT result = Call<ItemOutPairFn>(editor_, kFullDuration, item, &first, &second))
    return result;
  if (!length) return kFacadeNoArgument;
  *length = second - first;
  return 0;
}

MRESULT CEngineFacade::GetItemPlayRange(uint32_t index, uint32_t* start, uint32_t* end) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemOutPairFn>(editor_, kItemRange, item, start, end);
}

MRESULT CEngineFacade::GetSoundTrack(uint32_t index, int32_t track, TextDescription* record) {
  WITH_ITEM(EditorOnly);
  return Call<GetTrackFn>(editor_, kGetTrack, item, track, record);
}

MRESULT CEngineFacade::SetSoundTrack(uint32_t index, int32_t track,
                                     const TextDescription* record) {
  WITH_ITEM(EditorNoSaver);
  return Call<SetTrackFn>(editor_, kSetTrack, item, track, record);
}

MRESULT CEngineFacade::AddSoundTrack(uint32_t index, const TextDescription* record,
                                     int32_t* track) {
  WITH_ITEM(EditorNoSaver);
  return Call<AddTrackFn>(editor_, kAddTrack, item, record, track);
}

MRESULT CEngineFacade::RemoveSoundTrack(uint32_t index, int32_t track) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemIndexFn>(editor_, kRemoveTrack, item, track);
}

MRESULT CEngineFacade::GetSoundTrackCount(uint32_t index, uint32_t* count) {
  WITH_ITEM(EditorOnly);
  return Call<ItemOutWordFn>(editor_, kTrackCount, item, count);
}

MRESULT CEngineFacade::AddSubtitle(uint32_t index, const EffectDescription* record,
                                   int32_t* subtitle) {
  WITH_ITEM(EditorNoSaver);
  return Call<AddSubtitleFn>(editor_, kAddSubtitle, item, record, subtitle);
}

MRESULT CEngineFacade::RemoveSubtitle(uint32_t index, int32_t subtitle) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemIndexFn>(editor_, kRemoveSubtitle, item, subtitle);
}

MRESULT CEngineFacade::GetSubtitleCount(uint32_t index, uint32_t* count) {
  WITH_ITEM(EditorNoSaver);
  return Call<ItemOutWordFn>(editor_, kSubtitleCount, item, count);
}

MRESULT CEngineFacade::GetSubtitle(uint32_t index, int32_t subtitle, EffectEntry* record) {
  WITH_ITEM(EditorNoSaver);
  return Call<GetSubtitleFn>(editor_, kGetSubtitle, item, subtitle, record);
}

MRESULT CEngineFacade::SetPreviewTransition(uint32_t type) {
  if (!engine_) return kFacadeNoEngine;
  if (!editor_ || !player_ || saver_ || !item_preview_) return kFacadeWrongState;
  return Call<SetPreviewTransitionFn>(editor_, kSetPreviewTransition, player_, type);
}

MRESULT CEngineFacade::RefreshPreview() {
  if (!engine_) return kFacadeNoEngine;
  if (!editor_ || !player_ || !preview_ || saver_) return kFacadeWrongState;
  PlaybackStatus status{};
  MRESULT result = ReadPlayerStatus(&status);
  if (result) return result;
  if (status.state != 1 && status.state != 3 && status.state != 4) {
    if ((result = Call<NoArgFn>(player_, kPause))) return result;
    if (!editor_ || !player_) return kFacadeObjectGone;
  }
  return Call<ShowInPreviewFn>(editor_, kShowInPreview, preview_item_, player_);
}

MRESULT CEngineFacade::OpenTransitionPreview(uint32_t index, uint32_t type, uint32_t duration,
                                             EngineNotifyFn callback, void* cookie) {
  if (MRESULT result = Editing()) return result;
  ClipItem* item = nullptr;
  MRESULT result = Resolve(index, &item);
  if (result) return Fail(result);
  EngineInterface* player = nullptr;
  result = Call<OpenItemPreviewFn>(editor_, kOpenItemPreview, item, type, duration, 0u, &player);
  if (result) return Fail(result);
  if (!player) return Fail(kFacadeObjectGone);
  player_ = player;
  item_preview_ = 1;
  if ((result = BindNew(player_))) return result;
  return AdoptPlayer(callback, cookie);
}

MRESULT CEngineFacade::CloseTransitionPreview(uint32_t, uint32_t) {
  if (!engine_) return kFacadeNoEngine;
  if (!editor_ || !player_ || !item_preview_ || saver_) return kFacadeWrongState;
  if (MRESULT result = Call<NoArgFn>(editor_, kDropPreview)) return Fail(result);
  // The editor took the player back.
  g_slots[kSlotPlayer] = nullptr;
  player_ = nullptr;
  item_preview_ = 0;
  return 0;
}

MRESULT CEngineFacade::StopSave(uint32_t cancel) {
  if (!engine_) return kFacadeNoEngine;
  if (!saver_) return kFacadeWrongState;
  uint32_t status[kSaverStatusWords] = {};
  MRESULT result = Call<StatusFn>(saver_, kStatus, static_cast<void*>(status), uintptr_t(0));
  if (result || status[kSaverStateWord] == kSaverFinished) return result;
  if (status[kSaverStateWord] == kSaverRunning) {
    // The running save hears it as the answer to its next notification.
    g_saver_answer = cancel ? kSaveAnswerCancel : kSaveAnswerStop;
    return 0;
  }
  return Call<StopSaveFn>(saver_, kStopSave, cancel ? 2u : 1u, uintptr_t(0));
}
