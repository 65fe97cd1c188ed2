// The file writer end to end: files are written under a fresh device root and checked
// byte by byte here, and by ffprobe where a reader no one here wrote should agree.
#include "containers/mp4/mp4_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "containers/mp4/tests/test_support.h"
#include "winapi/kernel/testing.h"

namespace {

using mp4test::BE32;
using mp4test::FindBox;

class Mp4FileTest : public mp4test::DeviceRootTest {
 protected:
  CMp4File* Open(const Mp4GeneralInfo& general) {
    CMp4File* file = nullptr;
    EXPECT_EQ(CMp4File::Open(u"\\out.mp4", &file), kMp4Ok);
    EXPECT_EQ(CMp4File::SetGeneralInfo(file, &general), kMp4Ok);
    return file;
  }
  std::vector<uint8_t> Written() { return mp4test::ReadFile(HostPath("out.mp4")); }
  static Mp4GeneralInfo Tracks(bool video, bool sound, bool text) {
    Mp4GeneralInfo g{};
    g.has_video = video;
    g.has_sound = sound;
    g.has_text = text;
    return g;
  }
  static void SetH263(CMp4File* file) {
    Mp4VideoInfo video{FourCC("263 "), 0, 176, 144, 15};
    ASSERT_EQ(CMp4File::SetVideoInfo(file, &video), kMp4Ok);
  }
  static void SetSound(CMp4File* file, uint32_t codec, uint32_t rate, uint32_t channels) {
    Mp4SoundInfo sound{codec, 0, channels, 16, 0, rate};
    ASSERT_EQ(CMp4File::SetAudioInfo(file, &sound), kMp4Ok);
  }
  std::string Probe(const std::string& entries) {
    std::string out;
    mp4test::Run("ffprobe -v error " + entries + " -of csv=p=0 '" + HostPath("out.mp4") + "'",
                 &out);
    return out;
  }
};

const uint8_t kPicture[] = {0, 0, 0x80, 2, 8, 1, 2, 3, 4, 5, 6, 7};

TEST_F(Mp4FileTest, ClosingWithoutSamplesLeavesTypeAndEmptyMediaData) {
  CMp4File* file = Open(Tracks(true, false, false));
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(BE32(&bytes[0]), 24u);
  EXPECT_EQ(BE32(&bytes[4]), FourCC("ftyp"));
  EXPECT_EQ(BE32(&bytes[8]), FourCC("3gp5"));
  EXPECT_EQ(BE32(&bytes[12]), 1024u);
  EXPECT_EQ(BE32(&bytes[16]), FourCC("3gp5"));
  EXPECT_EQ(BE32(&bytes[20]), FourCC("3gp4"));
  EXPECT_EQ(BE32(&bytes[24]), 8u);
  EXPECT_EQ(BE32(&bytes[28]), FourCC("mdat"));
}

TEST_F(Mp4FileTest, BadArgumentsAndOptions) {
  CMp4File* file = nullptr;
  EXPECT_EQ(CMp4File::Open(nullptr, &file), kMp4BadArgument);
  EXPECT_EQ(CMp4File::Open(u"\\no such folder\\x.mp4", &file), kMp4NoTrack);
  EXPECT_EQ(file, nullptr);
  file = Open(Tracks(true, false, false));
  SetH263(file);
  struct OptionCase {
    int option;
    uint32_t value;
    int result;
  } options[] = {{52, 10, kMp4BadArgument}, {52, 330, kMp4Ok}, {52, 340, kMp4BadArgument}, {52, 45, kMp4Ok},
                 {53, 1, kMp4UnsupportedOption}, {54, 1, kMp4UnsupportedOption}};
  for (const OptionCase& c : options)
    EXPECT_EQ(CMp4File::SetOption(file, c.option, &c.value), c.result) << c.option;
  EXPECT_EQ(CMp4File::WriteVideoSample(file, nullptr, 4, 0, 0), kMp4BadArgument);
  EXPECT_EQ(CMp4File::WriteVideoSample(file, kPicture, 0, 0, 0), kMp4BadArgument);
  ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 0, 100), kMp4Ok);
  EXPECT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 1, 100), kMp4BadArgument);
  EXPECT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 1, 50), kMp4BadArgument);
  EXPECT_EQ(CMp4File::WriteAudioSample(file, kPicture, 4, 20), kMp4NoTrack);
  ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 1, 166), kMp4Ok);
  EXPECT_EQ(CMp4File::Close(file), kMp4Ok);
  EXPECT_EQ(CMp4File::Close(nullptr), kMp4BadArgument);
}

TEST_F(Mp4FileTest, UnknownCodecIsRefusedAtTheFirstSample) {
  CMp4File* file = Open(Tracks(true, false, false));
  Mp4VideoInfo video{FourCC("wmv "), 0, 176, 144, 15};
  CMp4File::SetVideoInfo(file, &video);
  EXPECT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 0, 0), kMp4Unsupported);
  CMp4File::Close(file);
}

TEST_F(Mp4FileTest, MovieListsTextSoundVideoAndTheLongestTrackSetsTheTimescale) {
  if (!mp4test::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  CMp4File* file = Open(Tracks(true, true, true));
  SetH263(file);
  SetSound(file, FourCC("amrn"), 8000, 1);
  Mp4TextInfo text{0x15C7, 0, 0, 100, 176, 144};
  ASSERT_EQ(CMp4File::SetTextInfo(file, &text), kMp4Ok);
  // Two video pictures (0 and 66 ms) but two seconds of sound: the video track is extended.
  ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 0, 0), kMp4Ok);
  ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 1, 66), kMp4Ok);
  std::vector<uint8_t> frames;
  for (int i = 0; i < 100; ++i) {
    frames.push_back(7 << 3 | 4);  // 12.2 kbit/s, 32 bytes with the header
    frames.insert(frames.end(), 31, uint8_t(i));
  }
  ASSERT_EQ(CMp4File::WriteAudioSample(file, frames.data(), int32_t(frames.size()), 2000), kMp4Ok);
  TextStyleRecord style{};
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"Hello", 5, 500, 1000, &style), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);

  std::vector<uint8_t> bytes = Written();
  long moov = FindBox(bytes, "moov");
  ASSERT_GT(moov, 0);
  std::vector<std::string> order;
  for (size_t at = size_t(moov) + 8; at < size_t(moov) + BE32(&bytes[moov]);) {
    order.push_back(std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4));
    at += BE32(&bytes[at]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"mvhd", "udta", "trak", "trak", "trak"}));
  long mvhd = FindBox(bytes, "moov/mvhd");
  // Video and sound both last two seconds; video wins the tie and gives its timescale.
  EXPECT_EQ(BE32(&bytes[mvhd + 20]), 1000u);
  EXPECT_EQ(BE32(&bytes[mvhd + 24]), 2000u);
  long sound_tkhd = FindBox(bytes, "moov/trak/tkhd");  // the first track is the text
  EXPECT_EQ(BE32(&bytes[sound_tkhd + 20]), 3u);
  EXPECT_EQ(BE32(&bytes[mvhd + 104]), 4u);     // next track ID

  std::string streams = Probe("-show_entries stream=codec_type,codec_name,duration");
  std::istringstream lines(streams);
  std::string line;
  std::vector<std::string> kinds;
  while (std::getline(lines, line)) kinds.push_back(line);
  ASSERT_EQ(kinds.size(), 3u) << streams;
  EXPECT_NE(kinds[0].find("subtitle"), std::string::npos) << kinds[0];
  EXPECT_NE(kinds[1].find("amr_nb,audio,2.000000"), std::string::npos) << kinds[1];
  EXPECT_NE(kinds[2].find("h263,video,2.000000"), std::string::npos) << kinds[2];
}

// With the sound the longest track, the movie counts in the sound's rate: the text's gaps,
// kept in ms while it is written, are given in that timescale too.
TEST_F(Mp4FileTest, TextGapsKeepTheirTimesWhenTheSoundSetsTheTimescale) {
  if (!mp4test::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  CMp4File* file = Open(Tracks(false, true, true));
  SetSound(file, FourCC("amrn"), 8000, 1);
  Mp4TextInfo text{0x15C7, 0, 0, 100, 176, 144};
  ASSERT_EQ(CMp4File::SetTextInfo(file, &text), kMp4Ok);
  std::vector<uint8_t> frames;
  for (int i = 0; i < 200; ++i) {
    frames.push_back(7 << 3 | 4);
    frames.insert(frames.end(), 31, uint8_t(i));
  }
  ASSERT_EQ(CMp4File::WriteAudioSample(file, frames.data(), int32_t(frames.size()), 4000), kMp4Ok);
  TextStyleRecord style{};
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"One", 3, 500, 1000, &style), kMp4Ok);
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"Two", 3, 2000, 500, &style), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);

  const std::vector<uint8_t> bytes = Written();
  EXPECT_EQ(BE32(&bytes[FindBox(bytes, "moov/mvhd") + 20]), 8000u);
  // ffmpeg shows the gap after the first as an empty packet at 1.5 s.
  EXPECT_EQ(Probe("-select_streams s -show_entries packet=pts_time"), "0.500000\n1.500000\n2.000000\n");
}

TEST_F(Mp4FileTest, AacTrackCarriesItsAudioSpecificConfig) {
  struct Case {
    uint32_t rate, channels;
    uint16_t config;
  } cases[] = {{22050, 2, 0x1390}, {100000, 1, 0x1008}, {7000, 1, 0x1588}, {44100, 2, 0x1210}};
  for (const Case& c : cases) {
    CMp4File* file = Open(Tracks(false, true, false));
    SetSound(file, FourCC("aac "), c.rate, c.channels);
    const uint8_t frame[] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
    ASSERT_EQ(CMp4File::WriteAudioSample(file, frame, sizeof frame, 23), kMp4Ok);
    ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
    std::vector<uint8_t> bytes = Written();
    long esds = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd");
    ASSERT_GT(esds, 0);
    EXPECT_EQ(BE32(&bytes[esds]), 91u);  // audio entry and a 39-byte "esds"
    // The config sits in the decoder specific descriptor: 05 02 hi lo.
    const uint8_t* begin = &bytes[esds];
    const uint8_t* end = begin + 91;
    const uint8_t marker[] = {5, 2};
    const uint8_t* tag = std::search(begin, end, marker, marker + 2);
    ASSERT_NE(tag, end);
    EXPECT_EQ(uint16_t(tag[2] << 8 | tag[3]), c.config) << c.rate;
    // The sound track is track 2 with full volume.
    long tkhd = FindBox(bytes, "moov/trak/tkhd");
    EXPECT_EQ(BE32(&bytes[tkhd + 20]), 2u);
    EXPECT_EQ(BE32(&bytes[tkhd + 44]), 0x01000000u);
  }
}

// AAC with the coder's start-up in front: the edit list skips it and the track lasts the
// sound's true length, in the movie's units whichever track gives them; ffprobe agrees.
TEST_F(Mp4FileTest, SoundEditSkipsTheCoderStartUp) {
  struct Case {
    bool video;
    uint32_t rate, frames, priming, length;
    uint32_t movie_scale, edit_duration, shown;  // shown: samples the track lasts
  } cases[] = {
      {false, 8000, 17, 1024, 16000, 8000, 16000, 16000},
      {false, 8000, 17, 1024, 20000, 8000, 16384, 16384},  // more than is stored: cut to it
      {true, 44100, 70, 1024, 66150, 1000, 1500, 66150},   // under 2 s of video: milliseconds
      {false, 22050, 4, 2112, 1000, 22050, 1000, 1000},    // a start-up that is no whole frame
  };
  const uint8_t frame[] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.length);
    CMp4File* file = Open(Tracks(c.video, true, false));
    if (c.video) SetH263(file);
    SetSound(file, FourCC("aac "), c.rate, 1);
    if (c.video) {
      ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 0, 0), kMp4Ok);
      ASSERT_EQ(CMp4File::WriteVideoSample(file, kPicture, sizeof kPicture, 1, 1000), kMp4Ok);
    }
    for (uint32_t i = 0; i < c.frames; ++i)
      ASSERT_EQ(CMp4File::WriteAudioSample(file, frame, sizeof frame, i % 3 ? 23 : 24), kMp4Ok);
    const Mp4SoundEdit edit{c.priming, c.length, 1024};
    ASSERT_EQ(CMp4File::SetOption(file, kMp4OptionSoundEdit, &edit), kMp4Ok);
    ASSERT_EQ(CMp4File::Close(file), kMp4Ok);

    std::vector<uint8_t> bytes = Written();
    // With a video track the sound is the first track in the movie box.
    const long mvhd = FindBox(bytes, "moov/mvhd"), tkhd = FindBox(bytes, "moov/trak/tkhd"),
               elst = FindBox(bytes, "moov/trak/edts/elst"), mdhd = FindBox(bytes, "moov/trak/mdia/mdhd"),
               stts = FindBox(bytes, "moov/trak/mdia/minf/stbl/stts"), trak = FindBox(bytes, "moov/trak");
    ASSERT_GT(elst, 0);
    EXPECT_EQ(BE32(&bytes[mvhd + 20]), c.movie_scale);
    EXPECT_EQ(BE32(&bytes[elst + 12]), 1u);
    EXPECT_EQ(BE32(&bytes[elst + 16]), c.edit_duration);
    EXPECT_EQ(BE32(&bytes[elst + 20]), c.priming);
    EXPECT_EQ(BE32(&bytes[elst + 24]), 0x00010000u);
    EXPECT_EQ(BE32(&bytes[tkhd + 28]), c.edit_duration);
    EXPECT_EQ(BE32(&bytes[mdhd + 24]), c.frames * 1024);  // every stored frame, start-up included
    EXPECT_EQ(BE32(&bytes[stts + 12]), 1u);
    EXPECT_EQ(BE32(&bytes[stts + 16]), c.frames);
    EXPECT_EQ(BE32(&bytes[stts + 20]), 1024u);
    // The edits first in the track, as for timed text.
    EXPECT_EQ(elst, trak + 16);

    if (!mp4test::HaveTool("ffprobe")) continue;
    std::string start, duration;
    std::istringstream line(Probe("-select_streams a -show_entries stream=start_time,duration"));
    std::getline(line, start, ',');
    std::getline(line, duration);
    EXPECT_NEAR(std::stod(start), 0.0, 1e-6);
    EXPECT_NEAR(std::stod(duration), double(c.shown) / c.rate, 0.001);
  }
}

// Edits that cannot stand are refused when set, or dropped when the samples do not reach
// past the start-up: the sound then lasts what its samples add up to, as without one.
TEST_F(Mp4FileTest, SoundEditsThatCannotStand) {
  CMp4File* file = Open(Tracks(false, true, false));
  SetSound(file, FourCC("aac "), 8000, 1);
  for (const Mp4SoundEdit& bad : {Mp4SoundEdit{1024, 0, 1024}, Mp4SoundEdit{1024, 100, 0},
                                  Mp4SoundEdit{1024, 100, 70000}, Mp4SoundEdit{0x80000000u, 100, 1024}})
    EXPECT_EQ(CMp4File::SetOption(file, kMp4OptionSoundEdit, &bad), kMp4BadArgument);
  const uint8_t frame[] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(CMp4File::WriteAudioSample(file, frame, sizeof frame, 128), kMp4Ok);
  const Mp4SoundEdit past{2048, 1000, 1024};  // both frames are start-up
  ASSERT_EQ(CMp4File::SetOption(file, kMp4OptionSoundEdit, &past), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  EXPECT_LT(FindBox(bytes, "moov/trak/edts"), 0);
  const long mdhd = FindBox(bytes, "moov/trak/mdia/mdhd");
  ASSERT_GT(mdhd, 0);
  EXPECT_EQ(BE32(&bytes[mdhd + 24]), 2048u);  // 256 ms
}

TEST_F(Mp4FileTest, FirstMpeg4PictureGivesTheDecoderConfiguration) {
  const uint8_t headers[] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0, 1, 0x20, 8, 8};
  const uint8_t vop[] = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
  std::vector<uint8_t> first(headers, headers + sizeof headers);
  first.insert(first.end(), vop, vop + sizeof vop);
  CMp4File* file = Open(Tracks(true, false, false));
  Mp4VideoInfo video{FourCC("m4vs"), 0, 176, 144, 15};
  CMp4File::SetVideoInfo(file, &video);
  // Without a picture start code the sample is refused and the next one counts as first.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(CMp4File::WriteVideoSample(file, junk, sizeof junk, 0, 0), kMp4Malformed);
  ASSERT_EQ(CMp4File::WriteVideoSample(file, first.data(), int32_t(first.size()), 0, 10), kMp4Ok);
  ASSERT_EQ(CMp4File::WriteVideoSample(file, vop, sizeof vop, 1, 76), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  long stsd = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd");
  ASSERT_GT(stsd, 0);
  EXPECT_EQ(BE32(&bytes[stsd]), 139u + sizeof headers);
  long stsz = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsz");
  EXPECT_EQ(BE32(&bytes[stsz + 12]), sizeof vop);  // both pictures now have the same size
  EXPECT_EQ(BE32(&bytes[stsz + 16]), 2u);
  const uint8_t* begin = bytes.data() + stsd;
  EXPECT_NE(std::search(begin, begin + BE32(&bytes[stsd]), headers, headers + sizeof headers),
            begin + BE32(&bytes[stsd]));
}

TEST_F(Mp4FileTest, AmrFramesArePackedIntoSamplesOfTheConfiguredLength) {
  CMp4File* file = Open(Tracks(false, true, false));
  SetSound(file, FourCC("amrn"), 8000, 1);
  uint32_t length = 160;
  ASSERT_EQ(CMp4File::SetOption(file, kMp4OptionAmrSampleLength, &length), kMp4Ok);
  std::vector<uint8_t> frames;
  for (int i = 0; i < 20; ++i) {
    frames.push_back(0 << 3 | 4);  // 4.75 kbit/s: 13 bytes
    frames.insert(frames.end(), 12, uint8_t(i));
  }
  // 20 frames = 400 ms: two samples of eight frames, four frames held (and dropped at close).
  ASSERT_EQ(CMp4File::WriteAudioSample(file, frames.data(), int32_t(frames.size()), 400), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  long stsz = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsz");
  ASSERT_GT(stsz, 0);
  EXPECT_EQ(BE32(&bytes[stsz + 12]), 8u * 13);
  EXPECT_EQ(BE32(&bytes[stsz + 16]), 2u);
  long damr = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd");
  EXPECT_EQ(bytes[damr + 16 + 36 + 16], 8u);  // frames per sample
  long mdhd = FindBox(bytes, "moov/trak/mdia/mdhd");
  EXPECT_EQ(BE32(&bytes[mdhd + 24]), 8u * 320);  // 320 ms at 8 kHz
}

TEST_F(Mp4FileTest, AmrWideband) {
  CMp4File* file = Open(Tracks(false, true, false));
  SetSound(file, FourCC("amrw"), 16000, 1);
  EXPECT_EQ(CMp4File::WriteAudioSample(file, reinterpret_cast<const uint8_t*>("abcdefgh"), 8, 35),
            kMp4BadArgument);  // not a multiple of 20 ms
  std::vector<uint8_t> stream = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
  stream.push_back(2 << 3 | 4);  // 12.65 kbit/s: 253 bits, 33 bytes
  stream.insert(stream.end(), 32, 0x55);
  ASSERT_EQ(CMp4File::WriteAudioSample(file, stream.data(), int32_t(stream.size()), 20), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  long stsz = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsz");
  EXPECT_EQ(BE32(&bytes[stsz + 12]), 33u);  // the storage header was not stored
  long mdat = FindBox(bytes, "mdat");
  EXPECT_EQ(bytes[mdat + 8], 2 << 3 | 4);
}

TEST_F(Mp4FileTest, TimedTextEntriesAreSharedWhileTheSettingsStay) {
  CMp4File* file = Open(Tracks(false, false, true));
  Mp4TextInfo text{0x15C7, 0, 0, 200, 320, 240};
  CMp4File::SetTextInfo(file, &text);
  TextStyle styles[2] = {{0, 3, FourCC("zzzz"), 1, 18, {255, 0, 0, 255}},
                         {3, 5, kFontKeySans, 0, 14, {0, 0, 0, 255}}};
  TextStyleRecord style{};
  style.box_left = 0;
  style.box_top = 200;
  style.box_right = 320;
  style.box_bottom = 240;
  style.horizontal_justification = 3;
  style.style_count = 2;
  style.styles = styles;
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"Hello", 5, 0, 1000, &style), kMp4Ok);
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"World", 5, 1000, 1000, &style), kMp4Ok);
  EXPECT_EQ(CMp4File::WriteTextSample(file, u"Early", 5, 1500, 500, &style), kMp4BadArgument);
  style.horizontal_justification = 1;
  ASSERT_EQ(CMp4File::WriteTextSample(file, u"Left", 4, 2500, 500, &style), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  EXPECT_EQ(styles[0].font_key, FourCC("zzzz"));  // the caller's records are left as given

  std::vector<uint8_t> bytes = Written();
  long stsd = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd");
  ASSERT_GT(stsd, 0);
  EXPECT_EQ(BE32(&bytes[stsd + 12]), 2u);  // two entries
  // First entry: default style from the first style, whose unknown key got font ID 0.
  const uint8_t* entry = &bytes[stsd + 16];
  EXPECT_EQ(BE32(entry + 4), FourCC("tx3g"));
  EXPECT_EQ(entry[20], 1);  // centred
  EXPECT_EQ(entry[38] << 8 | entry[39], 0);  // default font ID
  EXPECT_EQ(entry[41], 18);
  long stsc = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsc");
  EXPECT_EQ(BE32(&bytes[stsc + 12]), 2u);
  EXPECT_EQ(BE32(&bytes[stsc + 16]), 1u);  // sample 1 starts entry 1
  EXPECT_EQ(BE32(&bytes[stsc + 28]), 3u);  // sample 3 starts entry 2
  EXPECT_EQ(BE32(&bytes[stsc + 36]), 2u);
  // The text track has no edit list (no gap before the first sample) until the gap at 2000.
  EXPECT_GT(FindBox(bytes, "moov/trak/edts/elst"), 0);
  // Durations run without the gap; the gap lives in the edit list.
  long stts = FindBox(bytes, "moov/trak/mdia/minf/stbl/stts");
  std::vector<uint32_t> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(BE32(&bytes[stts + 16 + 4 * i]));
  EXPECT_EQ(BE32(&bytes[stts + 12]), 2u);
  EXPECT_EQ(runs, (std::vector<uint32_t>{2, 1000, 1, 500}));
}

TEST_F(Mp4FileTest, ShortWritesSurfaceAndNoSampleIsClaimedTwice) {
  CMp4File* file = Open(Tracks(true, false, false));
  SetH263(file);
  std::vector<uint8_t> picture(6000, 0x11);
  picture[0] = 0;
  picture[1] = 0;
  picture[2] = 0x80;
  ASSERT_EQ(CMp4File::WriteVideoSample(file, picture.data(), 6000, 0, 0), kMp4Ok);
  winapi::test::FailNth(winapi::test::Fault::kWriteFile, 1);
  EXPECT_EQ(CMp4File::WriteVideoSample(file, picture.data(), 6000, 1, 66), kMp4ShortWrite);
  winapi::test::ClearFaults();
  ASSERT_EQ(CMp4File::WriteVideoSample(file, picture.data(), 6000, 1, 133), kMp4Ok);
  EXPECT_EQ(CMp4File::Close(file), kMp4Ok);
  std::vector<uint8_t> bytes = Written();
  long stsz = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsz");
  ASSERT_GT(stsz, 0);
  EXPECT_EQ(BE32(&bytes[stsz + 16]), 2u);  // the failed sample is not counted
}

TEST_F(Mp4FileTest, LongTablesSpillAndReadBackWhole) {
  if (!mp4test::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  CMp4File* file = Open(Tracks(true, false, false));
  SetH263(file);
  const int kSamples = 9000;
  std::vector<uint8_t> picture(64, 0x22);
  uint32_t time = 0;
  for (int i = 0; i < kSamples; ++i) {
    int size = 20 + i % 37;
    picture[0] = 0;
    picture[1] = 0;
    picture[2] = 0x80;
    ASSERT_EQ(CMp4File::WriteVideoSample(file, picture.data(), size, i % 3 ? 1 : 0, time), kMp4Ok);
    time += 33 + i % 2;  // alternating steps give a run per sample
  }
  uint32_t estimate = 0;
  ASSERT_EQ(CMp4File::GetEstimatedSize(file, &estimate), kMp4Ok);
  ASSERT_EQ(CMp4File::Close(file), kMp4Ok);
  EXPECT_GT(estimate, mp4test::ReadFile(HostPath("out.mp4")).size() / 2);
  std::string packets = Probe("-show_entries packet=pts,size,flags");
  std::istringstream lines(packets);
  std::string line;
  int n = 0;
  uint32_t expected_time = 0;
  while (std::getline(lines, line)) {
    std::ostringstream want;
    want << expected_time << "," << 20 + n % 37 << "," << (n % 3 ? "__" : "K_");
    ASSERT_EQ(line, want.str()) << "packet " << n;
    expected_time += 33 + n % 2;
    ++n;
  }
  EXPECT_EQ(n, kSamples);
}

}  // namespace
