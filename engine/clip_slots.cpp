// The clip interface (IID_CLIP): slots 21-44 over the video edit session, and the common slots
// whose work on a clip is the session's own.
#include "engine/interface.h"
#include "engine/object_factory.h"
#include "engine/result.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/slot_helpers.h"

namespace {

using slots::Put;

VideoEditSession* ClipOf(EngineInterface* record) { return slots::ImplOf<VideoEditSession>(record); }

// Every slot: the interface object and its session (0x800C9), then the session's result mapped.
#define CLIP_OR_FAIL(record)                 \
  VideoEditSession* clip = ClipOf(record);   \
  if (!clip) return ER_NO_OBJECT

bool NonEmpty(const WCHAR* text) { return text && text[0]; }

MRESULT SetCallback(EngineInterface* record, ClipEditCallback callback, void* context) {
  CLIP_OR_FAIL(record);
  if (!callback) return ER_BAD_ARG;
  return MapEngineResult(clip->Open(callback, context));
}
MRESULT SetMarkMode(EngineInterface* record, uint32_t mode) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->SetMarkMode(mode, 1));
}
MRESULT SetStartOrEndMode(EngineInterface* record, uint32_t flag) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->SetMarkMode(flag ? kMarkStart : kMarkEnd, 1));
}
MRESULT GrabMark(EngineInterface* record, uint32_t which, uint32_t time) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->GrabMark(which, time));
}
MRESULT BeginSubtitle(EngineInterface* record, const WCHAR* text, const SubtitleStyle* style) {
  CLIP_OR_FAIL(record);
  if (!NonEmpty(text) || !style) return ER_BAD_ARG;
  return MapEngineResult(clip->BeginSubtitle(text, style));
}
MRESULT ApplyOrCancelSubtitle(EngineInterface* record, uint32_t cancel) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(cancel ? clip->CancelEdit() : clip->ApplySubtitle());
}
MRESULT RemoveSubtitleAtPosition(EngineInterface* record) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->RemoveTrackItemAtPosition(kTrackText));
}
MRESULT ClearSubtitles(EngineInterface* record) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->ClearTrack(kTrackText));
}
MRESULT GetSubtitleAt(EngineInterface* record, WCHAR* buffer, uint32_t* length, SubtitleInfo* info) {
  CLIP_OR_FAIL(record);
  if (!buffer || !length || !info) return ER_BAD_ARG;
  return MapEngineResult(clip->GetSubtitleAt(buffer, length, info));
}
MRESULT BeginAudioDubbing(EngineInterface* record, const WCHAR* file, uintptr_t) {
  CLIP_OR_FAIL(record);
  if (!NonEmpty(file)) return ER_BAD_ARG;
  return MapEngineResult(clip->BeginAudioDubbing(file));
}
MRESULT CancelLiveDubbing(EngineInterface* record, uintptr_t, uint32_t b) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->CancelLiveDubbing(2, b));
}
MRESULT FeedRecorder(EngineInterface* record, const uint8_t* data, uint32_t bytes) {
  CLIP_OR_FAIL(record);
  if (!data || bytes < 1) return ER_BAD_ARG;
  return MapEngineResult(clip->FeedRecorder(data, bytes));
}
MRESULT LiveDubbing(EngineInterface* record, uint32_t stop) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(stop ? clip->StopLiveDubbing(stop) : clip->BeginLiveDubbing());
}
MRESULT GetTrackItemCount(EngineInterface* record, uint32_t* count) {
  CLIP_OR_FAIL(record);
  if (!count) return ER_BAD_ARG;
  return MapEngineResult(clip->GetTrackItemCount(count));
}
MRESULT ApplyOrCancelDubbing(EngineInterface* record, uint32_t cancel) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(cancel ? clip->CancelEdit() : clip->ApplyAudioDubbing());
}
MRESULT RemoveDubbingAtPosition(EngineInterface* record) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->RemoveTrackItemAtPosition(kTrackSound));
}
MRESULT ClearDubbing(EngineInterface* record) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->ClearTrack(kTrackSound));
}
template <uint32_t kKind>
MRESULT DisableTrack(EngineInterface* record, uintptr_t, uintptr_t) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->DisableTrack(kKind));
}
MRESULT SetOutputParams(EngineInterface* record, uint32_t w, uint32_t h, uint32_t rate, uint32_t fps) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->SetOutputParams(w, h, rate, fps));
}
MRESULT SetMarkPosition(EngineInterface* record, uint32_t time) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->SetMarkPosition(time, 1));
}
MRESULT SetSubtitleAt(EngineInterface* record, const WCHAR* text, const SubtitleStyle* style) {
  CLIP_OR_FAIL(record);
  if (!style) return ER_BAD_ARG;
  return MapEngineResult(clip->SetSubtitleAt(text, style));
}
MRESULT GetTrackItemTimes(EngineInterface* record, uint32_t index, uint32_t* begin, uint32_t* end) {
  CLIP_OR_FAIL(record);
  if (!begin || !end) return ER_BAD_ARG;
  return MapEngineResult(clip->GetTrackItemTimes(index, begin, end));
}

// ---- Common slots answered by the session ----

MRESULT Reset(EngineInterface* record, uintptr_t, uintptr_t) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->Reset());
}
MRESULT Refresh(EngineInterface* record, uintptr_t, uintptr_t) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->Refresh());
}
MRESULT GetInfo(EngineInterface* record, ClipEditInfo* info, uintptr_t) {
  CLIP_OR_FAIL(record);
  if (!info) return ER_BAD_ARG;
  return MapEngineResult(clip->GetInfo(info));
}
// The answer goes to the first argument when one is given.
MRESULT CanUndo(EngineInterface* record, uint32_t* answer, uintptr_t) {
  CLIP_OR_FAIL(record);
  if (answer) *answer = uint32_t(clip->CanUndo());
  return 0;
}
MRESULT Undo(EngineInterface* record, uintptr_t, uintptr_t) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(clip->Undo());
}
// Slot 5 on a clip: the step keys (0 back, 1 forward by the seek step) move the active mark
// through the factory's edit step command; other commands do nothing.
MRESULT RunStepKey(EngineInterface* record, uintptr_t command, uintptr_t value) {
  CLIP_OR_FAIL(record);
  return MapEngineResult(ObjectFactoryCommand(clip->factory, clip, uint32_t(command), uint32_t(value)));
}
// The common slot's shape: (a, out); on a clip the duration that fits a size limit.
MRESULT ClipQuery(EngineInterface* record, uintptr_t limit, void* duration) {
  CLIP_OR_FAIL(record);
  if (!duration) return ER_BAD_ARG;
  return MapEngineResult(clip->GetDurationForSize(uint32_t(limit), static_cast<uint32_t*>(duration)));
}

// Slot 18 on a clip: the descriptor is the session's, and its preview's.
MRESULT SetDescriptor(EngineInterface* record, const OutputParams* params, uintptr_t) {
  CLIP_OR_FAIL(record);
  if (!params) return ER_BAD_ARG;
  return MapEngineResult(clip->SetDescriptor(params));
}

// Slot 13 on a clip: the record's format words go to the clip before the output is opened.
typedef MRESULT (*OpenOutputFn)(EngineInterface*, const WCHAR*, const uint32_t*, EngineInterface**);
OpenOutputFn g_commonOpenOutput = nullptr;
MRESULT OpenOutput(EngineInterface* record, const WCHAR* value, const uint32_t* words,
                   EngineInterface** out) {
  VideoEditSession* clip = ClipOf(record);
  if (clip && value && words && out) clip->SetOutputFormats(words[0], words[1], words[2]);
  return g_commonOpenOutput(record, value, words, out);
}

}  // namespace

void InitClipInterface(EngineInterface* record) {
  InitCommonSlots(record);
  g_commonOpenOutput = reinterpret_cast<OpenOutputFn>(record->table[13]);
  Put(record, 4, Reset);
  Put(record, 5, RunStepKey);
  Put(record, 8, Refresh);
  Put(record, 9, GetInfo);
  Put(record, 11, CanUndo);
  Put(record, 12, Undo);
  Put(record, 13, OpenOutput);
  Put(record, 14, Reset);
  Put(record, 17, ClipQuery);
  Put(record, 18, SetDescriptor);
  Put(record, 20, Refresh);
  Put(record, 21, SetCallback);
  Put(record, 22, SetMarkMode);
  Put(record, 23, SetStartOrEndMode);
  Put(record, 24, GrabMark);
  Put(record, 25, BeginSubtitle);
  Put(record, 26, ApplyOrCancelSubtitle);
  Put(record, 27, RemoveSubtitleAtPosition);
  Put(record, 28, ClearSubtitles);
  Put(record, 29, GetSubtitleAt);
  Put(record, 30, BeginAudioDubbing);
  Put(record, 31, CancelLiveDubbing);
  Put(record, 32, FeedRecorder);
  Put(record, 33, LiveDubbing);
  Put(record, 34, GetTrackItemCount);
  Put(record, 35, ApplyOrCancelDubbing);
  Put(record, 36, RemoveDubbingAtPosition);
  Put(record, 37, ClearDubbing);
  Put(record, 38, DisableTrack<kTrackVideo>);
  Put(record, 39, DisableTrack<kTrackText>);
  Put(record, 40, DisableTrack<kTrackSound>);
  Put(record, 41, SetOutputParams);
  Put(record, 42, SetMarkPosition);
  Put(record, 43, SetSubtitleAt);
  Put(record, 44, GetTrackItemTimes);
}
