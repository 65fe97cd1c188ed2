#include "imaging/thumbnails/tests/thumb_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "tools/testsupport/testsupport.h"

namespace imaging::test {
namespace {

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Makes `path` with the command (which writes to its "%s" argument) unless it is there.
bool Make(const std::string& path, const std::string& commandFormat) {
  if (!testsupport::ReadFile(path).empty()) return true;
  return testsupport::MakeWhole(path, [&](const std::string& aside) {
    std::string command = commandFormat;
    command.replace(command.find("%s"), 2, "'" + aside + "'");
    return testsupport::Run(command + " > /dev/null 2>&1") == 0;
  });
}

// The photo with the photo itself, scaled, as its Exif thumbnail (turned photos get one of the
// other orientation).
std::string WithExifThumbnail(const std::string& photo, const std::string& prefix, int32_t thumbWidth,
                              int32_t thumbHeight) {
  const std::string stem = photo.substr(0, photo.size() - 4) + "-" + prefix + Size(thumbWidth, thumbHeight);
  const std::string thumb = stem + "-thumb.jpg";
  Make(thumb, "ffmpeg -loglevel error -y -i '" + photo + "' -vf scale=" + std::to_string(thumbWidth) + ":" +
                  std::to_string(thumbHeight) + ":flags=area -q:v 3 %s");
  const std::string path = stem + ".jpg";
  Make(path, "exiftool -q -o %s '-ThumbnailImage<=" + thumb + "' '" + photo + "'");
  return path;
}

}  // namespace

std::string JpegPath(int32_t width, int32_t height) {
  const std::string path = testsupport::CacheDir(CLIPSMITH_BINARY_DIR, "thumbs") + "/photo" +
                           Size(width, height) + ".jpg";
  Make(path, "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + Size(width, height) +
                 " -frames:v 1 -q:v 3 %s");
  return path;
}

std::vector<uint8_t> Jpeg(int32_t width, int32_t height) {
  return testsupport::ReadFile(JpegPath(width, height));
}

std::string PhotoPath(int32_t width, int32_t height) {
  const std::string path = testsupport::CacheDir(CLIPSMITH_BINARY_DIR, "thumbs") + "/soft" +
                           Size(width, height) + ".jpg";
  const double sigma = std::max(1.0, width / 800.0);
  Make(path, "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + Size(width, height) +
                 " -frames:v 1 -vf gblur=sigma=" + std::to_string(sigma) + " -q:v 3 %s");
  return path;
}

std::string PhotoWithExifThumbnailPath(int32_t width, int32_t height, int32_t thumbWidth,
                                       int32_t thumbHeight) {
  return WithExifThumbnail(PhotoPath(width, height), "softexif", thumbWidth, thumbHeight);
}

std::vector<uint8_t> CachedJpeg(const std::string&, int32_t width, int32_t height) {
  return Jpeg(width, height);
}

std::string JpegWithExifThumbnailPath(int32_t width, int32_t height, int32_t thumbWidth,
                                      int32_t thumbHeight) {
  return WithExifThumbnail(JpegPath(width, height), "exif", thumbWidth, thumbHeight);
}

std::vector<uint8_t> JpegWithExifThumbnail(int32_t width, int32_t height, int32_t thumbWidth,
                                           int32_t thumbHeight) {
  return testsupport::ReadFile(JpegWithExifThumbnailPath(width, height, thumbWidth, thumbHeight));
}

namespace {

// The picture's size as ffprobe reads it, once a file.
bool ProbedSize(const std::string& path, int* w, int* h) {
  static std::map<std::string, std::pair<int, int>> sizes;
  if (!sizes.count(path)) {
    std::string size;
    if (testsupport::Run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x '" +
                             path + "'",
                         &size) != 0 ||
        std::sscanf(size.c_str(), "%dx%d", w, h) != 2 || *w <= 0 || *h <= 0)
      return false;
    sizes[path] = {*w, *h};
  }
  std::tie(*w, *h) = sizes[path];
  return true;
}

// The thumbnail's size in the box and the file of ffmpeg's scaling to it; empty when the
// picture cannot be probed.
std::string ThumbnailFile(const std::string& path, int32_t boxWidth, int32_t boxHeight, int32_t* width,
                          int32_t* height) {
  int w = 0, h = 0;
  if (!ProbedSize(path, &w, &h)) return "";
  // Fitted as the thumbnails are: the longer side by ratio, the other in steps of 1/1024.
  if (int64_t(w) * boxHeight > int64_t(h) * boxWidth) {
    *width = boxWidth;
    *height = std::max<int32_t>(1, int32_t(int64_t(h) * boxWidth / w));
  } else {
    *height = boxHeight;
    *width = std::max<int32_t>(1, int32_t(int64_t(w) * boxHeight / h));
  }
  return path + "." + Size(*width, *height) + ".bgr24";
}

std::string ScaleTo(int32_t width, int32_t height) {
  return "-frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
         ":flags=area -f rawvideo -pix_fmt bgr24";
}

}  // namespace

void MakeFfmpegThumbnails(const std::vector<ThumbnailBox>& boxes) {
  std::string inputs, outputs;
  std::vector<std::string> outs;
  const std::string aside = "." + std::to_string(::getpid()) + ".part";
  for (const ThumbnailBox& box : boxes) {
    int32_t width = 0, height = 0;
    const std::string out = ThumbnailFile(box.path, box.width, box.height, &width, &height);
    if (out.empty() || !testsupport::ReadFile(out).empty() || std::count(outs.begin(), outs.end(), out)) continue;
    outputs += " -map " + std::to_string(outs.size()) + ":v " + ScaleTo(width, height) + " '" + out + aside + "'";
    inputs += " -i '" + box.path + "'";
    outs.push_back(out);
  }
  if (outs.empty()) return;
  const bool made = testsupport::Run("ffmpeg -loglevel error -y" + inputs + outputs) == 0;
  for (const std::string& out : outs)
    if (!made || std::rename((out + aside).c_str(), out.c_str()) != 0) std::remove((out + aside).c_str());
}

std::vector<uint8_t> FfmpegThumbnail(const std::string& path, int32_t boxWidth, int32_t boxHeight,
                                     int32_t* width, int32_t* height) {
  const std::string out = ThumbnailFile(path, boxWidth, boxHeight, width, height);
  if (out.empty()) return {};
  if (testsupport::ReadFile(out).empty() && !testsupport::MakeWhole(out, [&](const std::string& aside) {
        return testsupport::Run("ffmpeg -loglevel error -y -i '" + path + "' " + ScaleTo(*width, *height) + " '" +
                                aside + "'") == 0;
      }))
    return {};
  return testsupport::ReadFile(out);
}

}  // namespace imaging::test
