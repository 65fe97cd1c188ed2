// The editor interface's own slots (21-96): checks in front of the storyboard session. "item"
// arguments are the clip handles slot 32 gives; a missing item or required object answers
// 0x800C9, a missing required value 0x80003, as the user interface expects of each slot.
#include <algorithm>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/interface.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/slot_helpers.h"

namespace {

using slots::Edits;
using slots::ImplOf;
using slots::Put;
typedef EngineInterface Ei;
typedef ClipItem Item;

StoryboardSession* Board(Ei* record) { return ImplOf<StoryboardSession>(record); }
MRESULT M(MRESULT result) { return MapEngineResult(result); }

// The slot bodies: each checks the object first, then its arguments.
#define BOARD_OR_FAIL                              \
  StoryboardSession* board = Board(record);        \
  if (!board) return ER_NO_OBJECT
#define NEED(arg, code) \
  if (!(arg)) return code

MRESULT SetCallback(Ei* record, void* callback, void* context) {
  BOARD_OR_FAIL;
  NEED(callback, ER_BAD_ARG);
  board->SetNotifier(callback, context);
  return 0;
}
MRESULT SetOutputRecord(Ei* record, const StoryboardOutput* output) {
  BOARD_OR_FAIL;
  NEED(output, ER_BAD_ARG);
  return M(board->SetOutputSettings(output));
}
MRESULT GetOutputRecord(Ei* record, StoryboardOutput* output) {
  BOARD_OR_FAIL;
  NEED(output, ER_BAD_ARG);
  return M(board->GetOutputSettings(output));
}
MRESULT GetDuration(Ei* record, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  return M(board->GetMovieDuration(out));
}
MRESULT GetItemCount(Ei* record, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipCount(out));
}
MRESULT CreateItem(Ei* record, uint32_t kind, Item** out) {
  BOARD_OR_FAIL;
  NEED(out, ER_NO_OBJECT);
  return M(board->NewClip(kind, out));
}
MRESULT DeleteItem(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  uint32_t index;
  if (board->FindClip(item, &index) == 0) board->RemoveClip(item);
  return M(board->DeleteClip(item));
}
// A clip joining the storyboard takes the colour effect for all clips when it has none.
MRESULT WithDefaults(StoryboardSession* board, Item* item, MRESULT added) {
  if (added) return M(added);
  uint32_t effect = 0;
  if (board->EffectForAll() && board->GetClipEffect(item, &effect) == 0 && !effect)
    board->SetClipEffect(item, board->EffectForAll());
  return 0;
}
MRESULT AddItem(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return WithDefaults(board, item, board->AppendClip(item));
}
MRESULT InsertItem(Ei* record, uint32_t index, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return WithDefaults(board, item, board->InsertClip(index, item));
}
MRESULT RemoveItem(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->RemoveClip(item));
}
MRESULT Clear(Ei* record) {
  BOARD_OR_FAIL;
  board->Clear();
  if (record->session) FreeBuffers(record->session);
  return 0;
}
MRESULT GetItemAt(Ei* record, uint32_t index, Item** out) {
  BOARD_OR_FAIL;
  NEED(out, ER_NO_OBJECT);
  return M(board->GetClipAt(index, out));
}
MRESULT GetItemIndex(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(out, ER_BAD_ARG);
  return M(board->FindClip(item, out));
}
MRESULT GetCurrentIndex(Ei* record, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  *out = board->GetCurrentIndex();
  return 0;
}
MRESULT SetCurrentIndex(Ei* record, uint32_t index) {
  BOARD_OR_FAIL;
  return M(board->SetCurrentIndex(index));
}
MRESULT MoveItem(Ei* record, uint32_t index, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->MoveClip(index, item));
}
MRESULT OpenMedia(Ei* record, const WCHAR* file) {
  BOARD_OR_FAIL;
  return M(board->BeginNarration(file));
}
MRESULT SourceCommand(Ei* record, const uint8_t* pcm, uint32_t bytes) {
  BOARD_OR_FAIL;
  NEED(pcm, ER_BAD_ARG);
  return M(board->FeedRecorder(pcm, bytes));
}
MRESULT AddOpenedSound(Ei* record, uint32_t discard, uint32_t mode) {
  BOARD_OR_FAIL;
  return M(board->EndNarration(discard, mode));
}
MRESULT ReleaseBuffers(Ei* record) {
  BOARD_OR_FAIL;
  if (record->session) FreeBuffers(record->session);
  return 0;
}
MRESULT GetSoundEntryCount(Ei* record, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  *out = board->GetSoundCount();
  return 0;
}
MRESULT GetSoundEntry(Ei* record, uint32_t index, StoryboardSound* sound) {
  BOARD_OR_FAIL;
  NEED(sound, ER_BAD_ARG);
  return M(board->GetSoundAt(index, sound));
}
MRESULT SetSoundEntry(Ei* record, uint32_t index, const StoryboardSound* sound) {
  BOARD_OR_FAIL;
  NEED(sound, ER_BAD_ARG);
  if (index >= board->GetSoundCount()) return ER_NO_SOUND_ENTRY;
  return M(board->SetSound(index, sound));
}
MRESULT AddSoundEntry(Ei* record, const StoryboardSound* sound, uint32_t* index) {
  BOARD_OR_FAIL;
  NEED(sound, ER_BAD_ARG);
  uint32_t unused = 0;
  return M(board->AddSound(sound, index ? index : &unused));
}
MRESULT DeleteSoundEntry(Ei* record, uint32_t index) {
  BOARD_OR_FAIL;
  if (index >= board->GetSoundCount()) return 0;
  return M(board->RemoveSound(index));
}
// The clip's begin and length in its material, ms.
MRESULT GetItemInfo(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipTimes(item, &out[0], &out[1]));
}
MRESULT SetCommonTransition(Ei* record, uint32_t code, uint32_t ms) {
  BOARD_OR_FAIL;
  if (code && ms < 1000) return ER_BAD_ARG;
  return M(board->SetTransitionForAll(code, ms));
}
MRESULT ResetTransitions(Ei* record) {
  BOARD_OR_FAIL;
  uint32_t count = 0;
  board->GetClipCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    Item* item = nullptr;
    if (board->GetClipAt(i, &item) == 0) board->ClearClipTransition(item);
  }
  return M(board->SetTransitionForAll(0, 0));
}
MRESULT SetCommonEffect(Ei* record, uint32_t code) {
  BOARD_OR_FAIL;
  return M(board->SetEffectForAll(code));
}
MRESULT ClearCommonEffect(Ei* record) {
  BOARD_OR_FAIL;
  return M(board->ClearEffectForAll());
}
MRESULT NotSupported(Ei*) { return ER_UNSUPPORTED; }
// Slot 77: the item's timing as it came in (the whole video, a photo's first duration).
MRESULT ResetItem(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->ResetClipTiming(item));
}

// The producer record: the first words of the output settings.
MRESULT SetProducerParams(Ei* record, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  BOARD_OR_FAIL;
  StoryboardOutput output{};
  board->GetOutputSettings(&output);
  output.audioFormat = a;
  output.videoFormat = b;
  output.fileFormat = c;
  output.fourth = d;
  return M(board->SetOutputSettings(&output));
}
MRESULT GetProducerParams(Ei* record, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
  BOARD_OR_FAIL;
  StoryboardOutput output{};
  if (MRESULT result = board->GetOutputSettings(&output)) return M(result);
  if (a) *a = output.audioFormat;
  if (b) *b = output.videoFormat;
  if (c) *c = output.fileFormat;
  if (d) *d = output.fourth;
  return 0;
}
uint32_t* ProducerWord(StoryboardOutput* output, uint32_t kind) {
  uint32_t* words[] = {&output->audioFormat, &output->videoFormat, &output->fileFormat,
                       &output->fourth};
  return kind >= 1 && kind <= 4 ? words[kind - 1] : nullptr;
}
MRESULT SetProducerParam(Ei* record, uint32_t kind, const uint32_t* value, uint32_t size) {
  BOARD_OR_FAIL;
  if (size != 4 || !value) return ER_BAD_ARG;
  StoryboardOutput output{};
  board->GetOutputSettings(&output);
  uint32_t* word = ProducerWord(&output, kind);
  if (!word) return ER_UNSUPPORTED;
  *word = *value;
  return M(board->SetOutputSettings(&output));
}
MRESULT GetProducerParam(Ei* record, uint32_t kind, uint32_t* buffer, uint32_t* size) {
  BOARD_OR_FAIL;
  StoryboardOutput output{};
  board->GetOutputSettings(&output);
  uint32_t* word = ProducerWord(&output, kind);
  if (!word) return ER_UNSUPPORTED;
  if (!size || !buffer) return ER_BAD_ARG;
  if (*size < 4) {
    *size = 4;
    return ER_BUFFER_TOO_SMALL;
  }
  *buffer = *word;
  *size = 4;
  return 0;
}
MRESULT ShowItemInPreview(Ei* record, Item* item, Ei* player) {
  BOARD_OR_FAIL;
  if (!board->HasOutputSettings()) return ER_NOT_ALLOWED;
  auto* playback = ImplOf<PlaybackObject>(player);
  NEED(item, ER_NO_OBJECT);
  NEED(playback, ER_NO_OBJECT);
  // The item shows at the output size as it is now.
  if (MRESULT result = board->PreviewItem(item)) return M(result);
  return M(playback->ShowItem(item, 0, 0));
}
// The preview object of slot 57, per session: with a transition type, the preview of that
// transition after the item; without, the item (or the whole storyboard) as slot 19 gives it.
// Slot 59 lets go of it.
MRESULT OpenPreview(Ei* record, Item* item, uint32_t type, uint32_t ms, uint32_t effect,
                    Ei** out) {
  BOARD_OR_FAIL;
  NEED(out, ER_NO_OBJECT);
  *out = nullptr;
  if (!type) return QueryEngineInterface(record, IID_PLAYBACK, item, out);
  NEED(item, ER_NO_OBJECT);
  PlaybackImpl* preview = nullptr;
  if (MRESULT result = board->BeginTransitionPreview(item, type, ms, effect, &preview))
    return M(result);
  ForgetReleasedObjects(record->owner, record->session);
  MRESULT result = CreateEngineInterface(record->owner, IID_PLAYBACK, out,
                                         EngineInterfaceSize(kPlaybackSlots),
                                         InitPlaybackInterface, preview);
  if (result) board->EndTransitionPreview();
  return M(result);
}
// Slot 58, by the interface handed over: a clip session opened on one of this storyboard's
// items gives the item its marks (the value is not used); the running transition preview (a
// playback interface) shows the type given as the value.
MRESULT AttachClip(Ei* record, Ei* other, uint32_t value) {
  BOARD_OR_FAIL;
  NEED(other && other->impl, ER_NO_OBJECT);
  if (other->identifier != IID_CLIP)
    return M(board->ChangeTransitionPreview(dynamic_cast<PlaybackImpl*>(other->impl), value));
  auto* clip = dynamic_cast<VideoEditSession*>(other->impl);
  EngineSession* session = record->session;
  if (!clip || !session || session->currentClip != clip || !session->currentItem ||
      session->currentStoryboard != record->impl)
    return ER_NOT_ALLOWED;
  ClipEditInfo info{};
  if (MRESULT result = clip->GetInfo(&info)) return M(result);
  ItemEditHold hold(&session->worker.items);
  return M(board->TakeClipMarks(session->currentItem, info.startMark, info.endMark));
}
MRESULT DropPreview(Ei* record) {
  BOARD_OR_FAIL;
  EngineSession* session = record->session;
  board->EndTransitionPreview();
  if (session && session->currentPlayback) SessionForget(session, session->currentPlayback);
  if (session) ForgetReleasedObjects(record->owner, session);
  return 0;
}
MRESULT GetItemFlags(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipFlags(item, out));
}
MRESULT GetItemKind(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(out, ER_BAD_ARG);
  if (!GroupClipRecord(item)) return ER_NOT_FOUND;
  return M(board->GetClipKind(item, out));
}
MRESULT SetItemSource(Ei* record, Item* item, const WCHAR* name) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(name, ER_BAD_ARG);
  return M(board->OpenClipSource(item, name));
}
MRESULT SetItemPicture(Ei* record, Item* item, uint32_t kind, const void* picture) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(picture, ER_BAD_ARG);
  if (kind == 0) return M(board->OpenClipSource(item, static_cast<const WCHAR*>(picture)));
  if (kind == 1)
    return M(board->SetClipPicture(item, static_cast<const ClipPictureRecord*>(picture)));
  return ER_BAD_ARG;
}
MRESULT GetItemName(Ei* record, Item* item, WCHAR* buffer, uint32_t* size) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(size, ER_BAD_ARG);
  return M(board->GetClipName(item, buffer, size));
}
MRESULT GetItemNameEx(Ei* record, Item* item, uint32_t* kind, WCHAR* buffer, uint32_t* size) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(kind, ER_BAD_ARG);
  NEED(size, ER_BAD_ARG);
  // A photo given as a picture in memory has no name: kind 1 and its 20-byte description.
  uint32_t still = 0;
  if (board->GetClipStill(item, nullptr, &still) == 0) {
    *kind = 1;
    return M(board->GetClipStill(item, buffer, size));
  }
  *kind = 0;
  return M(board->GetClipName(item, buffer, size));
}
MRESULT SetItemOption(Ei* record, Item* item, uint32_t kind, const void* value, uint32_t size) {
  BOARD_OR_FAIL;
  if (kind != 1) return ER_UNSUPPORTED;
  NEED(value, ER_BAD_ARG);
  return M(board->SetClipOption(item, kind, value, size));
}
MRESULT GetItemOption(Ei* record, Item* item, uint32_t kind, void* out, uint32_t* size) {
  BOARD_OR_FAIL;
  if (kind != 1) return ER_UNSUPPORTED;
  NEED(out, ER_BAD_ARG);
  NEED(size, ER_BAD_ARG);
  if (*size < 4) return ER_BUFFER_TOO_SMALL;
  return M(board->GetClipOption(item, kind, out, size));
}
MRESULT GetItemRange(Ei* record, Item* item, uint32_t* start, uint32_t* end) {
  BOARD_OR_FAIL;
  NEED(start && end, ER_BAD_ARG);
  uint32_t length = 0;
  if (MRESULT result = board->GetClipTimes(item, start, &length)) return M(result);
  *end = *start + length;
  return 0;
}
MRESULT SetItemTransition(Ei* record, Item* item, uint32_t code, uint32_t ms) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  if (code == 0) return M(board->ClearClipTransition(item));
  if (ms < 1000) return ER_BAD_ARG;
  return M(board->SetClipTransition(item, code, ms, 0));
}
MRESULT GetItemTransition(Ei* record, Item* item, uint32_t* code, uint32_t* ms) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(code && ms, ER_BAD_ARG);
  return M(board->GetClipTransition(item, code, ms));
}
MRESULT UseCommonTransition(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->ClearClipTransition(item));
}
MRESULT SetItemColorEffect(Ei* record, Item* item, uint32_t code) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->SetClipEffect(item, code));
}
MRESULT GetItemColorEffect(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item && out, ER_NO_OBJECT);
  return M(board->GetClipEffect(item, out));
}
MRESULT ClearItemColorEffect(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->ClearClipEffect(item));
}
MRESULT SetItemTrim(Ei* record, Item* item, uint32_t start, uint32_t end) {
  BOARD_OR_FAIL;
  uint32_t kind = 0;
  if (MRESULT result = board->GetClipKind(item, &kind)) return M(result);
  if (kind != kClipVideo) return ER_UNSUPPORTED;
  if (start >= end) return ER_BAD_ARG;
  return M(board->SetClipRange(item, start, end));
}
MRESULT SetItemDuration(Ei* record, Item* item, uint32_t ms) {
  BOARD_OR_FAIL;
  if (ms < 100) return ER_BAD_ARG;
  uint32_t kind = 0;
  if (MRESULT result = board->GetClipKind(item, &kind)) return M(result);
  if (kind != kClipPhoto) return ER_UNSUPPORTED;
  return M(board->SetPhotoDuration(item, ms));
}
MRESULT GetItemEffectCount(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipCaptionCount(item, out));
}
MRESULT GetItemEffectEntry(Ei* record, Item* item, int32_t index, EffectEntry* out) {
  BOARD_OR_FAIL;
  NEED(item && out, ER_NO_OBJECT);
  const EffectEntry* entry = nullptr;
  if (board->GetClipCaption(item, index, &entry) || !entry) return ER_NOT_ALLOWED;
  *out = *entry;
  out->params = nullptr;  // the session's buffer stays the session's
  out->capacity = 0;
  return 0;
}
MRESULT SetItemEffectEntry(Ei* record, Item* item, int32_t index, const EffectDescription* in) {
  BOARD_OR_FAIL;
  NEED(item && in, ER_NO_OBJECT);
  uint32_t count = 0;
  if (board->GetClipCaptionCount(item, &count) == 0 && (index < 0 || uint32_t(index) >= count))
    return ER_BAD_ARG;
  return M(board->SetClipCaption(item, index, in));
}
MRESULT AddItemEffectEntry(Ei* record, Item* item, const EffectDescription* in, int32_t* index) {
  BOARD_OR_FAIL;
  NEED(item && in, ER_NO_OBJECT);
  int32_t unused = 0;
  return M(board->AddClipCaption(item, in, index ? index : &unused));
}
MRESULT DeleteItemEffectEntry(Ei* record, Item* item, int32_t index) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->RemoveClipCaption(item, index));
}
// The clip's thumbnail: buffer, in/out bytes, format, in/out width and height.
MRESULT RenderItem(Ei* record, Item* item, uint8_t* buffer, uint32_t* bytes, uint32_t format,
                   uint32_t* width, uint32_t* height, uintptr_t, uintptr_t) {
  BOARD_OR_FAIL;
  NEED(item, ER_BAD_ARG);
  NEED(buffer && bytes && width && height, ER_BAD_ARG);
  return M(board->GetClipThumbnail(item, buffer, bytes, format, width, height));
}
// 0 and the full length of the clip's file, so the caller's difference is that length.
MRESULT GetItemTextInfo(Ei* record, Item* item, uint32_t* first, uint32_t* second) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  NEED(first && second, ER_BAD_ARG);
  const ClipItem* clip = GroupClipRecord(item);
  if (!clip || !clip->url) return ER_NOT_FOUND;
  EngineClipInfo info{};
  if (MRESULT result = EngineGetClipInfo(clip->url, &info)) return M(result);
  *first = 0;
  *second = info.durationMs;
  return 0;
}
bool RangeRecord(const TextDescription* sound) { return sound->text && sound->start < sound->end; }
MRESULT AddItemTextRange(Ei* record, Item* item, const TextDescription* sound) {
  BOARD_OR_FAIL;
  NEED(sound && RangeRecord(sound), ER_BAD_ARG);
  int32_t index = 0;
  return M(board->AddClipSound(item, sound, &index));
}
MRESULT AddItemText(Ei* record, Item* item, const TextDescription* sound) {
  BOARD_OR_FAIL;
  NEED(sound && sound->text, ER_BAD_ARG);
  int32_t index = 0;
  return M(board->AddClipSound(item, sound, &index));
}
MRESULT ClearItemTexts(Ei* record, Item* item) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->ClearClipSounds(item));
}
MRESULT SetItemSpeed(Ei* record, Item* item, uint32_t code) {
  BOARD_OR_FAIL;
  if (code != 0 && code != 1 && code != 2 && code != 129 && code != 130) return ER_BAD_ARG;
  return M(board->SetClipTimeScale(item, code));
}
MRESULT GetItemSpeed(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipTimeScale(item, out));
}
MRESULT GetItemTextCount(Ei* record, Item* item, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  return M(board->GetClipSoundCount(item, out));
}
MRESULT SetItemTextRange(Ei* record, Item* item, const TextDescription* sound, int32_t* index) {
  BOARD_OR_FAIL;
  NEED(sound && RangeRecord(sound), ER_BAD_ARG);
  int32_t unused = 0;
  return M(board->AddClipSound(item, sound, index ? index : &unused));
}
MRESULT SetItemTextRangeAt(Ei* record, Item* item, int32_t index, const TextDescription* sound) {
  BOARD_OR_FAIL;
  NEED(sound && RangeRecord(sound), ER_BAD_ARG);
  return M(board->SetClipSound(item, index, sound));
}
// The entry into the caller's record: its name into the caller's buffer, which holds
// kTextEntryChars characters, so that nothing of the session's is handed out.
MRESULT SetItemTextAt(Ei* record, Item* item, int32_t index, TextDescription* sound) {
  BOARD_OR_FAIL;
  NEED(sound && sound->text, ER_BAD_ARG);
  TextDescription entry{};
  if (MRESULT result = board->GetClipSound(item, index, &entry)) return M(result);
  auto* name = const_cast<WCHAR*>(sound->text);
  MWcsCpy(name, entry.text);
  *sound = entry;
  sound->text = name;
  return 0;
}
MRESULT RemoveItemText(Ei* record, Item* item, int32_t index) {
  BOARD_OR_FAIL;
  NEED(item, ER_NO_OBJECT);
  return M(board->RemoveClipSound(item, index));
}
// No item of kind 5 can be made (slot 26 refuses it), so these have nothing to act on.
MRESULT GetItemExtra(Ei* record, Item*, uint32_t* out) {
  BOARD_OR_FAIL;
  NEED(out, ER_BAD_ARG);
  return ER_UNSUPPORTED;
}
MRESULT SetItemExtra(Ei*, Item*, uint32_t) { return ER_UNSUPPORTED; }

}  // namespace

void InitEditorInterface(EngineInterface* record) {
  InitCommonSlots(record);
  Put(record, 21, SetCallback);
  Put(record, 22, SetOutputRecord);
  Put(record, 23, GetOutputRecord);
  Put(record, 24, GetDuration);
  Put(record, 25, GetItemCount);
  Put(record, 26, CreateItem);
  Put(record, 27, Edits<DeleteItem>);
  Put(record, 28, Edits<AddItem>);
  Put(record, 29, Edits<InsertItem>);
  Put(record, 30, Edits<RemoveItem>);
  Put(record, 31, Edits<Clear>);
  Put(record, 32, GetItemAt);
  Put(record, 33, GetItemIndex);
  Put(record, 34, GetCurrentIndex);
  Put(record, 35, SetCurrentIndex);
  Put(record, 36, Edits<MoveItem>);
  Put(record, 37, OpenMedia);
  Put(record, 38, SourceCommand);
  Put(record, 39, AddOpenedSound);
  Put(record, 40, ReleaseBuffers);
  Put(record, 41, GetSoundEntryCount);
  Put(record, 42, GetSoundEntry);
  Put(record, 43, SetSoundEntry);
  Put(record, 44, AddSoundEntry);
  Put(record, 45, DeleteSoundEntry);
  Put(record, 46, GetItemInfo);
  Put(record, 47, Edits<SetCommonTransition>);
  Put(record, 48, Edits<ResetTransitions>);
  Put(record, 49, Edits<SetCommonEffect>);
  Put(record, 50, Edits<ClearCommonEffect>);
  Put(record, 51, NotSupported);
  Put(record, 52, Edits<SetProducerParams>);
  Put(record, 53, GetProducerParams);
  Put(record, 54, Edits<SetProducerParam>);
  Put(record, 55, GetProducerParam);
  Put(record, 56, ShowItemInPreview);
  Put(record, 57, OpenPreview);
  Put(record, 58, AttachClip);
  Put(record, 59, DropPreview);
  Put(record, 60, GetItemFlags);
  Put(record, 61, GetItemKind);
  Put(record, 62, Edits<SetItemSource>);
  Put(record, 63, Edits<SetItemPicture>);
  Put(record, 64, GetItemName);
  Put(record, 65, GetItemNameEx);
  Put(record, 66, Edits<SetItemOption>);
  Put(record, 67, GetItemOption);
  Put(record, 68, GetItemRange);
  Put(record, 69, Edits<SetItemTransition>);
  Put(record, 70, GetItemTransition);
  Put(record, 71, Edits<UseCommonTransition>);
  Put(record, 72, Edits<SetItemColorEffect>);
  Put(record, 73, GetItemColorEffect);
  Put(record, 74, Edits<ClearItemColorEffect>);
  Put(record, 75, Edits<SetItemTrim>);
  Put(record, 76, Edits<SetItemDuration>);
  Put(record, 77, Edits<ResetItem>);
  Put(record, 78, GetItemEffectCount);
  Put(record, 79, GetItemEffectEntry);
  Put(record, 80, Edits<SetItemEffectEntry>);
  Put(record, 81, Edits<AddItemEffectEntry>);
  Put(record, 82, Edits<DeleteItemEffectEntry>);
  Put(record, 83, RenderItem);
  Put(record, 84, GetItemTextInfo);
  Put(record, 85, Edits<AddItemTextRange>);
  Put(record, 86, Edits<AddItemText>);
  Put(record, 87, Edits<ClearItemTexts>);
  Put(record, 88, Edits<SetItemSpeed>);
  Put(record, 89, GetItemSpeed);
  Put(record, 90, GetItemTextCount);
  Put(record, 91, Edits<SetItemTextRange>);
  Put(record, 92, Edits<SetItemTextRangeAt>);
  Put(record, 93, SetItemTextAt);
  Put(record, 94, Edits<RemoveItemText>);
  Put(record, 95, GetItemExtra);
  Put(record, 96, SetItemExtra);
}
