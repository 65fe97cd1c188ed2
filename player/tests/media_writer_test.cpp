// The "mips" media writer: the container from the path, the stream descriptions and their order,
// the sound cut into encoder blocks with exact time, pictures, parameters and the size limit.
// A recording muxer stands in where the test looks at what reaches the muxer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "containers/mp4/tests/test_support.h"
#include "player/internal/writer_state.h"
#include "player/tests/writer_support.h"
#include "winapi/kernel/testing.h"

namespace {

using namespace writertest;

// Drives the media writer through its ops table, in the order a caller must keep: Open first, then
// the stream descriptions, then sound and pictures, then Close. Tests of names, errors and
// finished files keep the real muxer that Open made. Tests of what the writer passes on swap in a
// recorder, whose list of calls they read back and whose answers they set. The answers recur
// throughout: 0 for success, 2 for a bad argument, 4 for something not supported, 8 for a muxer or
// encoder that does not exist yet.
class MediaWriterTest : public WriterTest {
 protected:
  // A writer opened on a real file, its muxer then swapped for a recording one.
  MediaWriter* WriterWithRecorder(RecordingMuxer** recorder, const char16_t* path = u"\\movie.mp4") {
    MediaWriter* w = NewWriter();
    EXPECT_EQ(w->ops->Open(w, path), 0u);
    mips::WriterState* s = mips::Self(w);
    // Open has to come first, so that the rest of the state is set up as in ordinary use. Its
    // muxer is released before the pointer is overwritten, as nothing else here refers to it.
    mips::ReleaseOwned(s->muxer);
    *recorder = NewRecordingMuxer();
    // The writer sees only the base, while the test keeps the outer pointer to set fileSize and
    // writeResult and to read the calls. The sound test still reads them after Close, so the
    // recorder has to outlive the writer's use of it.
    s->muxer = &(*recorder)->base;
    return w;
  }
  static AudioInfo Aac(uint32_t rate, uint32_t channels) { return AudioInfo{kAac, 0, channels, 16, 0, rate, 0, 0}; }
  // The parameter is passed by address, like the other ones given to SetParam. Setting a limit
  // again also lets a writer go on that had stopped at the previous one.
  static uint32_t Limit(MediaWriter* w, uint32_t bytes) { return w->ops->SetParam(w, MIPS_PARAM_SIZE_LIMIT, &bytes); }
};

TEST(MediaWriterPaths, ContainerFromPath) {
  // Two kinds of "no container" are told apart: 0 for a usable path that names none, 0xFFFFFFFF
  // for one that cannot be used. Only the end of the last path component counts, in either case of
  // letters, so "\\a.mp4.txt" and "\\dir.mp4\\movie" both give 0. The "artp" row is chosen by its
  // scheme, without an extension.
  struct Row {
    const char16_t* path;
    uint32_t code;
  } rows[] = {
      {u"\\movie.3GP", MakeTypeCode("3gp ")},    {u"\\m.mp4", MakeTypeCode("mp4 ")},
      {u"a.3g2", MakeTypeCode("3g2 ")},          {u"\\x.Avi", MakeTypeCode("avi ")},
      {u"\\x.asf", MakeTypeCode("asf ")},        {u"\\n.amr", MakeTypeCode("amr ")},
      {u"\\movie", 0},                           {u"\\a.mp4.txt", 0},
      {u"artp://", MakeTypeCode("artp")},        {u"file://\\m.3gp", MakeTypeCode("3gp ")},
      {u"\\dir.mp4\\movie", 0},                  {u"abc", 0xFFFFFFFF},
      {nullptr, 0xFFFFFFFF},
  };
  // The failure message copies three characters of the path, so a row added here needs a path at
  // least two characters long, its terminator being the third.
  for (const Row& r : rows)
    EXPECT_EQ(ContainerFromPath(r.path), r.code) << (r.path ? std::string(r.path, r.path + 3) : "null");
}

TEST_F(MediaWriterTest, OpenChoosesTheMuxerFromThePath) {
  MediaWriter* w = NewWriter();
  EXPECT_EQ(w->ops->Open(w, nullptr), 2u);
  EXPECT_EQ(w->ops->Open(w, u"a.b"), 2u);
  EXPECT_EQ(w->ops->Open(w, u"\\movie.avi"), 4u) << "no muxer for avi";
  // The path is usable but names no container, and no clip information was stored that could name
  // one. The writer called "stored" below opens the same kind of path with success.
  EXPECT_EQ(w->ops->Open(w, u"\\movie"), 16390u);
  EXPECT_EQ(w->ops->Open(w, u"\\no folder\\movie.mp4"), 257u) << "the muxer's open fails";
  // A failed open must not leave a half-made muxer behind; Close answers 8 just as if Open had
  // never been called.
  EXPECT_EQ(w->ops->Close(w), 8u) << "and it is gone";

  ASSERT_EQ(w->ops->Open(w, u"\\movie.3GP"), 0u);
  EXPECT_EQ(mips::Self(w)->muxerType, k3gp);
  // Open on a writer that is already open closes the earlier file by itself. The "ftyp" box looked
  // for in the first file shows that its contents reached the disk.
  ASSERT_EQ(w->ops->Open(w, u"file://\\other.mp4"), 0u) << "the first file is finished on the way";
  EXPECT_TRUE(std::filesystem::exists(HostPath("other.mp4")));
  EXPECT_GE(mp4test::FindBox(mp4test::ReadFile(HostPath("movie.3GP")), "ftyp"), 0);

  // No container in the path: the stored clip information's.
  MediaWriter* stored = NewWriter();
  const ClipInfo clip{k3g2, 0, 0, 0, 0, 0, 1, 0, 0};
  // The answer is 8 because there is no muxer to hand the information to, yet the record is
  // stored. A caller that takes 8 as "nothing happened" would miss that it decides the container
  // of the next Open.
  EXPECT_EQ(stored->ops->SetClipInfo(stored, &clip), 8u) << "kept for Open";
  ASSERT_EQ(stored->ops->Open(stored, u"\\noname"), 0u);
  EXPECT_EQ(mips::Self(stored)->muxerType, k3g2);
}

// Without Open there is no muxer: every call that needs one answers 8 and touches nothing.
TEST_F(MediaWriterTest, CallsBeforeOpen) {
  MediaWriter* w = NewWriter();
  const AudioInfo audio = Aac(8000, 1);
  const VideoInfo video{kM4v, 0, 176, 144, 15, 64000, 0};
  const ClipInfo clip{kMp4, 0, 0, 0, 0, 0, 1, 0, 0};
  // Enough for two whole mono AAC blocks of 2048 bytes, so the 8 from WriteAudio does not come
  // from a lack of data.
  const std::vector<uint8_t> data(4096);
  uint32_t size = 0;
  EXPECT_EQ(w->ops->SetAudioInfo(w, &audio), 8u);
  EXPECT_EQ(w->ops->SetVideoInfo(w, &video), 8u);
  EXPECT_EQ(w->ops->SetClipInfo(w, &clip), 8u);
  EXPECT_EQ(w->ops->WriteAudio(w, data.data(), 4096, 0, 256), 8u);
  EXPECT_EQ(w->ops->WriteVideo(w, data.data(), 4096, 0), 8u);
  EXPECT_EQ(w->ops->GetFileSize(w, &size), 8u);
  EXPECT_EQ(w->ops->Close(w), 8u);
  EXPECT_EQ(w->ops->MuxerReserved(w), 8u);
  // SetAudioInfo must look for the muxer before it makes an encoder, or the refused call would
  // leave one in the state.
  EXPECT_EQ(mips::Self(w)->audioEncoder, nullptr);
  // A null argument is noticed before the missing muxer: 2 here, where the same calls with a
  // record gave 8.
  EXPECT_EQ(w->ops->SetAudioInfo(w, nullptr), 2u);
  EXPECT_EQ(w->ops->SetVideoInfo(w, nullptr), 2u);
  EXPECT_EQ(w->ops->SetClipInfo(w, nullptr), 2u);
  EXPECT_EQ(w->ops->Reserved12(w), 4u);
}

TEST_F(MediaWriterTest, CheckType) {
  MediaWriter* w = NewWriter();
  uint32_t type = kMips;
  EXPECT_EQ(w->ops->CheckType(w, &type), 0u);
  // The type is read and written: on a mismatch the caller gets 14 and finds the writer's own type
  // in its variable.
  type = kMuxr;
  EXPECT_EQ(w->ops->CheckType(w, &type), 14u);
  EXPECT_EQ(type, kMips);
  EXPECT_EQ(w->ops->CheckType(w, nullptr), 2u);
}

// ClipInfo word 5 (frame duration) and VideoInfo word 4 (frame rate) follow each other.
TEST_F(MediaWriterTest, FrameRatesKeptInStep) {
  struct Row {
    uint32_t videoRate, clipDuration;
    uint32_t wantRate, wantDuration;  // as the muxer gets them
  } rows[] = {{15, 0, 15, 66}, {30, 10, 30, 33}, {0, 40, 25, 40}, {0, 0, 1, 0}, {2000, 0, 2000, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.videoRate << " " << r.clipDuration);
    RecordingMuxer* muxer = nullptr;
    // A new writer for each row, so that no rate or duration is carried over from the row before.
    MediaWriter* w = WriterWithRecorder(&muxer);
    const ClipInfo clip{kMp4, 0, 176, 144, 0, r.clipDuration, 0, 1, 0};
    // The clip information goes in first, as a video rate of 0 can only be worked out from a
    // duration already stored.
    ASSERT_EQ(w->ops->SetClipInfo(w, &clip), 0u);
    const VideoInfo video{kM4v, 0, 176, 144, r.videoRate, 64000, 0};
    ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
    const std::vector<MuxerCall> infos = muxer->Samples("vinfo");
    ASSERT_EQ(infos.size(), 1u);
    VideoInfo given;
    std::memcpy(&given, infos[0].data.data(), sizeof given);
    EXPECT_EQ(given.frameRate, r.wantRate);
    ClipInfo kept{};
    ASSERT_EQ(w->ops->GetParam(w, MIPS_PARAM_CLIP_INFO, &kept), 0u);
    EXPECT_EQ(kept.frameDurationMs, r.wantDuration);
  }
}

TEST_F(MediaWriterTest, BlockSizesComeFromTheEncoder) {
  for (uint32_t channels : {1u, 2u}) {
    MediaWriter* w = NewWriter();
    ASSERT_EQ(w->ops->Open(w, u"\\sound.3gp"), 0u);
    // Starts at 1 so that the 0 expected below must have been written by GetParam.
    uint32_t block = 1;
    ASSERT_EQ(w->ops->GetParam(w, MIPS_PARAM_AUDIO_BLOCK, &block), 0u);
    EXPECT_EQ(block, 0u) << "no encoder yet";
    const AudioInfo audio = Aac(16000, channels);
    ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
    ASSERT_EQ(w->ops->GetParam(w, MIPS_PARAM_AUDIO_BLOCK, &block), 0u);
    // One AAC frame of 1024 samples, two bytes each: 2048 bytes for mono and 4096 for stereo. The
    // room for the encoded frame grows with the channels too, to 768 or 1536 bytes.
    EXPECT_EQ(block, 2048 * channels);
    EXPECT_EQ(mips::Self(w)->audioOutBytes, 768 * channels);
    AudioInfo kept{};
    ASSERT_EQ(w->ops->GetParam(w, MIPS_PARAM_AUDIO_INFO, &kept), 0u);
    EXPECT_EQ(kept.sampleRate, 16000u);
  }
  MediaWriter* w = NewWriter();
  ASSERT_EQ(w->ops->Open(w, u"\\none.mp4"), 0u);
  AudioInfo noChannels = Aac(16000, 0);
  EXPECT_EQ(w->ops->SetAudioInfo(w, &noChannels), 2u);
  AudioInfo amr{MakeTypeCode("amrn"), 0, 1, 16, 0, 8000, 12200, 0};
  MediaWriter* other = NewWriter();
  ASSERT_EQ(other->ops->Open(other, u"\\amr.3gp"), 0u);
  EXPECT_EQ(other->ops->SetAudioInfo(other, &amr), 4u) << "no AMR encoder";
  uint32_t value = 0;
  // Reading an unknown parameter is an error, whereas setting one on a writer is ignored and
  // answers 0.
  EXPECT_EQ(w->ops->GetParam(w, 0x1234, &value), 4u);
  EXPECT_EQ(w->ops->GetParam(w, MIPS_PARAM_CLIP_INFO, nullptr), 2u);
}

// 44.1 kHz blocks of 1024 samples last 23.2199... ms: the muxer gets 23 ms, and 24 whenever the
// carried fraction reaches a millisecond, so the written time never drifts from the sound. The
// PCM may come in pieces of any length; the blocks are the encoder's own frames.
TEST_F(MediaWriterTest, SoundIsCutIntoBlocksWithExactTime) {
  RecordingMuxer* muxer = nullptr;
  MediaWriter* w = WriterWithRecorder(&muxer);
  const AudioInfo audio = Aac(44100, 2);
  ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
  const size_t blocks = 300;
  const std::vector<int16_t> pcm = Tone(44100, 2, 1024 * blocks + 100);
  const uint8_t* bytes = PcmBytes(pcm);
  const size_t total = pcm.size() * 2;
  // Lengths just below, at and above the 4096-byte stereo block, with one piece longer than two
  // blocks. The odd ones split a sample between calls, so the writer has to carry bytes over, not
  // samples.
  const size_t pieces[] = {1, 4095, 4096, 4097, 10000, 333, 8192};
  size_t at = 0;
  for (int i = 0; at < total; ++i) {
    const size_t n = std::min(pieces[i % 7], total - at);
    // The duration passed is 23 whatever the length of the piece; the times checked below follow
    // from the amount of PCM alone.
    ASSERT_EQ(w->ops->WriteAudio(w, bytes + at, uint32_t(n), 0, 23), 0u) << at;
    at += n;
  }
  const std::vector<MuxerCall> samples = muxer->Samples("audio");
  ASSERT_EQ(samples.size(), blocks) << "the last 100 samples wait for a whole block";
  const double exact = 1024000.0 / 44100;
  uint64_t sum = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    EXPECT_TRUE(samples[k].a == 23 || samples[k].a == 24) << k;
    sum += samples[k].a;
    // Checks the running sum, so an error cannot hide in single blocks. Four blocks last 92.88 ms
    // and have been given 92; five last 116.1 and must have 116, so the fifth gets 24. The small
    // addition keeps a product that should be whole from being floored one too low.
    EXPECT_EQ(sum, uint64_t(std::floor((k + 1) * exact + 1e-9))) << "after block " << k;
  }
  // The same frames an encoder makes from the same blocks.
  EncoderComponent* e = NewEncoder(kAac);
  ASSERT_EQ(e->ops->SetParam(e, CODEC_PARAM_AUDIO_INFO, &audio), 0u);
  std::vector<uint8_t> out(1536);
  // Only every 37th block is compared, but the inner loop feeds the 36 between, so this encoder
  // sees each block in order up to the compared one, as the writer's did.
  for (size_t k = 0; k < blocks; k += 37) {
    int32_t len = 0;
    if (k) {  // the encoder keeps the previous block: feed the ones in between
      for (size_t j = k - 36; j < k; ++j)
        ASSERT_EQ(e->ops->Process(e, bytes + j * 4096, 4096, out.data(), 1536, &len, nullptr), 0u);
    }
    ASSERT_EQ(e->ops->Process(e, bytes + k * 4096, 4096, out.data(), 1536, &len, nullptr), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + len), samples[k].data) << k;
  }
  // Closing codes out the last 100 samples and the coder's start-up in blocks padded with
  // silence, then tells the muxer where the sound lies, before the muxer closes.
  ASSERT_EQ(w->ops->Close(w), 0u);
  // The 100 samples left and the 1024 of start-up make 1124, which needs two more blocks of 1024.
  EXPECT_EQ(muxer->Samples("audio").size(), blocks + 2);
  ASSERT_GE(muxer->calls.size(), 2u);
  // The last call but one: the edit has to reach the muxer before its close, when the file is
  // finished.
  const MuxerCall& param = muxer->calls[muxer->calls.size() - 2];
  EXPECT_EQ(muxer->calls.back().what, "close");
  ASSERT_EQ(param.what, "param");
  EXPECT_EQ(param.a, uint32_t(MUXR_PARAM_SOUND_EDIT));
  ASSERT_EQ(param.data.size(), sizeof(MuxerSoundEdit));
  MuxerSoundEdit edit{};
  std::memcpy(&edit, param.data.data(), sizeof edit);
  EXPECT_EQ(edit.priming, 1024u);
  // The real sound only, 307200 + 100 = 307300 samples per channel, without the start-up or the
  // silence that pads the last block.
  EXPECT_EQ(edit.length, 1024u * blocks + 100);
  EXPECT_EQ(edit.frameSamples, 1024u);
}

TEST_F(MediaWriterTest, PicturesGoToTheMuxerWithSyncFlagsAndTimes) {
  RecordingMuxer* muxer = nullptr;
  MediaWriter* w = WriterWithRecorder(&muxer);
  const VideoInfo video{kM4v, 0, 176, 144, 15, 256000, 0};
  ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
  EXPECT_EQ(w->ops->WriteVideo(w, nullptr, 100, 0), 2u);
  for (uint32_t i = 0; i < 12; ++i) {
    const std::vector<uint8_t> picture = Picture(176, 144, int(i));
    ASSERT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), i * 1000 / 15), 0u) << i;
  }
  const std::vector<MuxerCall> samples = muxer->Samples("video");
  ASSERT_EQ(samples.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    // A flag of 0 marks a key picture and 1 one that depends on others, so pictures 0 and 10 carry
    // 0.
    EXPECT_EQ(samples[i].a, i % 10 == 0 ? 0u : 1u) << "key pictures every 10, picture " << i;
    EXPECT_EQ(samples[i].b, i * 1000 / 15);
  }
  const uint8_t vos[4] = {0, 0, 1, 0xB0};
  EXPECT_EQ(std::memcmp(samples[0].data.data(), vos, 4), 0) << "the stream headers lead the first picture";
  const std::vector<uint8_t> picture = Picture(176, 144, 0);
  // A picture one byte short of its full size is refused before the encoder could read past its
  // end.
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size() - 1), 900), 2u) << "short picture";
}

TEST_F(MediaWriterTest, ParametersGoWhereTheyBelong) {
  MediaWriter* w = NewWriter();
  uint32_t value = 12;
  // A known parameter needs the part it belongs to and answers 8 without it; the unknown one on
  // the next line is dropped without an error.
  EXPECT_EQ(w->ops->SetParam(w, ENC_PARAM_FRAME_RATE, &value), 8u) << "no muxer";
  EXPECT_EQ(w->ops->SetParam(w, 0x1234, &value), 0u) << "ignored";
  RecordingMuxer* muxer = nullptr;
  w = WriterWithRecorder(&muxer);
  EXPECT_EQ(w->ops->SetParam(w, ENC_PARAM_PACKET_SIZE, &value), 8u) << "no video encoder";
  EXPECT_EQ(w->ops->GetParam(w, ENC_PARAM_FRAME_RATE, &value), 8u);
  EXPECT_EQ(w->ops->SetParam(w, MIPS_PARAM_AUDIO_QUALITY, &value), 8u) << "no sound encoder";
  const VideoInfo video{kH263, 0, 176, 144, 15, 64000, 0};
  ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
  // The frame rate goes to two places: the encoder, and the muxer as a second stream description,
  // which is why two are expected below.
  ASSERT_EQ(w->ops->SetParam(w, ENC_PARAM_FRAME_RATE, &value), 0u);
  std::vector<MuxerCall> infos = muxer->Samples("vinfo");
  ASSERT_EQ(infos.size(), 2u);
  VideoInfo given;
  std::memcpy(&given, infos[1].data.data(), sizeof given);
  EXPECT_EQ(given.frameRate, 12u);
  uint32_t rate = 0;
  ASSERT_EQ(w->ops->GetParam(w, ENC_PARAM_FRAME_RATE, &rate), 0u);
  EXPECT_EQ(rate, 12u) << "the encoder has it too";
  value = 96000;
  ASSERT_EQ(w->ops->SetParam(w, ENC_PARAM_BIT_RATE, &value), 0u);
  ASSERT_EQ(w->ops->GetParam(w, ENC_PARAM_BIT_RATE, &rate), 0u);
  EXPECT_EQ(rate, 96000u);
  value = 40;
  ASSERT_EQ(w->ops->SetParam(w, MUXR_PARAM_AMR_SAMPLE_MS, &value), 0u);
  // Exactly one, since the frame rate and the bit rate set before were not passed to the muxer as
  // parameters.
  ASSERT_EQ(muxer->Samples("param").size(), 1u);
  EXPECT_EQ(muxer->Samples("param")[0].a, MUXR_PARAM_AMR_SAMPLE_MS);
  EXPECT_EQ(w->ops->MuxerReserved(w), 4u);
}

TEST_F(MediaWriterTest, SizeLimit) {
  RecordingMuxer* muxer = nullptr;
  MediaWriter* w = WriterWithRecorder(&muxer);
  const VideoInfo video{kM4v, 0, 176, 144, 15, 64000, 0};
  ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
  const AudioInfo audio = Aac(8000, 1);
  ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
  const std::vector<uint8_t> picture = Picture(176, 144, 0);
  const std::vector<int16_t> pcm = Tone(8000, 1, 1024 * 4);
  ASSERT_EQ(Limit(w, 300000), 0u);
  // The writer stops only when the size is above the limit less 1024: 300000 - 1024 = 298976 still
  // passes, 299000 does not.
  muxer->fileSize = 298976;  // the limit less 1024: still fine
  ASSERT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 0), 0u);
  ASSERT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm), 2048, 0, 256), 0u);
  muxer->fileSize = 299000;
  // The size is looked at after the write, so 12342 here does not mean that the picture was lost.
  // On the calls that follow it does: they are refused before anything is encoded into the file.
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 66), 12342u);
  EXPECT_EQ(muxer->Samples("video").size(), 2u) << "the picture that reached the limit is written";
  // Nothing more goes in once the limit is reached.
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 133), 12342u);
  EXPECT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm) + 2048, 2048, 0, 256), 12342u);
  EXPECT_EQ(muxer->Samples("video").size(), 2u);
  EXPECT_EQ(muxer->Samples("audio").size(), 1u);

  // A new limit: sound written one block a call meets it too; a call of several blocks stops
  // after the block that reached it.
  ASSERT_EQ(Limit(w, 400000), 0u);
  // One byte above 400000 - 1024 = 398976, the smallest size that counts as reached.
  muxer->fileSize = 398977;
  EXPECT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm) + 2048, 2048, 0, 256), 12342u);
  ASSERT_EQ(Limit(w, 500000), 0u);
  muxer->fileSize = 499000;
  // Two blocks in one call. The first is written and reaches the limit, the second is not: with
  // one block from each of the two earlier successful writes the count is 3, where 4 would mean
  // that the call had gone on.
  EXPECT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm) + 4096, 4096, 0, 512), 12342u);
  EXPECT_EQ(muxer->Samples("audio").size(), 3u);
  ASSERT_EQ(Limit(w, 0xFFFFFFFF), 0u);
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 200), 0u) << "no limit";
}

// Encoders that claim more than the room they were given, or fail.
struct LyingEncoder {
  // Has to stay the first member: the writer holds a pointer to it, which is cast back to the
  // whole encoder.
  EncoderComponent base;
  uint32_t result = 0;
  int32_t extra = 1;
};
const EncoderOps kLyingOps = {
    [](void* c, uint32_t flags) {
      // The memory came from MMemAlloc, so it goes back through MMemFree when bit 0 asks for it.
      // No destructor runs, so the struct must not gain members that need one.
      if (flags & 1) MMemFree(nullptr, c);
    },
    [](EncoderComponent* c, const uint8_t*, int32_t, uint8_t* out, int32_t cap, int32_t* len, uint32_t* type) {
      const LyingEncoder* e = reinterpret_cast<LyingEncoder*>(c);
      // Fills the room and no more; only the length reported is false, by "extra" bytes up or
      // down. The test therefore sees how the writer treats the claim without memory being
      // overwritten.
      std::memset(out, 0x55, size_t(cap));
      *len = cap + e->extra;
      if (type) *type = 1;
      return e->result;
    },
    [](EncoderComponent*, uint32_t, const void*) { return 0u; },
    [](EncoderComponent*, uint32_t, void*) { return 0u; },
    [](EncoderComponent*) { return 0u; },
    [](EncoderComponent*, uint32_t*) { return 0u; },
};
LyingEncoder* NewLying(uint32_t result, int32_t extra) {
  auto* e = new (MMemAlloc(nullptr, sizeof(LyingEncoder))) LyingEncoder();
  e->base.ops = &kLyingOps;
  e->result = result;
  e->extra = extra;
  return e;
}

TEST_F(MediaWriterTest, EncodedOutputLargerThanItsBufferAndEncoderFailures) {
  RecordingMuxer* muxer = nullptr;
  MediaWriter* w = WriterWithRecorder(&muxer);
  const VideoInfo video{kM4v, 0, 16, 16, 15, 64000, 0};
  ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
  const AudioInfo audio = Aac(8000, 1);
  ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
  mips::WriterState* s = mips::Self(w);
  // The real encoders are released before their pointers are replaced. The descriptions had to be
  // set first, as they also give the writer its block and buffer sizes.
  mips::ReleaseOwned(s->videoEncoder);
  mips::ReleaseOwned(s->audioEncoder);
  s->videoEncoder = &NewLying(0, 1)->base;
  s->audioEncoder = &NewLying(0, 1)->base;
  const std::vector<uint8_t> picture = Picture(16, 16, 0);
  const std::vector<int16_t> pcm = Tone(8000, 1, 1024);
  // The encoder reports success, so only the writer's own check of the length can stop the output:
  // 12340 for pictures, 12341 for sound.
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 0), 12340u);
  EXPECT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm), 2048, 0, 128), 12341u);
  // The lengths are still one too large, so these calls also show that an encoder's own error is
  // answered ahead of the length check.
  reinterpret_cast<LyingEncoder*>(s->videoEncoder)->result = 20483;
  reinterpret_cast<LyingEncoder*>(s->audioEncoder)->result = 20489;
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 0), 20483u);
  EXPECT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm), 2048, 0, 128), 20489u);
  EXPECT_TRUE(muxer->Samples("video").empty());
  EXPECT_TRUE(muxer->Samples("audio").empty());
  // A muxer failure comes back as it is.
  reinterpret_cast<LyingEncoder*>(s->videoEncoder)->result = 0;
  // Now the length fits, and the picture gets as far as the muxer, whose 259 is returned
  // unchanged.
  reinterpret_cast<LyingEncoder*>(s->videoEncoder)->extra = -10;
  muxer->writeResult = 259;
  EXPECT_EQ(w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), 0), 259u);
}

// QCELP blocks of whole milliseconds go to the muxer as ten samples of a tenth each.
TEST_F(MediaWriterTest, QcelpBlocksAreWrittenAsTenSamples) {
  RecordingMuxer* muxer = nullptr;
  MediaWriter* w = WriterWithRecorder(&muxer, u"\\speech.3g2");
  mips::WriterState* s = mips::Self(w);
  s->audio = AudioInfo{MakeTypeCode("qcp "), 0, 1, 16, 0, 8000, 13000, 0};
  s->audioCodec = mips::kQcp;
  s->audioEncoder = &NewLying(0, -300)->base;  // 350 bytes of each 650
  s->audioInBytes = 3200;                      // ten 20 ms frames
  s->audioOutBytes = 650;
  const std::vector<int16_t> pcm = Tone(8000, 1, 1600);
  ASSERT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm), 3200, 0, 200), 0u);
  const std::vector<MuxerCall> samples = muxer->Samples("audio");
  ASSERT_EQ(samples.size(), 10u);
  for (const MuxerCall& c : samples) {
    EXPECT_EQ(c.data.size(), 35u);
    EXPECT_EQ(c.a, 20u);
  }
}

// The real muxer on a device that fills up: the failure reaches the caller, mapped.
TEST_F(MediaWriterTest, FullDeviceIsReported) {
  MediaWriter* w = NewWriter();
  ASSERT_EQ(w->ops->Open(w, u"\\full.mp4"), 0u);
  const ClipInfo clip{kMp4, 0, 176, 144, 0, 0, 1, 1, 0};
  ASSERT_EQ(w->ops->SetClipInfo(w, &clip), 0u);
  const VideoInfo video{kM4v, 0, 176, 144, 15, 512000, 0};
  ASSERT_EQ(w->ops->SetVideoInfo(w, &video), 0u);
  const AudioInfo audio = Aac(16000, 1);
  ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
  // Set only after Open and the descriptions, so that the setup succeeds and the failure falls in
  // the writing.
  winapi::test::DiskFullAfter(30000);
  const std::vector<int16_t> pcm = Tone(16000, 1, 16000 * 4);
  uint32_t failure = 0;
  for (uint32_t i = 0; i < 60 && !failure; ++i) {
    const std::vector<uint8_t> picture = Picture(176, 144, int(i));
    failure = w->ops->WriteVideo(w, picture.data(), uint32_t(picture.size()), i * 66);
    if (!failure) failure = w->ops->WriteAudio(w, PcmBytes(pcm) + i * 2134, 2134, 0, 66);
  }
  // Data may be held back until the file is finished, so Close counts as a place where the full
  // device can show. Which call meets it first is not fixed, hence the three codes accepted.
  if (!failure) failure = w->ops->Close(w);
  EXPECT_TRUE(failure == 259 || failure == 260 || failure == 16642) << failure;
}

TEST_F(MediaWriterTest, ReleaseFinishesTheFile) {
  MediaWriter* w = nullptr;
  // Made by the factory directly, so that the test itself decides when the writer is released.
  ASSERT_EQ(CompFactory::Create(kMips, kMips, &w), 0u);
  ASSERT_EQ(w->ops->Open(w, u"\\kept.3gp"), 0u);
  const ClipInfo clip{k3gp, 0, 0, 0, 0, 0, 1, 0, 0};
  ASSERT_EQ(w->ops->SetClipInfo(w, &clip), 0u);
  const AudioInfo audio = Aac(8000, 1);
  ASSERT_EQ(w->ops->SetAudioInfo(w, &audio), 0u);
  const std::vector<int16_t> pcm = Tone(8000, 1, 8000);
  ASSERT_EQ(w->ops->WriteAudio(w, PcmBytes(pcm), uint32_t(pcm.size() * 2), 0, 1000), 0u);
  uint32_t size = 0;
  ASSERT_EQ(w->ops->GetFileSize(w, &size), 0u);
  EXPECT_GT(size, 108u);
  // Close is never called: the release alone has to finish the file. The "moov" box holds the
  // index of an MP4 file, without which the samples written could not be found.
  CompFactory::ReleaseComponent(kMips, kMips, w);
  EXPECT_GE(mp4test::FindBox(mp4test::ReadFile(HostPath("kept.3gp")), "moov"), 0);
}

}  // namespace
