#include "engine/playback_object.h"

#include "engine/clips/convert_source.h"
#include "engine/clips/media_object.h"
#include "engine/clips/mos_handle.h"
#include "engine/clips/pictures.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/wide_text.h"
#include "player/display_component.h"

EngineObject* NewPlaybackObject(EngineSession* context, ObjectFactory*) {
  return NewEngineObject<PlaybackObject>(context);
}

PlaybackObject::~PlaybackObject() {
  ClosePlayer();
  if (player_) CompFactory::ReleaseComponent(kPlayerType, kPlayerType, player_);
  player_ = nullptr;
  if (url_) MosHandleRelease(url_, urlRelease_);
}

void PlaybackObject::ClosePlayer() {
  if (player_) player_->ops->Close(player_);
  // The picture source may only go once no player reads it.
  MosUrlClear(pictureHandle_, kHandleTextCapacity);
  openSucceeded_ = 0;
}

MRESULT PlaybackObject::OpenPlayer(const WCHAR* url) {
  if (!player_) {
    if (CompFactory::Create(kPlayerType, kPlayerType, &player_) || !player_) {
      player_ = nullptr;
      return ER_NOT_ALLOWED;
    }
  }
  player_->ops->SetStatusCallback(player_, &PlaybackObject::OnPlayerStatus, this);
  if (player_->ops->OpenURL(player_, url)) return ER_NOT_ALLOWED;
  player_->ops->GetDuration(player_, &status_.duration);
  // The display takes its window and rectangle in a configuration of its own; the output
  // record keeps a word between the two.
  const DisplayConfig display{outputParams.window, outputParams.rect, outputParams.rect, 0};
  player_->ops->SetParameter(player_, kPlayerOptionDisplayRecord, &display);
  player_->ops->SetParameter(player_, 1, &displayOptions_[0]);
  player_->ops->SetParameter(player_, 4, &displayOptions_[1]);
  player_->ops->SetParameter(player_, 5, &displayOptions_[2]);
  player_->ops->GetClipInfo(player_, nullptr, status_.clipInfo);
  uint32_t volume = 0, muted = 0;
  if (EngineParameters* options = context_ ? context_->options : nullptr) {
    options->GetParameter(kParamVolume, &volume);
    options->GetParameter(kParamSecondPlayback, &muted);
  }
  player_->ops->SetVolume(player_, muted ? 0 : volume);
  return 0;
}

MRESULT PlaybackObject::Open(PlaybackCallback callback, void* context) {
  callback_ = callback;
  callbackContext_ = context;
  ClosePlayer();
  opened_ = 1;
  if (!url_) return ER_NOT_ALLOWED;
  const WCHAR* play = url_;
  if (IsStillPicture(url_)) {
    EngineWorker* worker = context_ ? &context_->worker : nullptr;
    if (MakePictureHandle(pictureHandle_, kHandleTextCapacity, url_, worker, 0, 0))
      return ER_NOT_ALLOWED;
    play = pictureHandle_;
  }
  if (MRESULT result = OpenPlayer(play)) {
    ClosePlayer();
    return result;
  }
  openSucceeded_ = 1;
  return 0;
}

MRESULT PlaybackObject::SetSource(const void* source, uint32_t form) {
  if (form != kSourceFile && form != kSourceHandle && form != kSourceMedia &&
      form != kSourceClipSession && form != kSourceStoryboard)
    return ER_NOT_ALLOWED;
  const uint32_t to = form == kSourceFile ? kSourceFile : kSourceHandle;
  WCHAR* url = nullptr;
  EngineWorker* worker = context_ ? &context_->worker : nullptr;
  if (form == kSourceHandle) {
    // A source made for this object: it is destroyed with the handle.
    if (!source || !MosHandleObject(static_cast<const WCHAR*>(source))) return ER_NOT_ALLOWED;
    if (!(url = CopyWideText(static_cast<const WCHAR*>(source)))) return ER_NO_MEMORY;
  } else if (MRESULT result = ConvertSource(form, source, to, &url, worker)) {
    return result;
  }
  // The player may still read the source that goes.
  ClosePlayer();
  if (url_) MosHandleRelease(url_, urlRelease_);
  url_ = url;
  urlRelease_ = to == kSourceFile ? kReleaseText : kReleaseHandle;
  return 0;
}

MRESULT PlaybackObject::Command(uint32_t command, uint32_t value) {
  if (command != kCommandStepForward && command != kCommandStepBack)
    return factory ? ObjectFactoryCommand(factory, this, command, value) : ER_NOT_ALLOWED;
  if (!wholeStoryboard_ || !player_) return ER_NOT_ALLOWED;
  Component* source = MosHandleObject(url_);
  const MediaServices& services = GetMediaServices();
  if (!source || !services.stepSource) return ER_NOT_ALLOWED;
  // From the picture on show: the source reads ahead of it.
  uint32_t position = 0;
  if (player_->ops->GetPosition(player_, &position)) {
    std::lock_guard<std::mutex> hold(statusLock_);
    position = status_.position;
  }
  if (services.stepSource(source, command == kCommandStepForward ? 1 : -1, &position))
    return ER_NOT_ALLOWED;
  return player_->ops->Seek(player_, position) ? ER_NOT_ALLOWED : MRESULT(0);
}

uint32_t PlaybackObject::GetState() const {
  std::lock_guard<std::mutex> hold(statusLock_);
  return state_;
}

MRESULT PlaybackObject::Stop() {
  if (!player_) return ER_NOT_ALLOWED;
  const uint32_t result = GetState() == kPlaybackReady && openSucceeded_
                              ? player_->ops->Seek(player_, 0)
                              : player_->ops->RefreshDisplay(player_);
  return result ? ER_NOT_ALLOWED : MRESULT(0);
}

MRESULT PlaybackObject::CopyStatus(PlaybackStatus* status) const {
  if (!status) return ER_BAD_ARG;
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    *status = status_;
    status->state = state_;
  }
  uint32_t volume = 0;
  if (player_ && player_->ops->GetVolume(player_, &volume) == 0) status->volume = volume;
  return 0;
}

MRESULT PlaybackObject::SetDisplayOff(uint32_t off) {
  if (!player_) return ER_NOT_ALLOWED;
  const uint32_t on = off ? 0 : 1;
  return player_->ops->SetParameter(player_, kPlayerOptionDisplayOn, &on) ? ER_NOT_ALLOWED : MRESULT(0);
}

MRESULT PlaybackObject::SetOutputParams(const OutputParams* params) {
  if (!params) return ER_BAD_ARG;
  outputParams = *params;
  return 0;
}

MRESULT PlaybackObject::ShowItem(ClipItem* item, uint32_t a, uint32_t b) {
  const uint32_t state = GetState();
  if (state != kPlaybackReady && state != kPlaybackPaused && state != kPlaybackStopped)
    return ER_NOT_ALLOWED;
  Component* source = MosHandleObject(url_);
  if (!source || !player_) return ER_NOT_ALLOWED;
  const GroupItem* group = AsGroupItem(item);
  if (!group || !group->media) return ER_BAD_ARG;
  const MediaServices& services = GetMediaServices();
  if (!services.showItemOnSource) return ER_UNSUPPORTED;
  MediaObject* copy = CloneMediaObject(group->media);
  if (!copy) return ER_NO_MEMORY;
  const ClipItem* first = GroupClipRecord(item);
  if (first && first->rate) copy->header[kHeaderRatePreview] = 1;
  MRESULT result = Finalise(copy);
  EngineWorker* worker = context_ ? &context_->worker : nullptr;
  if (!result && !services.showItemOnSource(worker, source, copy, a, b)) {
    const uint32_t one = 1;
    player_->ops->SetParameter(player_, kPlayerOptionShowItem, &one);
    const uint32_t length = MediaEndTime(copy);
    const uint32_t last = length ? length - 1 : 0;
    uint32_t target = 0;
    {
      std::lock_guard<std::mutex> hold(statusLock_);
      target = status_.position < last ? status_.position : last;
    }
    if (player_->ops->Seek(player_, target)) player_->ops->Seek(player_, 0);
  }
  MediaObjectRelease(copy);
  return result;
}

MRESULT PlaybackObject::GetSource(const void** source, uint32_t* form) {
  if (!source || !form) return ER_BAD_ARG;
  if (!url_) return ER_NOT_FOUND;
  *source = url_;
  *form = urlRelease_ == kReleaseText ? kSourceFile : kSourceHandle;
  return 0;
}

MRESULT PlaybackObject::GetEndPosition(uint32_t* position) {
  if (!position) return ER_BAD_ARG;
  std::lock_guard<std::mutex> hold(statusLock_);
  *position = status_.position;
  return 0;
}

void PlaybackObject::OnPlayerStatus(const PlayerStatus* status, void* context) {
  auto* self = static_cast<PlaybackObject*>(context);
  if (!self || !status) return;
  // A notice (state 0 with an event code, such as "no usable pictures" while a sound-only
  // file opens) tells of the source, not of a change of state: taken as a state it would
  // blank the open player's, and nothing could start it.
  if (status->state == kPlayerClosed && status->result != 0) return;
  uint32_t state = kPlaybackNone, reported = status->state;
  MapNineCodes(&state, &reported, 0);
  // The served source answers from any thread; the handle stays while the player runs.
  uint32_t video = 0, audio = 0;
  bool positions = false;
  if (state != kPlaybackNone) {
    Component* source = MosHandleObject(self->url_);
    const MediaServices& services = GetMediaServices();
    positions = source && services.sourcePositions &&
                services.sourcePositions(source, &video, &audio) == 0;
  }
  {
    std::lock_guard<std::mutex> hold(self->statusLock_);
    self->state_ = state;
    self->status_.state = state;
    self->status_.position = status->position;
    if (state == kPlaybackStopped) self->status_.stopValue = status->duration;
    if (positions) {
      self->status_.videoPosition = video;
      self->status_.audioPosition = audio;
    }
  }
  if (self->callback_) {
    const PlaybackEvent event{state, status->position,
                              state == kPlaybackStopped ? status->duration : 0};
    self->callback_(&event, self->callbackContext_);
  }
}
