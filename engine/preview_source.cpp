// The media source a preview plays: the clip processor over the whole storyboard (form 6), over
// one item's finalised media object with the sounds its clip carries (form 3) or over a clip
// session's stretch between its marks (form 5), served to the player through a "mos://"
// handle. The processor draws every picture at the output size and mixes the sound the player
// plays.
#include "engine/preview_source.h"

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/clips/media_services.h"
#include "engine/engine_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/clip_output.h"

namespace {

PictureService* Pictures(EngineWorker* worker) { return worker ? worker->pictures : nullptr; }
ItemLock* Items(EngineWorker* worker) { return worker ? &worker->items : nullptr; }

// Odd sizes have no 4:2:0 frame; a size the processor refuses becomes a refusal of the source.
MRESULT ProcessorResult(MRESULT rc) { return rc == kProcBadArgument ? ER_BAD_ARG : rc; }

// Null for a source that is no clip processor.
ClipProcessor* MadeHere(Component* source) {
  return source ? ClipProcessor::FromSource(reinterpret_cast<MediaSource*>(source)) : nullptr;
}

// The clip session's file between its marks, as the session would save it: its clip list laid
// out as a storyboard of one item, read whole.
MRESULT OverClipSession(EngineWorker* worker, ClipImpl* clip, ClipProcessor** out) {
  uint32_t form = kSourceMedia;
  const void* got = nullptr;
  if (MRESULT rc = clip->GetClipList(&form, &got)) return rc == ER_NO_MEMORY ? rc : ER_NOT_FOUND;
  // The list names only the stretch; the processor also needs the clip's size and length,
  // which are read into a copy: the list stays the session's.
  MediaObject* list = CloneMediaObject(static_cast<const MediaObject*>(got));
  if (!list) return ER_NO_MEMORY;
  ClipItem* group = ElementAt(list, kGroupItem, 0);
  ClipItem* record = group ? GroupClipRecord(group) : nullptr;
  MRESULT rc = record && record->kind == kVideoItem ? OpenClipStretch(record) : ER_NOT_FOUND;
  uint32_t width = list->header[kHeaderPreviewSize] >> 16;
  uint32_t height = list->header[kHeaderPreviewSize] & 0xFFFF;
  if (!rc && (!width || !height)) {
    width = record->settings.width;
    height = record->settings.height;
  }
  ClipEdit edit;
  MediaObject* timeline = nullptr;
  if (!rc) rc = LayOutStoryboard(list, &timeline, &edit);
  MediaObjectRelease(list);
  ClipProcessor* processor = rc ? nullptr : ClipProcessor::Create();
  if (!rc && !processor) rc = ER_NO_MEMORY;
  edit.session = timeline;
  edit.pictures = Pictures(worker);
  if (!rc) rc = processor->InitFromEdit(edit, 0, width & ~1u, height & ~1u);
  if (!rc) rc = processor->Open();
  if (timeline) MediaObjectRelease(timeline);
  ReleaseClipSounds(&edit);
  if (rc) {
    if (processor) processor->Destroy();
    return ProcessorResult(rc);
  }
  *out = processor;
  return 0;
}

MRESULT OverStoryboard(EngineWorker* worker, StoryboardImpl* storyboard, ClipProcessor** out) {
  ProducerRecord producer{};
  ClipItem* group = nullptr;
  if (MRESULT rc = storyboard->ReadProducerRecord(&producer)) return rc;
  if (MRESULT rc = storyboard->GetMediaGroup(&group)) return rc;
  MediaObject* list = group ? AsGroupItem(group)->media : nullptr;
  if (!list) return ER_NOT_FOUND;
  const uint32_t width = producer.words[1] & ~1u, height = producer.words[2] & ~1u;
  return ProcessorResult(
      NewStoryboardProcessor(list, width, height, Pictures(worker), 0, out));
}

// The processor reads an item's media as it is, unless the item's clip carries sounds of its
// own: the item is then read as a storyboard of that one item, so that its sounds lie over it
// as a save lays them.
MRESULT ReadItem(EngineWorker* worker, ClipProcessor* processor, MediaObject* media, uint32_t width,
                 uint32_t height) {
  const ClipItem* record =
      media->main.IsEmpty() ? nullptr : static_cast<const ClipItem*>(media->main.GetHeadData());
  if (!record || !record->GetTextCount())
    return processor->Init(media, width & ~1u, height & ~1u, Pictures(worker));
  MediaObject* board = MediaObjectCreate();
  ClipItem* group = board ? CreateElement(kGroupItem) : nullptr;
  if (group) {
    MediaObjectAddUse(media);
    AsGroupItem(group)->SetNestedSession(media);
  }
  MRESULT rc = group && board->main.AddTail(group) ? MRESULT(0) : MRESULT(ER_NO_MEMORY);
  if (rc) DestroyItem(group);
  ClipEdit edit;
  MediaObject* timeline = nullptr;
  if (!rc) rc = LayOutStoryboard(board, &timeline, &edit);
  if (board) MediaObjectRelease(board);
  edit.session = timeline;
  edit.pictures = Pictures(worker);
  if (!rc) rc = processor->InitFromEdit(edit, 0, width & ~1u, height & ~1u);
  if (timeline) MediaObjectRelease(timeline);
  ReleaseClipSounds(&edit);
  return rc;
}

MRESULT OverTimeline(EngineWorker* worker, MediaObject* timeline, uint32_t width, uint32_t height,
                     ClipProcessor** out) {
  ClipProcessor* processor = ClipProcessor::Create();
  if (!processor) return ER_NO_MEMORY;
  MRESULT rc = processor->Init(timeline, width & ~1u, height & ~1u, Pictures(worker));
  if (!rc) rc = processor->Open();
  if (rc) {
    processor->Destroy();
    return ProcessorResult(rc);
  }
  *out = processor;
  return 0;
}

// One item's media, at the output size its preview was readied for (else its first clip's).
MRESULT OverMedia(EngineWorker* worker, MediaObject* media, ClipProcessor** out) {
  const ClipItem* first =
      media->main.IsEmpty() ? nullptr : static_cast<const ClipItem*>(media->main.GetHeadData());
  if (!first) return ER_NOT_FOUND;
  const uint32_t size = media->header[kHeaderPreviewSize];
  const uint32_t width = size ? size >> 16 : first->settings.width;
  const uint32_t height = size ? size & 0xFFFF : first->settings.height;
  ClipProcessor* processor = ClipProcessor::Create();
  if (!processor) return ER_NO_MEMORY;
  MRESULT rc = ReadItem(worker, processor, media, width, height);
  if (!rc) rc = processor->Open();
  if (rc) {
    processor->Destroy();
    return ProcessorResult(rc);
  }
  *out = processor;
  return 0;
}

}  // namespace

MRESULT NewTimelineSource(EngineWorker* worker, MediaObject* timeline, uint32_t width,
                          uint32_t height, Component** out) {
  if (!timeline || !out) return ER_BAD_ARG;
  *out = nullptr;
  ClipProcessor* processor = nullptr;
  if (MRESULT rc = OverTimeline(worker, timeline, width, height, &processor)) return rc;
  processor->ShareItems(Items(worker));
  *out = processor->AsComponent();
  return 0;
}

MRESULT NewPreviewSource(EngineWorker* worker, uint32_t form, const void* source,
                         Component** out) {
  if (!source || !out) return ER_BAD_ARG;
  *out = nullptr;
  ClipProcessor* processor = nullptr;
  MRESULT rc = ER_UNSUPPORTED;
  if (form == kSourceStoryboard)
    rc = OverStoryboard(worker, static_cast<StoryboardImpl*>(const_cast<void*>(source)),
                        &processor);
  else if (form == kSourceMedia)
    rc = OverMedia(worker, static_cast<MediaObject*>(const_cast<void*>(source)), &processor);
  else if (form == kSourceClipSession)
    rc = OverClipSession(worker, static_cast<ClipImpl*>(const_cast<void*>(source)), &processor);
  if (rc) return rc;
  // An item's media is read where the editor's slots change it; the other forms read copies,
  // whose pictures the items may still share.
  processor->ShareItems(Items(worker));
  *out = processor->AsComponent();
  return 0;
}

MRESULT ShowItemOnPreview(EngineWorker* worker, Component* source, MediaObject* media, uint32_t,
                          uint32_t) {
  if (!source || !media) return ER_BAD_ARG;
  ClipProcessor* processor = MadeHere(source);
  if (!processor) return ER_NOT_ALLOWED;
  // The player does not play while its preview shows an item (it is ready, paused or
  // stopped), but its worker may still ask the source: the change is made as an edit is.
  ItemEditHold hold(Items(worker));
  uint32_t width = media->header[kHeaderPreviewSize] >> 16;
  uint32_t height = media->header[kHeaderPreviewSize] & 0xFFFF;
  if (!width || !height) {
    VideoInfo video{};
    processor->GetVideoInfo(&video);
    width = video.width;
    height = video.height;
  }
  // The player goes on with the sound output it opened: the edited item's sound is made in
  // that format, whatever its sounds' own formats now are.
  ClipInfo clip{};
  AudioInfo audio{};
  const bool sounded = !processor->GetClipInfo(&clip) && clip.hasAudio &&
                       !processor->GetAudioInfo(&audio) && audio.sampleRate;
  processor->Close();
  MRESULT rc = ReadItem(worker, processor, media, width, height);
  if (sounded) processor->SetOutputAudioFormat(audio.sampleRate, audio.channels);
  if (!rc) rc = processor->Open();
  return ProcessorResult(rc);
}

MRESULT StepPreviewSource(Component* source, int32_t direction, uint32_t* position) {
  if (!source || !position) return ER_BAD_ARG;
  ClipProcessor* processor = MadeHere(source);
  if (!processor) return ER_NOT_ALLOWED;
  // Only the clips' places are read here, which the player's reading never changes.
  uint32_t start = 0;
  const MRESULT rc = direction > 0 ? processor->NextClipStart(*position, &start)
                                   : processor->PreviousClipStart(*position, &start);
  if (rc) return ER_NOT_ALLOWED;
  *position = start;
  return 0;
}

MRESULT PreviewSourcePositions(Component* source, uint32_t* video, uint32_t* audio) {
  if (!source || !video || !audio) return ER_BAD_ARG;
  ClipProcessor* processor = MadeHere(source);
  if (!processor) return ER_NOT_ALLOWED;
  *video = processor->VideoPosition();
  *audio = processor->AudioPosition();
  return 0;
}
