#include "imaging/tests/plugin_support.h"

#include <filesystem>

#include "imaging/imgcodec.h"
#include "imaging/imgplugins.h"
#include "imaging/pixfmt.h"
#include "platform/compmgr.h"
#include "platform/stream.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"

namespace imaging::test {

DeviceRoot::DeviceRoot(bool withPlugins) {
  std::string pattern = (std::filesystem::temp_directory_path() / "imgplug-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  path_ = pattern;
  winapi::test::SetDeviceRoot(path_);
  if (withPlugins) installed_ = InstallImagePlugins(CLIPSMITH_BINARY_DIR "/bin/imgcodecs.dll", nullptr);
}

DeviceRoot::~DeviceRoot() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

JpegOnlyManager::JpegOnlyManager() {
  if (CompMgr::Create(nullptr, &manager_) == MR_OK) RegisterJpegCodecs(manager_);
}
JpegOnlyManager::~JpegOnlyManager() {
  if (manager_) CompMgr::Destroy(manager_);
}

Decoded DecodeWithFramework(CompManager* manager, const Bytes& file, int32_t format,
                            int32_t boxWidth, int32_t boxHeight, int32_t frame) {
  Decoded out;
  Bytes copy = file;
  uint8_t empty = 0;
  MStream* stream = MStreamOpenMemory(copy.empty() ? &empty : copy.data(), int(copy.size()));
  ImgCodecHandle* h = nullptr;
  int rc = ImgCodecOpenDecoder(manager, stream, 0, &h);
  if (rc == 0 && frame >= 0) rc = ImgCodecSetParam(h, kParamFrameIndex, &frame, 4);
  if (rc == 0) rc = ImgCodecGetParam(h, kParamFormat, &out.native, 4);
  if (rc == 0 && format) rc = ImgCodecSetParam(h, kParamFormat, &format, 4);
  if (rc == 0 && boxWidth > 0) {
    int32_t box[2] = {boxWidth, boxHeight};
    rc = ImgCodecSetParam(h, kParamOutputSize, box, 8);
  }
  int32_t size[2] = {0, 0};
  if (rc == 0) rc = ImgCodecGetParam(h, kParamOutputSize, size, 8);
  if (rc == 0 && (size[0] <= 0 || size[1] <= 0)) rc = kCodecUnsupported;
  if (rc == 0) {
    const int32_t bits = ImgBitsPerPixel(format ? format : out.native);
    const int bytes = bits >= 8 ? bits / 8 : 1;
    out.width = size[0];
    out.height = size[1];
    // Rows exactly as long as the pixels, so that a write past them is caught.
    out.pixels.assign(size_t(size[0]) * size_t(size[1]) * size_t(bytes), 0);
    uint8_t* planes[3] = {out.pixels.data(), nullptr, nullptr};
    const int32_t pitches[3] = {size[0] * bytes, 0, 0};
    int32_t line = 0, rows = size[1];
    rc = ImgCodecDecode(h, planes, pitches, &line, &rows);
    if (rc == 0 && rows != size[1]) rc = -2;
  }
  if (h) ImgCodecClose(h);
  MStreamClose(stream);
  out.rc = rc;
  return out;
}

bool HaveFfmpeg() {
  static const bool have = testsupport::Run("ffmpeg -version > /dev/null 2>&1") == 0;
  return have;
}

std::vector<Bytes> FfmpegDecodeAll(const std::vector<std::string>& paths, const std::string& pixFmt) {
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i '" + paths[i] + "'";
    outputs += " -map " + std::to_string(i) + ":v -fps_mode passthrough -f rawvideo -pix_fmt " + pixFmt +
               " '" + paths[i] + "." + pixFmt + ".raw'";
  }
  std::vector<Bytes> out(paths.size());
  if (testsupport::Run("ffmpeg -loglevel error -y" + inputs + outputs) != 0) return out;
  for (size_t i = 0; i < paths.size(); ++i) out[i] = testsupport::ReadFile(paths[i] + "." + pixFmt + ".raw");
  return out;
}

Bytes FfmpegDecode(const std::string& path, const std::string& pixFmt) {
  return FfmpegDecodeAll({path}, pixFmt)[0];
}

std::string Fixture(const std::string& name, const Bytes& bytes) {
  const std::string path = testsupport::FixtureDir("imgplug") + "/" + name;
  testsupport::WriteFile(path, bytes);
  return path;
}

Bytes OnWhite(const Bytes& rgba, bool bgr) {
  Bytes out;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int a = rgba[i + 3];
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = uint8_t((rgba[i + k] * a + 255 * (255 - a) + 127) / 255);
    if (bgr) std::swap(c[0], c[2]);
    out.insert(out.end(), c, c + 3);
  }
  return out;
}

}  // namespace imaging::test
