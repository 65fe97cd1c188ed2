// Photos the engine's tests make with ffmpeg, cjpeg and exiftool once per build folder, and
// ffmpeg's decode of them as reference frames.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace enginetest {

// The host path of a photo made on first use; empty when the tools are missing or fail.
std::string Photo(const std::string& name);
// ffmpeg's decodes of the photo scaled with area averaging to each w x h, as packed YUV 4:2:0
// with full-range levels (JPEG's own) or studio-range ones, made in one ffmpeg run and kept in
// the build folder; each empty on failure.
std::vector<std::vector<uint8_t>> FfmpegPhotoYuvs(const std::string& path,
                                                  const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                                                  bool fullRange = true);

// What an OCR engine reads in a grey picture of w x h (one line of text, dark or light on a
// plain ground), enlarged four times; empty when it reads nothing. Callers skip without the
// engine (HaveOcr).
bool HaveOcr();
std::string ReadLine(const std::string& dir, const std::vector<uint8_t>& grey, uint32_t w,
                     uint32_t h);

}  // namespace enginetest
