// The storyboard session's transition preview: the clip, the transition asked for and the clip
// after it laid out as one timeline, played by a playback object of the engine session.
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/mos_handle.h"
#include "engine/object_factory.h"
#include "engine/preview_source.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"

namespace {

// The shortest transition BeginTransitionPreview accepts: 999 is refused and 1000 is taken.
constexpr uint32_t kMinTransitionMs = 1000;

// A copy of a storyboard item without a transition of its own.
ClipItem* PlainCopy(ClipItem* handle) {
  // The caller owns the copy. Null comes back for a null handle, a failed clone or a copy without
  // a clip record, and in the last case the copy is destroyed first.
  ClipItem* copy = handle ? handle->Clone() : nullptr;
  ClipItem* record = copy ? GroupClipRecord(copy) : nullptr;
  if (!record) {
    DestroyItem(copy);
    return nullptr;
  }
  DestroyItem(record->attached);
  record->attached = nullptr;
  // NewClip sets this word to 1 so that a clip follows the transition for all clips. With it
  // cleared, the copy no longer does, and the preview can be given the transition asked for.
  record->userWords[0] = 0;
  return copy;
}

}  // namespace

// Asking also tidies up: a preview whose playback is no longer the session's current one is
// forgotten here. The other methods therefore call this before they rely on transitionPreview_.
bool StoryboardSession::PreviewRunning() {
  // The preview ends with its playback object, whoever released it.
  if (transitionPreview_ && (!context_ || context_->currentPlayback != transitionPreview_)) {
    transitionPreview_ = nullptr;
    previewClip_ = nullptr;
  }
  return transitionPreview_ != nullptr;
}

// Copies the clips into one media object, flattens that into a second and puts the transition
// between them. On success the caller owns the timeline and must release it; on failure it gets
// null.
MRESULT StoryboardSession::TransitionTimeline(ClipItem* handle, uint32_t type, uint32_t ms,
                                              uint32_t effect, MediaObject** timeline) {
  *timeline = nullptr;
  uint32_t index = 0;
  if (FindClip(handle, &index)) return ER_BAD_ARG;
  ClipItem* next = nullptr;
  // The last clip has no successor, and the timeline then holds that clip and the transition
  // alone.
  if (GetClipAt(index + 1, &next)) next = nullptr;

  MediaObject* pair = MediaObjectCreate();
  MediaObject* laid = MediaObjectCreate();
  ClipItem* transition = nullptr;
  MRESULT rc = pair && laid ? MRESULT(0) : ER_NO_MEMORY;
  uint32_t before = 0;  // timeline items of the first clip
  for (ClipItem* clip : {handle, next}) {
    // After an error the remaining round does nothing, so the first error code is the one
    // returned.
    if (rc || !clip) continue;
    ClipItem* copy = PlainCopy(clip);
    if (!copy) {
      rc = ER_NO_MEMORY;
    } else if (InsertAt(pair, copy, -1)) {
      // A failed insert leaves the copy with this method. After a successful one it belongs to the
      // pair and goes when the pair is released.
      DestroyItem(copy);
      rc = ER_NO_MEMORY;
    } else if (clip == handle) {
      // If the first clip has one item on its main track, the transition is later inserted at
      // index 1, ahead of the second clip's items.
      before = uint32_t(AsGroupItem(copy)->media->main.GetCount());
    }
  }
  // The transition goes between the two clips' items once they are laid out.
  if (!rc) {
    ClipItem* first = GroupClipRecord(ElementAt(pair, kGroupItem, 0));
    rc = SetTransitionRecord(first, type, ms);
    if (first->attached) {
      transition = first->attached;
      // The transition is detached before flattening and inserted by hand afterwards. From here
      // until that insert it belongs to this method.
      first->attached = nullptr;
      transition->colourEffect = effect;
    }
  }
  if (!rc) rc = FlattenStoryboard(laid, pair);
  // Once inserted, the transition belongs to the timeline; clearing the pointer keeps the
  // DestroyItem below from freeing it.
  if (!rc && InsertAt(laid, transition, int32_t(before)) == 0) transition = nullptr;
  else if (!rc) rc = ER_NO_MEMORY;
  if (!rc) rc = Finalise(laid);
  DestroyItem(transition);
  // The pair was only a working copy and goes on success as well as on failure.
  if (pair) MediaObjectRelease(pair);
  if (rc) {
    if (laid) MediaObjectRelease(laid);
    return rc;
  }
  *timeline = laid;
  return 0;
}

MRESULT StoryboardSession::TransitionSource(ClipItem* handle, uint32_t type, uint32_t ms,
                                            uint32_t effect, WCHAR** text) {
  *text = nullptr;
  MediaObject* timeline = nullptr;
  if (MRESULT rc = TransitionTimeline(handle, type, ms, effect, &timeline)) return rc;
  // Played at the preview size through a source made for the playback object.
  uint32_t width = 0, height = 0;
  GetPreviewSize(&width, &height);
  Component* source = nullptr;
  MRESULT rc = NewTimelineSource(&context_->worker, timeline, width, height, &source);
  // This method's own use of the timeline ends here, whether or not the source was made.
  MediaObjectRelease(timeline);
  // The text is how callers reach the source, so a source whose text could not be made is
  // destroyed at once. On success the caller has to free the text, and must also destroy the
  // handle if no playback takes it.
  if (!rc && (rc = NewMosHandleText(source, text))) source->ops->destroy(source, 1);
  return rc;
}

MRESULT StoryboardSession::BeginTransitionPreview(ClipItem* handle, uint32_t type, uint32_t ms,
                                                  uint32_t effect, PlaybackImpl** preview) {
  if (!preview) return ER_BAD_ARG;
  *preview = nullptr;
  // One transition preview runs at a time; the earlier one must end first.
  if (PreviewRunning()) return ER_NOT_ALLOWED;
  uint32_t index = 0;
  if (!type || ms < kMinTransitionMs || FindClip(handle, &index)) return ER_BAD_ARG;
  if (!context_ || !context_->factory) return ER_NO_OBJECT;
  WCHAR* source = nullptr;
  if (MRESULT rc = TransitionSource(handle, type, ms, effect, &source)) return rc;
  // The object is kept apart from its cast pointer, so that an object of another type is still
  // destroyed on the failure path.
  EngineObject* made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
  auto* playback = dynamic_cast<PlaybackImpl*>(made);
  MRESULT rc = playback ? MRESULT(0) : ER_NO_MEMORY;
  if (playback) {
    playback->outputParams = outputParams;
    playback->origin = IID_EDITOR;
    rc = playback->SetSource(source, kSourceHandle);
  }
  // A playback that accepted the source keeps it, so the handle is destroyed only on failure. The
  // text naming it is freed either way.
  if (rc) MosHandleDestroy(source);
  MMemFree(nullptr, source);
  if (rc) {
    DestroyImplementation(context_->factory, made);
    return rc;
  }
  // The members are set only after each step has succeeded. PreviewRunning compares these two
  // pointers, so they have to be set together.
  context_->currentPlayback = playback;
  transitionPreview_ = playback;
  previewClip_ = handle;
  // The length and effect are kept because ChangeTransitionPreview is given only a new type.
  previewMs_ = ms;
  previewEffect_ = effect;
  *preview = playback;
  return 0;
}

MRESULT StoryboardSession::ChangeTransitionPreview(PlaybackImpl* preview, uint32_t type) {
  if (!PreviewRunning()) return ER_NOT_ALLOWED;
  // The caller must name the preview that is running; a pointer from an earlier one is refused.
  if (preview != transitionPreview_ || !type) return ER_BAD_ARG;
  WCHAR* source = nullptr;
  if (MRESULT rc = TransitionSource(previewClip_, type, previewMs_, previewEffect_, &source))
    return rc;
  // The new timeline is built in full before the playback is touched, so a failed build leaves the
  // old source in place.
  MRESULT rc = transitionPreview_->SetSource(source, kSourceHandle);
  if (rc) MosHandleDestroy(source);
  MMemFree(nullptr, source);
  // The playback is reopened only if it took the new source, and the result of reopening becomes
  // the result of the change.
  return rc ? rc : transitionPreview_->Reopen();
}

void StoryboardSession::EndTransitionPreview() {
  // Going through PreviewRunning means a playback that is no longer current is not passed to
  // SessionForget. The members are cleared before the playback is let go.
  PlaybackImpl* preview = PreviewRunning() ? transitionPreview_ : nullptr;
  transitionPreview_ = nullptr;
  previewClip_ = nullptr;
  if (preview && context_) SessionForget(context_, preview);
}
