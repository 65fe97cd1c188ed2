// The clip processor's sound: the sound track (track 3) of a laid-out timeline read as one
// run of 16-bit PCM in the output's format. Each sound item that becomes current gets a "mops"
// source of its own; its PCM is converted to the output's rate and channels, mixed with the
// sound of the clip under it when the item asks for that, given its gain in whole decibels and
// faded in and out as the mix record says. Where no item lies, or an item's file gives nothing,
// the block is silence.
//
// Every block comes out full: what a source hands out beyond a block waits in the item's buffer
// for the next one, and only a source that has run dry is padded with silence. Positions are
// counted in output samples, so block durations add up to the sound's exact length.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/basics.h"
#include "player/media_source.h"

class ClipItem;
struct MediaObject;
struct AudioProcContext;

// The mix record's words: fading on, fade length (ms), the outer and the inner level (%).
enum : uint32_t { kMixFading = 0, kMixFadeMs = 1, kMixOuterLevel = 2, kMixInnerLevel = 3 };
constexpr uint32_t kMixRecordWords = 8;

class ProcessorSound {
 public:
  ProcessorSound() = default;
  ProcessorSound(const ProcessorSound&) = delete;
  ProcessorSound& operator=(const ProcessorSound&) = delete;
  ~ProcessorSound();

  // Settles the output format and readies the converters: 16-bit stereo at 22050 Hz with the
  // fixed flag, else the format asked for with SetOutputFormat, else the format of the first
  // sound item whose file gives sound (8000 Hz mono when none does). `present` comes back
  // true when there is sound to read (track 3 holds items, or the fixed flag is set).
  // 3 out of memory.
  uint32_t Open(const MediaObject* timeline, uint32_t totalMs, bool fixedFormat, AudioInfo* info,
                bool* present);
  // Lets go of every source and buffer; the format asked for, the mix record and the clips'
  // sounds stay.
  void Close();
  // Lets go of the sources and goes back to the start.
  void Reset();

  // One block of `size` bytes (whole sample frames, never past the total): 2 for null
  // arguments or a size below one frame, 12290 at or after the end.
  uint32_t Read(uint8_t* buffer, uint32_t size, uint32_t* bytes, uint32_t* timeMs,
                uint32_t* durationMs);
  // 12290 outside the sound; the item at the time reads from there on its next block.
  uint32_t Seek(uint32_t* timeMs);

  // The bytes of 200 ms in the output format, rounded up to a multiple of 32.
  uint32_t BlockBytes() const;
  // Rate and channels (1 or 2) the output is made in; 0 lets the sounds decide.
  void SetOutputFormat(uint32_t rate, uint32_t channels);
  // Fading as the eight words say (word 0 zero: none); null clears it.
  void SetMixRecord(const uint32_t* words);
  // What the clips play, which items that mix are mixed with, and what the clips' own sounds
  // that mix are mixed with in turn: each clip's sound without them (one use taken of each;
  // null: none).
  void SetClipSounds(MediaObject* plays, MediaObject* bare = nullptr);
  // Whether the sound item at the time mixes with the clip under it.
  bool MixesAt(uint32_t timeMs) const;
  uint32_t OpenSources() const { return openSources_; }

 private:
  // One stream of PCM on its way to the output: a sound item's or a clip's own sound.
  struct Input {
    const ClipItem* item = nullptr;
    MediaSource* source = nullptr;
    AudioInfo info{};
    bool usable = false;  // a 16-bit format the converter takes
    bool ended = false;
    bool continuing = false;
    std::vector<uint8_t> buffer;
    uint32_t have = 0;  // bytes waiting in the buffer
    uint32_t fillLimit = 0;  // reads stop once this much waits; the rest of the buffer is room
    AudioProcContext* converter = nullptr;
  };
  bool OpenInput(Input* in, const ClipItem* item, uint32_t outputMs, bool checkDecoder);
  void ReleaseInput(Input* in);
  // Reads until the buffer holds `want` bytes or the source runs dry.
  void Fill(Input* in, uint32_t want);
  // `frames` output frames of the input's sound into `out`; silence where it has none.
  void Produce(Input* in, uint8_t* out, uint32_t frames);
  void MakeCurrent(const ClipItem* item, uint32_t outputMs);
  void ReleaseClipLayers(uint32_t from = 0);
  // The entry of the layer at the time, and of the layers under it that it mixes with.
  void PrepareClipSound(uint32_t layer, uint32_t outputMs);
  bool LayerMixes(uint32_t layer) const;
  // `frames` output frames of what the layer plays: its entry, mixed with the layer under it
  // when the entry asks for that (silence under the last).
  uint32_t ProduceLayer(uint32_t layer, uint8_t* out, uint32_t frames);
  // The input's sound mixed by its item's weight with what the layer plays, through the two
  // scratch buffers.
  uint32_t MixWithLayer(Input* in, uint32_t layer, std::vector<uint8_t>* a,
                        std::vector<uint8_t>* b, uint8_t* out, uint32_t frames);
  void ApplyFades(uint8_t* block, uint32_t frames, uint32_t outputMs);
  // One stretch of a block over which neither the item nor the clip under it changes.
  uint32_t ReadPiece(uint8_t* out, uint32_t frames, uint32_t outputMs);
  // The output frame at which the item (or, when mixing, the clip) next changes.
  uint64_t NextChange(uint32_t outputMs, bool mixing) const;
  uint64_t FrameOf(uint32_t ms) const;  // the first frame at or after the time
  uint32_t FrameBytes() const { return out_.channels * 2; }
  uint64_t TotalFrames() const;

  // Layer 0: what the clips play; layer 1: the clips' own sound under their sounds that mix.
  static constexpr uint32_t kClipLayers = 2;
  const MediaObject* timeline_ = nullptr;
  MediaObject* clipSounds_[kClipLayers] = {};
  uint32_t total_ = 0;
  bool opened_ = false;
  AudioInfo out_{};
  uint32_t askedRate_ = 0, askedChannels_ = 0;
  uint64_t position_ = 0;  // output frames
  Input item_, clip_[kClipLayers];
  const ClipItem* clipTried_[kClipLayers] = {};  // the entry last tried, usable or not
  std::vector<uint8_t> mixA_, mixB_, layerA_[kClipLayers], layerB_[kClipLayers];
  AudioProcContext* mixer_ = nullptr;
  AudioProcContext* fader_ = nullptr;
  AudioProcContext* gain_ = nullptr;
  uint32_t mix_[kMixRecordWords] = {};
  // The current item's fades: where they end and start in it, its length, the ramps set.
  uint32_t fadeInEnd_ = 0, fadeOutStart_ = 0, fadeLength_ = 0, itemLength_ = 0;
  bool fadeInSet_ = false, fadeOutSet_ = false;
  uint32_t openSources_ = 0;
};

// How a render wants the sound made: rate and channels (0: as the sound items are) and the
// mix record (fading).
struct ProcessorSoundSettings {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t mixRecord[kMixRecordWords] = {};
};

// The processor's sound track for a storyboard already laid out in `timeline`: the sound items
// of the storyboard's own track 3 (music, narration, silence) are placed over the clips'
// sounds, which they replace; the clips' sounds, as they were, come back in *clipSounds (a new
// media object, null when there are none) for the items that mix with them. A clip's sound
// item that mixes stays there only: on the timeline it becomes an item without a file that
// mixes with the clip's sound at weight 0, so that it lets through what the clip plays.
// 0x80065.
MRESULT PlaceStoryboardSounds(MediaObject* timeline, const MediaObject* storyboard,
                              MediaObject** clipSounds);

// Leaves the own sound of muted clips and of photos out of a storyboard before it is laid out:
// their groups' sound tracks are emptied and kept empty.
void DropSilentClipSounds(MediaObject* storyboard);

// A clip's own sound entry (editor slots 90-94): the file, the span on the clip where it plays
// (in the times of the clip's play range: its file's ms at the clip's speed) and two words. The sound plays from its
// file's start over the span; past the sound's own end the span is silent. The kind word says
// how it meets the clip's own sound there, in the storyboard sound list's codes: 0 (a sound
// file) and 1 (a narration) replace it, 2 and 3 mix with it in equal shares. The last word is
// the caller's, kept and handed back (the dubbing screens tell their two tracks apart by it).
enum : uint32_t { kClipSoundMixesFrom = 2, kClipSoundLastKind = 3, kClipSoundMixShare = 50 };

struct ClipSoundEntry {
  const WCHAR* url;
  bool mixes;          // with the clip's own sound under it
  uint32_t spanStart;  // on the clip, source time
  uint32_t spanEnd;
};

// Which of the clips' sound entries a layout takes.
enum class ClipSoundsTaken { kAll, kReplacing };

// Keeps a clip's sound entries over the same pictures when its speed changes from one rate
// code to another: their spans are in the times of the clip's play range, which a new speed
// stretches or shrinks.
void RetimeClipSounds(ClipItem* record, uint32_t fromRate, uint32_t toRate);

// Lays each clip's own sounds (its sound entries) over its group's track 3 with
// AddClipSoundItems, where they take the place of the clip's own sound. 0x80065.
MRESULT PlaceClipSoundEntries(MediaObject* storyboard, ClipSoundsTaken taken = ClipSoundsTaken::kAll);
// Whether any clip of the storyboard has a sound entry that mixes with its own sound.
bool AnyClipSoundMixes(const MediaObject* storyboard);

// Puts the clip's sounds on the media object's track 3, each over its span in output time, cut
// to the clip's used range (a span starting before the clip's in-point loses the sound's part
// before it). Entries whose span misses the clip are left out; those that mix are marked with
// the equal share. 0x80065.
MRESULT AddClipSoundItems(const ClipItem* clip, const std::vector<ClipSoundEntry>& entries,
                          MediaObject* media);
