#include "engine/tests/photo_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {

namespace fs = std::filesystem;

namespace {

// A soft picture, so that scalers of different kinds agree on it.
const char kScene[] = "-f lavfi -i testsrc2=size=%s:rate=1,gblur=sigma=2 -frames:v 1";

struct Recipe {
  const char* name;
  const char* size;
  const char* options;  // after the scene
};

const Recipe kFfmpegRecipes[] = {
    {"p420.jpg", "640x480", "-pix_fmt yuvj420p -q:v 2"},
    // 4:2:2 as ffmpeg writes it: luma 2x2 over chroma 1x2 in the MCU.
    {"ff422.jpg", "400x300", "-pix_fmt yuvj422p -q:v 2"},
    {"big.jpg", "1600x1200", "-pix_fmt yuvj420p -q:v 3"},
    {"red.jpg", "320x240", "-vf geq=r=220:g=30:b=30 -pix_fmt yuvj420p -q:v 2"},
    // The plug-in formats.
    {"rgb.png", "400x300", "-pix_fmt rgb24"},
    {"pal.png", "320x200", "-pix_fmt pal8"},
    {"grey.png", "300x220", "-pix_fmt gray"},
    {"b24.bmp", "400x300", "-pix_fmt bgr24"},
    {"b8.bmp", "320x200", "-pix_fmt pal8"},
    {"still.gif", "320x200", ""},
};

// Photos cjpeg makes from a scene of a size: its sampling (odd sizes too) and coding.
struct CjpegRecipe {
  const char* name;
  const char* size;
  const char* options;
};
const CjpegRecipe kCjpegRecipes[] = {
    {"p422.jpg", "400x300", "-sample 2x1"},   {"p440.jpg", "400x300", "-sample 1x2"},
    {"p444.jpg", "320x200", "-sample 1x1"},   {"grey.jpg", "300x220", "-grayscale"},
    {"odd.jpg", "175x143", "-sample 2x2"},    {"small.jpg", "100x75", "-sample 2x2"},
    {"progressive.jpg", "640x480", "-progressive"},
};

bool Made(const std::string& path) { return fs::exists(path) && fs::file_size(path) > 0; }

bool MakeWithFfmpeg(const Recipe& r, const std::string& path) {
  char scene[160];
  std::snprintf(scene, sizeof scene, kScene, r.size);
  return testsupport::MakeWhole(path, [&](const std::string& out) {
    return testsupport::Run("ffmpeg -nostdin -loglevel error -y " + std::string(scene) + " " +
                            r.options + " '" + out + "'") == 0;
  });
}

}  // namespace

std::string Photo(const std::string& name) {
  if (!HaveFfmpeg()) return "";
  const std::string dir = testsupport::CacheDir("engine-photos");
  const std::string path = dir + "/" + name;
  if (Made(path)) return path;
  for (const Recipe& r : kFfmpegRecipes)
    if (name == r.name) return MakeWithFfmpeg(r, path) && Made(path) ? path : "";
  for (const CjpegRecipe& r : kCjpegRecipes) {
    if (name != r.name) continue;
    const std::string ppm = dir + "/scene-" + r.size + ".ppm";
    const Recipe scene{"", r.size, "-pix_fmt rgb24"};
    if ((!Made(ppm) && !MakeWithFfmpeg(scene, ppm)) ||
        !testsupport::MakeWhole(path, [&](const std::string& out) {
          return testsupport::Run("cjpeg -quality 92 " + std::string(r.options) + " -outfile '" +
                                  out + "' '" + ppm + "'") == 0;
        }))
      return "";
    return path;
  }
  if (name == "anim.gif") {
    // Five frames of 200 ms, the last one lasting 500 ms.
    return testsupport::MakeWhole(path, [&](const std::string& out) {
             return testsupport::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                     "testsrc2=size=160x120:rate=5 -frames:v 5 -final_delay 50 '" +
                                     out + "'") == 0;
           })
               ? path
               : "";
  }
  if (name == "thumb.jpg") {
    // The 1600x1200 photo at 320x240, as a camera keeps it for its thumbnail.
    const std::string big = Photo("big.jpg");
    if (big.empty() || !testsupport::MakeWhole(path, [&](const std::string& out) {
          return testsupport::Run("ffmpeg -nostdin -loglevel error -y -i '" + big +
                                  "' -vf scale=320:240:flags=area -q:v 3 '" + out + "'") == 0;
        }))
      return "";
  } else if (name == "exif.jpg" || name == "exif-red.jpg") {
    // The 1600x1200 photo with its own thumbnail, or with a red 320x240 one that shows which
    // picture was decoded.
    const std::string big = Photo("big.jpg");
    const std::string thumb = Photo(name == "exif.jpg" ? "thumb.jpg" : "red.jpg");
    if (big.empty() || thumb.empty()) return "";
    if (!testsupport::MakeWhole(path, [&](const std::string& out) {
          fs::copy_file(big, out, fs::copy_options::overwrite_existing);
          return testsupport::Run("exiftool -q -q -overwrite_original '-ThumbnailImage<=" + thumb +
                                  "' '" + out + "'") == 0;
        }))
      return "";
  } else {
    return "";
  }
  return Made(path) ? path : "";
}

std::vector<std::vector<uint8_t>> FfmpegPhotoYuvs(const std::string& path,
                                                  const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                                                  bool fullRange) {
  const std::string format = fullRange ? ":out_range=full,format=yuvj420p" : ",format=yuv420p";
  const std::string aside = "." + std::to_string(::getpid()) + ".part";
  std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + path + "'";
  std::vector<std::string> outs, missing;
  for (const auto& [w, h] : sizes) {
    outs.push_back(testsupport::CacheDir("engine-photos") + "/ref-" + fs::path(path).filename().string() + "-" +
                   std::to_string(w) + "x" + std::to_string(h) + (fullRange ? "" : "-tv") + ".yuv");
    if (Made(outs.back()) || std::find(missing.begin(), missing.end(), outs.back()) != missing.end()) continue;
    missing.push_back(outs.back());
    command += " -vf scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area" + format +
               " -frames:v 1 -f rawvideo '" + outs.back() + aside + "'";
  }
  // One ffmpeg run for every size not made yet; each moved into place whole.
  const bool made = missing.empty() || testsupport::Run(command) == 0;
  for (const std::string& out : missing) {
    std::error_code error;
    if (made && Made(out + aside))
      fs::rename(out + aside, out, error);
    else
      fs::remove(out + aside, error);
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::string& out : outs) pictures.push_back(testsupport::ReadFile(out));
  return pictures;
}

bool HaveOcr() { return testsupport::Run("command -v tesseract >/dev/null") == 0; }

std::string ReadLine(const std::string& dir, const std::vector<uint8_t>& grey, uint32_t w,
                     uint32_t h) {
  if (grey.size() != size_t(w) * h) return "";
  std::string pgm = "P5\n" + std::to_string(w * 4) + " " + std::to_string(h * 4) + "\n255\n";
  std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
  for (uint32_t y = 0; y < h * 4; ++y)
    for (uint32_t x = 0; x < w * 4; ++x) bytes.push_back(grey[size_t(y / 4) * w + x / 4]);
  const std::string file = dir + "/line.pgm";
  std::string text;
  if (!testsupport::WriteFile(file, bytes) ||
      testsupport::Run("OMP_THREAD_LIMIT=1 tesseract '" + file + "' stdout --psm 7 2>/dev/null", &text))
    return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f'))
    text.pop_back();
  return text;
}

}  // namespace enginetest
