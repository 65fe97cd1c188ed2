// Clips the engine's media tests make with ffmpeg once per build folder, what ffprobe says of
// them, and a fresh device root per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct EngineSession;
class VideoEditSession;

namespace enginetest {

bool HaveFfmpeg();
// The host path of a clip made on first use; empty without ffmpeg or when it cannot be made.
std::string Clip(const std::string& name);
// A clip of the size ("WxH") with subtitle cues at 500-1200 and 1500-2800 ms over its 3 seconds,
// made on first use in the process's fixture folder; empty without ffmpeg.
std::string CuedClip(const std::string& size);
// A source file of a suite made once per build folder by a shell command (given the file to
// write as its last argument; kept under the command's key, so a changed command makes it
// again) and copied into `dir`: cases that start from the same photos and sounds share one
// making of them. False when it cannot be made.
bool CopyMadeOnce(const std::string& folder, const std::string& name, const std::string& command,
                  const std::string& dir);
// Every clip name Clip knows.
std::vector<std::string> ClipNames();
// ffprobe's "flat" answer: keys such as "streams.stream.0.codec_name" to unquoted values.
std::map<std::string, std::string> Probe(const std::string& path);
// ffmpeg's picture number `frame` (from 0) of the clip, scaled to w x h with the full-range colour model,
// as packed R, G, B; empty on failure.
std::vector<uint8_t> FfmpegPicture(const std::string& path, uint32_t frame, uint32_t w, uint32_t h);
// The same for several pictures of the clip in one ffmpeg run; each empty on failure.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, const std::vector<uint32_t>& frames,
                                                 uint32_t w, uint32_t h);
// And for pictures each at a size of its own.
struct PictureAsked {
  uint32_t frame, w, h;
};
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, const std::vector<PictureAsked>& asked);

// A fresh device root and an entered engine per test.
class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Links a host file into the root; its device path.
  std::u16string Link(const std::string& host, const std::string& name);
  // Writes bytes into the root; its device path.
  std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes);
  std::string root_;
};

// A fresh device root with an engine session whose work folder is "\\work".
class EngineSessionTest : public DeviceRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  EngineSession* context_ = nullptr;
};

// And a clip session made on it, which goes before the engine session does.
class ClipSessionTest : public EngineSessionTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens CuedClip(size) in the session with the position control on the current position;
  // false when the clip cannot be made or opened.
  bool OpenCued(const std::string& size);
  VideoEditSession* clip_ = nullptr;
};

}  // namespace enginetest
