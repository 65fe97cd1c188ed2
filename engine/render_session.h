// The render chain: turns a laid-out storyboard into one movie file. Each step writes one
// output picture (the clip's frame that holds the output time, fitted to the output size)
// after the sound up to that time, so the sound never runs ahead of the pictures. Clips are
// decoded through a "mops" media source; pictures and PCM are encoded and stored by a "mips"
// media writer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/clips/clip_sound.h"
#include "engine/render_convert_ahead.h"
#include "engine/render_driver.h"
#include "platform/basics.h"
#include "player/muxer_component.h"
#include "player/splitter.h"

struct MediaObject;
struct StreamConvPair;
struct MediaSource;
struct MediaWriter;
struct MuxerComponent;
class ClipProcessor;
class PictureService;
struct TextTrackSource;
struct MuxerSideChannel;
struct TextSampleDescriptor;

// The output settings, set as one record: container, video and audio codes (FourCC; 0 = none),
// total duration (ms, recomputed by Prepare), frames per second, a word for the muxer, width,
// height and the file-size limit in bytes (0 = none).
struct RenderOutputSettings {
  uint32_t container;
  uint32_t videoCodec;
  uint32_t audioCodec;
  uint32_t durationMs;
  uint32_t frameRate;
  uint32_t extra;
  uint32_t width;
  uint32_t height;
  uint32_t sizeLimit;
};

// One video clip of the storyboard as the chain renders it.
struct RenderClip {
  std::vector<WCHAR> url;  // terminated
  uint32_t sourceStart = 0, sourceEnd = 0;
  uint32_t timelineStart = 0, timelineEnd = 0;
  uint32_t rate = 0;
  bool withSound = false;  // its own sound is on
};

// What tools and tests may watch of a render (null in the program): how each clip is handled
// ("copy", "convert" or "transcode"), the progress and each subtitle written.
struct RenderObserver {
  void (*clip)(void* context, uint32_t index, const char* how);
  void (*progress)(void* context, uint32_t positionMs, uint32_t totalMs);
  void* context;
  void (*text)(void* context, uint32_t index, uint32_t startMs, uint32_t durationMs);
};
void SetRenderObserver(const RenderObserver* observer);

// What tools and tests may ask of the sound of renders made through the clip processor (none
// in the program): its rate and channels and its fading.
void SetRenderSoundDefaults(const ProcessorSoundSettings* settings);

// The session's callback: the 4-word notification record {event, position ms, total ms,
// value} and the user value; its answer goes back to the driver.
typedef MRESULT (*RenderCallback)(const uint32_t* record, void* user);

class RenderSession : public RenderSessionBase {
 public:
  RenderSession() = default;
  ~RenderSession() override;

  // Takes the clips of a laid-out clip list. Photos, transitions, colour effects, captions and
  // sound files over the movie are made by the clip processor, which then gives every picture
  // and all the sound of the output; so are clips whose sounds differ in rate or channels. Text
  // items become the subtitle track. 0x80005 for what this chain cannot render yet (clip
  // sounds); 2 for a list without clips or texts; 0x80065.
  MRESULT SetSource(MediaObject* clipList);
  // The picture service the clip processor decodes photos and transition masks with.
  void SetPictureService(PictureService* pictures) { pictures_ = pictures; }
  // Test entry: the clips directly.
  void SetClips(std::vector<RenderClip> clips) { clips_ = std::move(clips); }
  MRESULT SetOutputPath(const WCHAR* path);
  void SetOutputSettings(const RenderOutputSettings& settings) { settings_ = settings; }
  void SetBitRates(uint32_t video, uint32_t audio) {
    videoBitRate_ = video;
    audioBitRate_ = audio;
  }
  void SetCallback(RenderCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
  }
  // Key 7 of the settings store: a frame smaller than the output is enlarged (1) or centred.
  void SetUpscale(uint32_t upscale) { upscale_ = upscale; }
  // Key 5 of the settings store is 0: MPEG-4 clips that fit the output are copied or
  // converted rather than encoded again.
  void SetSmartRendering(bool on) { smart_ = on; }
  // The eight-word audio mix record (word 0 set: the sound items fade in and out); null clears.
  void SetAudioMixing(const uint32_t* record);

  MRESULT Notify(uint32_t event, uint32_t value) override;
  uint32_t IsSizeLimitReached() override;
  MRESULT Prepare() override;
  MRESULT Close(uint32_t deleteFile) override;
  MRESULT Step() override;
  uint32_t IsFinished() override;
  uint32_t GetPosition() const;
  // For the thread that runs the slices, between them: a short piece of work for the next
  // slices (one sample converted ahead, or the next clip opened for the workers), never
  // waiting. False when there is none.
  bool WorkWhileIdle();
  uint32_t Duration() const { return settings_.durationMs; }
  // Tests: a text writer in place of the muxer's (null: a muxer that offers none), whether the
  // movie gets a subtitle track, and the text position.
  void SetTextWriter(MuxerSideChannel* writer) {
    textWriterGiven_ = true;
    givenTextWriter_ = writer;
  }
  bool TextDone() const { return textDone_; }
  // The time spent in the text step so far, in microseconds.
  uint64_t TextStepMicros() const { return textMicros_; }
  uint32_t TextPosition() const { return textPos_; }

 private:
  struct Track {
    MediaSource* source = nullptr;
    int32_t clip = -1;
  };
  MRESULT OpenVideoClip(int32_t index);
  MRESULT OpenAudioClip(int32_t index);
  void CloseTrack(Track* track);
  MRESULT VideoStep();
  // Writes picture_ as the output picture at time t and moves on by one frame.
  MRESULT WritePicture(uint32_t t);
  // The clip processor's path (render_pictures.cpp).
  MRESULT PrepareProcessor();
  MRESULT ProcessorStep();
  // The processor's sound up to the time (render_sound.cpp); 1 when it has ended.
  MRESULT ProcessorAudioUpTo(uint32_t timeMs);
  // The sound settings the processor is made with: this render's, else the defaults.
  const ProcessorSoundSettings& SoundSettings() const;
  void ReleaseProcessor();
  MRESULT AudioUpTo(uint32_t timeMs);
  bool ReadAudioBlock();
  int32_t ClipAt(uint32_t timeMs) const;
  // The picture for output time `t` of the current clip into picture_.
  MRESULT PictureAt(const RenderClip& clip, uint32_t t);
  void FitDecoded();
  MRESULT WriterResult(uint32_t rc);
  // Closes the writer: its failure, or 0x80001 when a track got no sample.
  MRESULT FinishFile();
  static const RenderObserver& observer();

  // The text track (render_text.cpp): the source of the storyboard's text items (the
  // processor's, or one of its own), set up on the writer's side channel; left out (text
  // done) when there is nothing to write or the muxer offers no text track.
  MRESULT MakeTextSource(TextTrackSource** source, bool* owned);
  MRESULT PrepareText(MuxerSideChannel* side);
  MRESULT TextStep();
  void ReleaseText();

  // The copy path (render_copy.cpp).
  bool CanCopy();
  MRESULT PrepareCopy();
  MRESULT CopyStep();
  MRESULT CopyAudioUpTo(uint32_t sourceTime);
  void PlanCopiedSound(const RenderClip& clip);
  // Before the copy's muxer closes: the edit that shows the copied sound from the clip's
  // start, skipping the coder's start-up and the frames kept for the decoder before it.
  MRESULT MarkCopiedSoundStart();
  void ReleaseCopy();
  bool SizeOfCopy(uint32_t* size);

  std::vector<RenderClip> clips_;
  // A storyboard the clip processor draws: its use, the sound flags of its video clips in
  // order, the processor and the frame it last gave.
  MediaObject* storyboard_ = nullptr;
  bool drawn_ = false;  // the processor is needed whatever the sounds are
  std::vector<bool> clipSound_;
  ProcessorSoundSettings sound_{};
  bool soundSet_ = false;
  std::vector<uint8_t> processorAudio_;
  PictureService* pictures_ = nullptr;
  ClipProcessor* processor_ = nullptr;
  bool processorFrame_ = false;
  uint32_t processorTime_ = 0, processorDuration_ = 0;
  int64_t reportedClip_ = -1;
  std::vector<WCHAR> outputPath_;
  RenderOutputSettings settings_{};
  uint32_t videoBitRate_ = 384000, audioBitRate_ = 0;
  RenderCallback callback_ = nullptr;
  void* user_ = nullptr;
  uint32_t upscale_ = 0;
  uint32_t record_[4] = {};

  MediaWriter* writer_ = nullptr;
  bool fileOpen_ = false;
  Track video_, audio_;
  bool videoDone_ = true, audioDone_ = true;
  bool sizeLimitHit_ = false;
  uint64_t frameIndex_ = 0;
  uint32_t videoTime_ = 0;  // of the next picture
  // The decoded frame of the video source and the one after it not yet used.
  std::vector<uint8_t> decoded_, next_, picture_, scaled_;
  uint32_t decodedW_ = 0, decodedH_ = 0;
  bool haveFrame_ = false, sourceEnded_ = false;
  uint32_t frameTime_ = 0, frameDuration_ = 0;
  // Sound: output format, samples written, PCM of the current clip not yet written.
  uint32_t sampleRate_ = 0, channels_ = 0;
  uint64_t samplesWritten_ = 0;
  std::vector<int16_t> pending_;
  std::vector<uint8_t> audioBlock_;
  bool audioSourceEnded_ = false, firstBlock_ = false;
  uint64_t dropSamples_ = 0;
  MRESULT failure_ = 0;
  // Copy path: the clip's splitter, the muxer, the sound format kept, the configuration.
  bool copyMode_ = false, copyAudio_ = false;
  Splitter* copySplitter_ = nullptr;
  uint32_t copyType_ = 0;
  MuxerComponent* muxer_ = nullptr;
  AudioInfo copyAudioInfo_{};
  std::vector<uint8_t> copyConfig_, copySample_, copyAudioSample_;
  // Text: the storyboard whose track 4 is written, the source, the muxer's text writer, the
  // sample's style record, the position and the samples written.
  MediaObject* textBoard_ = nullptr;
  TextTrackSource* textSource_ = nullptr;
  bool ownTextSource_ = false;
  MuxerSideChannel* textWriter_ = nullptr;
  bool textWriterGiven_ = false;
  MuxerSideChannel* givenTextWriter_ = nullptr;
  TextSampleDescriptor* textSample_ = nullptr;
  std::vector<WCHAR> textBuffer_;
  bool textDone_ = true;
  uint32_t textPos_ = 0, textWidth_ = 0;
  MuxerTextInfo textLayout_{};
  uint64_t textSamples_ = 0, textMicros_ = 0;
  uint32_t copyAudioTime_ = 0;  // a failed write: the render ends with it
  uint32_t copyAudioSamples_ = 0;  // AAC samples copied
  // Where the copied sound stands, in samples of the source's sound track before its edit:
  // its coder start-up, the length it shows, a coded frame, the clip's start and the first
  // sample copied. `exact` is false when positions are not known to the sample; `counted`:
  // the splitter does not tell them, so they are counted from the track's first sample.
  struct CopiedSound {
    bool exact = false, counted = false;
    uint64_t read = 0;  // samples read, counted
    uint64_t priming = 0, shown = 0, frame = 0, from = 0;
    uint64_t first = ~uint64_t(0);
  } copySound_;

  // Smart rendering (render_smart.cpp): how each clip reaches the output, the reference
  // configuration the output carries, and the clip whose samples are being copied.
  enum SmartMode : uint32_t { kSmartTranscode = 0, kSmartCopy = 1, kSmartConvert = 2 };
  struct SmartClip {
    SmartMode mode = kSmartTranscode;
    std::vector<uint8_t> config;
    uint32_t copyFrom = 0;  // output time of the first copied sample; before it, encoded
    const char* how = nullptr;  // what its opening found: reported at its first step
    bool reported = false;
  };
  MRESULT AnalyseClips();
  MRESULT StartSmartOutput();
  MRESULT SmartVideoStep();
  // A copied or converted clip opened for its samples: its splitter at the first key frame
  // from its trim on, its converter (none: copied), its stretch and the request the converter
  // was opened from.
  struct SmartSource {
    int32_t clip = -1;
    uint32_t type = 0;
    Splitter* splitter = nullptr;
    StreamConvPair* converter = nullptr;
    SmartStretch stretch{};
    StreamConvRequest request{};
    bool copies = false;  // a key frame lies inside its trim: its samples are written from there on
  };
  MRESULT OpenSmartSource(int32_t index, SmartSource* source);
  void CloseSmartSource(SmartSource* source);
  MRESULT OpenSmartClip(int32_t index);
  // The converted clip right after the one being written (-1: none).
  int32_t FollowingClip() const;
  // Opens the following clip for the workers once they have read the running one; true when
  // it did something.
  bool FollowSmartClip();
  // Once the running clip's samples have all been taken: the following one's are next.
  void TakeQueuedClip();
  MRESULT SmartSampleStep(int32_t index);
  MRESULT EncodePictureAt(int32_t index, uint32_t t);
  void ReleaseSmartClip();
  void ReportClip(int32_t index, const char* how);
  bool smart_ = false, smartActive_ = false;
  std::vector<SmartClip> smartClips_;
  std::vector<uint8_t> reference_;
  // The clip whose samples are written; the one after it, opened ahead (queued: the workers
  // read on into it), and whether it was looked for.
  SmartSource smartNow_, smartNext_;
  bool smartNextQueued_ = false, smartNextSought_ = false;
  // Sample buffers of the copied and converted clips, read and converted on this thread.
  SampleBuffer smartIn_, smartOut_;
  // The workers that convert the clips' samples ahead.
  ConvertAhead convertAhead_;
  int64_t smartLastTime_ = -1;  // output time of the last copied or converted sample
  bool keyFrameWanted_ = false;  // the next encoded picture follows copied ones
  int32_t encodedClip_ = -1;     // the clip of the last encoded picture, and the time its run began
  uint32_t encodeBase_ = 0;
  uint64_t encodedInRun_ = 0;
};
