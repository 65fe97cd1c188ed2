// The storyboard session: the engine-side object behind "Create Storyboard" and "Make Photo
// Movie". It keeps an ordered list of clips (videos and photos), each with its range, time
// scale, colour effect and transition to the next, a list of sound files over the whole movie,
// and the output settings; it answers the screens' questions (durations, counts, preview size)
// and lays the clips and sounds out on the time line before a render.
//
// A clip handle is a group item (kind 7) whose media object holds the clip record as its first
// main-track item: a video item (kind 1) or a picture item (kind 2, a photo). The session's clip
// list is a media object whose main track holds the handles; the sound track of that list is
// filled by LayoutForRender.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/engine_object.h"
#include "engine/result.h"
#include "platform/basics.h"

class ClipItem;
struct MediaObject;

// Clip kinds as the session reports them.
enum : uint32_t {
  kClipVideo = 1,
  kClipPhoto = 2,
};

// One entry of the sound list.
struct StoryboardSound {
  const WCHAR* fileName;  // in: the caller's; out: the session's copy (valid until changed)
  uint32_t begin;         // on the movie time line, ms
  uint32_t duration;      // on the time line, ms; kSoundToEnd = to the end of the movie
  uint32_t offset;        // in the file, ms
  uint32_t length;        // in the file, ms; kSoundToEnd = to the end of the file
  uint32_t kind;          // 0 and 2 play once for their length, 1 and 3 fill their span
  uint32_t mix;
  int32_t level;          // limited to -90..90
};
constexpr uint32_t kSoundToEnd = 0xFFFFFFFF;

// The sound settings record: two mix words (defaults 100 and 50), fit-to-sound (1: the movie
// ends with the last sound) and the narration's audio codec number (default 4).
struct StoryboardSoundSettings {
  uint32_t volume = 100;
  uint32_t mix = 50;
  uint32_t fitToSound = 0;
  uint32_t narrationCodec = 4;
};

// The output settings record, set whole: audio, video and file format numbers, then the
// output width and height (either 0: derived from the clips), the bit rate and the frame rate
// (frames per second x 1000).
struct StoryboardOutput {
  uint32_t audioFormat;
  uint32_t videoFormat;
  uint32_t fileFormat;
  uint32_t fourth;
  uint32_t width;
  uint32_t height;
  uint32_t bitRate;
  uint32_t frameRate;
  uint32_t reserved[7];
};

// The information block GetInfo fills, in the order the user interface reads its words (the
// picture width and height are the fifth and sixth).
struct StoryboardInfo {
  uint32_t audioFormat, videoFormat, fileFormat, fourth;
  uint32_t width, height;
  uint32_t durationMs;
  uint32_t sizeEstimate;  // duration / 1000 x bit rate >> 3
  uint32_t bitRate, frameRate;
  uint32_t hasSounds, hasTransitions, hasEffects;
};

struct ClipPictureRecord;

class StoryboardSession : public StoryboardImpl {
 public:
  // `context` gives the working folder of the transition masks; null in tests uses none.
  explicit StoryboardSession(EngineSession* context);

  void Destroy(uint32_t flags) override;
  MRESULT SetSource(const void* source, uint32_t form) override;
  MRESULT GetCurrentItem(ClipItem** item) override;
  MRESULT GetItemMedia(ClipItem* item, MediaObject** media) override;
  MRESULT PreviewItem(ClipItem* item) override;
  MRESULT PrepareOutput() override;
  MRESULT GetMediaGroup(ClipItem** group) override;
  MRESULT ReadProducerRecord(ProducerRecord* record) override;
  MRESULT LowerEndTo(uint32_t position) override;

  // Makes the clip list and sets the output defaults (15 frames/s, 256 kbit/s, formats 1, 2,
  // 4 and 2). 0x80065 out of memory.
  MRESULT Open();
  // The storyboard as a source for another object: in form 6 the session itself; in any other
  // form the clip list as one group item, and *form becomes 4. 0x80003 for a null argument.
  MRESULT GetClipList(uint32_t* form, const void** source);
  // Storyboards keep no undo: 0x80002, and nothing to undo.
  MRESULT Undo() { return ER_NOT_ALLOWED; }
  int CanUndo() const { return 0; }
  // Empties the clip list and the sound list and drops the settings for all clips.
  void Reset();
  // Removes (and destroys) every clip; current index none; sounds and settings stay.
  void Clear();

  // ---- Clips not yet in the list ----
  // A new clip of a video file (its timing read from the file) or a photo (2000 ms). 0x80003
  // for a null name or out; 0x80005 for another kind; the opening's codes.
  MRESULT CreateClip(uint32_t kind, const WCHAR* name, ClipItem** handle);
  // A new clip without source of an item kind 1 to 4 (a photo lasts 2000 ms): 0x80005 for
  // kind 5, 0x80001 for an unknown kind, 0x80065.
  MRESULT NewClip(uint32_t kind, ClipItem** handle);
  // Opens the named file as the clip's source: a video clip reads its timing from the file.
  // 0x80001 for a clip that is neither video nor photo.
  MRESULT OpenClipSource(ClipItem* handle, const WCHAR* name);
  // A photo's own picture given in memory: a 16-bit 5:6:5 picture (0x80003 otherwise) whose
  // buffer holds its padded rows (0x80004); it is copied, kept by the storyboard, and the photo
  // takes its timing and size from it. 0x80005 for a clip that is no photo.
  MRESULT SetClipPicture(ClipItem* handle, const ClipPictureRecord* picture);
  // Destroys a clip that is not in the list; 0x80001 for one that is.
  MRESULT DeleteClip(ClipItem* handle);

  // ---- List ----
  MRESULT GetClipCount(uint32_t* count) const;
  MRESULT GetClipAt(uint32_t index, ClipItem** handle) const;
  MRESULT FindClip(const ClipItem* handle, uint32_t* index) const;
  uint32_t GetCurrentIndex() const { return current_; }
  MRESULT SetCurrentIndex(uint32_t index);  // clamped to the last clip
  MRESULT InsertClip(uint32_t index, ClipItem* handle);
  MRESULT AppendClip(ClipItem* handle);  // after the current clip
  MRESULT RemoveClip(ClipItem* handle);  // detached, not destroyed
  MRESULT MoveClip(uint32_t newIndex, ClipItem* handle);
  void BeginChange();
  MRESULT CancelChange();

  // ---- Per clip: 0x800C9 for a handle without clip record ----
  MRESULT GetClipKind(ClipItem* handle, uint32_t* kind);
  MRESULT GetClipTimes(ClipItem* handle, uint32_t* begin, uint32_t* length);
  MRESULT SetClipRange(ClipItem* handle, uint32_t begin, uint32_t end);
  MRESULT SetPhotoDuration(ClipItem* handle, uint32_t ms);
  // A video clip takes the marks a clip session set on its material (ms of the material, the
  // end limited to its length); 0x80005 for other kinds, 0x80002 for an empty range.
  MRESULT TakeClipMarks(ClipItem* handle, uint32_t begin, uint32_t end);
  // The clip as it came in: a video over its whole material, a photo for the time a new photo
  // shows (an animation for its own length).
  MRESULT ResetClipTiming(ClipItem* handle);
  MRESULT SetClipEffect(ClipItem* handle, uint32_t code);
  MRESULT GetClipEffect(ClipItem* handle, uint32_t* code);
  MRESULT ClearClipEffect(ClipItem* handle) { return SetClipEffect(handle, 0); }
  MRESULT SetClipTimeScale(ClipItem* handle, uint32_t code);
  MRESULT GetClipTimeScale(ClipItem* handle, uint32_t* code);
  MRESULT SetTimeScaleForAll(uint32_t code);
  MRESULT SetClipTransition(ClipItem* handle, uint32_t type, uint32_t ms, uint32_t fromAll);
  MRESULT ClearClipTransition(ClipItem* handle);
  MRESULT GetClipTransition(ClipItem* handle, uint32_t* type, uint32_t* ms);
  // Key 1: the clip's own sound on (1) or off (0), a 4-byte value.
  MRESULT SetClipOption(ClipItem* handle, uint32_t key, const void* value, uint32_t size);
  MRESULT GetClipOption(ClipItem* handle, uint32_t key, void* value, uint32_t* size);

  // The seven flag words: kind, photo sub-kind, has a transition, has an effect, has
  // captions, sound in use, has sounds of its own.
  MRESULT GetClipFlags(ClipItem* handle, uint32_t flags[7]);
  // The clip's file name; without a buffer only the bytes needed; 0x80004 with the bytes
  // needed when the buffer is too small.
  MRESULT GetClipName(ClipItem* handle, WCHAR* buffer, uint32_t* bytes);
  // A photo holding its own picture: the picture's 20-byte description (width, height, row
  // bytes, format, byte size). 0x80001 for a clip without a picture of its own; 0x80004 with
  // the 20 bytes needed when the buffer is smaller; without a buffer only the bytes needed.
  MRESULT GetClipStill(ClipItem* handle, void* buffer, uint32_t* bytes);

  // ---- Captions: kept as the clip's effect entries (drawn by the colour-effect stage) ----
  // A caption with a picture (kind 1) needs a 16-bit picture (format 5, else 0x80003) whose
  // bytes hold its rows of ((w x 16 + 31) >> 5) x 4 bytes (else 0x80004). Indexes past the
  // count give 0x80001.
  MRESULT AddClipCaption(ClipItem* handle, const EffectDescription* caption, int32_t* index);
  MRESULT SetClipCaption(ClipItem* handle, int32_t index, const EffectDescription* caption);
  MRESULT GetClipCaption(ClipItem* handle, int32_t index, const EffectEntry** caption);
  MRESULT RemoveClipCaption(ClipItem* handle, int32_t index);
  MRESULT GetClipCaptionCount(ClipItem* handle, uint32_t* count);

  // ---- The clip's own sounds: its text entries {file name, span start and end on the clip,
  // kind, caller's word}, as ClipSoundEntry in clip_sound.h reads them. The span must end after
  // it starts and the kind be 0 to 3 (else 0x80003); the span must end within the clip's
  // length and the file have a decodable sound (else 0x80002). The record is kept as given, so
  // reading it back gives what was added, until a speed change re-times its span to stay over
  // the same pictures. Indexes past the count give 0x80001. ----
  MRESULT AddClipSound(ClipItem* handle, const TextDescription* sound, int32_t* index);
  MRESULT SetClipSound(ClipItem* handle, int32_t index, const TextDescription* sound);
  MRESULT GetClipSound(ClipItem* handle, int32_t index, TextDescription* sound);
  MRESULT GetClipSoundCount(ClipItem* handle, uint32_t* count);
  MRESULT RemoveClipSound(ClipItem* handle, int32_t index);
  MRESULT ClearClipSounds(ClipItem* handle);

  // ---- All clips ----
  MRESULT SetTransitionForAll(uint32_t type, uint32_t ms);
  MRESULT SetEffectForAll(uint32_t code);
  uint32_t EffectForAll() const { return allEffect_; }
  MRESULT ClearEffectForAll() { return SetEffectForAll(0); }
  int AnyClipHasTransition();
  int AnyClipHasEffect();

  // ---- Sound list ----
  MRESULT AddSound(const StoryboardSound* sound, uint32_t* index);
  MRESULT SetSound(uint32_t index, const StoryboardSound* sound);
  uint32_t GetSoundCount() const { return uint32_t(sounds_.size()); }
  MRESULT GetSoundAt(uint32_t index, StoryboardSound* sound) const;
  MRESULT RemoveSound(uint32_t index);
  void GetSoundSettings(StoryboardSoundSettings* settings) const { *settings = soundSettings_; }
  void SetSoundSettings(const StoryboardSoundSettings& settings) { soundSettings_ = settings; }

  // ---- Narration ----
  // With a file: that file's sound becomes the narration (0x80002 without a decodable sound of
  // some length). Without: a recording starts through a "mips" writer into a temporary file
  // of the working folder, fed by FeedRecorder with 16-bit mono PCM at RecordingRate().
  // 0x80001 while a narration is pending or recording.
  MRESULT BeginNarration(const WCHAR* file);
  // 0x80001 without a recording; else the writer's mapped result.
  MRESULT FeedRecorder(const uint8_t* pcm, uint32_t bytes);
  // Stops a recording; unless `discard` is set the narration joins the sound list from the
  // movie's start as a sound of kind `mode` (open-ended for modes 1 and 3). The narration
  // block is cleared in every case. 0x80001 with nothing pending.
  MRESULT EndNarration(uint32_t discard, uint32_t mode);
  uint32_t RecordingRate() const { return recordingRate_; }

  // The user interface's notifier (editor slot 21): a function and its context.
  void SetNotifier(void* callback, void* context) {
    notifier_ = callback;
    notifierContext_ = context;
  }
  bool HasOutputSettings() const { return outputSet_; }

  // ---- Output ----
  MRESULT SetOutputSettings(const StoryboardOutput* output);
  MRESULT GetOutputSettings(StoryboardOutput* output) const;
  MRESULT GetTotalDuration(uint32_t* ms);
  MRESULT GetMovieDuration(uint32_t* ms);
  MRESULT GetPreviewSize(uint32_t* width, uint32_t* height);
  MRESULT GetInfo(StoryboardInfo* info);
  // Operation 5 (editor slot 9): the information block.
  MRESULT CopyInfo(void* out, uintptr_t) override {
    return GetInfo(static_cast<StoryboardInfo*>(out));
  }

  // ---- Render ----
  // Puts transitions in place, cuts the movie at its duration when it fits the sound, and
  // places the sound list on the clip list's sound track.
  MRESULT LayoutForRender();
  MediaObject* ClipList() const { return list_; }
  // The clip's picture at its begin time, 24-bit B, G, R rows padded to 4 bytes, fitted into
  // *width x *height (which come back as the picture's size): a video's frame, or a photo
  // decoded through the session's picture service (or from its own picture), with the clip's
  // colour effect; 0x80001 for another kind. Captions that start with the clip are drawn over
  // it: a picture of kind 1 as a mask for its colour, a text in its colour.
  MRESULT RenderClipFrame(ClipItem* handle, uint8_t* buffer, uint32_t* width, uint32_t* height);
  // Draws the captions that start with the clip over its 24-bit picture.
  void DrawStartCaptions(const ClipItem* record, uint8_t* picture, uint32_t width,
                         uint32_t height);
  // A thumbnail in format 1 (24-bit), 42 (32-bit B, G, R, 0) or 5 (RGB565), else 0x80003. It
  // is drawn at max(w rounded down to 4, 4) x max(h rounded down to 4, 4) fitted to the clip;
  // the buffer (*bytes) must hold that size in the format's padded rows, else 0x80004 with the
  // bytes needed. w, h and the bytes of the picture come back.
  MRESULT GetClipThumbnail(ClipItem* handle, uint8_t* buffer, uint32_t* bytes, uint32_t format,
                           uint32_t* width, uint32_t* height);
  // Draws the clip's picture into the rectangle of the output window through a "disp"
  // component made on first use.
  MRESULT DrawPreview(ClipItem* handle, const RECT* rect);

  // ---- Transition preview ----
  // A playback object of the engine session that plays the clip, a transition of `type`
  // lasting `ms` with the colour effect, and the clip after it (when there is one), at the
  // preview size; it stays the session's current playback object until the preview ends.
  // 0x80002 while a preview runs; 0x80003 for type 0, ms below 1000 or a clip not in the list;
  // 0x8012D without the mask picture; the playback object's codes.
  MRESULT BeginTransitionPreview(ClipItem* handle, uint32_t type, uint32_t ms, uint32_t effect,
                                 PlaybackImpl** preview);
  // The running preview shows another type from its start. 0x80002 when none runs; 0x80003
  // for another playback object or type 0; 0x8012D.
  MRESULT ChangeTransitionPreview(PlaybackImpl* preview, uint32_t type);
  // Ends a running preview and releases its playback object; nothing when none runs.
  void EndTransitionPreview();

 protected:
  ~StoryboardSession() override;

 private:
  struct SoundEntry {
    std::vector<WCHAR> name;
    StoryboardSound fields;
  };

  ClipItem* Record(ClipItem* handle) const;
  MRESULT CheckedRecord(ClipItem* handle, ClipItem** record) const;
  uint32_t ClipLength(const ClipItem* record) const;
  // The clip's used stretch of its material changed: its length on the time line follows.
  static void SetUsedRange(ClipItem* record, uint32_t begin, uint32_t end);
  // The transition in force on a clip: its own, or the one for all clips; type 0 for none.
  void TransitionOf(const ClipItem* record, uint32_t* type, uint32_t* ms) const;
  MRESULT MaskPath(uint32_t type, WCHAR* path, size_t capacity) const;
  MRESULT SetTransitionRecord(ClipItem* record, uint32_t type, uint32_t ms);
  MRESULT CheckSound(const StoryboardSound* sound, SoundEntry* entry) const;
  static MRESULT CheckClipSound(const ClipItem* record, const TextDescription* sound);
  void RecomputePreviewSize();
  MRESULT CutAtMovieDuration(uint32_t movieEnd);
  // A new photo clip showing the clip's last picture: the same photo, or a video's last frame
  // kept as the photo's own picture.
  MRESULT LastPictureStill(ClipItem* record, ClipItem** still);
  MRESULT PlaceSounds(uint32_t movieEnd);

  EngineSession* context_;
  MediaObject* list_ = nullptr;
  uint32_t current_ = 0xFFFFFFFF;
  LastProbe lastProbe_;
  std::vector<ClipItem*> snapshot_;
  uint32_t snapshotCurrent_ = 0xFFFFFFFF;
  bool snapshotTaken_ = false;
  StoryboardOutput output_{};
  uint32_t outputWidth_ = 0, outputHeight_ = 0;
  bool outputSet_ = false, deriveSize_ = true;
  std::vector<SoundEntry> sounds_;
  uint32_t allTransitionType_ = 0, allTransitionMs_ = 0;  // type 0: none for all clips
  uint32_t allEffect_ = 0;
  StoryboardSoundSettings soundSettings_;
  // Narration: the file, its range, and the writer while recording.
  std::vector<WCHAR> narrationName_;
  uint32_t narrationEnd_ = 0xFFFFFFFF;
  bool narrationPending_ = false;
  void* recorder_ = nullptr;  // the "mips" component while recording
  uint32_t recordingRate_ = 16000;
  void ReleaseRecorder();
  // The preview: the display component and its 24-bit picture.
  void* display_ = nullptr;
  bool displayReady_ = false;
  std::vector<uint8_t> previewPicture_;
  std::vector<ClipPictureRecord*> ownedPictures_;  // photos' own pictures, record and pixels in one block
  // The timeline a transition preview plays; *timeline gets one use.
  MRESULT TransitionTimeline(ClipItem* handle, uint32_t type, uint32_t ms, uint32_t effect,
                             MediaObject** timeline);
  // The handle text (freed with MMemFree) of a new source that plays that timeline at the
  // preview size.
  MRESULT TransitionSource(ClipItem* handle, uint32_t type, uint32_t ms, uint32_t effect,
                           WCHAR** text);
  bool PreviewRunning();
  PlaybackImpl* transitionPreview_ = nullptr;
  ClipItem* previewClip_ = nullptr;
  uint32_t previewMs_ = 0, previewEffect_ = 0;
  void* notifier_ = nullptr;
  void* notifierContext_ = nullptr;
  ClipItem* renderGroup_ = nullptr;  // the clip list as one group, for the output object
};

// Makes the session, opened, for the object factory; null when out of memory.
EngineObject* NewStoryboardSession(EngineSession* context, ObjectFactory* owner);
