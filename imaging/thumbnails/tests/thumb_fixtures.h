// Photos the thumbnail tests decode, made by ffmpeg (and exiftool for embedded thumbnails) and
// kept in the build folder between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imaging::test {

// A JPEG of a detailed test picture; empty when ffmpeg is missing.
std::vector<uint8_t> Jpeg(int32_t width, int32_t height);
std::string JpegPath(int32_t width, int32_t height);
// A photo-like one: the test picture softened as a camera's optics soften edges (a blur of
// width / 800 pixels), so that scaled pictures compare by content rather than by where
// pixel-sharp colour edges fall.
std::string PhotoPath(int32_t width, int32_t height);
std::string PhotoWithExifThumbnailPath(int32_t width, int32_t height, int32_t thumbWidth,
                                       int32_t thumbHeight);
std::vector<uint8_t> CachedJpeg(const std::string& name, int32_t width, int32_t height);
// The same with an Exif thumbnail of its own size (another picture of the scene, scaled).
std::vector<uint8_t> JpegWithExifThumbnail(int32_t width, int32_t height, int32_t thumbWidth,
                                           int32_t thumbHeight);
std::string JpegWithExifThumbnailPath(int32_t width, int32_t height, int32_t thumbWidth,
                                      int32_t thumbHeight);

// ffmpeg's decode of a file scaled into the box keeping its aspect (area averaging), as bytes of
// the pixel format ("bgr24"); the scaled size in *width and *height. Made beside the file, and
// kept there.
std::vector<uint8_t> FfmpegThumbnail(const std::string& path, int32_t boxWidth, int32_t boxHeight,
                                     int32_t* width, int32_t* height);

// Makes those of several files at once, in one ffmpeg run: an ffmpeg start costs more than a
// picture's scaling.
struct ThumbnailBox {
  std::string path;
  int32_t width, height;
};
void MakeFfmpegThumbnails(const std::vector<ThumbnailBox>& boxes);

}  // namespace imaging::test
