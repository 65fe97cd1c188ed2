/*
 * Makes one continuous 16-bit PCM stream from the items on a timeline's sound track, filling gaps
 * with silence and mixing some items with the sounds of the clips under them. Open settles the
 * output format and creates the processing contexts. Each Read then cuts its block into pieces at
 * item and clip edges, and a piece runs through reading and conversion, mixing, gain and fades in
 * that order. The position, counted in output frames, drives it all: the source time is worked out
 * from it only when an input opens, and after that each input is read straight on. Reset and Seek
 * therefore drop the open inputs, and the next Read opens them again at the new place.
 */
#include "engine/clips/clip_sound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/audioproc/audioproc.h"
#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/media_link.h"
#include "engine/result.h"

namespace {

constexpr uint32_t kMops = MakeTypeCode("mops");
constexpr uint32_t kPcm = MakeTypeCode("pcm ");
constexpr uint32_t kEndOfSound = 12290;
constexpr uint32_t kBadArgument = 2;
constexpr uint32_t kNoMemory = 3;
constexpr uint32_t kMaxRate = 192000;
// Room behind a full buffer for one decoded block, when the decoder names no largest output.
constexpr uint32_t kDefaultSpare = 65536;
constexpr uint32_t kMaxSpare = 1u << 20;
// Bounds one Fill call, so that a source that keeps answering MOPS_TRY_AGAIN cannot hold the
// reader for good.
constexpr uint32_t kReadsPerFill = 256;

// Bytes for 200 ms of sound, rounded up to a multiple of 32 and capped at 1 GiB. At 44100 Hz, two
// channels and 16 bits that is 35280 bytes, which becomes 35296. The 64-bit product keeps high
// rates from overflowing.
uint32_t BlockOf(uint32_t rate, uint32_t channels, uint32_t bits) {
  const uint64_t bytes = (uint64_t(rate) * channels * bits * 200 + 7999) / 8000;
  return uint32_t(std::min<uint64_t>((bytes + 31) / 32 * 32, 1u << 30));
}

// The end is exclusive, so with items at 0-1000 and 1000-2000 the time 1000 belongs to the second.
// Where items overlap, the first in list order wins; null means a gap.
const ClipItem* ItemAt(const CList& track, uint32_t timeMs) {
  for (POSITION p = track.GetHeadPosition(); p; p = p->next) {
    const auto* item = static_cast<const ClipItem*>(p->value);
    if (item->timelineStart <= timeMs && timeMs < item->timelineEnd) return item;
  }
  return nullptr;
}

bool Inside(const ClipItem* item, uint32_t timeMs) {
  return item && item->timelineStart <= timeMs && timeMs < item->timelineEnd;
}

bool Mixes(const ClipItem* item) {
  const SoundItem* sound = AsSoundItem(const_cast<ClipItem*>(item));
  return item && (item->mark || (sound && sound->attachedData));
}

// A mark takes precedence over the sound item's own weight. The item must not be null, so callers
// check Mixes first.
uint32_t MixWeight(const ClipItem* item) {
  const SoundItem* sound = AsSoundItem(const_cast<ClipItem*>(item));
  return item->mark || !sound ? item->markValue : sound->mixWeight;
}

// Wraps memory in a 16-bit interleaved descriptor without copying it, so the data must outlive the
// descriptor.
AudioBufferDesc Describe(uint8_t* data, const AudioInfo& format, uint32_t bytes) {
  return AudioBufferDesc{kAudioInterleaved, data, nullptr, format.channels, format.sampleRate,
                         16, 0, bytes, 0};
}

}  // namespace

ProcessorSound::~ProcessorSound() {
  Close();
  SetClipSounds(nullptr);
}

// Rounds up just as FrameOf does, so the last piece ends exactly on the total: 1001 ms at 22050 Hz
// gives 22073 frames.
uint64_t ProcessorSound::TotalFrames() const {
  return (uint64_t(total_) * out_.sampleRate + 999) / 1000;
}

uint32_t ProcessorSound::BlockBytes() const {
  return BlockOf(out_.sampleRate, out_.channels, out_.bitsPerSample);
}

// Zero stands for "not asked", and values out of range fall back to it. Open reads these only when
// the format is not fixed, so a call after Open waits for the next one.
void ProcessorSound::SetOutputFormat(uint32_t rate, uint32_t channels) {
  askedRate_ = rate && rate <= kMaxRate ? rate : 0;
  askedChannels_ = channels == 1 || channels == 2 ? channels : 0;
}

// Null clears the record, which also turns fading off. The fade points are worked out when an item
// becomes current, so a changed fade time does not move those of the item already playing.
void ProcessorSound::SetMixRecord(const uint32_t* words) {
  for (uint32_t i = 0; i < kMixRecordWords; ++i) mix_[i] = words ? words[i] : 0;
}

// Holds a use on each object it keeps. The second layer is accepted only along with the first, so
// the layers in use always run from index 0 without a hole.
void ProcessorSound::SetClipSounds(MediaObject* plays, MediaObject* bare) {
  // The open layers point at entries inside the old objects, so they must go before those objects
  // are released.
  ReleaseClipLayers();
  MediaObject* layers[kClipLayers] = {plays, plays ? bare : nullptr};
  for (uint32_t k = 0; k < kClipLayers; ++k) {
    // The new use is added before the old one is dropped, so passing the same object again cannot
    // free it in between.
    if (layers[k]) MediaObjectAddUse(layers[k]);
    if (clipSounds_[k]) MediaObjectRelease(clipSounds_[k]);
    clipSounds_[k] = layers[k];
  }
}

// Drops the layers from the given index upwards; an index equal to kClipLayers does nothing. The
// converters and buffers stay for the next entry.
void ProcessorSound::ReleaseClipLayers(uint32_t from) {
  for (uint32_t k = from; k < kClipLayers; ++k) {
    ReleaseInput(&clip_[k]);
    clip_[k].item = nullptr;
    clipTried_[k] = nullptr;
  }
}

bool ProcessorSound::MixesAt(uint32_t timeMs) const {
  return timeline_ && Mixes(ItemAt(timeline_->sounds, timeMs));
}

uint32_t ProcessorSound::Open(const MediaObject* timeline, uint32_t totalMs, bool fixedFormat,
                              AudioInfo* info, bool* present) {
  Close();
  if (!timeline) return kBadArgument;
  // No use is added here, unlike for the clip sounds, so the caller must keep the timeline alive
  // while sound is read from it.
  timeline_ = timeline;
  total_ = totalMs;
  // An empty sound track and one that is switched off count the same: no sound is reported unless
  // the format is fixed.
  const bool items = !timeline->sounds.IsEmpty() && !timeline->trackOff[1];
  *present = fixedFormat || items;
  uint32_t rate = 8000, channels = 1;
  if (fixedFormat) {
    rate = 22050;
    channels = 2;
  } else {
    // The first sound item whose file gives sound sets what the sounds are made in; where
    // the items only let the clips' sounds through, the first of those.
    bool found = false;
    const CList* tracks[] = {items ? &timeline->sounds : nullptr,
                             clipSounds_[0] ? &clipSounds_[0]->sounds : nullptr,
                             clipSounds_[1] ? &clipSounds_[1]->sounds : nullptr};
    for (const CList* track : tracks) {
      for (POSITION p = track ? track->GetHeadPosition() : nullptr; p && !found; p = p->next) {
        const auto* item = static_cast<const ClipItem*>(p->value);
        if (!item->url) continue;
        Input probe;
        // Probing goes through the same opening as playback, so a file that could not be played
        // never decides the format. The decoder check is on, and the source is given back whether
        // or not the probe succeeds.
        if (OpenInput(&probe, item, item->timelineStart, true)) {
          rate = probe.info.sampleRate;
          channels = probe.info.channels;
          found = true;
        }
        ReleaseInput(&probe);
      }
    }
    if (askedRate_) rate = askedRate_;
    if (askedChannels_) channels = askedChannels_;
  }
  out_ = AudioInfo{kPcm, totalMs, channels, 16, 0, rate, rate * channels * 16, 0};
  mixer_ = AudioProcCreate();
  fader_ = AudioProcCreate();
  gain_ = AudioProcCreate();
  item_.converter = AudioProcCreate();
  bool made = mixer_ && fader_ && gain_ && item_.converter;
  // The assignment stands left of &&, so each layer gets a fresh pointer even after an earlier
  // creation failed, and Close then deals with them all.
  for (Input& layer : clip_) made = (layer.converter = AudioProcCreate()) && made;
  if (!made) {
    Close();
    return kNoMemory;
  }
  position_ = 0;
  opened_ = true;
  *info = out_;
  return 0;
}

// The clip sounds set by SetClipSounds stay held, because Open calls this first and then probes
// them for a format.
void ProcessorSound::Close() {
  ReleaseInput(&item_);
  item_.item = nullptr;
  ReleaseClipLayers();
  for (AudioProcContext** c : {&mixer_, &fader_, &gain_, &item_.converter}) {
    AudioProcDestroy(*c);
    *c = nullptr;
  }
  for (Input& layer : clip_) {
    AudioProcDestroy(layer.converter);
    layer.converter = nullptr;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(layer.buffer);
  }
  for (std::vector<uint8_t>* v : {&mixA_, &mixB_, &layerA_[0], &layerA_[1], &layerB_[0], &layerB_[1]})
    std::vector<uint8_t>().swap(*v);
  std::vector<uint8_t>().swap(item_.buffer);
  opened_ = false;
}

void ProcessorSound::Reset() {
  ReleaseInput(&item_);
  item_.item = nullptr;
  ReleaseClipLayers();
  position_ = 0;
}

// A time at or past the total is answered with kEndOfSound and leaves the position and the open
// inputs as they were.
uint32_t ProcessorSound::Seek(uint32_t* timeMs) {
  if (!timeMs || !opened_ || *timeMs >= total_) return kEndOfSound;
  // The item at the time opens at the next read, sought there.
  ReleaseInput(&item_);
  item_.item = nullptr;
  ReleaseClipLayers();
  position_ = uint64_t(*timeMs) * out_.sampleRate / 1000;
  return 0;
}

// ---- Inputs ----

bool ProcessorSound::OpenInput(Input* in, const ClipItem* item, uint32_t outputMs,
                               bool checkDecoder) {
  ReleaseInput(in);
  // Recorded before anything can fail, so an item that does not open still counts as the current
  // one. It then plays as silence and is not tried again for every piece.
  in->item = item;
  if (!item || !item->url) return false;
  MediaSource* s = nullptr;
  if (CompFactory::Create(kMops, kMops, &s) || !s) return false;
  in->source = s;
  ++openSources_;
  ClipInfo clip{};
  AudioInfo a{};
  bool ok = !s->ops->Open(s, item->url) && !s->ops->GetClipInfo(s, &clip) && clip.hasAudio &&
            !s->ops->GetAudioInfo(s, &a) && a.codec;
  // Asked for when probing and for the clips' sounds; the current item of the sound track opens
  // without this check.
  if (ok && checkDecoder) ok = IsDecoderAvailable(a.codec) != 0;
  // The converter takes 16-bit PCM of one or two channels only.
  ok = ok && a.bitsPerSample == 16 && (a.channels == 1 || a.channels == 2) && a.sampleRate &&
       a.sampleRate <= kMaxRate;
  if (ok) {
    uint32_t largest = 0;
    if (s->ops->GetParam(s, MOPS_PARAM_AUDIO_BLOCK, &largest) || !largest || largest > kMaxSpare)
      largest = kDefaultSpare;
    const uint32_t spare = std::max<uint32_t>(largest, 16384);
    // The buffer holds up to two 200 ms blocks plus the spare. Fill reads only while it is below
    // the wanted amount, so even just short of the limit a whole decoded block still fits behind
    // it. For 44100 Hz stereo with the default spare that is 70592 + 65536 = 136128 bytes.
    in->fillLimit = 2 * BlockOf(a.sampleRate, a.channels, 16);
    try {
      in->buffer.resize(size_t(in->fillLimit) + spare);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    ReleaseInput(in);
    in->item = item;
    return false;
  }
  in->info = a;
  // The seek uses the source's own time, which differs from the output time wherever the item does
  // not start at zero on both. A source just opened needs no seek to 0.
  uint32_t at = item->OutputToSource(outputMs);
  if (at) s->ops->SeekAudio(s, &at, 0);
  in->usable = true;
  return true;
}

// Gives the source back and forgets the buffered bytes, but leaves the item, format, converter and
// buffer memory. Callers that also want the item forgotten clear it themselves. Without a source
// it only resets the state, so repeated calls do no harm.
void ProcessorSound::ReleaseInput(Input* in) {
  if (in->source) {
    CompFactory::ReleaseComponent(kMops, kMops, in->source);
    --openSources_;
  }
  in->source = nullptr;
  in->usable = in->ended = in->continuing = false;
  in->have = 0;
}

// Reads decoded blocks behind the bytes already held until there are at least the wanted number,
// the source ends, or the read count runs out. It may therefore return with less, and Produce has
// to cope with that.
void ProcessorSound::Fill(Input* in, uint32_t want) {
  MediaSource* s = in->source;
  const uint32_t frame = in->info.channels * 2;
  const uint32_t size = uint32_t(in->buffer.size());
  for (uint32_t reads = 0; in->have < want && !in->ended && reads < kReadsPerFill; ++reads) {
    const uint32_t room = size - in->have;
    uint32_t bytes = 0, time = 0, duration = 0;
    const uint32_t rc =
        s->ops->ReadAudioFrame(s, in->buffer.data() + in->have, room, &bytes, &time, &duration);
    if (rc == MOPS_TRY_AGAIN) continue;
    if (rc == MOPS_AUDIO_TOO_LARGE && in->have) break;  // the next block waits for room
    if (rc) {
      in->ended = true;  // the end, or a source that failed: the rest is silence
      break;
    }
    // Cut to whole frames, since a partial one would shift the channels of everything after it:
    // with 4-byte frames, 1023 bytes count as 1020.
    bytes = std::min(bytes, room) / frame * frame;
    // Sound that ends before the item's in-point is not part of it.
    if (duration && uint64_t(time) + duration <= in->item->sourceStart) continue;
    // Until this line the block is not counted, so the next read overwrites a skipped one. With an
    // in-point of 1000, a block at 980 lasting 20 is skipped, while one at 990 lasting 20 is kept
    // whole.
    in->have += bytes;
  }
}

// Always writes exactly the asked number of frames, with silence for whatever the input cannot
// give. An input that never opened thus yields plain silence, and callers need no special case for
// gaps.
void ProcessorSound::Produce(Input* in, uint8_t* out, uint32_t frames) {
  const uint32_t ofb = FrameBytes();
  uint32_t done = 0;
  if (in->usable) {
    const AudioInfo& f = in->info;
    const uint32_t ifb = f.channels * 2;
    const bool same = f.sampleRate == out_.sampleRate && f.channels == out_.channels;
    for (uint32_t stalls = 0; done < frames && stalls < 2;) {
      const uint32_t left = frames - done;
      // The input frames for the rest of the output, plus two for the rounding and the converter:
      // 4410 frames at 22050 Hz from a 44100 Hz source ask for 8822. Larger needs are capped at
      // the fill limit and met over several passes.
      const uint64_t need = same ? left : uint64_t(left) * f.sampleRate / out_.sampleRate + 2;
      Fill(in, uint32_t(std::min<uint64_t>(need * ifb, in->fillLimit / ifb * ifb)));
      uint32_t made = 0, taken = 0;
      if (same) {
        made = std::min(in->have / ifb, left);
        std::memcpy(out + size_t(done) * ofb, in->buffer.data(), size_t(made) * ofb);
        taken = made * ifb;
      } else if (in->have) {
        AudioBufferDesc from = Describe(in->buffer.data(), f, in->have);
        AudioBufferDesc to = Describe(out + size_t(done) * ofb, out_, left * ofb);
        // The last argument tells the converter whether this input carries on from the previous
        // call. ReleaseInput clears the flag, so a newly opened source does not continue the one
        // before.
        const int32_t rc = AudioProcConvert(in->converter, &from, &to, in->continuing ? 1 : 0);
        if (rc != kAudioDone && rc != kAudioStalled) {
          in->usable = false;  // refused: silence from here on
          break;
        }
        in->continuing = true;
        made = to.used / ofb;
        // Never more than is held, or the length of the move below would wrap around.
        taken = std::min(from.used, in->have);
      }
      // The unread rest moves to the front, because Fill appends behind it and the converter needs
      // one unbroken run.
      std::memmove(in->buffer.data(), in->buffer.data() + taken, in->have - taken);
      in->have -= taken;
      done += made;
      // A source that ran dry, or a converter that keeps its last frames, gives no more.
      stalls = made ? 0 : stalls + (in->ended ? 2 : 1);
    }
  }
  if (done < frames) std::memset(out + size_t(done) * ofb, 0, size_t(frames - done) * ofb);
}

// ---- Items ----

void ProcessorSound::MakeCurrent(const ClipItem* item, uint32_t outputMs) {
  // The item may be null for a gap; nothing is opened then and Produce gives silence. The clip
  // layers go too, and PrepareClipSound opens them again if the new item mixes.
  ReleaseInput(&item_);
  ReleaseClipLayers();
  item_.item = item;
  const SoundItem* sound = AsSoundItem(const_cast<ClipItem*>(item));
  if (item && item->url && (!sound || !sound->attachmentKind))
    OpenInput(&item_, item, outputMs, false);
  fadeInSet_ = fadeOutSet_ = false;
  fadeInEnd_ = fadeOutStart_ = itemLength_ = 0;
  if (item && mix_[kMixFading]) {
    AudioProcReset(fader_);
    // An item reaching past the total fades out before the total, not before its own end.
    const uint32_t end = std::min(item->timelineEnd, total_);
    const uint32_t length = end > item->timelineStart ? end - item->timelineStart : 0;
    const uint32_t f = mix_[kMixFadeMs];
    // Items too short for both fades share their length between them. With a fade of 500, a length
    // of 800 puts both points at 400, while 4000 gives a fade-in up to 500 and a fade-out from
    // 3500.
    if (length <= 2 * uint64_t(f)) {
      fadeInEnd_ = fadeOutStart_ = length / 2;
    } else {
      fadeInEnd_ = f;
      fadeOutStart_ = length - f;
    }
    fadeLength_ = length;
    itemLength_ = item->timelineEnd - item->timelineStart;
  }
}

// Brings a layer to the entry that sounds at this time, then does the same for the layer below if
// that entry mixes in turn. The recursion ends at the last layer, where LayerMixes is false.
void ProcessorSound::PrepareClipSound(uint32_t layer, uint32_t outputMs) {
  Input& in = clip_[layer];
  // An entry stays while the time lies in it, so its source is read on without a new seek.
  if (!Inside(in.item, outputMs)) {
    const ClipItem* entry = nullptr;
    const ClipItem* under = ItemAt(timeline_->main, outputMs);
    const VideoItem* video = AsVideoItem(const_cast<ClipItem*>(under));
    // A clip whose picture carries an attachment has no sound of its own to mix with.
    if (under && clipSounds_[layer] && !(under->sourceType == 1 && video && video->attachmentKind))
      entry = ItemAt(clipSounds_[layer]->sounds, outputMs);
    if (!entry || entry != clipTried_[layer]) {
      ReleaseInput(&in);
      in.item = nullptr;
      clipTried_[layer] = entry;
      // No clip, or one without sound: the item is mixed with silence, as over a silent clip.
      if (entry) OpenInput(&in, entry, outputMs, true);
    }
  }
  // A layer left unread would go on later from where it stopped, out of step: it goes.
  if (LayerMixes(layer)) PrepareClipSound(layer + 1, outputMs);
  else ReleaseClipLayers(layer + 1);
}

bool ProcessorSound::LayerMixes(uint32_t layer) const {
  // Without a layer under it, an entry that mixes does so with silence, as over a photo.
  return layer + 1 < kClipLayers && clip_[layer].item && Mixes(clip_[layer].item);
}

// Works on the finished piece in place. The fader keeps its place on the ramp between calls, so
// each ramp is set up once per item and then fed one piece after another.
void ProcessorSound::ApplyFades(uint8_t* block, uint32_t frames, uint32_t outputMs) {
  const ClipItem* item = item_.item;
  if (!mix_[kMixFading] || !item) return;
  const uint32_t rate = out_.sampleRate;
  const uint32_t t = item->OutputToSource(outputMs) - item->sourceStart;
  const uint32_t blockMs = uint32_t(uint64_t(frames) * 1000 / rate);
  const uint32_t outer = mix_[kMixOuterLevel], inner = mix_[kMixInnerLevel];
  auto ramp = [&](uint32_t length, uint32_t from, uint32_t to) {
    // Fade-in and fade-out share one fader, so the state of the former must go before a new ramp
    // is set.
    AudioProcReset(fader_);
    const uint32_t words[4] = {length, from, to, 0};
    AudioProcSetParam(fader_, words, from <= to ? 0 : 1);
  };
  auto fade = [&](uint32_t skip, bool up) {
    if (skip >= frames) return;
    AudioBufferDesc d = Describe(block + size_t(skip) * FrameBytes(), out_, (frames - skip) * FrameBytes());
    AudioProcFade(fader_, &d, &d, up ? 1 : 0, 1);  // the result tells only how far the ramp is
  };
  if (fadeInEnd_ && t < fadeInEnd_) {
    if (!fadeInSet_) ramp(fadeInEnd_, outer, inner);
    fadeInSet_ = true;
    fade(0, outer <= inner);
  } else if (fadeOutStart_ < itemLength_ && uint64_t(t) + blockMs > fadeOutStart_) {
    // Measured to the trimmed length: with 4000 and a fade-out from 3500, the ramp lasts 500 ms.
    if (!fadeOutSet_) ramp(fadeLength_ - fadeOutStart_, inner, outer);
    fadeOutSet_ = true;
    // The ramp starts with the sample at the fade-out's start, also inside a block.
    const uint32_t skip =
        t < fadeOutStart_ ? uint32_t(uint64_t(fadeOutStart_ - t) * rate / 1000) : 0;
    // With t at 3450, a fade-out from 3500 and 44100 Hz, the first 2205 frames are left as they
    // are.
    fade(skip, inner <= outer);
  }
}

// Rounds up so that the frame's time, rounded down in Read, is not before the given one. At 22050
// Hz, 1 ms gives frame 23, which reads back as 1 ms; frame 22 would read back as 0 and still fall
// in the previous item.
uint64_t ProcessorSound::FrameOf(uint32_t ms) const {
  return (uint64_t(ms) * out_.sampleRate + 999) / 1000;
}

// Gives the frame at which the current piece must stop at the latest, because another item, clip
// or layer entry may apply from there.
uint64_t ProcessorSound::NextChange(uint32_t now, bool mixing) const {
  // The first start or end after the time on the track; none: the end of the sound.
  auto next = [now](const CList& track, uint32_t* at) {
    for (POSITION p = track.GetHeadPosition(); p; p = p->next) {
      const auto* item = static_cast<const ClipItem*>(p->value);
      if (item->timelineStart > now) *at = std::min(*at, item->timelineStart);
      if (item->timelineEnd > now) *at = std::min(*at, item->timelineEnd);
    }
  };
  uint32_t at = total_;
  // Only the current item's end counts while there is one: an item that overlaps it does not cut
  // in.
  if (item_.item) at = std::min(at, item_.item->timelineEnd);
  else if (!timeline_->trackOff[1]) next(timeline_->sounds, &at);
  if (mixing) {
    next(timeline_->main, &at);
    // The clips' sounds change where an entry of a layer in use starts or ends.
    for (uint32_t k = 0; k < kClipLayers && clipSounds_[k]; ++k) {
      if (clip_[k].item) at = std::min(at, clip_[k].item->timelineEnd);
      next(clipSounds_[k]->sounds, &at);
      // Lower layers are heard only through an entry that mixes, so their edges do not matter past
      // this point.
      if (!LayerMixes(k)) break;
    }
  }
  return FrameOf(std::max(at, now + 1));
}

// The two scratch buffers must belong to this level alone: the first is already filled when
// ProduceLayer runs, and that call may mix a deeper layer with buffers of its own. They only grow,
// so later pieces reuse the memory.
uint32_t ProcessorSound::MixWithLayer(Input* in, uint32_t layer, std::vector<uint8_t>* a,
                                      std::vector<uint8_t>* b, uint8_t* out, uint32_t frames) {
  const uint32_t bytes = frames * FrameBytes();
  try {
    if (a->size() < bytes) a->resize(bytes);
    if (b->size() < bytes) b->resize(bytes);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  Produce(in, a->data(), frames);
  // Both inputs advance by the same number of frames, even if the mix then fails, which keeps them
  // in step.
  if (uint32_t rc = ProduceLayer(layer, b->data(), frames)) return rc;
  AudioBufferDesc da = Describe(a->data(), out_, bytes);
  AudioBufferDesc db = Describe(b->data(), out_, bytes);
  AudioBufferDesc o = Describe(out, out_, bytes);
  // A weight the mixer refuses leaves the piece silent; the reading goes on.
  if (AudioProcMix(mixer_, &da, &db, &o, MixWeight(in->item), 0) != kAudioDone || o.used != bytes)
    std::memset(out, 0, bytes);
  return 0;
}

// A layer whose entry mixes is itself blended with the next one down; otherwise it is read alone.
uint32_t ProcessorSound::ProduceLayer(uint32_t layer, uint8_t* out, uint32_t frames) {
  if (layer >= kClipLayers) {
    std::memset(out, 0, size_t(frames) * FrameBytes());
    return 0;
  }
  Input& in = clip_[layer];
  if (!LayerMixes(layer)) {
    Produce(&in, out, frames);
    return 0;
  }
  return MixWithLayer(&in, layer + 1, &layerA_[layer], &layerB_[layer], out, frames);
}

uint32_t ProcessorSound::ReadPiece(uint8_t* out, uint32_t frames, uint32_t now) {
  const uint32_t bytes = frames * FrameBytes();
  const ClipItem* item = item_.item;
  if (item && Mixes(item)) {
    if (uint32_t rc = MixWithLayer(&item_, 0, &mixA_, &mixB_, out, frames)) return rc;
  } else {
    Produce(&item_, out, frames);
  }
  const SoundItem* sound = AsSoundItem(const_cast<ClipItem*>(item));
  // Gain comes after the mix, so it also acts on the clip sound mixed in; zero means no change.
  if (sound && sound->gain) {
    AudioBufferDesc d = Describe(out, out_, bytes);
    if (AudioProcGain(gain_, &d, &d, sound->gain) != kAudioDone) std::memset(out, 0, bytes);
  }
  ApplyFades(out, frames, now);
  return 0;
}

// Fills as many whole frames as fit, up to the end of the sound. A buffer smaller than one frame
// is a bad argument, not an empty read. The three results are written only on success.
uint32_t ProcessorSound::Read(uint8_t* buffer, uint32_t size, uint32_t* bytes, uint32_t* timeMs,
                              uint32_t* durationMs) {
  if (!buffer || !bytes || !timeMs || !durationMs || !opened_) return kBadArgument;
  const uint64_t totalFrames = TotalFrames();
  if (position_ >= totalFrames) {
    ReleaseInput(&item_);
    item_.item = nullptr;
    ReleaseClipLayers();
    return kEndOfSound;
  }
  const uint32_t ofb = FrameBytes();
  const uint32_t frames = uint32_t(std::min<uint64_t>(size / ofb, totalFrames - position_));
  if (!frames) return kBadArgument;
  const uint32_t rate = out_.sampleRate;
  // The duration is the difference of the two rounded times, so consecutive blocks join without
  // drift: blocks of 1000 frames at 22050 Hz start at 0, 45 and 90 and last 45, 45 and 46 ms.
  const uint64_t start = position_, end = position_ + frames;
  // A block that reaches past an item (or, when it mixes, past a clip) is read in pieces, so
  // that each item's sound starts and ends where the item does.
  while (position_ < end) {
    const uint32_t now = uint32_t(position_ * 1000 / rate);
    // The current item stays while the position lies in it.
    if (!Inside(item_.item, now)) {
      const ClipItem* item = !timeline_->trackOff[1] ? ItemAt(timeline_->sounds, now) : nullptr;
      if (item != item_.item || !item) MakeCurrent(item, now);
    }
    const bool mixing = item_.item && Mixes(item_.item);
    // Must come before NextChange, which looks at the entries now open in the layers to find the
    // next edge.
    if (mixing) PrepareClipSound(0, now);
    // The floor of one frame past the position ensures that each pass moves on and the loop ends.
    const uint64_t stop = std::min(end, std::max(NextChange(now, mixing), position_ + 1));
    const uint32_t n = uint32_t(stop - position_);
    if (uint32_t rc = ReadPiece(buffer + (position_ - start) * ofb, n, now)) {
      position_ = start;
      return rc;
    }
    position_ = stop;
  }
  *bytes = frames * ofb;
  *timeMs = uint32_t(start * 1000 / rate);
  *durationMs = uint32_t(end * 1000 / rate) - *timeMs;
  return 0;
}
