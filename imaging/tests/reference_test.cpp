// Checks against tools no one here wrote: picture sizes against ffprobe on files made by
// ffmpeg and cjpeg (and by our small writer for what they cannot make), Exif thumbnails against
// exiftool, and the 24-bit conversions against ffmpeg's scaler.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "imaging/exif.h"
#include "imaging/imgformat.h"
#include "imaging/pixfmt.h"
#include "imaging/tests/fixtures.h"
#include "platform/basics.h"
#include "tools/testsupport/testsupport.h"

namespace imaging {
namespace {

using test::Bytes;
using test::MemStream;

bool Have(const char* tool) {
  return testsupport::Run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

#define REQUIRE_TOOL(tool) \
  if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)"

class Reference : public testing::Test {
 protected:
  std::string dir_ = testsupport::FixtureDir("imaging_reference");
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool Ffmpeg(const std::string& args) {
    return testsupport::Run("ffmpeg -nostdin -v error -y " + args) == 0;
  }
  // "W,H arithmetic" (or the size and the process line) of a JPEG file, from rdjpgcom.
  std::string JpegFrame(const std::string& path) {
    std::string out;
    testsupport::Run("rdjpgcom -verbose '" + path + "'", &out);
    int w = 0, h = 0;
    const size_t at = out.find("JPEG image is ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "JPEG image is %dw * %dh", &w, &h) != 2) return out;
    const std::string size = std::to_string(w) + "," + std::to_string(h);
    return out.find("arithmetic") != std::string::npos ? size + " arithmetic" : size + " " + out.substr(at);
  }
  // "W,H" of the first stream, as ffprobe reads it.
  std::string ProbeSize(const std::string& path) {
    std::string out;
    testsupport::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + path + "'", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }
};

struct RefInfo {
  int rc;
  uint32_t format;
  ImgSize size;
  int32_t kind, bits;
};

RefInfo InfoOf(const Bytes& data) {
  MemStream s(data);
  RefInfo i{};
  i.rc = ImgGetInfo(s, &i.format, &i.size, &i.kind, &i.bits);
  return i;
}

TEST_F(Reference, SizesAgreeWithFfprobeAndBitsWithTheHeaders) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("cjpeg");
  const std::string src = Path("src.ppm");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=97x61 -frames:v 1 '" + src + "'"));
  struct Made {
    std::string name, command;
    uint32_t format;
    int32_t bits, kind;
  };
  const std::string in = "-i '" + src + "' ";
  const std::vector<Made> made = {
      {"bgr24.bmp", "-pix_fmt bgr24", 1, 24, 0},
      {"bgra.bmp", "-pix_fmt bgra", 1, 32, 0},
      {"rgb565.bmp", "-pix_fmt rgb565le", 1, 16, 0},
      {"rgb555.bmp", "-pix_fmt rgb555le", 1, 16, 0},
      {"pal8.bmp", "-pix_fmt pal8", 1, 8, 0},
      {"monob.bmp", "-pix_fmt monob", 1, 1, 0},
      {"gray.png", "-pix_fmt gray", 8, 8, 0},
      {"gray16.png", "-pix_fmt gray16be", 8, 16, 0},
      {"monob.png", "-pix_fmt monob", 8, 1, 0},
      {"rgb24.png", "-pix_fmt rgb24", 8, 24, 0},
      {"rgb48.png", "-pix_fmt rgb48be", 8, 48, 0},
      {"pal8.png", "-pix_fmt pal8", 8, 8, 0},
      {"ya8.png", "-pix_fmt ya8", 8, 16, 0},
      {"ya16.png", "-pix_fmt ya16be", 8, 32, 0},
      {"rgba.png", "-pix_fmt rgba", 8, 32, 0},
      {"rgba64.png", "-pix_fmt rgba64be", 8, 64, 0},
      {"anim.gif", "-pix_fmt pal8", 4, -1, 0},
      {"ffmpeg.jpg", "-pix_fmt yuvj420p", 2, 24, 4},
  };
  // One ffmpeg run writes them all (an output each): a start of ffmpeg costs more than the files.
  std::string outputs;
  for (const Made& m : made) outputs += " " + m.command + " '" + Path(m.name) + "'";
  ASSERT_TRUE(Ffmpeg(in + outputs));
  std::vector<Made> all = made;
  const struct {
    const char* name;
    const char* options;
    int32_t bits, kind;
  } cjpegs[] = {{"baseline.jpg", "", 24, 4},
                {"progressive.jpg", "-progressive", 24, 5},
                {"arithmetic.jpg", "-arithmetic", 24, 1},
                {"gray.jpg", "-grayscale", 8, 4}};
  for (const auto& c : cjpegs) {
    ASSERT_EQ(testsupport::Run(std::string("cjpeg ") + c.options + " -outfile '" + Path(c.name) + "' '" + src + "'"), 0);
    all.push_back({c.name, "", 2, c.bits, c.kind});
  }
  // What the tools cannot make: a core-header BMP, an RLE BMP and a top-down BMP. (ffmpeg reads
  // no WBMP; the WBMP header tests use our writer's own sizes.)
  {
    Bytes core = test::Bmp(5, 3, 24, 12, 0);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 15; ++x) core.push_back(uint8_t(x * 16));
      core.push_back(0);  // rows padded to 4 bytes
    }
    testsupport::WriteFile(Path("core.bmp"), core);
    all.push_back({"core.bmp", "", 1, 24, 0});
    Bytes rle = test::Bmp(6, 2, 8, 40, 0);
    rle[30] = 1;  // compression: RLE8
    for (int k = 0; k < 256; ++k) test::PutLe32(rle, uint32_t(k * 0x010101));
    test::PutLe32(rle, 0);
    rle[10] = uint8_t(14 + 40 + 1024);  // pixel data offset
    rle[11] = uint8_t((14 + 40 + 1024) >> 8);
    rle.pop_back(), rle.pop_back(), rle.pop_back(), rle.pop_back();
    rle.insert(rle.end(), {6, 10, 0, 0, 6, 200, 0, 0, 0, 1});
    testsupport::WriteFile(Path("rle.bmp"), rle);
    all.push_back({"rle.bmp", "", 1, 8, 0});
    Bytes topDown = test::Bmp(4, -2, 24, 40, 0);
    topDown.resize(topDown.size() + 2 * 12, 0x40);
    testsupport::WriteFile(Path("topdown.bmp"), topDown);
    all.push_back({"topdown.bmp", "", 1, 24, 0});
  }
  for (const Made& m : all) {
    const Bytes data = testsupport::ReadFile(Path(m.name));
    ASSERT_FALSE(data.empty()) << m.name;
    const RefInfo i = InfoOf(data);
    ASSERT_EQ(i.rc, 0) << m.name;
    EXPECT_EQ(i.format, m.format) << m.name;
    const std::string size = std::to_string(i.size.width) + "," + std::to_string(i.size.height);
    if (m.kind == 1) {
      // ffmpeg reads no arithmetic-coded JPEG: libjpeg-turbo's rdjpgcom tells its frame.
      EXPECT_EQ(JpegFrame(Path(m.name)), size + " arithmetic") << m.name;
    } else {
      EXPECT_EQ(size, ProbeSize(Path(m.name))) << m.name;
    }
    if (m.format == kImgFormatJpeg) {
      const std::string frame = JpegFrame(Path(m.name));
      const int32_t kind = frame.find("Baseline") != std::string::npos      ? 4
                           : frame.find("Progressive") != std::string::npos ? 5
                                                                            : 1;
      EXPECT_EQ(i.kind, kind) << m.name << ": " << frame;
      EXPECT_EQ(i.bits, frame.find(" 1 color") != std::string::npos ? 8 : 24) << m.name;
    }
    if (m.format == kImgFormatGif)
      EXPECT_EQ(i.bits, (data[10] & 7) + 1) << m.name;  // the colour table size field
    else
      EXPECT_EQ(i.bits, m.bits) << m.name;
  }
}

TEST_F(Reference, ExifThumbnailsMatchExiftool) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("exiftool");
  const std::string photo = Path("photo.jpg"), thumb = Path("t.jpg");
  // Both pictures from one filter graph: two lavfi inputs that end apart can hang ffmpeg.
  ASSERT_TRUE(Ffmpeg("-filter_complex 'testsrc=size=320x240[p];testsrc=size=160x120[t]' -map '[p]' -frames:v 1 "
                     "-pix_fmt yuvj420p '" + photo + "' -map '[t]' -frames:v 1 -pix_fmt yuvj420p '" + thumb + "'"));
  ptrdiff_t offsets[2] = {};
  int32_t lengths[2] = {};
  const char* orders[2] = {"II", "MM"};
  for (int k = 0; k < 2; ++k) {
    const std::string withThumb = Path(std::string("photo_") + orders[k] + ".jpg");
    ASSERT_EQ(testsupport::Run("exiftool -q -o '" + withThumb + "' -ExifByteOrder=" + orders[k] +
                               " '-ThumbnailImage<=" + thumb + "' '" + photo + "'"), 0);
    std::string reference;
    testsupport::Run("exiftool -b -ThumbnailImage '" + withThumb + "'", &reference);
    ASSERT_FALSE(reference.empty());
    MemStream s(testsupport::ReadFile(withThumb));
    uint8_t* t = nullptr;
    int32_t length = 0;
    ASSERT_EQ(ExifGetThumbnail(s, &t, &length), 0) << orders[k];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t), size_t(length)), reference) << orders[k];
    lengths[k] = length;
    // The thumbnail's place in its block, measured from the block's first segment.
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(JpegReadAppSegments(s, &block, &size), 0);
    offsets[k] = ptrdiff_t(std::string(reinterpret_cast<char*>(block), size_t(size)).find(reference.substr(0, 64)));
    MMemFree(nullptr, block);
    ExifFreeThumbnail(t);
  }
  EXPECT_EQ(lengths[0], lengths[1]);
  EXPECT_EQ(offsets[0], offsets[1]);
  // A photo without Exif has no thumbnail.
  MemStream plain(testsupport::ReadFile(photo));
  uint8_t* t = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ExifGetThumbnail(plain, &t, &length), 3);
}

TEST_F(Reference, TwentyFourBitConversionsMatchFfmpeg) {
  REQUIRE_TOOL("ffmpeg");
  const int w = 61, h = 37;
  Bytes picture(size_t(w) * h * 3);
  std::mt19937 rng(11);
  for (uint8_t& b : picture) b = uint8_t(rng());
  testsupport::WriteFile(Path("in.raw"), picture);
  const struct {
    const char *from, *to;
    int32_t src, dst, bytes;
  } cases[] = {{"bgr24", "rgb565le", 2, 5, 2},
               {"bgr24", "bgr565le", 2, 6, 2},
               {"rgb24", "bgr24", 1, 2, 3},
               {"rgb24", "rgb565le", 1, 5, 2}};
  // ffmpeg converts the bytes read both ways in one run: an input and an output a case.
  std::string inputs, outputs;
  for (size_t k = 0; k < std::size(cases); ++k) {
    inputs += std::string(" -f rawvideo -pix_fmt ") + cases[k].from + " -s " + std::to_string(w) + "x" +
              std::to_string(h) + " -i '" + Path("in.raw") + "'";
    outputs += " -map " + std::to_string(k) + ":v -sws_flags neighbor -sws_dither none -f rawvideo -pix_fmt " +
               cases[k].to + " '" + Path(std::string(cases[k].to) + "_from_" + cases[k].from + ".raw") + "'";
  }
  ASSERT_TRUE(Ffmpeg(inputs + outputs));
  for (const auto& c : cases) {
    const std::string out = Path(std::string(c.to) + "_from_" + c.from + ".raw");
    const Bytes reference = testsupport::ReadFile(out);
    ASSERT_EQ(reference.size(), size_t(w) * h * c.bytes) << c.to;
    Bytes ours(reference.size());
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(PixConvRowOnce(picture.data() + y * w * 3, ours.data() + y * w * c.bytes, c.src, c.dst, w), 0);
    EXPECT_EQ(ours, reference) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace imaging
