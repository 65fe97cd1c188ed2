// The clip processor: a laid-out storyboard (one media object whose main track holds video
// clips, photos and transitions one after another) read as one media source. Each clip that
// becomes current gets a source of its own (a "mops" source for a file, a picture source for a
// photo, a generated clip for a transition); its frames get the clip's colour effect, are fitted
// to the output size and get the clip's overlay drawn over them. A transition is drawn from
// the last picture of the clip before it and the first picture of the clip after it.
//
// The sound track is read through ProcessorSound (clip_sound.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/frame_effects.h"
#include "engine/clips/generated_clips.h"
#include "platform/basics.h"
#include "player/media_source.h"

class ClipItem;
class PictureService;
struct ItemLock;
struct TextTrackSource;
struct MediaObject;

// A range word that is not set: no range, or (as its end) to the end of the timeline.
constexpr uint32_t kProcNoRange = 0xFFFFFFFF;

// What the caller knows of the edit a processor plays: its timeline (laid out as Init takes
// it; the processor reads a copy of its own), the stretch of it to read, a sound file or a
// subtitle over that stretch, what is already known of the result, and the output size.
struct ClipEdit {
  const MediaObject* session = nullptr;
  // What the clips play, which mixing items of the sound track mix with, and the clips' sound
  // without their own sounds that mix, which those mix with (one use taken of each).
  MediaObject* clipSounds = nullptr;
  MediaObject* bareClipSounds = nullptr;
  // A sound file played over the stretch in place of the sound track.
  const WCHAR* audioUrl = nullptr;
  // A subtitle shown over the stretch (InitFromEdit only).
  const WCHAR* text = nullptr;
  TextStyle textStyle{};
  // Timeline times; with no start the whole timeline is read, with no end up to its end.
  uint32_t rangeStart = kProcNoRange, rangeEnd = kProcNoRange;
  ClipInfo clipInfo{};
  VideoInfo videoInfo{};
  AudioInfo audioInfo{};
  uint32_t width = 0, height = 0;
  // Decodes the edit's photos and transition masks.
  PictureService* pictures = nullptr;
};

// What a processor previewing one transition shows instead: its kind, its length (0 keeps
// it), the mask picture of a shape (null keeps the item's) and the clips the transition leads
// from and to (null keeps those given before; with none given, black).
struct PendingTransition {
  uint32_t kind;
  uint32_t lengthMs;
  const WCHAR* maskPath;
  const ClipItem* outgoing;
  const ClipItem* incoming;
};

// Result codes besides the sources' own.
enum : uint32_t {
  kProcBadArgument = 2,
  kProcNoMemory = 3,
  kProcNoSource = 4,
  kProcNoText = 6,
  kProcOutOfMemory = 7,
  kProcUnsupported = 0x80001,
  kProcNoNeighbour = 0x80002,
  kProcNoEffectEngine = 0x80065,
  kProcVideoEnd = 12289,
  kProcAudioEnd = 12290,
};

// Parameters the processor answers itself.
enum : uint32_t {
  kProcParamFrameBytes = 0x3000004,
  kProcParamAudioBlock = 0x3000003,
  kProcParamFixedAudio = 0x3000009,
  kProcParamMissingDecoders = 0x300000c,
  kProcParamNextKey = 0x500000c,
  kProcParamTextSource = 0x5000064,  // get: TextTrackSource**, owned by the processor
  kProcParamVideoInfo = 0x11000001,
};

class ClipProcessor {
 public:
  // Null when out of memory. Destroyed through its table (slot 0) or Destroy.
  static ClipProcessor* Create();
  void Destroy();
  MediaSource* AsMediaSource() { return &face_.source; }
  Component* AsComponent() { return reinterpret_cast<Component*>(&face_.source); }
  static ClipProcessor* FromSource(MediaSource* source);

  // Keeps the timeline (one use more), the output size and the picture service (photos and
  // transition masks are decoded through it). `enlarge` fits frames smaller than the output
  // up to it. The whole timeline is read. 2 for a missing timeline or output size.
  MRESULT Init(MediaObject* timeline, uint32_t width, uint32_t height, PictureService* pictures,
               int enlarge = 0);
  // The processor reads its own copy of the edit's timeline, from the range start (0 without a
  // range) and up to the range end, at the output size given; `flag` fits frames smaller than
  // the output up to it, as Init's `enlarge`. With a sound file, track 3 becomes that sound
  // over the range (emptied when the range has no end); a subtitle becomes a text item over
  // the range (to the timeline's end without a range end). The edit's records are what the
  // processor reports until Open. 2 for a missing timeline, an output size Init refuses or a
  // range that ends before it starts; 3 when the copy cannot be made; 0x80065 when an item
  // cannot be added. On failure the processor is left as it was.
  MRESULT InitFromEdit(const ClipEdit& edit, uint32_t flag, uint32_t width, uint32_t height);
  // Tests: the random source of the pan-and-zoom transitions.
  void SetRandomSource(const RandomSource& random) {
    random_ = random;
    haveRandom_ = true;
  }

  uint32_t Open();
  uint32_t Close();
  uint32_t Reset();
  uint32_t GetClipInfo(ClipInfo* info) const;
  uint32_t GetAudioInfo(AudioInfo* info) const;
  uint32_t GetVideoInfo(VideoInfo* info) const;
  // An output frame (packed YUV 4:2:0 of the output size) for the video position; the time is
  // the output time of the frame and the duration how long it stands.
  uint32_t ReadVideoFrame(uint8_t* buffer, uint32_t size, FrameDescriptor* frame,
                          uint32_t* timeMs, uint32_t* durationMs);
  uint32_t ReadAudioFrame(uint8_t* buffer, uint32_t size, uint32_t* bytes, uint32_t* timeMs,
                          uint32_t* durationMs);
  // 0 while the processor reads a limited range.
  uint32_t IsSeekable();
  uint32_t SeekVideo(uint32_t* timeMs);
  uint32_t SeekAudio(uint32_t* timeMs);
  uint32_t CheckType(uint32_t* type);
  uint32_t SetParam(uint32_t id, uintptr_t value);
  uint32_t GetParam(uint32_t id, void* value);

  // Draws the outgoing and incoming pictures of the transition at or next to `item` into the
  // two frame buffers (`frame`, when given, is the outgoing picture). 0 also when there is
  // nothing to prepare.
  MRESULT PrepareTransition(const uint8_t* frame, ClipItem* item);
  // The transition a processor previewing one transition shows. Before Open it waits for
  // Open; after Open it applies at once to a storyboard of one transition, which starts again
  // from its beginning, and is ignored otherwise (not while another thread reads). 2 for a
  // null record, 3 when the clips cannot be copied; Open's code.
  uint32_t SetPendingTransition(const PendingTransition* record);
  // Drops the current clip's source.
  void ReleaseCurrentVideoSource();
  // A preview over items that edits change on another thread: every call through the source's
  // table holds the lock, and one after an edit first drops the overlay drawn from the old
  // items and, when the current clip's times or file changed, its source. Null: no lock.
  void ShareItems(ItemLock* lock) { items_ = lock; }
  // The start of the clip before or after the one at the time, transitions skipped; 0x80002
  // when there is none.
  MRESULT PreviousClipStart(uint32_t timeMs, uint32_t* start);
  MRESULT NextClipStart(uint32_t timeMs, uint32_t* start);

  // ---- Sound ----
  // Fading of the sound items (the eight-word mix record; null: none).
  void SetAudioMixRecord(const uint32_t* record) { sound_.SetMixRecord(record); }
  // The output's sound rate and channels, before Open; 0 lets the sound items decide.
  void SetOutputAudioFormat(uint32_t rate, uint32_t channels) { sound_.SetOutputFormat(rate, channels); }
  // The clips' own sounds that mixing items are mixed with (one use taken).
  void SetClipSounds(MediaObject* plays, MediaObject* bare = nullptr) { sound_.SetClipSounds(plays, bare); }
  // Whether the sound item at the time mixes with the clip under it.
  bool AudioItemMixes(uint32_t timeMs) const { return sound_.MixesAt(timeMs); }
  bool HasAudio() const { return hasAudio_; }
  // Close, then Init and Open on another timeline with the same output; the fixed-audio flag
  // and the sound settings stay.
  uint32_t Reopen(MediaObject* timeline);
  // The stretch being read (kProcNoRange when none).
  uint32_t RangeStart() const { return rangeStart_; }
  uint32_t RangeEnd() const { return rangeEnd_; }

  uint32_t DurationMs() const { return total_; }
  // Where the next video and sound reads start (ms). Safe to ask from another thread than the
  // one reading.
  uint32_t VideoPosition() const { return videoPos_; }
  uint32_t AudioPosition() const { return audioPos_; }
  const MediaObject* Timeline() const { return timeline_; }
  // The place on the main track of the clip being read and how it is opened (1 file, 2
  // picture, 6 generated); false when none is.
  bool CurrentClip(uint32_t* index, uint32_t* sourceType) const;
  // Sources open now (0 once every clip let go of its own).
  uint32_t OpenSources() const { return openSources_ + sound_.OpenSources(); }

 private:
  ClipProcessor();
  ~ClipProcessor();

  struct Source {
    MediaSource* source = nullptr;
    GeneratedClip* generated = nullptr;  // the same source, when the clip is a transition
    uint32_t type = 0;
  };
  ClipItem* ItemAt(uint32_t timeMs) const;
  ClipItem* Neighbour(ClipItem* item, int direction) const;
  uint32_t SourceTypeOf(const ClipItem* item) const;
  MRESULT OpenItemSource(ClipItem* item, Source* out);
  void ReleaseItemSource(Source* source);
  // Reads the clip's frame at a source time into the work buffer, given the clip's effect
  // and fitted to the output; false when nothing could be read.
  bool ReadFittedFrame(ClipItem* item, Source* source, uint32_t sourceTime, uint8_t* target,
                       uint32_t* frameTime, uint32_t* frameDuration, bool* ended);
  bool TakesColourEffect(const ClipItem* item) const;
  void DrawOverlayAt(ClipItem* item, uint32_t outputTime, uint8_t* frame);
  void FreeOverlay();
  void Black(uint8_t* frame) const;
  // Gives a lone transition item the pending kind, length and mask.
  void ApplyPendingTransition();
  void DropPendingClips();
  // The clips a transition leads from and to: for a lone transition the pending ones when
  // given, else its neighbours on the track that are no transitions.
  ClipItem* OutgoingOf(ClipItem* transition) const;
  ClipItem* IncomingOf(ClipItem* transition) const;
  // What InitFromEdit and TransformClipData share: the copy of the edit's timeline with the
  // sound file over the range (from time 0 with `fromZero`, else from the range start) and,
  // with `withText`, the subtitle; then the processor takes it.
  MRESULT TakeEdit(const ClipEdit& edit, uint32_t flag, uint32_t width, uint32_t height,
                   bool fromZero, bool withText);
  friend MRESULT TransformClipData(ClipProcessor* processor, const ClipEdit& edit, uint32_t flag);
  uint32_t FirstPosition() const { return rangeStart_ == kProcNoRange ? 0 : rangeStart_; }
  // Both positions (and the sound) to the range start.
  void SeekToFirstPosition();
  MRESULT LoadMask(const ClipItem* transition, GeneratedPicture* mask, uint8_t** pixels);

  // What a call through the table does first under the items' lock: catches up with edits.
  void TakeEdits();
  friend struct ProcessorOps;

  struct Face {
    MediaSource source;
    ClipProcessor* self;
  };
  Face face_;
  MediaObject* timeline_ = nullptr;
  PictureService* pictures_ = nullptr;
  int enlarge_ = 0;
  uint32_t width_ = 0, height_ = 0, frameBytes_ = 0, bufferBytes_ = 0;
  uint32_t total_ = 0;
  // The player reads on its own thread while the preview's owner asks where it is.
  std::atomic<uint32_t> videoPos_{0}, audioPos_{0};
  bool opened_ = false, fixedAudio_ = false, hasTransitions_ = false, singleTransition_ = false;
  uint32_t pendingKind_ = 0, pendingLength_ = 0;
  std::u16string pendingMask_;
  bool havePendingTransition_ = false, havePendingMask_ = false;
  // Copies of the clips a lone transition leads from and to, owned.
  ClipItem* pendingOutgoing_ = nullptr;
  ClipItem* pendingIncoming_ = nullptr;
  uint32_t rangeStart_ = kProcNoRange, rangeEnd_ = kProcNoRange;
  ClipItem* current_ = nullptr;
  Source currentSource_;
  // The current clip as its source was opened on it, to tell whether an edit moved it.
  struct Placement {
    const WCHAR* url;
    uint32_t sourceStart, sourceEnd, timelineStart, timelineEnd, rate;
    bool operator==(const Placement&) const = default;
  };
  static Placement PlacementOf(const ClipItem* item);
  Placement currentPlacement_{};
  ItemLock* items_ = nullptr;
  uint32_t seenEdits_ = 0;
  uint32_t openSources_ = 0;
  // The last picture of the outgoing clip and the first of the incoming one.
  uint8_t* outgoing_ = nullptr;
  uint8_t* incoming_ = nullptr;
  ClipItem* outgoingFor_ = nullptr;  // the transition whose outgoing picture was kept
  uint8_t* work_ = nullptr;          // a source's frame before fitting
  uint8_t* last_ = nullptr;          // the last output frame, kept when a read fails
  bool haveLast_ = false;
  FrameScratch scratch_;
  EffectContext effects_;
  RandomSource random_{};
  bool haveRandom_ = false;
  // The overlay being drawn: its entry's index on the current clip and its picture, or for a
  // masked one the mask its colour is drawn through.
  int32_t overlayIndex_ = -1;
  ClipItem* overlayItem_ = nullptr;
  uint8_t* overlay_ = nullptr;
  FrameDescriptor overlayFrame_{};
  OverlayPicture overlayMask_{};
  uint32_t overlayColour_ = 0;
  RECT overlayRect_{};
  uint32_t overlayAlpha_ = 100;
  TextTrackSource* text_ = nullptr;  // made on first request
  ClipInfo clipInfo_{};
  VideoInfo videoInfo_{};
  AudioInfo audioInfo_{};
  ProcessorSound sound_;
  bool hasAudio_ = false;
};

// Fills a processor from the caller's edit, at the edit's output size: as InitFromEdit, but a
// sound file covers the range from time 0, the subtitle is not taken and the positions stay
// until Open. 2 for a null processor; InitFromEdit's codes.
MRESULT TransformClipData(ClipProcessor* processor, const ClipEdit& edit, uint32_t flag);

// A storyboard laid out as one timeline (its groups flattened, its sounds laid over the clips'
// own), and the clips' sounds that its mixing items mix with in edit->clipSounds and
// edit->bareClipSounds (null when none; ReleaseClipSounds lets them go). The storyboard is not
// changed. 0 or the layout's code, with nothing left behind.
MRESULT LayOutStoryboard(MediaObject* storyboard, MediaObject** timeline, ClipEdit* edit);
void ReleaseClipSounds(ClipEdit* edit);

// A processor over a laid-out copy of the storyboard (LayOutStoryboard), opened. The
// storyboard is not changed. 0 or the code of the layout or of Open.
MRESULT NewStoryboardProcessor(MediaObject* storyboard, uint32_t width, uint32_t height,
                               PictureService* pictures, int enlarge, ClipProcessor** out,
                               const ProcessorSoundSettings* sound = nullptr);
