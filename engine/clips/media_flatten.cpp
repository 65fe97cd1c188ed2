// A storyboard laid out as one timeline: its groups one after another, with every transition
// between two groups in a group of its own.
#include "engine/clips/media_object.h"
#include "engine/result.h"

namespace {

ClipItem* LastMainItem(MediaObject* media) {
  return media->main.IsEmpty() ? nullptr : static_cast<ClipItem*>(media->main.GetTailData());
}

// Moves the transition at the end of a group into a new group linked after it. Everything is
// had before the item lets go of its transition, so a failure changes nothing.
MRESULT MoveTransitionOut(CList* storyboard, POSITION groupNode, ClipItem* last) {
  ClipItem* transition = last->attached;
  MediaObject* media = MediaObjectCreate();
  ClipItem* group = CreateElement(kGroupItem);
  MRESULT result = media && group ? MRESULT(0) : ER_NO_MEMORY;
  if (!result && !media->main.AddTail(transition)) result = ER_NO_MEMORY;
  if (!result) result = Finalise(media);
  if (!result && !storyboard->InsertAfter(groupNode, group)) result = ER_NO_MEMORY;
  if (result) {
    if (media) media->main.RemoveAll();  // the transition is still the item's
    MediaObjectRelease(media);
    DestroyItem(group);
    return result;
  }
  group->SetNestedSession(media);
  last->attached = nullptr;
  last->movedTransition = 1;
  last->MarkChanged();
  return 0;
}

// Moves every item of one track into the target's track, shifted by the offset. An item leaves
// its group only once it is in the target.
MRESULT MoveTrack(CList* from, CList* to, uint32_t offset) {
  while (!from->IsEmpty()) {
    auto* item = static_cast<ClipItem*>(from->GetHeadData());
    if (!to->AddTail(item)) return ER_NO_MEMORY;
    from->RemoveHead();
    item->SetTimelineRange(item->timelineStart + offset, item->timelineEnd + offset);
  }
  return 0;
}

// Moves the storyboard's own text items, placed on the whole movie's timeline, in among the
// groups' ones in timeline order.
MRESULT MergeTexts(CList* from, CList* to) {
  while (!from->IsEmpty()) {
    auto* item = static_cast<ClipItem*>(from->GetHeadData());
    POSITION before = to->GetHeadPosition();
    while (before && static_cast<ClipItem*>(before->value)->timelineStart <= item->timelineStart)
      before = before->next;
    if (!(before ? to->InsertBefore(before, item) : to->AddTail(item))) return ER_NO_MEMORY;
    from->RemoveHead();
  }
  return 0;
}

}  // namespace

MRESULT FlattenStoryboard(MediaObject* target, MediaObject* storyboard) {
  if (!target || !storyboard || target == storyboard) return ER_BAD_ARG;
  CList& groups = storyboard->main;
  for (POSITION p = groups.GetHeadPosition(); p; p = p->next) {
    GroupItem* group = AsGroupItem(static_cast<ClipItem*>(p->value));
    if (!group || !group->media) continue;
    if (MRESULT result = Finalise(group->media)) return MapEngineResult(result);
    ClipItem* last = LastMainItem(group->media);
    if (!p->next || !last || !last->attached) continue;
    if (MRESULT result = MoveTransitionOut(&groups, p, last)) return MapEngineResult(result);
    p = p->next;  // the new group is finalised already
  }
  uint32_t offset = 0, previous = 0;
  for (POSITION p = groups.GetHeadPosition(); p; p = p->next) {
    GroupItem* group = AsGroupItem(static_cast<ClipItem*>(p->value));
    if (!group || !group->media) continue;
    offset += previous;
    previous = MediaEndTime(group->media);
    static const uint32_t kKinds[] = {kVideoItem, kSoundItem, kTextItem};
    for (uint32_t kind : kKinds)
      if (MRESULT result = MoveTrack(TrackOf(group->media, kind), TrackOf(target, kind), offset))
        return result;
  }
  if (!IsTrackOff(storyboard, kTextItem))
    if (MRESULT result = MergeTexts(&storyboard->texts, &target->texts)) return result;
  return 0;
}
