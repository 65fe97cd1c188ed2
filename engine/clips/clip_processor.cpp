/*
 * Plays a laid-out media object as if it were one media source, giving fitted 4:2:0 frames and
 * mixed sound. The player calls through a function table that finds the processor and takes the
 * items' lock. Init or TakeEdit must supply a timeline before Open measures it and allocates the
 * frame buffers. Each video read then finds the item at the current position, opens its source,
 * fits a frame, draws the overlay and moves on, while sound keeps its own position. Transitions
 * draw between two buffers filled beforehand, and the functions at the end turn a storyboard into
 * an opened processor.
 */
#include "engine/clips/clip_processor.h"
#include "engine/text_track_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/clips/caption_text.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/picture_access.h"
#include "engine/clips/picture_frames.h"
#include "engine/clips/picture_sources.h"
#include "engine/clips/picture_service.h"
#include "engine/item_lock.h"
#include "engine/media_link.h"
#include "engine/result.h"
#include "engine/text_items.h"

namespace {

// File sources are created and released under this same code, so both calls to the factory must
// use it.
constexpr uint32_t kMops = MakeTypeCode("mops");
// Bounds the search for one output frame, so a source that keeps asking to be tried again, or
// keeps giving unusable frames, cannot hold the reader forever.
constexpr uint32_t kMaxReadsPerFrame = 4096;
constexpr uint32_t kMaxSide = 4096;
// The frame interval given to generated clips, and the time a substitute frame stands when a
// source fails without reporting its end.
constexpr uint32_t kDefaultFrameMs = 66;

// Output frames are 4:2:0: even sides, within what a source may be.
bool OutputSizeAccepted(uint32_t width, uint32_t height) {
  // Combining the sides lets one test catch an odd value in either: 640 by 361 fails because the
  // lowest bit of 361 is set.
  return width && height && width <= kMaxSide && height <= kMaxSide && !((width | height) & 1);
}

// The kinds of source by which a clip is opened.
enum : uint32_t { kFileSource = 1, kPictureSource = 2, kGeneratedSource = 6 };

}  // namespace

struct ProcessorOps {
  // The face record is read as two pointers, the table pointer and then the processor, as the
  // constructor fills them. Adding a field between the two would break this, and the source passed
  // must be a processor's face.
  static ClipProcessor* Self(MediaSource* s) { return reinterpret_cast<ClipProcessor**>(s)[1]; }
  // The player calls through this table on its worker thread: each call holds the items' lock
  // of a processor that shares items with edits.
  class Held {
   public:
    // Edits are taken in right after locking, before the call does any work, so a changed item is
    // noticed before its open source is used again. Without shared items there is neither lock nor
    // check.
    explicit Held(MediaSource* s) : self_(Self(s)) {
      if (!self_->items_) return;
      self_->items_->mutex.lock();
      self_->TakeEdits();
    }
    // A temporary Held lives to the end of the full expression, so in a call such as
    // Held(s)->Open() the lock covers the whole call and is dropped after its result is known.
    ~Held() {
      if (self_->items_) self_->items_->mutex.unlock();
    }
    // A copy would unlock the mutex a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ClipProcessor* operator->() const { return self_; }

   private:
    ClipProcessor* self_;
  };
  // Does not go through Held, whose destructor would read the processor after it had been deleted.
  static void Destroy(void* s, uint32_t) { Self(static_cast<MediaSource*>(s))->Destroy(); }
  // The path is ignored, since what is played comes from the timeline already set.
  static uint32_t Open(MediaSource* s, const WCHAR*) { return Held(s)->Open(); }
  static uint32_t Close(MediaSource* s) { return Held(s)->Close(); }
  static uint32_t Reset(MediaSource* s) { return Held(s)->Reset(); }
  static uint32_t ClipInfoOf(MediaSource* s, ClipInfo* i) { return Held(s)->GetClipInfo(i); }
  static uint32_t AudioInfoOf(MediaSource* s, AudioInfo* i) { return Held(s)->GetAudioInfo(i); }
  static uint32_t VideoInfoOf(MediaSource* s, VideoInfo* i) { return Held(s)->GetVideoInfo(i); }
  static uint32_t ReadVideo(MediaSource* s, uint8_t* buffer, uint32_t size, SourcePicture* picture,
                            uint32_t* time, uint32_t* duration) {
    FrameDescriptor frame{};
    const uint32_t rc = Held(s)->ReadVideoFrame(buffer, size, &frame, time, duration);
    // The caller's picture is filled only on success and may be null.
    if (!rc && picture) *picture = SourcePicture{frame.width, frame.height, frame.bytes, frame.format};
    return rc;
  }
  static uint32_t ReadAudio(MediaSource* s, uint8_t* buffer, uint32_t size, uint32_t* bytes,
                            uint32_t* time, uint32_t* duration) {
    return Held(s)->ReadAudioFrame(buffer, size, bytes, time, duration);
  }
  static uint32_t IsSeekable(MediaSource* s) { return Held(s)->IsSeekable(); }
  static uint32_t SeekVideo(MediaSource* s, uint32_t* t, uint32_t) { return Held(s)->SeekVideo(t); }
  static uint32_t SeekAudio(MediaSource* s, uint32_t* t, uint32_t) { return Held(s)->SeekAudio(t); }
  static uint32_t CheckType(MediaSource* s, uint32_t* t) { return Held(s)->CheckType(t); }
  static uint32_t SetParam(MediaSource* s, uint32_t id, uintptr_t v) { return Held(s)->SetParam(id, v); }
  // The text source is a record of the engine's own: callers through this table (the player)
  // read the answer to this id as a splitter's text reader, so the table does not give it.
  static uint32_t GetParam(MediaSource* s, uint32_t id, void* v) {
    return id == kProcParamTextSource ? kProcNoText : Held(s)->GetParam(id, v);
  }
  static uint32_t Download(MediaSource*, void**) { return kProcNoSource; }
  static uint32_t None(MediaSource*) { return 0; }
  static uint32_t AudioItem(MediaSource* s, uint32_t timeMs) {
    return Held(s)->AudioItemMixes(timeMs) ? 1 : 0;
  }
  static uint32_t OpenStream(MediaSource*, MStream*, uint32_t) { return 0; }

  // The entries are matched by position, so their order must follow the fields of MediaSourceOps.
  // The table's address also serves as the mark by which FromSource recognises a processor.
  static constexpr MediaSourceOps kTable = {
      Destroy,   Open,      Close,      Reset,     ClipInfoOf, AudioInfoOf, VideoInfoOf,
      ReadVideo, ReadAudio, IsSeekable, SeekVideo, SeekAudio,  CheckType,   SetParam,
      GetParam,  Download,  None,       AudioItem, OpenStream};
};

ClipProcessor::ClipProcessor() {
  face_.source.ops = &ProcessorOps::kTable;
  face_.self = this;
}

// The timeline is released last, because the open source and the remembered overlay refer to its
// items until Close has dropped them.
ClipProcessor::~ClipProcessor() {
  Close();
  DropPendingClips();
  if (timeline_) MediaObjectRelease(timeline_);
}

ClipProcessor* ClipProcessor::Create() { return new (std::nothrow) ClipProcessor(); }

void ClipProcessor::Destroy() { delete this; }

ClipProcessor* ClipProcessor::FromSource(MediaSource* source) {
  if (!source || source->ops != &ProcessorOps::kTable) return nullptr;
  return ProcessorOps::Self(source);
}

MRESULT ClipProcessor::Init(MediaObject* timeline, uint32_t width, uint32_t height,
                            PictureService* pictures, int enlarge) {
  if (!timeline || !OutputSizeAccepted(width, height)) return kProcBadArgument;
  // The new use is taken before the old one is released, so passing the timeline already held does
  // not destroy it in between.
  MediaObjectAddUse(timeline);
  if (timeline_) MediaObjectRelease(timeline_);
  timeline_ = timeline;
  width_ = width;
  height_ = height;
  frameBytes_ = Yuv420FrameBytes(width, height);
  // Starts at one output frame; Open raises it when a clip's own frames are larger.
  bufferBytes_ = frameBytes_;
  pictures_ = pictures;
  enlarge_ = enlarge;
  rangeStart_ = rangeEnd_ = kProcNoRange;  // the whole timeline
  return 0;
}

// Applies the stored settings once, and only when the main track consists of a single transition.
// A length of 0 keeps the item's own length, and a record without a mask path keeps its mask. An
// empty path is passed on as null, because SetUrl clears the URL for null but refuses an empty
// name.
void ClipProcessor::ApplyPendingTransition() {
  if (!havePendingTransition_ || !timeline_) return;
  havePendingTransition_ = false;
  const CList& track = timeline_->main;
  POSITION only = track.GetHeadPosition();
  if (!only || only->next) return;
  auto* item = static_cast<ClipItem*>(only->value);
  if (item->kind != kAttachedItem) return;
  item->userWords[0] = pendingKind_;
  if (const uint32_t length = pendingLength_) {
    item->SetSourceRange(0, length);
    item->SetTimelineRange(0, length);
  }
  // The mask is read when the transition opens (a copy that fails leaves none).
  if (havePendingMask_) item->SetUrl(pendingMask_.empty() ? nullptr : pendingMask_.c_str());
}

void ClipProcessor::DropPendingClips() {
  DestroyItem(pendingOutgoing_);
  DestroyItem(pendingIncoming_);
  pendingOutgoing_ = pendingIncoming_ = nullptr;
}

// Everything that can run out of memory is done before the stored state changes, so a
// kProcNoMemory from here leaves the earlier pending transition in force.
uint32_t ClipProcessor::SetPendingTransition(const PendingTransition* record) {
  if (!record) return kProcBadArgument;
  ClipItem* outgoing = record->outgoing ? record->outgoing->Clone() : nullptr;
  ClipItem* incoming = record->incoming ? record->incoming->Clone() : nullptr;
  // A neighbour that was not given is no error; only a clone that failed is.
  if ((record->outgoing && !outgoing) || (record->incoming && !incoming)) {
    DestroyItem(outgoing);
    DestroyItem(incoming);
    return kProcNoMemory;
  }
  try {
    pendingMask_ = record->maskPath ? record->maskPath : u"";
  } catch (const std::bad_alloc&) {
    DestroyItem(outgoing);
    DestroyItem(incoming);
    return kProcNoMemory;
  }
  pendingKind_ = record->kind;
  pendingLength_ = record->lengthMs;
  havePendingMask_ = record->maskPath != nullptr;
  havePendingTransition_ = true;
  // An open processor showing anything but a lone transition has no use for the record. It is
  // dropped and the call still succeeds.
  if (opened_ && !singleTransition_) {
    havePendingTransition_ = false;
    DestroyItem(outgoing);
    DestroyItem(incoming);
    return 0;
  }
  // Closed first: the clips about to be replaced may still be drawn from.
  const bool reopen = opened_;
  if (reopen) Close();
  // A clip missing from the record keeps the one given earlier, so one side can be replaced alone.
  if (outgoing) {
    DestroyItem(pendingOutgoing_);
    pendingOutgoing_ = outgoing;
  }
  if (incoming) {
    DestroyItem(pendingIncoming_);
    pendingIncoming_ = incoming;
  }
  // Opened again over the changed item: its length, pictures and generated clip are new.
  return reopen ? Open() : 0;
}

// Opening twice is harmless: the second call returns at once. The pending transition is applied
// before the track is measured, because it can change the item's length and so the total.
uint32_t ClipProcessor::Open() {
  if (opened_) return 0;
  if (!timeline_) return kProcBadArgument;
  ApplyPendingTransition();
  const CList& track = timeline_->main;
  uint32_t clips = 0, transitions = 0;
  total_ = 0;
  for (POSITION p = track.GetHeadPosition(); p; p = p->next) {
    const auto* item = static_cast<const ClipItem*>(p->value);
    if (item->kind == kAttachedItem) ++transitions;
    else ++clips;
    // Frames of every clip pass through the work buffer before they are fitted.
    const uint32_t w = std::min(item->settings.width, kMaxSide);
    const uint32_t h = std::min(item->settings.height, kMaxSide);
    // One work buffer serves every source, so it must hold the largest frame of the track. A read
    // frame that exceeds it is skipped in ReadFittedFrame.
    bufferBytes_ = std::max(bufferBytes_, Yuv420FrameBytes(w, h));
    // The total is the latest end, not the sum of the lengths: items ending at 3000 and 5000 give
    // 5000, whatever lies between them.
    total_ = std::max(total_, item->timelineEnd);
  }
  // Without pictures the sound items make the length.
  if (!total_)
    for (POSITION p = timeline_->sounds.GetHeadPosition(); p; p = p->next)
      total_ = std::max(total_, static_cast<const ClipItem*>(p->value)->timelineEnd);
  // A limited range ends the reading at its end.
  if (rangeEnd_ != kProcNoRange) total_ = std::min(total_, rangeEnd_);
  hasTransitions_ = transitions != 0;
  // This flag lets pending clips stand in for the neighbours that a lone transition lacks.
  singleTransition_ = transitions == 1 && clips == 0;
  clipInfo_ = ClipInfo{};
  clipInfo_.container = MakeTypeCode("mp4 ");
  clipInfo_.durationMs = total_;
  clipInfo_.width = width_;
  clipInfo_.height = height_;
  // The total may come from the sound items alone, so a length is not enough: the main track must
  // hold something too.
  clipInfo_.hasVideo = !track.IsEmpty() && total_ != 0;
  videoInfo_ = VideoInfo{};
  videoInfo_.codec = MakeTypeCode("yuv ");
  videoInfo_.durationMs = total_;
  videoInfo_.width = width_;
  videoInfo_.height = height_;
  audioInfo_ = AudioInfo{};
  // Sound comes after the total is known and fills audioInfo_, which OpenItemSource later hands to
  // generated clips.
  if (uint32_t rc = sound_.Open(timeline_, total_, fixedAudio_, &audioInfo_, &hasAudio_)) return rc;
  clipInfo_.hasAudio = hasAudio_;
  outgoing_ = static_cast<uint8_t*>(MMemAlloc(nullptr, frameBytes_));
  incoming_ = static_cast<uint8_t*>(MMemAlloc(nullptr, frameBytes_));
  last_ = static_cast<uint8_t*>(MMemAlloc(nullptr, frameBytes_));
  work_ = static_cast<uint8_t*>(MMemAlloc(nullptr, bufferBytes_));
  // The allocations are checked together, and Close frees those that succeeded.
  if (!outgoing_ || !incoming_ || !last_ || !work_) {
    Close();
    return kProcNoMemory;
  }
  // Starting black means a transition or a failed first read shows black instead of leftover
  // memory.
  Black(outgoing_);
  Black(incoming_);
  Black(last_);
  opened_ = true;
  SeekToFirstPosition();
  if (singleTransition_) {
    // A lone transition previews between the pictures next to it; with none, black ones.
    ClipItem* only = static_cast<ClipItem*>(track.GetHeadPosition()->value);
    if (MRESULT rc = PrepareTransition(nullptr, only)) {
      Close();
      return rc;
    }
  }
  return 0;
}

// Also used to clean up after a failed Open, so it has to cope with buffers that were never made.
// The timeline and the pending clips stay, which is what allows a later Open.
uint32_t ClipProcessor::Close() {
  ReleaseCurrentVideoSource();
  sound_.Close();
  FreeOverlay();
  for (uint8_t** buffer : {&outgoing_, &incoming_, &last_, &work_}) {
    MMemFree(nullptr, *buffer);
    *buffer = nullptr;
  }
  // The kept outgoing picture is gone with its buffer, so the next transition must prepare its
  // own.
  outgoingFor_ = nullptr;
  haveLast_ = false;
  opened_ = false;
  if (text_) text_->ops->destroy(text_, 1);
  text_ = nullptr;
  return 0;
}

// Returns to the start of the range, not necessarily to 0. The sound is reset before
// SeekToFirstPosition moves it, and the video source is reopened by the next read.
uint32_t ClipProcessor::Reset() {
  ReleaseCurrentVideoSource();
  uint32_t start = FirstPosition();
  if (text_) text_->ops->SeekText(text_, &start);
  sound_.Reset();
  SeekToFirstPosition();
  return 0;
}

void ClipProcessor::SeekToFirstPosition() {
  uint32_t start = FirstPosition();
  videoPos_ = audioPos_ = start;
  // A start of 0 needs no seek, because the sound has just been opened or reset.
  if (start) sound_.Seek(&start);
}

// The three information calls copy stored records. Between TakeEdit and Open these are the edit's
// own; Open replaces them with values worked out from the timeline.
uint32_t ClipProcessor::GetClipInfo(ClipInfo* info) const {
  if (!info) return kProcBadArgument;
  *info = clipInfo_;
  return 0;
}

uint32_t ClipProcessor::GetAudioInfo(AudioInfo* info) const {
  if (!info) return kProcBadArgument;
  *info = audioInfo_;
  return 0;
}

uint32_t ClipProcessor::GetVideoInfo(VideoInfo* info) const {
  if (!info) return kProcBadArgument;
  *info = videoInfo_;
  return 0;
}

// ---- Clips and their sources ----

ClipItem* ClipProcessor::ItemAt(uint32_t timeMs) const {
  if (!timeline_) return nullptr;
  // The end is exclusive, so with items at 0 to 1000 and 1000 to 3000 the time 1000 belongs to the
  // second. Where items overlap, the earlier one in the list wins.
  for (POSITION p = timeline_->main.GetHeadPosition(); p; p = p->next) {
    auto* item = static_cast<ClipItem*>(p->value);
    if (item->timelineStart <= timeMs && timeMs < item->timelineEnd) return item;
  }
  return nullptr;
}

// Goes by the order of the list, not by times. It gives null at either end and for an item that is
// not in the main track, such as a pending clip.
ClipItem* ClipProcessor::Neighbour(ClipItem* item, int direction) const {
  for (POSITION p = timeline_ ? timeline_->main.GetHeadPosition() : nullptr; p; p = p->next) {
    if (p->value != item) continue;
    POSITION n = direction > 0 ? p->next : p->prev;
    return n ? static_cast<ClipItem*>(n->value) : nullptr;
  }
  return nullptr;
}

// Another transition next to this one has no picture to lend, so it counts as no neighbour and the
// outgoing side stays black.
ClipItem* ClipProcessor::OutgoingOf(ClipItem* transition) const {
  if (singleTransition_ && pendingOutgoing_) return pendingOutgoing_;
  ClipItem* before = Neighbour(transition, -1);
  return before && before->kind != kAttachedItem ? before : nullptr;
}

ClipItem* ClipProcessor::IncomingOf(ClipItem* transition) const {
  if (singleTransition_ && pendingIncoming_) return pendingIncoming_;
  ClipItem* after = Neighbour(transition, 1);
  return after && after->kind != kAttachedItem ? after : nullptr;
}

// The result decides how OpenItemSource opens the item and how ReleaseItemSource gives the source
// back. Kinds that answer 0 cannot be opened as video.
uint32_t ClipProcessor::SourceTypeOf(const ClipItem* item) const {
  switch (item->kind) {
    case kVideoItem:
    case kFileItem: return kFileSource;
    case kPictureItem: return kPictureSource;
    case kAttachedItem: return kGeneratedSource;
    default: return 0;
  }
}

bool ClipProcessor::TakesColourEffect(const ClipItem* item) const {
  // A still picture source applies the effect itself.
  const uint32_t type = SourceTypeOf(item);
  // An animated picture is opened with no effect in its parameters, so its frames need the effect
  // here, as file frames do.
  return item->colourEffect && (type == kFileSource || (type == kPictureSource && item->animated));
}

// Zero luma with chroma at its midpoint of 128 is black in YUV; zero in the chroma planes as well
// would show green.
void ClipProcessor::Black(uint8_t* frame) const {
  const size_t luma = size_t(width_) * height_;
  std::memset(frame, 0, luma);
  std::memset(frame + luma, 128, frameBytes_ - luma);
}

// Running out of memory is the one error. Without a URL, a service or a usable picture it returns
// 0 and an empty mask, leaving the generated clip's Open to decide whether it can do without. The
// caller frees the pixels.
MRESULT ClipProcessor::LoadMask(const ClipItem* transition, GeneratedPicture* mask,
                                uint8_t** pixels) {
  *pixels = nullptr;
  *mask = GeneratedPicture{};
  if (!transition->url || !transition->url[0] || !pictures_) return 0;
  uint32_t w = 0, h = 0;
  if (!pictures_->GetPictureInfo(transition->url, &w, &h) || !w || !h || w > kMaxSide ||
      h > kMaxSide)
    return 0;
  // Sides are rounded up to a multiple of 4, so 101 becomes 104. The largest accepted side, 4096,
  // is already a multiple and stays within the limit.
  w = (w + 3) & ~3u;
  h = (h + 3) & ~3u;
  const uint32_t bytes = Yuv420FrameBytes(w, h);
  *pixels = static_cast<uint8_t*>(MMemAlloc(nullptr, bytes));
  if (!*pixels) return kProcNoMemory;
  if (pictures_->DecodePicture(transition->url, *pixels, w, h, 1)) {
    MMemFree(nullptr, *pixels);
    *pixels = nullptr;
    return 0;
  }
  *mask = GeneratedPicture{*pixels, FrameDescriptor{w, h, bytes, 1, 0}};
  return 0;
}

// Opens a source of the sort the item's kind calls for. The result is filled and counted only at
// the very end; on an error the source made so far is given back and the result stays empty, so
// ReleaseItemSource has nothing to do.
MRESULT ClipProcessor::OpenItemSource(ClipItem* item, Source* out) {
  *out = Source{};
  const uint32_t type = SourceTypeOf(item);
  const uint32_t span = item->timelineEnd - item->timelineStart;
  MediaSource* source = nullptr;
  GeneratedClip* generated = nullptr;
  MRESULT rc = 0;
  if (type == kFileSource) {
    rc = CompFactory::Create(kMops, kMops, &source);
    if (!rc && !source) rc = kProcNoMemory;
    if (rc) return rc;
    // A source from the factory goes back to the factory even when it failed to open, unlike the
    // others, which are destroyed through their own table.
    if ((rc = source->ops->Open(source, item->url))) {
      CompFactory::ReleaseComponent(kMops, kMops, source);
      return rc;
    }
  } else if (type == kPictureSource) {
    auto* access = dynamic_cast<PictureAccess*>(pictures_);
    // The picture must last to the end of its source range as well as for its time in the movie: a
    // source end of 5000 with 3000 ms on the timeline gives 5000.
    const uint32_t duration = std::max(item->sourceEnd, span);
    if (item->animated && access) {
      AnimatedPictureSource* animated = AnimatedPictureSource::Create();
      if (!animated) return kProcNoMemory;
      animated->SetPictureService(access);
      rc = animated->SetPictureParams(PictureParams{item->url, width_, height_, 0, duration, 0, 0});
      source = animated->AsMediaSource();
    } else if (access) {
      StillPictureSource* still = StillPictureSource::Create();
      if (!still) return kProcNoMemory;
      still->SetPictureService(access);
      rc = still->SetPictureParams(
          PictureParams{item->url, width_, height_, 0, duration, item->colourEffect, 0});
      source = still->AsMediaSource();
    } else if (pictures_) {
      auto* made = pictures_->NewStillSource(item->url, width_, height_, duration, 0, 0);
      source = reinterpret_cast<MediaSource*>(made);
    }
    // With a service present, a missing source means the allocation failed; without one, pictures
    // cannot be opened at all.
    if (!source) return pictures_ ? kProcNoMemory : kProcUnsupported;
    if (!rc) rc = source->ops->Open(source, item->url);
    if (rc) {
      source->ops->destroy(source, 1);
      return rc;
    }
  } else if (type == kGeneratedSource) {
    const uint32_t kind = item->userWords[0];
    generated = kind == kTransitionPanZoom
                    ? PanZoomClip::Create(&effects_, haveRandom_ ? &random_ : nullptr)
                    : CreateGeneratedClip(kind, &effects_);
    if (!generated) return kProcNoMemory;
    source = generated->AsMediaSource();
    GeneratedPicture mask{};
    uint8_t* maskPixels = nullptr;
    PanZoomPictureSizes sizes{};
    const void* picture = nullptr;
    if (kind == kTransitionPanZoom) {
      // Where the pictures lie in their frames, so the motion stays on the picture.
      if (ClipItem* before = OutgoingOf(item))
        FitInsideBox(before->settings.width, before->settings.height, width_, height_, enlarge_,
                     &sizes.outgoingWidth, &sizes.outgoingHeight);
      if (ClipItem* after = IncomingOf(item))
        FitInsideBox(after->settings.width, after->settings.height, width_, height_, enlarge_,
                     &sizes.incomingWidth, &sizes.incomingHeight);
      // The meaning of this pointer depends on the kind: picture sizes for pan and zoom, a mask
      // for the shapes, null for a fade. Setup receives the kind along with it to tell them apart.
      picture = &sizes;
    } else if (kind != kTransitionFade) {
      rc = LoadMask(item, &mask, &maskPixels);
      picture = &mask;
    }
    if (!rc) rc = generated->Setup(kind, picture, width_, height_, span, kDefaultFrameMs, 1);
    // The decoded mask is freed right after Setup, which must have taken what it needs from it by
    // then.
    MMemFree(nullptr, maskPixels);
    generated->SetAudioFormat(audioInfo_);
    // These buffers are filled by PrepareTransition, which is why ReadVideoFrame calls it before
    // it opens a transition.
    generated->SetPictures(GeneratedPicture{outgoing_, FrameDescriptor{width_, height_, frameBytes_, 1, 0}},
                           GeneratedPicture{incoming_, FrameDescriptor{width_, height_, frameBytes_, 1, 0}});
    // A shape without its mask picture cannot be drawn.
    if (!rc && generated->Open()) rc = ER_NO_MASK_PICTURE;
    if (rc) {
      source->ops->destroy(source, 1);
      return rc;
    }
  } else {
    return kProcUnsupported;
  }
  out->source = source;
  out->generated = generated;
  out->type = type;
  ++openSources_;
  return 0;
}

// The stored type picks the matching way to give the source back. The slot is emptied afterwards,
// so a second call returns at once.
void ClipProcessor::ReleaseItemSource(Source* source) {
  if (!source->source) return;
  if (source->type == kFileSource)
    CompFactory::ReleaseComponent(kMops, kMops, source->source);
  else
    source->source->ops->destroy(source->source, 1);
  --openSources_;
  *source = Source{};
}

// With no current item, the next video read opens its source afresh and seeks it to the position.
void ClipProcessor::ReleaseCurrentVideoSource() {
  ReleaseItemSource(&currentSource_);
  current_ = nullptr;
}

// Gathers the values that decide where a source must be positioned. TakeEdits compares them with
// those noted at opening to see whether the open source still fits.
ClipProcessor::Placement ClipProcessor::PlacementOf(const ClipItem* item) {
  return Placement{item->url,         item->sourceStart, item->sourceEnd,
                   item->timelineStart, item->timelineEnd, item->rate};
}

void ClipProcessor::TakeEdits() {
  // Relaxed order is enough because the caller holds the items' mutex, which is what orders access
  // to the items.
  const uint32_t edits = items_->edits.load(std::memory_order_relaxed);
  if (edits == seenEdits_) return;
  seenEdits_ = edits;
  // The overlay is drawn again from the entry now at the time; a moved clip is opened again
  // where its next picture lies.
  FreeOverlay();
  if (current_ && !(PlacementOf(current_) == currentPlacement_)) ReleaseCurrentVideoSource();
}

bool ClipProcessor::ReadFittedFrame(ClipItem* item, Source* source, uint32_t sourceTime,
                                    uint8_t* target, uint32_t* frameTime,
                                    uint32_t* frameDuration, bool* ended) {
  MediaSource* s = source->source;
  bool have = false;
  *ended = false;
  SourcePicture picture{};
  // Frames that end at or before the wanted time are read and dropped. If the source stops early,
  // the last usable frame still serves, so a clip slightly shorter than declared ends on its final
  // picture.
  for (uint32_t reads = 0; reads < kMaxReadsPerFrame; ++reads) {
    uint32_t time = 0, duration = 0;
    SourcePicture read{};
    const uint32_t rc = s->ops->ReadVideoFrame(s, work_, bufferBytes_, &read, &time, &duration);
    if (rc == MOPS_TRY_AGAIN) continue;
    if (rc) {
      *ended = rc == kProcVideoEnd;
      break;
    }
    if (read.format != 1 || !read.width || !read.height || read.width > kMaxSide ||
        read.height > kMaxSide || Yuv420FrameBytes(read.width, read.height) > bufferBytes_)
      continue;
    have = true;
    picture = read;
    *frameTime = time;
    *frameDuration = duration;
    // With 40 ms frames and a wanted time of 100, the frames at 0 and 40 end at 40 and 80 and are
    // passed over; the one at 80 ends at 120 and is kept. A frame without duration counts as 1 ms,
    // so one lying exactly at the wanted time is accepted.
    if (uint64_t(time) + std::max<uint32_t>(duration, 1) > sourceTime) break;
  }
  if (!have) return false;
  FrameDescriptor frame{picture.width, picture.height, Yuv420FrameBytes(picture.width, picture.height), 1, 0};
  if (TakesColourEffect(item))
    ApplyColourEffectToFrame(&scratch_, work_, &frame, item->colourEffect);
  // Fitting happens inside the work buffer and its size is checked before anything is copied. A
  // failure therefore leaves the target as it was, and PrepareTransition relies on that to keep
  // its black picture.
  if (FitFrame(&scratch_, work_, bufferBytes_, &frame, width_, height_, enlarge_) ||
      frame.width != width_ || frame.height != height_)
    return false;
  std::memcpy(target, work_, frameBytes_);
  return true;
}

// ---- Overlays ----

void ClipProcessor::FreeOverlay() {
  MMemFree(nullptr, overlay_);
  overlay_ = nullptr;
  overlayMask_ = OverlayPicture{};
  // No effect has index -1, so the next DrawOverlayAt is bound to prepare its overlay anew.
  overlayIndex_ = -1;
  overlayItem_ = nullptr;
}

// Preparing an overlay is separate from drawing it: the prepared picture is kept for as long as
// the same effect of the same item is at the time, and later frames only blend it in.
void ClipProcessor::DrawOverlayAt(ClipItem* item, uint32_t outputTime, uint8_t* frame) {
  int32_t index = -1;
  uint32_t start = 0, end = 0;
  if (!item->GetEffectCount() || item->FindEffectAt(outputTime, &index, &start, &end) || index < 0)
    return;
  if (index != overlayIndex_ || item != overlayItem_) {
    FreeOverlay();
    EffectEntry* entry = nullptr;
    auto* access = dynamic_cast<PictureAccess*>(pictures_);
    if (item->GetEffect(index, &entry) || !entry) return;
    RECT placed{};
    // A masked bitmap overlay draws its colour through the picture, a text caption through
    // its text; the mask is kept in overlay_ so that one buffer is freed either way.
    const bool masked = entry->mask && entry->kind == 1;
    std::u16string text;
    const bool written = !masked && CaptionText(*entry, &text);
    // Masked bitmaps and written captions are drawn without the picture service; other overlays
    // need it, and without it the frame stays as it is.
    if (!masked && !written && !access) return;
    MRESULT rc;
    if (masked)
      rc = PrepareOverlayMask(static_cast<const ClipPictureRecord*>(entry->picture), &entry->rect,
                              width_, height_, &placed, &overlay_, &overlayMask_);
    else if (written)
      rc = PrepareCaptionMask(entry, width_, height_, &placed, &overlay_, &overlayMask_);
    else
      rc = PrepareOverlay(access, entry, width_, height_, nullptr, &placed, &overlay_,
                          &overlayFrame_, item->colourEffect, 1);
    // The index is noted only after success, so a failed preparation is tried again at the next
    // frame.
    if (rc) return;
    overlayIndex_ = index;
    overlayItem_ = item;
    overlayRect_ = placed;
    overlayAlpha_ = entry->alpha;
    overlayColour_ = entry->colour;
  }
  if (!overlay_) return;
  const OverlayPicture target{frame, width_, height_, kLibYuv420, width_};
  // Mask pixels are present only for the two masked forms, so they decide which way to draw.
  if (overlayMask_.pixels) {
    DrawMaskedOverlay(&target, &overlayMask_, &overlayRect_, overlayAlpha_, overlayColour_);
    return;
  }
  const OverlayPicture picture{overlay_, overlayFrame_.width, overlayFrame_.height, kLibYuv420,
                               overlayFrame_.width};
  DrawOverlay(&target, &picture, overlayRect_.left, overlayRect_.top, overlayAlpha_);
}

// The index counts transitions as well as clips. When nothing is open, neither output is written.
bool ClipProcessor::CurrentClip(uint32_t* index, uint32_t* sourceType) const {
  if (!current_ || !timeline_) return false;
  uint32_t i = 0;
  for (POSITION p = timeline_->main.GetHeadPosition(); p; p = p->next, ++i)
    if (p->value == current_) {
      *index = i;
      *sourceType = currentSource_.type;
      return true;
    }
  return false;
}

// ---- Transitions ----

MRESULT ClipProcessor::PrepareTransition(const uint8_t* frame, ClipItem* item) {
  if (!hasTransitions_ || !item || !outgoing_) return 0;
  // The caller may pass the transition itself or the clip in front of it.
  ClipItem* transition = item;
  if (item->kind != kAttachedItem) transition = Neighbour(item, 1);
  if (!transition || SourceTypeOf(transition) != kGeneratedSource) return 0;
  ClipItem* before = OutgoingOf(transition);
  ClipItem* after = IncomingOf(transition);

  // Incoming: the first picture of the clip after it.
  Black(incoming_);
  if (after) {
    // The neighbour is opened through a source of its own, next to the current one, and closed
    // again at once. If that fails, the incoming picture stays black and the transition still
    // plays.
    Source source;
    if (!OpenItemSource(after, &source)) {
      uint32_t at = after->sourceStart, time = 0, duration = 0;
      bool ended = false;
      if (at && source.source->ops->IsSeekable(source.source))
        source.source->ops->SeekVideo(source.source, &at, 0);
      // The seek may have changed the time in at, so the read is told the true source start and
      // steps forward to it from wherever the seek landed.
      if (ReadFittedFrame(after, &source, after->sourceStart, incoming_, &time, &duration, &ended))
        DrawOverlayAt(after, after->timelineStart, incoming_);
      ReleaseItemSource(&source);
    }
  }
  // Outgoing: the frame given, the one kept at the clip's end, or the clip's last picture.
  if (frame) {
    std::memcpy(outgoing_, frame, frameBytes_);
    // Remembers for which transition the picture was taken. When playback runs on into the
    // transition, the frame kept at the clip's end is reused; after a seek straight into it, the
    // clip is opened for its last picture.
    outgoingFor_ = transition;
  } else if (outgoingFor_ != transition) {
    Black(outgoing_);
    if (before) {
      Source source;
      if (!OpenItemSource(before, &source)) {
        // The source end is exclusive, so a clip ending at 5000 gives its picture at 4999.
        const uint32_t end = before->sourceEnd ? before->sourceEnd - 1 : 0;
        uint32_t at = end, time = 0, duration = 0;
        bool ended = false;
        if (at && source.source->ops->IsSeekable(source.source))
          source.source->ops->SeekVideo(source.source, &at, 0);
        if (ReadFittedFrame(before, &source, end, outgoing_, &time, &duration, &ended))
          DrawOverlayAt(before, before->timelineEnd ? before->timelineEnd - 1 : 0, outgoing_);
        else
          Black(outgoing_);
        ReleaseItemSource(&source);
      }
    }
    outgoingFor_ = transition;
  }
  return 0;
}

// ---- Reading ----

uint32_t ClipProcessor::ReadVideoFrame(uint8_t* buffer, uint32_t size, FrameDescriptor* frame,
                                       uint32_t* timeMs, uint32_t* durationMs) {
  if (!timeMs || !durationMs || !buffer) return kProcBadArgument;
  if (!opened_) return kProcNoSource;
  if (size < frameBytes_) return kProcBadArgument;
  if (videoPos_ >= total_) {
    ReleaseCurrentVideoSource();
    return kProcVideoEnd;
  }
  ClipItem* item = ItemAt(videoPos_);
  // A gap in the main track ends the video, even if further items follow it.
  if (!item) {
    ReleaseCurrentVideoSource();
    return kProcVideoEnd;
  }
  if (item != current_) {
    ReleaseCurrentVideoSource();
    // The two pictures must be ready before the transition's source is opened, because opening
    // hands them over.
    if (item->kind == kAttachedItem) PrepareTransition(nullptr, item);
    // The current item is not set on this path, so the next read tries to open the source again.
    if (MRESULT rc = OpenItemSource(item, &currentSource_)) return MapEngineResult(rc);
    current_ = item;
    currentPlacement_ = PlacementOf(item);
    // The item may be entered in the middle, after a seek or an edit, so the source is moved to
    // the matching time. It need not land exactly, since ReadFittedFrame reads forward from there.
    uint32_t at = item->OutputToSource(videoPos_);
    if (at && currentSource_.source->ops->IsSeekable(currentSource_.source))
      currentSource_.source->ops->SeekVideo(currentSource_.source, &at, 0);
  }
  const uint32_t wanted = item->OutputToSource(videoPos_);
  uint32_t time = 0, duration = 0;
  bool ended = false;
  const bool read = ReadFittedFrame(item, &currentSource_, wanted, buffer, &time, &duration, &ended);
  if (read) {
    // Kept before the overlay is drawn, so a repeated frame does not carry a caption whose time
    // may have passed.
    std::memcpy(last_, buffer, frameBytes_);
    haveLast_ = true;
  } else if (item->settings.info[1] == 5 || !haveLast_) {
    // A clip whose source fails shows black, or keeps the last frame.
    Black(buffer);
  } else {
    std::memcpy(buffer, last_, frameBytes_);
  }
  // Frames of a transition are left out because the overlays are already in the two pictures it
  // draws between.
  if (read && currentSource_.type != kGeneratedSource) DrawOverlayAt(item, videoPos_, buffer);

  // How long the frame stands, in output time, never past the clip or the total.
  const uint32_t clipEnd = std::min(item->timelineEnd, total_);
  // A read frame stands until its end in output time. At unchanged speed, with source time 0 at
  // output 1000, a frame at 40 lasting 40 ends at 1080, so from position 1040 it stands 40 ms. A
  // source that has ended fills the rest of the clip with one frame.
  uint32_t length;
  if (!read && ended)
    length = clipEnd - videoPos_;
  else if (read)
    length = item->SourceToOutput(time + std::max<uint32_t>(duration, 1)) > videoPos_
                 ? item->SourceToOutput(time + std::max<uint32_t>(duration, 1)) - videoPos_
                 : 1;
  else
    length = kDefaultFrameMs;
  // At least 1 ms, so the position moves on with every frame, and at most up to the clip's end: 66
  // ms with 20 left becomes 20.
  length = std::max<uint32_t>(1, std::min(length, clipEnd - videoPos_));

  // The last picture before a transition is its outgoing picture.
  if (videoPos_ + length >= clipEnd && item->kind != kAttachedItem) {
    // The buffer passed on already holds the overlay, so the transition starts from exactly what
    // was last shown.
    ClipItem* next = Neighbour(item, 1);
    if (next && next->kind == kAttachedItem) PrepareTransition(buffer, next);
  }
  if (frame) *frame = FrameDescriptor{width_, height_, frameBytes_, 1, 0};
  *timeMs = videoPos_;
  *durationMs = length;
  videoPos_ += length;
  return 0;
}

uint32_t ClipProcessor::ReadAudioFrame(uint8_t* buffer, uint32_t size, uint32_t* bytes,
                                       uint32_t* timeMs, uint32_t* durationMs) {
  if (!buffer || !bytes || !timeMs || !durationMs) return kProcBadArgument;
  if (!opened_) return kProcNoSource;
  const uint32_t rc = sound_.Read(buffer, size, bytes, timeMs, durationMs);
  // The sound position follows what was really delivered and stays put after an error. It is
  // independent of the video position.
  if (!rc) audioPos_ = *timeMs + *durationMs;
  return rc;
}

uint32_t ClipProcessor::IsSeekable() {
  // A limited range refuses seeking. Otherwise the answer is yes until a source is open, and from
  // then on the source's own.
  if (rangeStart_ != kProcNoRange) return 0;
  if (!current_ || !currentSource_.source) return 1;
  return currentSource_.source->ops->IsSeekable(currentSource_.source);
}

uint32_t ClipProcessor::SeekVideo(uint32_t* timeMs) {
  if (!timeMs) return kProcBadArgument;
  uint32_t t = *timeMs;
  // This value stands for no time of its own and is replaced by the next key position, counted
  // from the current video position.
  if (t == 0xffffffffu && GetParam(kProcParamNextKey, &t)) return kProcVideoEnd;
  // A time before the range is moved up to its start, while one at or past the end is refused and
  // leaves the position alone. The caller gets the time actually used.
  t = std::max(t, FirstPosition());
  if (t >= total_) return kProcVideoEnd;
  // The clip at the time opens at its next read, sought there.
  ReleaseCurrentVideoSource();
  videoPos_ = *timeMs = t;
  return 0;
}

uint32_t ClipProcessor::SeekAudio(uint32_t* timeMs) {
  // Unlike the video seek, a time before the range is refused here and not moved up.
  if (!timeMs || *timeMs >= total_ || *timeMs < FirstPosition()) return kProcAudioEnd;
  if (uint32_t rc = sound_.Seek(timeMs)) return rc;
  audioPos_ = *timeMs;
  return 0;
}

// Closing comes first, because the open source refers to an item of the timeline that Init may
// release. Init also lifts any range, so the new timeline is read as a whole at the same output
// size.
uint32_t ClipProcessor::Reopen(MediaObject* timeline) {
  Close();
  MediaObject* keep = timeline_;
  if (keep) MediaObjectAddUse(keep);  // the new timeline may be the old one
  MRESULT rc = Init(timeline, width_, height_, pictures_, enlarge_);
  if (keep) MediaObjectRelease(keep);
  return rc ? rc : Open();
}

uint32_t ClipProcessor::CheckType(uint32_t* type) {
  if (!currentSource_.source) return kProcNoSource;
  return currentSource_.source->ops->CheckType(currentSource_.source, type);
}

// The fixed audio setting is handed to the sound when it opens, so a change while open waits for
// the next Open. Other settings go to the source of the clip being read and fail before the first
// read.
uint32_t ClipProcessor::SetParam(uint32_t id, uintptr_t value) {
  if (id == kProcParamFixedAudio) {
    fixedAudio_ = value != 0;
    return 0;
  }
  if (!currentSource_.source) return kProcNoSource;
  return currentSource_.source->ops->SetParam(currentSource_.source, id, value);
}

// Ids not answered here, and those whose case breaks out, are passed to the source of the current
// clip.
uint32_t ClipProcessor::GetParam(uint32_t id, void* value) {
  if (!value) return kProcBadArgument;
  auto* word = static_cast<uint32_t*>(value);
  switch (id) {
    // This can exceed one output frame, so a caller that allocates this much has room enough for
    // ReadVideoFrame.
    case kProcParamFrameBytes: *word = bufferBytes_; return 0;
    case kProcParamAudioBlock:
      if (!opened_) break;
      *word = sound_.BlockBytes();
      return 0;
    case kProcParamVideoInfo: return GetVideoInfo(static_cast<VideoInfo*>(value));
    case kProcParamTextSource:
      // The text source is kept in text_ and destroyed by Close, so a caller must not use it
      // beyond that.
      return ProcessorTextSource(this, timeline_, width_, height_, &text_,
                                 static_cast<TextTrackSource**>(value));
    case kProcParamNextKey: {
      // The key time comes from the open source and is converted to output time, capped at the
      // clip's end: 6200 in a clip ending at 5000 gives 5000. Without an answer from the source,
      // the clip's end is used, where the next item begins.
      ClipItem* item = ItemAt(videoPos_);
      if (!item) return kProcVideoEnd;
      uint32_t next = 0;
      if (item == current_ && currentSource_.source &&
          !currentSource_.source->ops->GetParam(currentSource_.source, kProcParamNextKey, &next))
        *word = std::min(item->SourceToOutput(next), item->timelineEnd);
      else
        *word = item->timelineEnd;
      return 0;
    }
    case kProcParamMissingDecoders:
      if (fixedAudio_) {
        *word = 0;
        return 0;
      }
      break;
    default: break;
  }
  if (!currentSource_.source) return kProcNoSource;
  return currentSource_.source->ops->GetParam(currentSource_.source, id, value);
}

// Gives the start of the clip before the one at the time, not of that one itself. With clip,
// transition, clip, both the transition and the second clip lead to the first. A time in no item
// has no neighbour.
MRESULT ClipProcessor::PreviousClipStart(uint32_t timeMs, uint32_t* start) {
  if (!start) return kProcBadArgument;
  ClipItem* item = ItemAt(timeMs);
  for (ClipItem* p = item ? Neighbour(item, -1) : nullptr; p; p = Neighbour(p, -1))
    if (p->kind != kAttachedItem) {
      *start = p->timelineStart;
      return 0;
    }
  return kProcNoNeighbour;
}

MRESULT ClipProcessor::NextClipStart(uint32_t timeMs, uint32_t* start) {
  if (!start) return kProcBadArgument;
  ClipItem* item = ItemAt(timeMs);
  for (ClipItem* p = item ? Neighbour(item, 1) : nullptr; p; p = Neighbour(p, 1))
    if (p->kind != kAttachedItem) {
      *start = p->timelineStart;
      return 0;
    }
  return kProcNoNeighbour;
}

// The edit is checked and built on a private clone first. The processor changes only after the
// last step that can fail, so an error leaves it playing what it had.
MRESULT ClipProcessor::TakeEdit(const ClipEdit& edit, uint32_t flag, uint32_t width,
                                uint32_t height, bool fromZero, bool withText) {
  if (!edit.session || !OutputSizeAccepted(width, height)) return kProcBadArgument;
  const bool ended = edit.rangeEnd != kProcNoRange;
  const uint32_t start = edit.rangeStart == kProcNoRange ? 0 : edit.rangeStart;
  // Ranges are half open, so an end equal to the start would hold nothing and is refused.
  if (ended && edit.rangeEnd <= start) return kProcBadArgument;
  MediaObject* own = CloneMediaObject(edit.session);
  if (!own) return kProcNoMemory;
  MRESULT rc = 0;
  if (edit.audioUrl) {
    // The sound file is the whole sound of the stretch; without an end there is none.
    rc = ClearTrack(own, kSoundItem);
    own->header[kHeaderSoundsByHand] = 1;
    if (!rc && ended) {
      // For a range from 2000 to 5000 the sound lasts 3000 ms. It lies at 2000 to 5000 when called
      // by InitFromEdit, and at 0 to 3000 when called by TransformClipData.
      const uint32_t length = edit.rangeEnd - start, at = fromZero ? 0 : start;
      ClipItem* sound = InsertElement(own, kSoundItem, edit.audioUrl, 0, length, at, at + length, 0);
      if (sound) sound->duration = length;
      else rc = ER_NO_MEMORY;
    }
  }
  if (!rc && withText && edit.text) {
    const uint32_t end = ended ? edit.rangeEnd : MediaEndTime(own);
    rc = end > start ? AddTextItem(own, edit.text, &edit.textStyle, nullptr, 0, start, end)
                     : MRESULT(kProcBadArgument);
    if (rc == ER_BAD_ARG) rc = kProcBadArgument;
    else if (rc) rc = ER_NO_MEMORY;
  }
  // Nothing to read: no picture and no sound.
  if (!rc && own->main.IsEmpty() && own->sounds.IsEmpty()) rc = kProcBadArgument;
  if (rc) {
    MediaObjectRelease(own);
    return rc;
  }
  // The old timeline may only be released once nothing open refers to its items.
  Close();
  if (timeline_) MediaObjectRelease(timeline_);
  timeline_ = own;
  width_ = width;
  height_ = height;
  // The work buffer's size is set back as well; Open enlarges it again for the new clips.
  frameBytes_ = bufferBytes_ = Yuv420FrameBytes(width, height);
  pictures_ = edit.pictures;
  enlarge_ = int(flag);
  rangeStart_ = edit.rangeStart;
  rangeEnd_ = ended ? edit.rangeEnd : kProcNoRange;
  // A range end alone reads from the start of the timeline.
  if (rangeStart_ == kProcNoRange && ended) rangeStart_ = 0;
  // A sound file that replaces the whole sound leaves no use for the clips' own sound layers.
  if (edit.audioUrl) sound_.SetClipSounds(nullptr);
  else sound_.SetClipSounds(edit.clipSounds, edit.bareClipSounds);
  clipInfo_ = edit.clipInfo;
  videoInfo_ = edit.videoInfo;
  audioInfo_ = edit.audioInfo;
  return 0;
}

// Takes the edit without opening it. The positions are set at once, but reads fail until Open is
// called.
MRESULT ClipProcessor::InitFromEdit(const ClipEdit& edit, uint32_t flag, uint32_t width,
                                    uint32_t height) {
  if (MRESULT rc = TakeEdit(edit, flag, width, height, false, true)) return rc;
  videoPos_ = audioPos_ = FirstPosition();
  return 0;
}

// Differs from InitFromEdit in three ways: the size is the edit's own, a replacing sound starts at
// 0, and the edit's text is left out.
MRESULT TransformClipData(ClipProcessor* processor, const ClipEdit& edit, uint32_t flag) {
  if (!processor) return kProcBadArgument;
  return processor->TakeEdit(edit, flag, edit.width, edit.height, true, false);
}

namespace {

// Each clip's sound with its sound entries that replace it, not those that mix: what those
// mix with. Null when there is no sound.
MRESULT LayOutBareSounds(const MediaObject* storyboard, MediaObject** sounds) {
  *sounds = nullptr;
  // The layout steps change the media object they work on, so they get a clone and the caller's
  // storyboard stays as it is.
  MediaObject* copy = CloneMediaObject(storyboard);
  MediaObject* laid = MediaObjectCreate();
  MRESULT rc = copy && laid ? MRESULT(0) : MRESULT(kProcNoMemory);
  if (copy) DropSilentClipSounds(copy);
  if (!rc) rc = PlaceClipSoundEntries(copy, ClipSoundsTaken::kReplacing);
  if (!rc) rc = FlattenStoryboard(laid, copy);
  if (copy) MediaObjectRelease(copy);
  // Having no sound is a success with a null result, so the caller must test the pointer as well
  // as the code.
  if (rc || laid->sounds.IsEmpty()) {
    if (laid) MediaObjectRelease(laid);
    return rc;
  }
  *sounds = laid;
  return 0;
}

}  // namespace

// The pointers are cleared so that a repeated call does nothing. This matters because
// LayOutStoryboard calls it on failure and NewStoryboardProcessor calls it again afterwards.
void ReleaseClipSounds(ClipEdit* edit) {
  for (MediaObject** layer : {&edit->clipSounds, &edit->bareClipSounds}) {
    if (*layer) MediaObjectRelease(*layer);
    *layer = nullptr;
  }
}

// On success the caller owns the timeline and the sound layers in the edit, and gives them up with
// MediaObjectRelease and ReleaseClipSounds. On failure all three are null.
MRESULT LayOutStoryboard(MediaObject* storyboard, MediaObject** timeline, ClipEdit* edit) {
  if (!storyboard || !timeline || !edit) return kProcBadArgument;
  *timeline = edit->clipSounds = edit->bareClipSounds = nullptr;
  MediaObject* copy = CloneMediaObject(storyboard);
  MediaObject* laid = MediaObjectCreate();
  MRESULT rc = copy && laid ? MRESULT(0) : MRESULT(kProcNoMemory);
  if (copy) DropSilentClipSounds(copy);
  // A clip's sounds that mix are heard with the clip's own sound, and whatever mixes with the
  // clip hears both: three layers.
  if (!rc && AnyClipSoundMixes(copy)) rc = LayOutBareSounds(storyboard, &edit->bareClipSounds);
  if (!rc) rc = PlaceClipSoundEntries(copy);
  if (!rc) rc = FlattenStoryboard(laid, copy);
  // Runs after flattening, as it needs both the finished timeline and the copy it was made from.
  if (!rc) rc = PlaceStoryboardSounds(laid, copy, &edit->clipSounds);
  if (copy) MediaObjectRelease(copy);
  if (rc) {
    if (laid) MediaObjectRelease(laid);
    ReleaseClipSounds(edit);
    return rc;
  }
  *timeline = laid;
  return 0;
}

MRESULT NewStoryboardProcessor(MediaObject* storyboard, uint32_t width, uint32_t height,
                               PictureService* pictures, int enlarge, ClipProcessor** out,
                               const ProcessorSoundSettings* sound) {
  if (!storyboard || !out) return kProcBadArgument;
  *out = nullptr;
  ClipEdit edit;
  MediaObject* timeline = nullptr;
  MRESULT rc = LayOutStoryboard(storyboard, &timeline, &edit);
  ClipProcessor* processor = rc ? nullptr : ClipProcessor::Create();
  if (!rc && !processor) rc = kProcNoMemory;
  // The sound format and mix record are set before Open, which is where the sound is opened.
  if (!rc && sound) {
    processor->SetOutputAudioFormat(sound->rate, sound->channels);
    processor->SetAudioMixRecord(sound->mixRecord);
  }
  edit.session = timeline;
  edit.width = width;
  edit.height = height;
  edit.pictures = pictures;
  if (!rc) rc = TransformClipData(processor, edit, uint32_t(enlarge));
  if (!rc) rc = processor->Open();
  // The laid-out timeline is released on success as well, because the processor plays from the
  // clone that TakeEdit made.
  if (timeline) MediaObjectRelease(timeline);
  ReleaseClipSounds(&edit);
  // A failure at any stage destroys the processor and leaves the result null. On success it is
  // returned already open, and the caller ends it with Destroy.
  if (rc) {
    if (processor) processor->Destroy();
    return rc;
  }
  *out = processor;
  return 0;
}
