/*
 * Records microphone sound into a media file. Open enters the component factory, creates a writer,
 * describes the clip and its audio, and only then starts the capture, whose callback passes each
 * buffer to Write on the device's thread. Both threads use writer_, so the order matters: the
 * writer is ready before the first buffer can arrive, and Close stops the capture before it
 * releases the writer. The free functions turn file names, narration types and sample rates into
 * the codes these steps need.
 */
#include "app/shell/narration_recorder.h"

#include "platform/component.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "player/media_writer.h"

namespace {

constexpr uint32_t kWriterType = MakeTypeCode("mips");
constexpr uint32_t kNoFileType = 0x4006;
constexpr uint32_t kNarrationRate = 8000;
constexpr uint32_t kNarrationBits = 16;
constexpr uint32_t kNarrationChannels = 1;
constexpr uint32_t kNarrationBitRate = 32000;
// Every narration type is mono at 8000 Hz: the capture's time and the block durations follow
// from that.
constexpr uint32_t kNarrationBytesPerSecond =
    kNarrationRate * kNarrationChannels * kNarrationBits / 8;
// 100 ms of the narration's sound a buffer.
constexpr uint32_t kCaptureBufferBytes = kNarrationBytesPerSecond / 10;
constexpr uint32_t kStorageLowBytes = 1000000;

struct ExtensionType {
  const char16_t* extension;
  uint32_t type;
};
const ExtensionType kFileTypes[] = {
    {u"3gp", MakeTypeCode("3gp ")}, {u"3g2", MakeTypeCode("3g2 ")}, {u"mp4", MakeTypeCode("mp4 ")},
    {u"skm", MakeTypeCode("skm ")}, {u"k3g", MakeTypeCode("k3g ")}, {u"m4a", MakeTypeCode("m4a ")},
    {u"aac", MakeTypeCode("aac ")}, {u"qcp", MakeTypeCode("qcp ")}, {u"avi", MakeTypeCode("avi ")},
    {u"asf", MakeTypeCode("asf ")}, {u"amr", MakeTypeCode("amr ")}, {u"wav", MakeTypeCode("wav ")},
    {u"mp3", MakeTypeCode("mp3 ")}, {u"wmv", MakeTypeCode("wmv ")},
};

}  // namespace

uint32_t GetFileTypeByExt(const WCHAR* name) {
  if (!name) return kNoFileType;
  // The shortest name that can match is a dot and three letters, such as ".3gp".
  if (MWcsLen(name) < 4) return kNoFileType;
  // The last dot decides, so "a.mp4.wav" is a wav. A dot in a folder name does no harm:
  // "\a.b\file" yields "b\file", which matches no entry.
  const WCHAR* dot = MWcsRChr(name, u'.');
  if (!dot) return kNoFileType;
  // Extensions longer than ten characters name nothing.
  if (MWcsLen(dot + 1) > 10) return kNoFileType;
  for (const ExtensionType& entry : kFileTypes)
    if (MWcsICmp(dot + 1, entry.extension) == 0) return entry.type;
  return kNoFileType;
}

uint32_t GetAudioCodec(uint32_t narration_type) {
  switch (narration_type) {
    case 2: return MakeTypeCode("amrn");
    case 3: return MakeTypeCode("qcp ");
    case 5: return MakeTypeCode("evrc");
    case 6: return MakeTypeCode("mp3 ");
    default: return MakeTypeCode("aac ");
  }
}

uint32_t GetSampleRateFlag(uint32_t rate) {
  // A rate's position is its bit, so the order is part of the result: 16000 at index 3 gives 8,
  // and 48000 at index 9 gives 512.
  static constexpr uint32_t kRates[] = {8000,  11025, 12000, 16000, 22050,
                                        24000, 32000, 36000, 44100, 48000};
  for (uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
    if (kRates[i] == rate) return 1u << i;
  // An unknown rate shares the code of 8000.
  return 1;
}

int IsStorageLow(const WCHAR* name) {
  if (!name || !name[0]) return 0;
  uint32_t free_bytes = 0;
  // A result of 2 means not low whatever free_bytes holds. After any other result the number is
  // compared, and an untouched 0 would count as low.
  if (MGetDiskFreeSpace(name, &free_bytes) == 2) return 0;
  return free_bytes < kStorageLowBytes ? 1 : 0;
}

CMediaProcessor::CMediaProcessor(CEngineFacade* facade, const WCHAR* output,
                                 uint32_t narration_type, NarrationCallback callback,
                                 void* cookie)
    : facade_(facade), narration_type_(narration_type), callback_(callback), cookie_(cookie) {
  // The array starts zeroed and the copy stops one short of its end, so a longer path is cut but
  // stays terminated.
  if (output) MWcsNCpy(output_, output, MAX_PATH - 1);
}

CMediaProcessor::~CMediaProcessor() { Close(); }

BOOL CMediaProcessor::Open() {
  if (writer_) return 1;
  // The recorder is a user of the component factory while its writer lives.
  if (!factory_entered_) {
    if (CompFactory::Init() != 0) {
      // Released here because factory_entered_ is still false, so ReleaseWriter would skip it.
      CompFactory::Release();
      return 0;
    }
    factory_entered_ = true;
  }
  void* made = nullptr;
  if (CompFactory::CreateComponent(kWriterType, kWriterType, &made) != 0 || !made) {
    ReleaseWriter();
    return 0;
  }
  writer_ = static_cast<MediaWriter*>(made);
  // An earlier recording is removed only once a writer exists; a failure before this point leaves
  // it in place.
  MFileDelete(output_);

  // The container follows the extension of output_ and the codec follows narration_type_, so the
  // caller chooses both and has to pair them.
  const ClipInfo clip{GetFileTypeByExt(output_), 0, 0, 0, 0, 0, 1, 0, 0};
  const AudioInfo audio{GetAudioCodec(narration_type_), 0, kNarrationChannels, kNarrationBits,
                        0, kNarrationRate, kNarrationBitRate, 0};
  bool ready = writer_->ops->Open(writer_, output_) == 0 &&
               writer_->ops->SetClipInfo(writer_, &clip) == 0 &&
               writer_->ops->SetAudioInfo(writer_, &audio) == 0;
  // The capture comes last because its buffers may arrive on the other thread at once.
  if (ready) ready = StartCapture();
  if (!ready) {
    // Closes the writer, even if its own Open failed, before the partial file is deleted.
    ReleaseWriter();
    MFileDelete(output_);
    return 0;
  }
  paused_ = false;
  return 1;
}

bool CMediaProcessor::StartCapture() {
  CaptureFormat format{GetAudioCodec(narration_type_), kNarrationChannels, kNarrationBits,
                       kNarrationRate, kNarrationRate};
  capture_ = CAudioCapture::Create(&format, kCaptureBufferBytes, OnCapture, this);
  if (!capture_) return false;
  if (CAudioCapture::StartRecording(capture_) != 0) {
    StopCapture();
    return false;
  }
  return true;
}

void CMediaProcessor::StopCapture() {
  if (!capture_) return;
  // Stop waits for a callback at work, so nothing writes once it returns.
  capture_->Stop();
  CAudioCapture::Release(capture_);
  capture_ = nullptr;
}

void CMediaProcessor::ReleaseWriter() {
  if (writer_) {
    writer_->ops->Close(writer_);
    CompFactory::ReleaseComponent(kWriterType, kWriterType, writer_);
    writer_ = nullptr;
  }
  // Kept apart from the writer's release because Open can fail after Init with no writer made. The
  // flag gives one Release for each successful Init.
  if (factory_entered_) {
    CompFactory::Release();
    factory_entered_ = false;
  }
}

void CMediaProcessor::Pause() {
  if (capture_) capture_->Pause();
  paused_ = true;
}

void CMediaProcessor::Resume() {
  if (capture_) capture_->Start();
  else if (writer_) StartCapture();
  // Cleared last, so a buffer delivered before this line is still dropped by OnCapture.
  paused_ = false;
}

BOOL CMediaProcessor::Close() {
  // Each step skips what is already gone, so closing twice or before Open also returns 1.
  StopCapture();
  ReleaseWriter();
  paused_ = false;
  return 1;
}

void CMediaProcessor::OnCapture(void* data, uint32_t* bytes, uint32_t event, void* user) {
  auto* self = static_cast<CMediaProcessor*>(user);
  if (!self || event != kCaptureData || self->paused_.load()) return;
  if (!data || !bytes) return;
  self->Write(static_cast<const uint8_t*>(data), *bytes);
}

uint32_t CMediaProcessor::Write(const uint8_t* data, uint32_t bytes) {
  if (!writer_) return 0;
  // A full buffer of 1600 bytes at 16000 bytes a second lasts 100 ms. The 64-bit product keeps
  // blocks above 4294967 bytes from overflowing.
  const uint32_t duration = uint32_t(uint64_t(bytes) * 1000 / kNarrationBytesPerSecond);
  const uint32_t result = writer_->ops->WriteAudio(writer_, data, bytes, 0, duration);
  // Runs on the capture's thread, so the callback must not call Close itself: StopCapture would
  // wait for the very callback that called it.
  if (callback_) callback_(uint32_t(IsStorageLow(output_)), cookie_);
  return result;
}
