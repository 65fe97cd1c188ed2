#include "engine/sessions/preview_session.h"

#include <cstring>
#include <new>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/session.h"

namespace {

// The largest output the save screen offers.
constexpr uint32_t kMaxOutputWidth = 352, kMaxOutputHeight = 288;

uint32_t OptionOf(EngineSession* session, uint32_t key, uint32_t fallback) {
  if (!session || !session->options) return fallback;
  uint32_t value = fallback;
  return session->options->GetParameter(key, &value) ? fallback : value;
}

}  // namespace

PreviewSession::~PreviewSession() {
  // The driver closes the session first, deleting the output of a cancelled save.
  delete driver_;
  delete render_;
  if (media_) MediaObjectRelease(media_);
}

MRESULT PreviewSession::SetSource(const void* source, uint32_t form) {
  // A clip session's file: its clip list, cut to the marks, comes with its output values.
  if ((form == kSourceFile || form == kSourceHandle) && source) return 0;
  if (form != kSourceGroup) return ER_UNSUPPORTED;
  ClipItem* group = static_cast<ClipItem*>(const_cast<void*>(source));
  if (!group || group->kind != kGroupItem || !AsGroupItem(group)->media) return ER_BAD_ARG;
  MediaObject* media = AsGroupItem(group)->media;
  MediaObjectAddUse(media);
  if (media_) MediaObjectRelease(media_);
  media_ = media;
  return 0;
}

MRESULT PreviewSession::TakeProducerRecord(const ProducerRecord& record, uint32_t audioBitRate) {
  producer_ = record;
  audioBitRate_ = audioBitRate;
  return 0;
}

MRESULT PreviewSession::ApplyOutput(const WCHAR* path, const OutputRequest& request) {
  if (!path || !*path) return ER_BAD_ARG;
  if (!media_) return ER_NOT_FOUND;
  if (driver_) return ER_NOT_FOUND;
  uint32_t audioNumber = request.words[0], videoNumber = request.words[1];
  uint32_t fileNumber = request.words[2];
  // Format 0 takes the store's default (keys 4 and 3).
  if (!audioNumber) audioNumber = OptionOf(context_, 4, 0);
  if (!videoNumber) videoNumber = OptionOf(context_, 3, 0);
  uint32_t audio = 0, video = 0, file = 0;
  if (!MapAudioCodec(&audioNumber, &audio, 1) || !MapVideoCodec(&videoNumber, &video, 1) ||
      !MapFileType(&fileNumber, &file, 1))
    return ER_NOT_ALLOWED;
  if (file != MakeTypeCode("mp4 ") && file != MakeTypeCode("3gp ") &&
      file != MakeTypeCode("3g2 "))
    return ER_NOT_ALLOWED;
  // Words of the storyboard's output record: fourth, width, height, bit rate, frame rate
  // (thousandths of a frame a second).
  const uint32_t width = producer_.words[1], height = producer_.words[2];
  if (MRESULT rc = CheckOutputSize(kMaxOutputWidth, kMaxOutputHeight, width, height)) return rc;

  request_ = request;
  RenderSession* render = new (std::nothrow) RenderSession();
  if (!render) return ER_NO_MEMORY;
  MRESULT rc = render->SetSource(media_);
  if (!rc) rc = render->SetOutputPath(path);
  if (rc) {
    delete render;
    return rc;
  }
  RenderOutputSettings settings{file, video, audio, 0, producer_.words[4] / 1000, request.words[3],
                                width, height, request.words[4]};
  render->SetOutputSettings(settings);
  render->SetBitRates(producer_.words[3], audioBitRate_);
  render->SetUpscale(OptionOf(context_, 7, 0));
  render->SetPictureService(context_->worker.pictures);
  render->SetSmartRendering(OptionOf(context_, 5, 0) == 0);
  render->SetCallback(OnRender, this);
  delete render_;
  render_ = render;
  return 0;
}

MRESULT PreviewSession::OnRender(const uint32_t* record, void* user) {
  PreviewSession* self = static_cast<PreviewSession*>(user);
  return self->callback_ ? self->callback_(record, self->callbackContext_) : 0;
}

MRESULT PreviewSession::SetCallback(OutputCallback callback, void* context) {
  callback_ = callback;
  callbackContext_ = context;
  return 0;
}

MRESULT PreviewSession::StartRender(uint32_t period) {
  if (!render_) return ER_NOT_FOUND;
  if (!driver_) {
    driver_ = new (std::nothrow) RenderDriver();
    if (!driver_) return ER_NO_MEMORY;
    if (MRESULT rc = driver_->Start(render_)) return rc;
  }
  return driver_->Resume(period);
}

MRESULT PreviewSession::CopyInfo(void* out, uintptr_t) {
  if (!out) return ER_BAD_ARG;
  uint32_t words[kOutputInfoWords + 1] = {};
  words[0] = producer_.audioFormat;
  words[1] = producer_.videoFormat;
  words[2] = producer_.fileFormat;
  for (int i = 0; i < 12; ++i) words[3 + i] = producer_.words[i];
  for (int i = 0; i < 5; ++i) words[15 + i] = request_.words[i];
  words[20] = render_ ? render_->GetPosition() : 0;
  words[kOutputStateWord] = driver_ ? driver_->State() : 0;
  std::memcpy(out, words, sizeof words);
  return 0;
}

MRESULT PreviewSession::StopRender(uint32_t mode) {
  if (!driver_) return ER_NOT_FOUND;
  return driver_->Stop(mode);
}

EngineObject* NewPreviewSession(EngineSession* context, ObjectFactory*) {
  return NewEngineObject<PreviewSession>(context);
}
