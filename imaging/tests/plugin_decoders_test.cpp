// The decoder library: installed into a device root as the program's set-up does it, found by
// every manager through its plug-in loader, each format checked against ffmpeg's decoder (or a
// model where ffmpeg reads no such file), the output size and bands, and bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <windows.h>

#include <zlib.h>

#include "imaging/imgcodec.h"
#include "imaging/imgplugins.h"
#include "imaging/tests/picture_writers.h"
#include "imaging/tests/plugin_support.h"
#include "platform/compmgr.h"
#include "platform/stream.h"
#include "tools/testsupport/testsupport.h"

namespace imaging::test {
namespace {

// A pattern of values below `range`, the same for every run.
std::vector<uint32_t> Pattern(size_t n, uint32_t range, uint32_t seed = 1) {
  std::vector<uint32_t> v(n);
  uint32_t s = seed * 2654435761u + 12345;
  for (auto& x : v) {
    s = s * 1103515245u + 12345;
    x = (s >> 8) % range;
  }
  return v;
}

std::vector<uint32_t> Colours(size_t n, uint32_t seed) {
  return Pattern(n, 0x1000000, seed);
}

class PluginDecoders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.installed()); }
  DeviceRoot root_;
  JpegOnlyManager manager_;
};

TEST_F(PluginDecoders, DeviceRootHoldsTheLibraryAndItsFourSubkeys) {
  EXPECT_TRUE(std::filesystem::exists(root_.path() + "/Program Files/Clipsmith/imgcodecs.dll"));
  const struct {
    const char16_t* key;
    DWORD subType;
  } keys[] = {{u"81001001", 1}, {u"81001003", 3}, {u"81001004", 4}, {u"81001005", 5}};
  for (const auto& k : keys) {
    const std::u16string name = std::u16string(u"SOFTWARE\\Quillon\\product\\kestcm\\plug_in\\") + k.key;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0, bytes = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"SUB_TYPE", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(value, k.subType);
    bytes = 4;
    RegQueryValueExW(key, u"MAIN_TYPE", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    EXPECT_EQ(value, 0x01000000u);
    bytes = 4;
    RegQueryValueExW(key, u"PRIORITY", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    EXPECT_EQ(value, 3u);
    char16_t path[MAX_PATH] = {};
    bytes = sizeof path;
    RegQueryValueExW(key, u"path", nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
    EXPECT_EQ(std::u16string(path), kImagePluginDevicePath);
    RegCloseKey(key);
  }
}

TEST_F(PluginDecoders, ManagerWithOnlyJpegFindsEachFormatByContent) {
  BmpSpec bmp;
  bmp.width = 5, bmp.height = 3, bmp.bits = 24, bmp.pixels = Colours(15, 1);
  PngSpec png;
  png.width = 5, png.height = 3, png.colourType = 0, png.samples = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  GifSpec gif;
  gif.width = 5, gif.height = 3, gif.palette = Colours(4, 2);
  gif.frames.push_back({0, 0, 5, 3, 0, 0, -1, false, {}, Bytes(15, 1)});
  const struct {
    Bytes file;
    int32_t native;
  } cases[] = {{MakeBmp(bmp), 2}, {MakePng(png), 29}, {MakeGif(gif), 25}, {MakeWbmp(5, 3, Bytes(15, 1)), 26}};
  for (const auto& c : cases) {
    const Decoded d = DecodeWithFramework(manager_, c.file, 0);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.native, c.native);
    EXPECT_EQ(d.width, 5);
    EXPECT_EQ(d.height, 3);
  }
}

TEST_F(PluginDecoders, GifDecoderIsCreatedByIdThroughTheLoader) {
  void* made = nullptr;
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kGifDecoderId, &made), MR_OK);
  auto* codec = static_cast<ImgCodec*>(made);
  uint32_t id = 0;
  EXPECT_EQ(codec->ops->getTypeId(codec, &id), 0);
  EXPECT_EQ(id, kGifDecoderId);
  codec->ops->destroy(codec);
}

TEST(PluginDecodersAbsent, RootWithoutTheLibraryFindsNoDecoder) {
  DeviceRoot bare(false);
  JpegOnlyManager manager;
  BmpSpec bmp;
  bmp.width = 2, bmp.height = 2, bmp.pixels = Colours(4, 3);
  EXPECT_EQ(DecodeWithFramework(manager, MakeBmp(bmp), 2).rc, kCodecNotRegistered);
}

// Every BMP layout ffmpeg writes, through imgdec, equals ffmpeg's own decode.
TEST_F(PluginDecoders, BmpsFfmpegWritesDecodeByteIdenticalThroughImgdec) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = testsupport::FixtureDir("imgplug");
  const std::vector<std::string> formats = {"bgr24", "bgra", "rgb565le", "rgb555le", "pal8", "rgb8", "rgb4_byte", "monob", "gray"};
  std::string encode = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=35x21", decode;
  std::vector<std::string> paths;
  for (const std::string& fmt : formats) {
    paths.push_back(dir + "/ff_" + fmt + ".bmp");
    encode += " -frames:v 1 -pix_fmt " + fmt + " '" + paths.back() + "'";
    decode += "env -u CLIPSMITH_ROOT " CLIPSMITH_BINARY_DIR "/bin/imgdec --format bgr24 '" + paths.back() + "' '" +
              paths.back() + ".ppm' > /dev/null && ";
  }
  ASSERT_EQ(testsupport::Run(encode), 0);
  ASSERT_EQ(testsupport::Run(decode + "true"), 0);
  const std::vector<Bytes> references = FfmpegDecodeAll(paths, "bgr24");
  for (size_t i = 0; i < paths.size(); ++i) {
    Bytes ours = testsupport::ReadFile(paths[i] + ".ppm");
    ASSERT_GT(ours.size(), references[i].size()) << formats[i];
    ours.erase(ours.begin(), ours.end() - ptrdiff_t(references[i].size()));  // the PPM header
    for (size_t k = 0; k + 2 < ours.size(); k += 3) std::swap(ours[k], ours[k + 2]);
    EXPECT_EQ(ours, references[i]) << formats[i];
  }
}

// What ffmpeg does not write, made here and read by both decoders.
TEST_F(PluginDecoders, HandMadeBmpsMatchFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* name;
    BmpSpec spec;
  };
  auto indexed = [](int w, int h, int bits, int compression, bool core, bool topDown) {
    BmpSpec s;
    s.width = w, s.height = h, s.bits = bits, s.compression = compression, s.core = core, s.topDown = topDown;
    s.palette = Colours(size_t(1) << bits, uint32_t(bits + 7));
    // Runs of equal indices, so the RLE writer has something to shorten.
    std::vector<uint32_t> p = Pattern(size_t(w) * size_t(h) / 3 + 1, 1u << bits, 5);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) s.pixels.push_back(p[i / 3]);
    return s;
  };
  std::vector<Case> cases = {
      {"rle8", indexed(37, 11, 8, 1, false, false)},
      {"rle4", indexed(37, 11, 4, 2, false, false)},
      {"core8", indexed(13, 7, 8, 0, true, false)},
      {"core1", indexed(13, 7, 1, 0, true, false)},
      {"top4", indexed(13, 7, 4, 0, false, true)},
      {"top8", indexed(13, 7, 8, 0, false, true)},
  };
  BmpSpec fields;
  fields.width = 9, fields.height = 5, fields.bits = 16, fields.compression = 3;
  fields.masks[0] = 0xF800, fields.masks[1] = 0x7E0, fields.masks[2] = 0x1F;
  fields.pixels = Pattern(45, 65536, 9);
  cases.push_back({"fields565", fields});
  BmpSpec top24;
  top24.width = 7, top24.height = 4, top24.bits = 24, top24.topDown = true, top24.pixels = Colours(28, 4);
  cases.push_back({"top24", top24});
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(Fixture(std::string(c.name) + ".bmp", MakeBmp(c.spec)));
  const std::vector<Bytes> references = FfmpegDecodeAll(paths, "bgr24");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Decoded d = DecodeWithFramework(manager_, MakeBmp(cases[i].spec), 2);
    ASSERT_EQ(d.rc, 0) << cases[i].name;
    EXPECT_EQ(d.pixels, references[i]) << cases[i].name;
  }
}

TEST_F(PluginDecoders, PngsOfEveryColourTypeAndDepthMatchFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    int type, depth;
    bool interlaced;
    double minPsnr;  // 99: identical
  };
  const Case cases[] = {{0, 1, false, 99}, {0, 2, false, 99}, {0, 4, true, 99}, {0, 8, false, 99},
                        {0, 16, false, 48}, {2, 8, true, 99}, {2, 16, false, 48}, {3, 1, false, 99},
                        {3, 2, true, 99},  {3, 4, false, 99}, {3, 8, true, 99}, {4, 8, false, 45},
                        {4, 16, true, 45}, {6, 8, true, 45},  {6, 16, false, 45}};
  std::vector<Bytes> files;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    PngSpec s;
    s.width = 29, s.height = 17, s.colourType = c.type, s.depth = c.depth, s.interlaced = c.interlaced;
    const int channels = c.type == 0 || c.type == 3 ? 1 : c.type == 4 ? 2 : c.type == 2 ? 3 : 4;
    for (uint32_t v : Pattern(size_t(29 * 17 * channels), 1u << c.depth, uint32_t(c.type * 17 + c.depth)))
      s.samples.push_back(uint16_t(v));
    if (c.type == 3) s.palette = Colours(size_t(1) << c.depth, 11);
    files.push_back(MakePng(s));
    paths.push_back(Fixture("t" + std::to_string(c.type) + "_" + std::to_string(c.depth) + ".png", files.back()));
  }
  const std::vector<Bytes> opaque = FfmpegDecodeAll(paths, "bgr24"), withAlpha = FfmpegDecodeAll(paths, "rgba");
  for (size_t i = 0; i < files.size(); ++i) {
    const Case& c = cases[i];
    // Alpha pictures come out composited on white, as ffmpeg's decode laid on white.
    const bool alpha = c.type == 4 || c.type == 6;
    const Bytes reference = alpha ? OnWhite(withAlpha[i], true) : opaque[i];
    const Decoded d = DecodeWithFramework(manager_, files[i], 2);
    ASSERT_EQ(d.rc, 0) << c.type << "/" << c.depth;
    ASSERT_EQ(d.pixels.size(), reference.size()) << c.type << "/" << c.depth;
    const double psnr = testsupport::Psnr(d.pixels.data(), reference.data(), reference.size());
    EXPECT_GE(psnr, c.minPsnr) << "type " << c.type << " depth " << c.depth;
  }
}

TEST_F(PluginDecoders, PngTransparencyGivesPaletteAlphaAndItsColours) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  PngSpec s;
  s.width = 16, s.height = 4, s.colourType = 3, s.depth = 8;
  s.palette = Colours(16, 21);
  s.paletteAlpha = {0, 64, 128, 255, 10};
  for (uint32_t v : Pattern(64, 16, 3)) s.samples.push_back(uint16_t(v));
  const Bytes file = MakePng(s);
  // 24-bit: the palette's colours, as ffmpeg gives them.
  const Decoded colours = DecodeWithFramework(manager_, file, 2);
  ASSERT_EQ(colours.rc, 0);
  EXPECT_EQ(colours.pixels, FfmpegDecode(Fixture("trns.png", file), "bgr24"));
  // The decoder reports the transparency and the palette's alpha.
  Bytes copy = file;
  MStream* stream = MStreamOpenMemory(copy.data(), int(copy.size()));
  ImgCodecHandle* h = nullptr;
  ASSERT_EQ(ImgCodecOpenDecoder(manager_, stream, 0, &h), 0);
  int32_t flag = 0, entries = 0;
  EXPECT_EQ(ImgCodecGetParam(h, kParamTransparency, &flag, 4), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ImgCodecGetParam(h, kParamInterlaced, &entries, 4), 0);
  EXPECT_EQ(entries, 1);
  uint8_t palette[1024] = {};
  EXPECT_EQ(ImgCodecGetParam(h, kParamPalette, palette, 1024), 0);
  EXPECT_EQ(palette[3], 0);
  EXPECT_EQ(palette[4 * 2 + 3], 128);
  EXPECT_EQ(palette[4 * 7 + 3], 255);
  EXPECT_EQ(palette[4 * 2 + 2], uint8_t(s.palette[2] >> 16));
  ImgCodecClose(h);
  MStreamClose(stream);
  // A gray picture with a transparent level is 32-bit with alpha: that level turns white.
  PngSpec g;
  g.width = 3, g.height = 1, g.colourType = 0, g.depth = 8, g.transparentGray = 40, g.samples = {40, 41, 0};
  const Decoded gray = DecodeWithFramework(manager_, MakePng(g), 2);
  ASSERT_EQ(gray.rc, 0);
  EXPECT_EQ(gray.native, 37);
  EXPECT_EQ(gray.pixels, (Bytes{255, 255, 255, 41, 41, 41, 0, 0, 0}));
}

TEST_F(PluginDecoders, WbmpRowsAreOneBitWhiteOnBlack) {
  const std::vector<uint8_t> bits = {1, 0, 0, 1, 1, 1, 0, 0, 0, 1,  // 10 wide: two bytes a row
                                     0, 1, 1, 0, 0, 0, 1, 1, 1, 0};
  const Decoded d = DecodeWithFramework(manager_, MakeWbmp(10, 2, bits), 2);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.pixels.size(), 60u);
  for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(d.pixels[3 * i], bits[i] ? 255 : 0) << i;
}

GifSpec TwoFrameGif() {
  GifSpec g;
  g.width = 12, g.height = 10;
  g.palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
  GifFrame first{0, 0, 12, 10, 5, 1, -1, false, {}, {}};
  for (uint32_t v : Pattern(120, 4, 8)) first.indices.push_back(uint8_t(v));
  // A partial, interlaced frame with its own palette and a transparent index.
  GifFrame second{3, 2, 6, 7, 9, 0, 1, true, {0x0000FF, 0x123456, 0xABCDEF, 0x808080}, {}};
  for (uint32_t v : Pattern(42, 4, 9)) second.indices.push_back(uint8_t(v));
  g.frames = {first, second};
  return g;
}

TEST_F(PluginDecoders, GifFrameIsTheScreenWithOneFrameOnIt) {
  const GifSpec g = TwoFrameGif();
  const Bytes file = MakeGif(g);
  const Decoded first = DecodeWithFramework(manager_, file, 2);
  ASSERT_EQ(first.rc, 0);
  for (int i = 0; i < 120; ++i) {
    const uint32_t c = g.palette[g.frames[0].indices[size_t(i)]];
    EXPECT_EQ(first.pixels[3 * size_t(i) + 2], uint8_t(c >> 16)) << i;
  }
  // The second frame alone: its local palette, its transparent index and the screen around it
  // white, interlaced rows in their places.
  const Decoded second = DecodeWithFramework(manager_, file, 2, 0, 0, 1);
  ASSERT_EQ(second.rc, 0);
  const GifFrame& f = g.frames[1];
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint8_t* p = second.pixels.data() + 3 * (y * 12 + x);
      uint32_t want = 0xFFFFFF;
      if (x >= 3 && x < 9 && y >= 2 && y < 9) {
        const uint8_t index = f.indices[size_t((y - 2) * 6 + x - 3)];
        if (index != 1) want = f.localPalette[index];
      }
      EXPECT_EQ((uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]), want) << x << "," << y;
    }
  EXPECT_NE(DecodeWithFramework(manager_, file, 2, 0, 0, 2).rc, 0);
}

// Around a frame with a palette of its own, the screen shows the background colour of the
// picture's palette, whichever entry of the frame's palette (if any) holds it.
TEST_F(PluginDecoders, ScreenAroundAFrameWithItsOwnPaletteIsTheBackgroundColour) {
  std::vector<uint32_t> greys;
  for (uint32_t i = 0; i < 256; ++i) greys.push_back(i * 0x010101);
  struct Case {
    const char* name;
    std::vector<uint32_t> local;
    uint32_t around;
  } cases[] = {
      {"colour in the frame's palette", {0x0000FF, 0x123456, 0xFF0000, 0x808080}, 0xFF0000},
      {"colour missing: added", {0x0000FF, 0x123456, 0xABCDEF, 0x808080}, 0xFF0000},
      {"full palette: the nearest", greys, 0x555555},
  };
  for (const Case& c : cases) {
    GifSpec g;
    g.width = 12, g.height = 10, g.background = 2;
    g.palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    GifFrame f{3, 2, 6, 7, 0, 0, -1, false, c.local, {}};
    for (uint32_t v : Pattern(42, 4, 9)) f.indices.push_back(uint8_t(v));
    g.frames = {f};
    const Decoded d = DecodeWithFramework(manager_, MakeGif(g), 2);
    ASSERT_EQ(d.rc, 0) << c.name;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const uint8_t* p = d.pixels.data() + 3 * (y * 12 + x);
        const bool inside = x >= 3 && x < 9 && y >= 2 && y < 9;
        const uint32_t want = inside ? c.local[f.indices[size_t((y - 2) * 6 + x - 3)]] : c.around;
        EXPECT_EQ((uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]), want) << c.name << " " << x << "," << y;
      }
  }
}

// Output sizes: fitted inside the box and never enlarged; 24-bit rows average the pixels they
// cover, palette rows take the first.
TEST_F(PluginDecoders, OutputSizeShrinksByAreaOrNearestAndBandsTileIt) {
  BmpSpec s;
  s.width = 4, s.height = 2, s.bits = 24;
  s.pixels = {0x000000, 0x0A0A0A, 0x141414, 0x1E1E1E, 0x282828, 0x323232, 0x3C3C3C, 0x464646};
  const Decoded half = DecodeWithFramework(manager_, MakeBmp(s), 2, 2, 1);
  ASSERT_EQ(half.rc, 0);
  EXPECT_EQ(half.width, 2);
  EXPECT_EQ(half.pixels, (Bytes{25, 25, 25, 45, 45, 45}));  // (0+10+40+50)/4, (20+30+60+70)/4
  const Decoded kept = DecodeWithFramework(manager_, MakeBmp(s), 2, 400, 300);
  EXPECT_EQ(kept.width, 4);
  EXPECT_EQ(kept.height, 2);

  BmpSpec p;
  p.width = 61, p.height = 47, p.bits = 8, p.palette = Colours(256, 6), p.pixels = Pattern(61 * 47, 256, 2);
  const Bytes file = MakeBmp(p);
  const Decoded indices = DecodeWithFramework(manager_, file, 0, 20, 20);
  ASSERT_EQ(indices.rc, 0);
  EXPECT_EQ(indices.width, 20);
  EXPECT_EQ(indices.height, 15);
  // Palette rows keep indices: output (x, y) is picture (x * 61 / 20, y * 47 / 15).
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(indices.pixels[size_t(y * 20 + x)], p.pixels[size_t(y * 47 / 15 * 61 + x * 61 / 20)]) << x << "," << y;
  const Decoded whole = DecodeWithFramework(manager_, file, 2, 20, 20);
  ASSERT_EQ(whole.rc, 0);
  // Bands of source rows, as the thumbnail component sets them, give the same rows.
  Bytes copy = file;
  MStream* stream = MStreamOpenMemory(copy.data(), int(copy.size()));
  ImgCodecHandle* h = nullptr;
  ASSERT_EQ(ImgCodecOpenDecoder(manager_, stream, 0, &h), 0);
  int32_t format = 2, box[2] = {20, 20};
  ASSERT_EQ(ImgCodecSetParam(h, kParamFormat, &format, 4), 0);
  ASSERT_EQ(ImgCodecSetParam(h, kParamOutputSize, box, 8), 0);
  Bytes banded;
  for (int32_t top = 0; top < 47; top += 8) {
    int32_t band[4] = {0, top, 61, std::min(top + 8, 47)}, out[2] = {0, 0};
    ASSERT_EQ(ImgCodecSetParam(h, kParamRegion, band, 16), 0);
    ASSERT_EQ(ImgCodecGetParam(h, kParamOutputSize, out, 8), 0);
    if (out[1] == 0) continue;
    Bytes rows(size_t(out[0]) * size_t(out[1]) * 3);
    uint8_t* planes[3] = {rows.data(), nullptr, nullptr};
    const int32_t pitches[3] = {out[0] * 3, 0, 0};
    int32_t line = 0, count = out[1];
    ASSERT_EQ(ImgCodecDecode(h, planes, pitches, &line, &count), 0);
    EXPECT_EQ(count, out[1]);
    banded.insert(banded.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(banded, whole.pixels);
  ImgCodecClose(h);
  MStreamClose(stream);
}

// A PNG (which reports its rows as one de-interlaced pass) decoded to 5-6-5 a few rows a
// call gives the rows of a single call.
TEST_F(PluginDecoders, PngDecodedInStripsThroughAConverterEqualsOneCall) {
  PngSpec s;
  s.width = 13, s.height = 20, s.colourType = 2, s.interlaced = true;
  for (uint32_t v : Pattern(13 * 20 * 3, 256, 12)) s.samples.push_back(uint16_t(v));
  const Bytes file = MakePng(s);
  auto decode = [&](int32_t strip) {
    Bytes copy = file, out(13 * 2 * 20, 0);
    MStream* stream = MStreamOpenMemory(copy.data(), int(copy.size()));
    ImgCodecHandle* h = nullptr;
    EXPECT_EQ(ImgCodecOpenDecoder(manager_, stream, 0, &h), 0);
    int32_t format = 5;
    EXPECT_EQ(ImgCodecSetParam(h, kParamFormat, &format, 4), 0);
    for (int32_t y = 0; y < 20; y += strip) {
      uint8_t* planes[3] = {out.data() + y * 26, nullptr, nullptr};
      const int32_t pitches[3] = {26, 0, 0};
      int32_t line = 0, rows = std::min(strip, 20 - y);
      EXPECT_EQ(ImgCodecDecode(h, planes, pitches, &line, &rows), 0);
    }
    ImgCodecClose(h);
    MStreamClose(stream);
    return out;
  };
  const Bytes whole = decode(20);
  EXPECT_NE(whole, Bytes(whole.size(), 0));
  EXPECT_EQ(decode(6), whole);
}

Bytes Cut(Bytes b, size_t keep) {
  b.resize(std::min(keep, b.size()));
  return b;
}
Bytes Flip(Bytes b, size_t at) {
  if (at < b.size()) b[at] ^= 0xFF;
  return b;
}
Bytes Poke32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  return b;
}

TEST_F(PluginDecoders, BadFilesFailWithACodeAndNeverReadOutside) {
  BmpSpec b8;
  b8.width = 21, b8.height = 9, b8.bits = 8, b8.palette = Colours(256, 1), b8.pixels = Pattern(189, 256, 4);
  const Bytes bmp = MakeBmp(b8);
  BmpSpec r8 = b8;
  r8.compression = 1;
  const Bytes rle = MakeBmp(r8);
  BmpSpec f16;
  f16.width = 5, f16.height = 2, f16.bits = 16, f16.compression = 3, f16.pixels = Pattern(10, 65536, 1);
  f16.masks[0] = 0xF0F0, f16.masks[1] = 0x0F00, f16.masks[2] = 0x000F;  // not contiguous
  PngSpec ps;
  ps.width = 30, ps.height = 20, ps.colourType = 2;
  for (uint32_t v : Pattern(1800, 256, 2)) ps.samples.push_back(uint16_t(v));
  const Bytes png = MakePng(ps);
  const Bytes gif = MakeGif(TwoFrameGif());
  const size_t rleData = bmp.size() - 21 * 9 - 4 * 0;  // palette end: where the runs start
  Bytes runPastRow = rle;
  runPastRow[14 + 40 + 1024] = 200;  // the first run asks for 200 pixels of a 21-pixel row
  Bytes mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  mp4.resize(600, 0x11);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"bmp cut in the header", Cut(bmp, 30)},
      {"bmp cut in the rows", Cut(bmp, bmp.size() - 5)},
      {"bmp data offset past the end", Poke32(bmp, 10, 100000)},
      {"bmp palette of 300 entries", Poke32(bmp, 46, 300)},
      {"bmp width 0", Poke32(bmp, 18, 0)},
      {"bmp width 70000", Poke32(bmp, 18, 70000)},
      {"bmp bit fields not contiguous", MakeBmp(f16)},
      {"bmp compression 9", Poke32(bmp, 30, 9)},
      {"rle run past the row", runPastRow},
      {"rle cut", Cut(rle, rle.size() - 9)},
      {"png cut", Cut(png, png.size() / 2)},
      {"png IDAT byte flipped", Flip(png, png.size() - 30)},
      {"png IHDR width 70000", Poke32(png, 16, 0x70110100)},
      {"gif cut", Cut(gif, gif.size() - 12)},
      {"gif LZW data flipped", Flip(Flip(gif, gif.size() - 20), gif.size() - 22)},
      {"wbmp rows missing", Cut(MakeWbmp(40, 40, Bytes(1600, 1)), 100)},
      {"wbmp size 0", MakeWbmp(0, 5, {})},
      {"mp4 taken for a wbmp", mp4},
  };
  (void)rleData;
  for (const auto& c : cases) {
    const Decoded d = DecodeWithFramework(manager_, c.file, 2);
    EXPECT_NE(d.rc, 0) << c.name;
  }
  // The MP4 goes to the WBMP decoder, which refuses it.
  EXPECT_EQ(DecodeWithFramework(manager_, mp4, 2).rc, kCodecUnsupported);
}

// Pictures above 16384 on a side are refused with 4 before their pixels are allocated.
TEST_F(PluginDecoders, OversizedPicturesGiveFour) {
  BmpSpec b;
  b.width = 2, b.height = 2, b.pixels = Colours(4, 1);
  PngSpec ps;
  ps.width = 2, ps.height = 2, ps.colourType = 0, ps.samples = {1, 2, 3, 4};
  Bytes png = MakePng(ps);
  png[16] = 0, png[17] = 1, png[18] = 0x11, png[19] = 0x70;  // width 70000, then a fresh CRC
  const uint32_t crc = uint32_t(::crc32(::crc32(0, nullptr, 0), png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  GifSpec g;
  g.width = 70000 & 0xFFFF, g.height = 2, g.palette = {0, 0xFFFFFF};
  Bytes gif = MakeGif(g);
  gif[6] = 0x00, gif[7] = 0x48;  // 18432 wide
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"bmp 70000 wide", Poke32(MakeBmp(b), 18, 70000)},
      {"bmp 16000 x 16000 at 24 bits", Poke32(Poke32(MakeBmp(b), 18, 16000), 22, 16000)},
      {"png 70000 wide", png},
      {"gif 18432 wide", gif},
      {"wbmp 70000 wide", MakeWbmp(70000, 1, Bytes(70000, 0))},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeWithFramework(manager_, c.file, 2).rc, kCodecNoMemory) << c.name;
}

}  // namespace
}  // namespace imaging::test
