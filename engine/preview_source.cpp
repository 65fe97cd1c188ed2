// The media source a preview plays: the clip processor over the whole storyboard (form 6) or
// over one item's finalised media object (form 3), served to the player through a "mos://"
// handle. The processor draws every picture at the output size.
#include "engine/preview_source.h"

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/result.h"
#include "engine/session.h"

namespace {

PictureService* Pictures(EngineWorker* worker) { return worker ? worker->pictures : nullptr; }

// Odd sizes have no 4:2:0 frame; a size the processor refuses becomes a refusal of the source.
MRESULT ProcessorResult(MRESULT rc) { return rc == kProcBadArgument ? ER_BAD_ARG : rc; }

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

// The operations table every processor shares: a source with another table was not made here.
const void* g_processorOps = nullptr;

MRESULT OverTimeline(EngineWorker* worker, MediaObject* timeline, uint32_t width, uint32_t height,
                     ClipProcessor** out) {
  ClipProcessor* processor = ClipProcessor::Create();
  if (!processor) return ER_NO_MEMORY;
  g_processorOps = processor->AsComponent()->ops;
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
  if (size) return OverTimeline(worker, media, size >> 16, size & 0xFFFF, out);
  return OverTimeline(worker, media, first->settings.width, first->settings.height, out);
}

}  // namespace

MRESULT NewTimelineSource(EngineWorker* worker, MediaObject* timeline, uint32_t width,
                          uint32_t height, Component** out) {
  if (!timeline || !out) return ER_BAD_ARG;
  *out = nullptr;
  ClipProcessor* processor = nullptr;
  if (MRESULT rc = OverTimeline(worker, timeline, width, height, &processor)) return rc;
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
  if (rc) return rc;
  *out = processor->AsComponent();
  return 0;
}

MRESULT ShowItemOnPreview(EngineWorker* worker, Component* source, MediaObject* media, uint32_t,
                          uint32_t) {
  if (!source || !media) return ER_BAD_ARG;
  if (!g_processorOps || source->ops != g_processorOps) return ER_NOT_ALLOWED;
  ClipProcessor* processor = ClipProcessor::FromSource(reinterpret_cast<MediaSource*>(source));
  uint32_t width = media->header[kHeaderPreviewSize] >> 16;
  uint32_t height = media->header[kHeaderPreviewSize] & 0xFFFF;
  if (!width || !height) {
    VideoInfo video{};
    processor->GetVideoInfo(&video);
    width = video.width;
    height = video.height;
  }
  // The player is not reading while its preview shows an item (it is ready, paused or
  // stopped), so the source may change under it.
  processor->Close();
  MRESULT rc = processor->Init(media, width & ~1u, height & ~1u, Pictures(worker));
  if (!rc) rc = processor->Open();
  return ProcessorResult(rc);
}
