// Clips the player tests share, made by ffmpeg once per build folder, and a fixture that opens
// them through the media source in a fresh device root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/media_source.h"
#include "player/splitter.h"

namespace cliptest {

bool HaveFfmpeg();
// The host path of a clip, made on first use; empty when ffmpeg (or, for "h263amr.3gp", the
// reference AMR encoder) is missing. Names: "av.mp4", "av.mov", "av.3g2", "sound.m4a",
// "video.mp4", "bframes.mp4", "seek.mp4", "sweep.m4a" (a rising tone), "h263amr.3gp", "amr.amr" (the AMR frames of "h263amr.3gp"),
// "cbr.mp3", "vbr.mp3", "layer2.mp2", "mono8k.aac", "mono16k.aac", "stereo22k.aac", "stereo44k.aac",
// "mono48k.aac", "avc.mp4", "avc.mov", "avc.3gp", "avcseek.mp4" (H.264 Baseline with AAC),
// "avcmain.mp4" (Main).
std::string Clip(const std::string& name);

// The reference decoder's PCM of an AMR file (empty without the reference library).
std::vector<int16_t> ReferenceAmrDecode(const std::string& amrFile);

// ffmpeg's decodes of a clip: I420 pictures and 16-bit PCM.
std::vector<uint8_t> FfmpegPictures(const std::string& clip, const std::string& extra = "");
std::vector<int16_t> FfmpegSound(const std::string& clip);
int FfprobePictureCount(const std::string& clip);

// Decodes a sound file with `clipdec FILE --audio` (the file copied under a name with
// `extension`, by which clipdec picks the splitter) and with the codec's own tool
// (`TOOL FILE OUT.pcm` from the build's bin folder); success when the PCM is the same.
::testing::AssertionResult ClipdecSoundMatchesTool(const std::string& clip, const std::string& extension,
                                                   const std::string& tool);

// PSNR of every picture of two I420 runs of equal size; empty when the sizes differ.
std::vector<double> PicturePsnrs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pictureBytes);
// SNR in dB of a against the reference b over their common length.
double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

struct Pictures {
  std::vector<uint8_t> bytes;  // I420, one picture after the other
  std::vector<uint32_t> times, durations;
  uint32_t result = 0;  // what ended the reading
  size_t count() const { return times.size(); }
};
// Reads pictures through the source's buffer path until it ends or max pictures.
Pictures ReadPictures(MediaSource* source, uint32_t max = 0xFFFFFFFF);

struct Sound {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> times, durations;
  uint32_t result = 0;
};
Sound ReadSound(MediaSource* source, uint32_t capacity = 65536);

// A fresh device root and factory per test; sources made here are released at the end.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  MediaSource* NewSource();
  // Links a host file into the device root under a name of its own; its device path.
  std::u16string Link(const std::string& host, const std::string& name);
  // Opens a clip by a device path whose name (and so extension) is given.
  uint32_t OpenAs(MediaSource* source, const std::string& clip, const std::string& name);
  std::string root_;
  std::vector<MediaSource*> sources_;
};

// A splitter of one sub-type made by the factory, opened on clips linked into the device root
// under a name of the given extension; released at the end.
class SplitterTest : public SourceTest {
 protected:
  SplitterTest(uint32_t subType, std::string extension) : subType_(subType), extension_(std::move(extension)) {}
  void TearDown() override;
  Splitter* Open(const std::string& clip);
  uint32_t subType_;
  std::string extension_;
  Splitter* s_ = nullptr;
};

}  // namespace cliptest
