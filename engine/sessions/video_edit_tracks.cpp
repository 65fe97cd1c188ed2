// The video edit session's edits: subtitles, dubbing from a file and live, the track guards,
// and the output values with their bit-rate derivation.
#include <algorithm>

#include "containers/mp4/demux/mp4demux.h"
#include "engine/clip_probe.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/narration_writer.h"
#include "engine/sessions/video_edit_session.h"
#include "player/player.h"
#include "player/splitter.h"

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFF;
constexpr MRESULT ER_NO_DATA = 0x80006;
constexpr uint32_t kNarrationAudio = 4;  // AAC

// The container's own bits per second, by container kind (0, 1, 2).
constexpr uint32_t kContainerOverhead[] = {2000, 4000, 8000};

uint32_t ContainerKind(uint32_t fileFormat) { return fileFormat == 0 ? 0 : fileFormat == 4 ? 2 : 1; }

MRESULT SoundLength(const WCHAR* file, uint32_t* length) {
  StreamInfo info;
  if (!file || ReadStreamInfo(file, &info, nullptr) || !info.hasAudio) return ER_NOT_ALLOWED;
  *length = info.audioDurationMs ? info.audioDurationMs : info.durationMs;
  return *length ? MRESULT(0) : ER_NOT_ALLOWED;
}

}  // namespace

MRESULT VideoEditSession::AddItem(uint32_t kind, const TrackItem& item) {
  TrackItems& items = tracks_[TrackIndex(kind)].items;
  try {
    auto at = std::upper_bound(items.begin(), items.end(), item.begin,
                               [](uint32_t t, const TrackItem& i) { return t < i.begin; });
    items.insert(at, item);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  return 0;
}

MRESULT VideoEditSession::AddUndoableItem(uint32_t kind, uint32_t begin, uint32_t end,
                                          const std::u16string& text, const std::u16string& file,
                                          int32_t position, const SubtitleStyle& style) {
  TargetCommand* record = MakeUndoRecord(kEditTrack, kind);
  MRESULT rc = 0;
  try {
    TrackItem item(begin, end);
    item.text = text;
    item.file = file;
    item.filePosition = position;
    item.style = style;
    rc = AddItem(kind, item);
  } catch (const std::bad_alloc&) {
    rc = ER_NO_MEMORY;
  }
  PushUndoRecord(record, rc);
  return rc;
}

void VideoEditSession::EndEdit(bool keep) {
  subtitlePending_ = false;
  pendingText_.clear();
  pendingFile_.clear();
  if (keep && endOffset_ != kUnset) {
    info_.position = std::min(info_.startMark + endOffset_, info_.endMark);
    info_.markMode = kMarkCurrent;
  }
  Seek(MarkOfMode(info_.markMode));
  beginOffset_ = endOffset_ = kUnset;
}

MRESULT VideoEditSession::CancelEdit() {
  if (recording_) ReleaseRecorder();
  state_ = kEditIdle;
  EndEdit(false);
  return 0;
}

// ---- Subtitles ----

TextReader* VideoEditSession::Provider() const {
  TextReader* provider = nullptr;
  if (!player_ || player_->ops->GetParameter(player_, kSubtitleProviderParam, &provider)) return nullptr;
  return provider;
}

uint32_t VideoEditSession::SourceTextAt(uint32_t timeMs, WCHAR* buffer, uint32_t length, uint32_t* begin,
                                        uint32_t* end, SubtitleStyle* style) const {
  if (!Provider()) return ER_NOT_ALLOWED;
  // Read through the player, under its lock: its worker reads the same track while it plays.
  PlayerTextQuery query{};
  query.timeMs = timeMs;
  query.buffer = buffer;
  query.capacity = length;
  if (uint32_t rc = player_->ops->GetParameter(player_, PLAYER_PARAM_TEXT_AT, &query)) return rc;
  *begin = query.startMs;
  *end = query.startMs + query.durationMs;
  *style = StyleOfSample(query.style);
  return 0;
}

TrackItem* VideoEditSession::TextItemAtPosition() {
  for (TrackItem& item : tracks_[TrackIndex(kTrackText)].items)
    if (item.begin <= info_.position && info_.position < item.end) return &item;
  return nullptr;
}

MRESULT VideoEditSession::BeginSubtitle(const WCHAR* text, const SubtitleStyle* style) {
  if (state_ != kEditIdle && state_ != kEditSubtitle) return ER_NOT_FOUND;
  if (!text || !style) return ER_BAD_ARG;
  try {
    pendingText_ = text;
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  pendingStyle_ = *style;
  subtitlePending_ = true;
  beginOffset_ = info_.position - info_.startMark;
  endOffset_ = info_.endMark - info_.startMark;
  itemKind_ = kTrackText;
  state_ = kEditSubtitle;
  return 0;
}

MRESULT VideoEditSession::ApplySubtitle() {
  if ((state_ != kEditSubtitle && state_ != kEditIdle) || !subtitlePending_) return ER_NOT_FOUND;
  if (beginOffset_ == kUnset || endOffset_ == kUnset || beginOffset_ >= endOffset_) {
    state_ = kEditIdle;
    EndEdit(false);
    return ER_NOT_FOUND;
  }
  const MRESULT rc = AddUndoableItem(kTrackText, info_.startMark + beginOffset_,
                                     info_.startMark + endOffset_, pendingText_, {}, 0,
                                     pendingStyle_);
  state_ = kEditIdle;
  EndEdit(rc == 0);
  return rc;
}

MRESULT VideoEditSession::SetSubtitleAt(const WCHAR* text, const SubtitleStyle* style) {
  if (state_ != kEditIdle) return ER_NOT_FOUND;
  if (!text || !style) return ER_BAD_ARG;
  TrackItem* item = TextItemAtPosition();
  if (item && item->word != kSourceItemWord) {
    TargetCommand* record = MakeUndoRecord(kEditText, reinterpret_cast<uintptr_t>(item));
    MRESULT rc = 0;
    try {
      item->text = text;
      item->style = *style;
    } catch (const std::bad_alloc&) {
      rc = ER_NO_MEMORY;
    }
    PushUndoRecord(record, rc);
    return rc;
  }
  if (!info_.hasText) return ER_NOT_FOUND;
  // Over the span of the source's own subtitle at the position.
  if (!Provider()) return ER_NOT_ALLOWED;
  WCHAR buffer[256];
  uint32_t begin = 0, end = 0;
  SubtitleStyle sourceStyle{};  // the caller's style takes its place
  if (SourceTextAt(info_.position, buffer, 256, &begin, &end, &sourceStyle) || begin > info_.position ||
      end < info_.position || begin >= end)
    return ER_NOT_FOUND;
  try {
    return AddUndoableItem(kTrackText, begin, end, text, {}, 0, *style);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
}

MRESULT VideoEditSession::GetSubtitleAt(WCHAR* buffer, uint32_t* length, SubtitleInfo* info) {
  // A buffer of no length has no room even for the terminator.
  if (!buffer || !length || !*length || !info) return ER_BAD_ARG;
  if (const TrackItem* item = TextItemAtPosition()) {
    const size_t n = std::min<size_t>(item->text.size(), *length - 1);
    std::copy_n(item->text.data(), n, buffer);
    buffer[n] = 0;
    *info = {item->begin, item->end - item->begin, item->style};
    return 0;
  }
  buffer[0] = 0;
  if (!info_.hasText) return ER_NOT_FOUND;
  if (!Provider()) return ER_NOT_ALLOWED;
  uint32_t begin = 0, end = 0;
  SubtitleStyle style{};
  if (SourceTextAt(info_.position, buffer, *length, &begin, &end, &style) ||
      begin > info_.position || end < info_.position) {
    buffer[0] = 0;
    return ER_NOT_FOUND;
  }
  buffer[*length - 1] = 0;
  *info = {begin, end - begin, style};
  return 0;
}

// ---- Dubbing ----

MRESULT VideoEditSession::BeginAudioDubbing(const WCHAR* file) {
  if (state_ != kEditIdle && state_ != kEditAudioDubbing) return ER_NOT_FOUND;
  uint32_t length = 0;
  if (MRESULT rc = SoundLength(file, &length)) return rc;
  try {
    pendingFile_ = file;
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  beginOffset_ = info_.position - info_.startMark;
  endOffset_ = beginOffset_ + length;
  itemKind_ = kTrackSound;
  state_ = kEditAudioDubbing;
  return 0;
}

MRESULT VideoEditSession::ApplyAudioDubbing() {
  if (state_ != kEditAudioDubbing || pendingFile_.empty() || beginOffset_ == kUnset ||
      endOffset_ == kUnset || beginOffset_ >= endOffset_) {
    if (state_ == kEditAudioDubbing) state_ = kEditIdle;
    EndEdit(false);
    return ER_NOT_FOUND;
  }
  uint32_t length = 0;
  if (MRESULT rc = SoundLength(pendingFile_.c_str(), &length)) return rc;
  endOffset_ = std::min(endOffset_, beginOffset_ + length);
  const MRESULT rc = AddUndoableItem(kTrackSound, info_.startMark + beginOffset_,
                                     info_.startMark + endOffset_, {}, pendingFile_, 0, {});
  state_ = kEditIdle;
  EndEdit(rc == 0);
  return rc;
}

MRESULT VideoEditSession::BeginLiveDubbing() {
  if ((state_ != kEditIdle && state_ != kEditLiveDubbing) || recording_) return ER_NOT_FOUND;
  WCHAR* name = context_ ? MakeTempFileName(context_) : nullptr;
  if (!name) return ER_NO_MEMORY;
  MRESULT rc = RegisterTempFile(context_, name);
  if (!rc) {
    try {
      pendingFile_ = name;
    } catch (const std::bad_alloc&) {
      rc = ER_NO_MEMORY;
    }
  }
  if (!rc) rc = OpenNarrationWriter(name, kNarrationAudio, &recorder_, &recordingRate_);
  MMemFree(nullptr, name);
  if (rc) {
    pendingFile_.clear();
    return rc == ER_NO_MEMORY ? rc : ER_NOT_FOUND;
  }
  beginOffset_ = info_.position - info_.startMark;
  endOffset_ = kUnset;
  recording_ = true;
  itemKind_ = kTrackSound;
  state_ = kEditLiveDubbing;
  return 0;
}

MRESULT VideoEditSession::FeedRecorder(const uint8_t* pcm, uint32_t bytes) {
  if (!recording_ || !recorder_) return ER_NOT_FOUND;
  if (!pcm || !bytes) return ER_BAD_ARG;
  return FeedNarrationWriter(recorder_, recordingRate_, pcm, bytes);
}

MRESULT VideoEditSession::StopLiveDubbing(uint32_t) {
  if ((state_ != kEditIdle && state_ != kEditLiveDubbing) || !recorder_ || !recording_)
    return ER_NOT_FOUND;
  ReleaseRecorder();  // closes the file
  MRESULT rc = 0;
  if (beginOffset_ != kUnset) {
    uint32_t length = 0;
    rc = SoundLength(pendingFile_.c_str(), &length);
    if (!rc) {
      endOffset_ = beginOffset_ + length;
      // Source position -2: the whole recording.
      rc = AddUndoableItem(kTrackSound, info_.startMark + beginOffset_,
                           info_.startMark + endOffset_, {}, pendingFile_, -2, {});
    }
  }
  state_ = kEditIdle;
  EndEdit(rc == 0);
  return rc;
}

MRESULT VideoEditSession::CancelLiveDubbing(uint32_t, uint32_t) {
  if (recording_) ReleaseRecorder();
  state_ = kEditIdle;
  EndEdit(false);
  return 0;
}

// ---- Tracks ----

MRESULT VideoEditSession::RemovalAllowed(uint32_t kind, bool whole) const {
  if (kind != kTrackText && kind != kTrackSound) return ER_NOT_FOUND;
  const TrackState& self = tracks_[TrackIndex(kind)];
  const TrackState& other = tracks_[TrackIndex(kind == kTrackText ? kTrackSound : kTrackText)];
  if (tracks_[TrackIndex(kTrackVideo)].off || other.off) return 0;
  if (whole ? other.items.empty() : other.items.empty() && self.items.size() > 1) return 0;
  return ER_NOT_FOUND;
}

MRESULT VideoEditSession::RemoveTrackItemAtPosition(uint32_t kind) {
  if (state_ != kEditIdle) return ER_NOT_FOUND;
  if (MRESULT rc = RemovalAllowed(kind, false)) return rc;
  TrackItems& items = tracks_[TrackIndex(kind)].items;
  // A dub lies over the source's own sound: the item that begins last is the one heard.
  auto at = std::find_if(items.rbegin(), items.rend(), [&](const TrackItem& i) {
    return i.begin <= info_.position && info_.position < i.end;
  });
  if (at == items.rend()) return ER_NOT_FOUND;
  TargetCommand* record = MakeUndoRecord(kEditTrack, kind);
  items.erase(std::next(at).base());
  PushUndoRecord(record, 0);
  return 0;
}

MRESULT VideoEditSession::ClearTrack(uint32_t kind) {
  if (state_ != kEditIdle) return ER_NOT_FOUND;
  if (MRESULT rc = RemovalAllowed(kind, true)) return rc;
  TargetCommand* record = MakeUndoRecord(kEditTrack, kind);
  tracks_[TrackIndex(kind)].items.clear();
  PushUndoRecord(record, 0);
  return 0;
}

MRESULT VideoEditSession::DisableTrack(uint32_t kind) {
  if (state_ != kEditIdle) return ER_NOT_FOUND;
  if (!IsTrack(kind)) return ER_NOT_ALLOWED;
  const TrackState& track = tracks_[TrackIndex(kind)];
  bool otherInUse = false;
  for (uint32_t other : {uint32_t(kTrackText), uint32_t(kTrackSound), kTrackVideo}) {
    const TrackState& t = tracks_[TrackIndex(other)];
    if (other != kind && (!t.off || !t.items.empty())) otherInUse = true;
  }
  const bool allowed = (!HostedByStoryboard() || kind != kTrackVideo) && !track.off &&
                       ((kind != kTrackVideo && !track.items.empty()) || otherInUse);
  if (!allowed) return ER_NOT_ALLOWED;
  TargetCommand* record = MakeUndoRecord(kEditKeyEntry, kind);
  tracks_[TrackIndex(kind)].off = 1;
  PushUndoRecord(record, 0);
  return 0;
}

MRESULT VideoEditSession::GetTrackItemCount(uint32_t* count) {
  if (!count) return ER_BAD_ARG;
  if (sourceName_.empty()) return ER_NO_DATA;
  if (itemKind_ != kTrackSound && itemKind_ != kTrackText) return ER_UNSUPPORTED;
  *count = uint32_t(tracks_[TrackIndex(itemKind_)].items.size());
  return 0;
}

MRESULT VideoEditSession::GetTrackItemTimes(uint32_t index, uint32_t* begin, uint32_t* end) {
  if (!begin || !end) return ER_BAD_ARG;
  if (sourceName_.empty()) return ER_NO_DATA;
  if (itemKind_ != kTrackSound && itemKind_ != kTrackText) return ER_UNSUPPORTED;
  const TrackItems& items = tracks_[TrackIndex(itemKind_)].items;
  if (index >= items.size()) return ER_NO_OBJECT;
  *begin = items[index].begin;
  *end = items[index].end;
  return 0;
}

// ---- Output ----

MRESULT VideoEditSession::SetOutputFormats(uint32_t audio, uint32_t video, uint32_t file) {
  info_.audioFormat = audio;
  info_.videoFormat = video;
  info_.fileFormat = file;
  info_.sizeEstimate = 0;
  return 0;
}

uint32_t VideoEditSession::AudioBytes(uint32_t durationMs) const {
  if (!info_.hasAudio) return 0;
  return uint32_t(uint64_t(AudioBitRateOf(info_.audioFormat)) * durationMs / 8000);
}

MRESULT VideoEditSession::DeriveVideoRate(uint32_t w, uint32_t h, uint32_t rate, uint32_t fps,
                                          int64_t* video, uint32_t* overhead, uint32_t* audio) const {
  const uint32_t d = info_.endMark - info_.startMark;
  if (!d) return ER_NOT_ALLOWED;
  *overhead = kContainerOverhead[ContainerKind(info_.fileFormat)];
  *audio = uint32_t(uint64_t(8000) * AudioBytes(d) / d);
  const int64_t base = int64_t(rate ? rate : info_.bitRate) - *overhead - *audio;
  if (rate) {
    *video = base;
    return 0;
  }
  double v = double(base);
  if (fps != info_.frameRate) {
    if (!info_.frameRate) return ER_NOT_ALLOWED;
    v = v * fps / info_.frameRate;
  }
  if (h != info_.height) {
    const double area = double(info_.width) * info_.height;
    if (area == 0) return ER_NOT_ALLOWED;
    v = v * (double(w) * h) / area;
  }
  *video = int64_t(v);
  return 0;
}

MRESULT VideoEditSession::SetOutputParams(uint32_t w, uint32_t h, uint32_t rate, uint32_t fps) {
  if (HostedByStoryboard()) return ER_UNSUPPORTED;
  if (state_ != kEditIdle) return ER_NOT_FOUND;
  if (rate > info_.bitRate || !fps || fps > info_.frameRate ||
      CheckOutputSize(info_.width, info_.height, w, h))
    return ER_NOT_ALLOWED;
  int64_t video = 0;
  uint32_t overhead = 0, audio = 0;
  if (MRESULT rc = DeriveVideoRate(w, h, rate, fps, &video, &overhead, &audio)) return rc;
  if (video < 0) return ER_NOT_ALLOWED;
  TargetCommand* record = MakeUndoRecord(kEditSettings, 0);
  info_.outputBitRate = uint32_t(audio + overhead + video);
  info_.outputWidth = w;
  info_.outputHeight = h;
  info_.outputFrameRate = fps;
  info_.sizeEstimate = 0;
  PushUndoRecord(record, 0);
  return 0;
}

MRESULT VideoEditSession::GetDurationForSize(uint32_t limit, uint32_t* durationMs) {
  if (!durationMs) return ER_BAD_ARG;
  const uint32_t duration = info_.endMark - info_.startMark;
  const uint64_t estimate = uint64_t(duration) * info_.outputBitRate / 8000;
  const uint64_t audio = AudioBytes(duration);
  if (limit && limit < estimate && info_.outputBitRate) {
    *durationMs = limit > audio && estimate > audio
                      ? uint32_t(duration / (double(estimate - audio) / double(limit - audio)))
                      : 0;
    return 0;
  }
  *durationMs = duration;
  return 0;
}
