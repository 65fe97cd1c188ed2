// Photos in the engine, with the real picture service over photos made by ffmpeg, cjpeg and
// exiftool: picture queries, frames made from photos against ffmpeg's decode, colour effects,
// fitting, overlays, the still-picture source and picture handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/clips/animation_decoder.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/frame_effects.h"
#include "engine/clips/mos_handle.h"
#include "engine/clips/picture_access.h"
#include "engine/clips/picture_frames.h"
#include "engine/clips/picture_sources.h"
#include "engine/clips/pictures.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/photo_fixtures.h"
#include "engine/tests/shell_manager.h"
#include "engine/frame_picture.h"
#include "frameproc/picture_ops.h"
#if __has_include("imaging/imgplugins.h")
#include "imaging/imgplugins.h"
#endif
#include "imaging/imgcodec.h"
#include "platform/compmgr.h"
#include "platform/stream.h"
#include "platform/testing.h"
#include "tools/testsupport/testsupport.h"

namespace {

using enginetest::DeviceRootTest;
using enginetest::Photo;

// Builds a planar 4:2:0 frame of one colour: the Y plane, then U, then V. Chroma sides are rounded
// up, so an odd width or height still gets its last column or row. At 176x144 that is 25344 luma
// bytes and two planes of 6336, 38016 in all.
std::vector<uint8_t> Frame(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> f(Yuv420FrameBytes(w, h));
  const size_t luma = size_t(w) * h, chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
  std::fill(f.begin(), f.begin() + luma, y);
  std::fill(f.begin() + luma, f.begin() + luma + chroma, u);
  // V is filled to the end of the buffer rather than by count, so the helper relies on
  // Yuv420FrameBytes using the same rounding as the sizes above.
  std::fill(f.begin() + luma + chroma, f.end(), v);
  return f;
}

// A frame with varied content: a gradient in every plane.
std::vector<uint8_t> Gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(Yuv420FrameBytes(w, h));
  // The values wrap at 256. Neighbours differ by 7, and the i / 97 term shifts the pattern by one
  // more every 97 bytes, so a byte that was moved or left unchanged is likely to show up in a
  // comparison.
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 7 + i / 97);
  return f;
}

// Fixture for tests that need a device root and an open picture service. Photos are linked or
// written into the root first and then named to access_ by their device path.
class Photos : public DeviceRootTest {
 protected:
  // The base fixture is set up first, then the service is opened. A fatal failure here makes gtest
  // skip the test body, so the tests may take access_ as open.
  void SetUp() override {
    DeviceRootTest::SetUp();
    ASSERT_EQ(access_.Open(), 1);
  }
  // The photo linked into the device root; skips the test without the tools.
  std::u16string Linked(const std::string& name) {
    // Without the photo an empty path is returned, because GTEST_SKIP returns only from the
    // function it stands in and cannot be used in one that returns a value. Callers hand the
    // result to NEED.
    const std::string host = Photo(name);
    if (host.empty()) return u"";
    return Link(host, name);
  }
  // The photo made into 176x144 and 320x240 frames: centred, its aspect kept, and at least
  // 30 dB against ffmpeg's area-scaled decode (JPEG pictures keep their full-range levels; the
  // others come through 24-bit colour, in studio range, at the size their decoder fitted).
  void ExpectLikeFfmpeg(const char* name, bool jpeg);
  // Shared by the whole test and passed by pointer to the decode functions, sources and workers,
  // so anything that was given its address has to be finished with before the fixture goes.
  PictureAccess access_;
};

// A macro and not a function, so that the return inside GTEST_SKIP leaves the test body itself. It
// expands to a bare if, so no else may follow it.
#define NEED(path) \
  if ((path).empty()) GTEST_SKIP() << "photo tools missing"

// Queries are made with the manager open and again after Close, to pin down which of them depend
// on it. Success is 1 and failure 0 in these calls, the reverse of the MRESULT functions used
// further down.
TEST_F(Photos, OpensClosesAndAnswersQueries) {
  const std::u16string jpg = Linked("p420.jpg");
  NEED(jpg);
  // Text under a .jpg name: its kind has to come out as 0, which shows that the content is looked
  // at and not the extension.
  const std::u16string text = Write("renamed.jpg", std::vector<uint8_t>(300, 'x'));
  EXPECT_EQ(access_.IsOpen(), 1);
  EXPECT_EQ(access_.Open(), 1);  // a second open keeps the manager
  uint32_t w = 0, h = 0, bits = 0, format = 0;
  EXPECT_EQ(access_.GetPictureInfo(jpg.c_str(), &w, &h, &bits, &format), 1);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(format, 2u);
  // Kind 2 is the answer for a JPEG; a GIF gives 4 and a WBMP 32 in later tests. Both a file that
  // is no picture and a missing file give 0.
  EXPECT_EQ(access_.GetPictureKind(jpg.c_str()), 2u);
  EXPECT_EQ(access_.GetPictureKind(text.c_str()), 0u);
  EXPECT_EQ(access_.GetPictureKind(u"\\missing.jpg"), 0u);
  EXPECT_EQ(access_.GetPictureInfo(u"", &w, &h), 0);
  access_.Close();
  EXPECT_EQ(access_.IsOpen(), 0);
  EXPECT_EQ(access_.GetPictureInfo(jpg.c_str(), &w, &h), 0);  // no manager
  w = h = 0;
  // The static form gets its answer while access_ is closed, so it does not depend on this
  // object's manager. w and h are cleared first so that the sizes read earlier cannot pass for new
  // ones.
  EXPECT_EQ(PictureAccess::GetPictureInfoOf(jpg.c_str(), &w, &h, nullptr, nullptr), 1);
  EXPECT_EQ(w, 640u);
}

// A size is halved while the result still covers the target both ways, three times at most.
// 1600x1200 for 176x144 ends at 200x150, and 3000x2000 for 10x10 stops at 375x250. 640x480 for
// 321x240 stays whole, since 320 would be one short. Odd sizes round up: 175x143 goes to 88x72 and
// then 44x36.
TEST(PhotoRules, ReducedDecodeSizeHalvesAtMostThreeTimes) {
  struct Case {
    int32_t w, h;
    uint32_t tw, th;
    int32_t rw, rh;
  } cases[] = {{1600, 1200, 176, 144, 200, 150}, {640, 480, 320, 240, 320, 240},
               {640, 480, 321, 240, 640, 480},   {175, 143, 40, 30, 44, 36},
               {3000, 2000, 10, 10, 375, 250},   {640, 480, 640, 480, 640, 480}};
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    ReducedDecodeSize(c.w, c.h, c.tw, c.th, &w, &h);
    EXPECT_EQ(w, c.rw) << c.w << "x" << c.h << " for " << c.tw << "x" << c.th;
    EXPECT_EQ(h, c.rh) << c.w << "x" << c.h << " for " << c.tw << "x" << c.th;
  }
}

// Luma PSNR of the fitted area (centred in the frame) against ffmpeg's area-scaled decode.
double CentredLumaPsnr(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h,
                       const std::vector<uint8_t>& ref, uint32_t fw, uint32_t fh) {
  // The offsets are rounded down to even numbers so that luma and the half-size chroma planes
  // start at the same place: 218 rows in 240 leave 22, half is 11, and the picture starts at row
  // 10. fw and fh must not exceed w and h, or the unsigned subtraction wraps.
  const uint32_t x = ((w - fw) / 2) & ~1u, y = ((h - fh) / 2) & ~1u;
  std::vector<uint8_t> cut(size_t(fw) * fh);
  for (uint32_t j = 0; j < fh; ++j)
    std::memcpy(cut.data() + size_t(j) * fw, frame.data() + size_t(y + j) * w + x, fw);
  // The reference is a whole YUV frame, but the length given is that of the cut, so only its
  // leading Y plane is compared.
  return testsupport::Psnr(cut.data(), ref.data(), cut.size());
}

// Decodes the photo at both sizes first and collects the area each one fills, then asks ffmpeg for
// references of just those areas and compares luma. The tolerance is in the 30 dB limit; sizes
// have to match exactly.
void Photos::ExpectLikeFfmpeg(const char* name, bool jpeg) {
  const std::u16string device = Linked(name);
  // The skip leaves only this helper, as does a failed ASSERT below. A caller that loops over
  // names therefore goes on with the next one.
  if (device.empty()) GTEST_SKIP() << "photo tools missing";
  uint32_t pw = 0, ph = 0;
  ASSERT_EQ(access_.GetPictureInfo(device.c_str(), &pw, &ph), 1) << name;
  const uint32_t sizes[][2] = {{176, 144}, {320, 240}};
  std::vector<uint8_t> frames[2];
  std::vector<std::pair<uint32_t, uint32_t>> fitted;
  for (const auto& size : sizes) {
    uint32_t w = size[0], h = size[1];
    // The count of fitted sizes doubles as the index of the current frame, so the entry for this
    // size may be appended only at the end of the loop body.
    std::vector<uint8_t>& frame = frames[fitted.size()];
    // 0xEE is neither black luma (16) nor neutral chroma (128), so a corner the decoder never
    // wrote fails the black check below.
    frame.assign(Yuv420FrameBytes(w, h), 0xEE);
    // w and h go in as the target size and come back as the size that was made. With centring on,
    // they have to come back unchanged, which the next two checks confirm.
    ASSERT_EQ(DecodePictureToYuv(&access_, device.c_str(), frame.data(), &w, &h, 0, 1), 0u)
        << name;
    EXPECT_EQ(w, size[0]);
    EXPECT_EQ(h, size[1]);
    uint32_t fw = 0, fh = 0;
    FitInsideNoEnlarge(pw, ph, size[0], size[1], &fw, &fh);
    if (!jpeg) {
      // The decoder's own fitted size (its width made even) is where the picture lies.
      uint32_t dw = size[0], dh = size[1];
      uint8_t* rgb = nullptr;
      // Only the size written back to dw and dh is wanted. The pixels belong to the caller and are
      // freed at once.
      ASSERT_EQ(access_.DecodeFileToRgb(device.c_str(), &dw, &dh, &rgb), 0u) << name;
      MMemFree(nullptr, rgb);
      dw = (dw + 1) & ~1u;
      // Taking the smaller from the larger keeps the unsigned difference from wrapping. The
      // decoder's own fit may be up to 2 pixels away from the computed one, and from here on the
      // decoder's size is the one used.
      EXPECT_LE(std::max(dw, fw) - std::min(dw, fw), 2u) << name;
      EXPECT_LE(std::max(dh, fh) - std::min(dh, fh), 2u) << name;
      fw = dw;
      fh = dh;
    }
    // The borders are black; the picture is not.
    if (fh + 4 <= h) {
      // The gap must be at least 4 rows for this to hold. A gap of 2 gives an offset of 1, which
      // rounds down to 0, and the picture would then start in the first row with no band above it.
      EXPECT_EQ(frame[0], 16) << name;
    }
    fitted.emplace_back(fw, fh);
  }
  // ffmpeg scales the photo to both fitted sizes in one run.
  const std::vector<std::vector<uint8_t>> refs = enginetest::FfmpegPhotoYuvs(Photo(name), fitted, jpeg);
  for (size_t k = 0; k < fitted.size(); ++k) {
    const uint32_t w = sizes[k][0], h = sizes[k][1];
    const auto [fw, fh] = fitted[k];
    // This size check has to come before the comparison, which reads fw x fh bytes from the
    // reference through a bare pointer.
    ASSERT_EQ(refs[k].size(), Yuv420FrameBytes(fw, fh)) << name;
    const double psnr = CentredLumaPsnr(frames[k], w, h, refs[k], fw, fh);
    EXPECT_GE(psnr, 30.0) << name << " at " << w << "x" << h;
    // The key holds both the photo name and the width, because gtest keeps only the last value
    // recorded under a key.
    RecordProperty(std::string(name) + "@" + std::to_string(w), std::to_string(psnr));
  }
}

// The list runs through the shared helper with its JPEG setting, so the area compared is the one
// FitInsideNoEnlarge computes. A photo that fails is named in the message and does not stop the
// others.
TEST_F(Photos, JpegFramesMatchFfmpegCentredWithAspectKept) {
  for (const char* name : {"p420.jpg", "ff422.jpg", "p422.jpg", "p440.jpg", "p444.jpg", "grey.jpg",
                           "big.jpg", "odd.jpg", "small.jpg", "progressive.jpg", "exif.jpg"})
    ExpectLikeFfmpeg(name, true);
}

TEST_F(Photos, ExifThumbnailServesSmallTargetsOnly) {
  const std::u16string exif = Linked("exif-red.jpg");
  NEED(exif);
  // The thumbnail is red (V well above 128); the photo itself is not.
  auto centreV = [&](uint32_t w, uint32_t h) {
    // w and h are the lambda's own copies, which the decode call may overwrite. The checks inside
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
    EXPECT_EQ(DecodePictureToYuv(&access_, exif.c_str(), frame.data(), &w, &h, 0, 1), 0u);
    const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
    int sum = 0, n = 0;
    // This averages the V plane and not one centre pixel. It starts after Y and U and takes every
    // 37th byte; at 176x144 that is 172 samples of the 6336. The stride shares no factor with the
    // 88-byte row, so the samples wander across the columns.
    for (size_t i = luma + chroma; i < frame.size(); i += 37, ++n) sum += frame[i];
    return sum / std::max(n, 1);
  };
  EXPECT_GT(centreV(176, 144), 180);  // the 320x240 thumbnail is large enough
  // 352x288 exceeds the 320x240 thumbnail in both directions, so the photo itself has to be
  // decoded and its V mean stays lower.
  EXPECT_LT(centreV(352, 288), 170);  // not for a target larger both ways
}

// Damaged files go through the decoder on a private heap whose blocks in use can be counted. A
// good decode first shows that the count returns to zero, so a later remainder has to come from a
// failing path.
TEST_F(Photos, BadPhotosFailCleanly) {
  const std::string good = Photo("p420.jpg");
  NEED(good);
  // The codecs' memory comes from a counting heap: nothing may be left in use.
  std::vector<uint64_t> arena(size_t(4) << 20);
  MHeap heap = MSubHeapInit(arena.data(), arena.size() * sizeof(uint64_t));
  // The value passed is the heap handle itself, by address and size. It has to be set before a
  // decoder is opened, or that decoder's blocks would not be in this count.
  ASSERT_EQ(CompMgr::SetValue(access_.manager(), kCompKeyHeap, &heap, sizeof heap), 0u);
  {
    // The heap is the one the decoders take their memory from.
    MStream* stream = MStreamOpen(Link(good, "probe.jpg").c_str(), 1);
    imaging::ImgCodecHandle* codec = nullptr;
    ASSERT_EQ(imaging::ImgCodecOpenDecoder(access_.manager(), stream, imaging::kJpegDecoderId, &codec), 0);
    // Without this probe the zero counts below would prove nothing: they would also hold if the
    // decoders took their memory elsewhere. The codec is closed before the stream it was opened
    // on.
    EXPECT_GT(platform::test::SubHeapBlocksInUse(arena.data()), 0);
    imaging::ImgCodecClose(codec);
    MStreamClose(stream);
  }
  const std::u16string goodDevice = Link(good, "good.jpg");
  uint32_t gw = 176, gh = 144;
  std::vector<uint8_t> goodFrame(Yuv420FrameBytes(gw, gh));
  ASSERT_EQ(DecodePictureToYuv(&access_, goodDevice.c_str(), goodFrame.data(), &gw, &gh, 0, 1), 0u);
  EXPECT_EQ(platform::test::SubHeapBlocksInUse(arena.data()), 0);
  std::vector<uint8_t> bytes = testsupport::ReadFile(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"truncated.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3)},
      {"header.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200)},
      {"corrupt.jpg", bytes},
      {"text.jpg", std::vector<uint8_t>(4000, 'a')},
      {"empty.jpg", {}},
  };
  // The index 2 is corrupt.jpg's place in the table, so reordering the cases means changing it.
  // The first 600 bytes stay as they are; from there on every 53rd byte is altered.
  for (size_t i = 600; i < cases[2].data.size(); i += 53) cases[2].data[i] ^= 0x5A;
  for (const Case& c : cases) {
    const std::u16string device = Write(c.name, c.data);
    uint32_t w = 176, h = 144;
    std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
    const MRESULT rc = DecodePictureToYuv(&access_, device.c_str(), frame.data(), &w, &h, 0, 1);
    // Damaged entropy data may still decode to something; a damaged header must fail.
    const bool header = std::string(c.name) != "corrupt.jpg" && std::string(c.name) != "truncated.jpg";
    if (header) {
      EXPECT_NE(rc, 0u) << c.name;
    }
    if (std::string(c.name) == "text.jpg" || std::string(c.name) == "empty.jpg") {
      EXPECT_EQ(rc, ER_UNSUPPORTED) << c.name;
    }
    // 176 x 3 is 528, a multiple of 4, so the rows need no padding and the plain product is the
    // full picture size.
    uint8_t rgb[176 * 144 * 3];
    if (header) {
      // Here 0 means failure, while DecodePictureToYuv above returns 0 for success.
      EXPECT_EQ(access_.DecodePictureRgb(device.c_str(), rgb, 176, 144, 0), 0) << c.name;
    }
  }
  // A header that claims a 16384x16384 picture is refused before memory is taken for it.
  std::vector<uint8_t> huge = bytes;
  // Looks for the baseline frame header, FF C0. After the marker come two bytes of length and one
  // of precision, so the height is at i + 5 and the width at i + 7, high byte first; 40 00 is
  // 16384. The loop bound keeps i + 8 inside the data. If the marker were not found the photo
  // would stay good, and the refusal expected below would fail.
  for (size_t i = 2; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0x40;
      huge[i + 6] = huge[i + 8] = 0x00;
      break;
    }
  }
  const std::u16string device = Write("huge.jpg", huge);
  uint32_t w = 176, h = 144;
  std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
  EXPECT_EQ(DecodePictureToYuv(&access_, device.c_str(), frame.data(), &w, &h, 0, 1),
            ER_UNSUPPORTED);
  // Counted once after all the cases, the oversized header included, so a remainder here does not
  // tell which file caused it.
  EXPECT_EQ(platform::test::SubHeapBlocksInUse(arena.data()), 0);
  access_.Close();  // before the arena goes
}

// Follows one pixel near the middle of the picture through a plain decode, a grey decode and a
// copy into a larger frame.
TEST_F(Photos, RgbDecodeIsCentredAndTakesTheEffect) {
  const std::u16string jpg = Linked("p420.jpg");
  NEED(jpg);
  const uint32_t w = 320, h = 200;
  std::vector<uint8_t> plain(Rgb24PictureBytes(w, h)), grey(plain.size());
  ASSERT_EQ(access_.DecodePictureRgb(jpg.c_str(), plain.data(), w, h, 0), 1);
  ASSERT_EQ(access_.DecodePictureRgb(jpg.c_str(), grey.data(), w, h, 2), 1);
  // 640x480 fits as 266x200: black columns at both sides.
  EXPECT_EQ(plain[0], 0);
  // The 266 columns are centred in 320, which leaves 27 on each side. Column 310 of the first row
  // therefore lies in the right-hand border.
  EXPECT_EQ(plain[3 * 310], 0);
  // Rows are padded to a multiple of 4 bytes; 320 x 3 = 960 needs no padding. The pixel at row
  // 100, column 160 thus starts at byte 96480.
  const size_t mid = size_t(100) * ((w * 3 + 3) & ~3u) + 160 * 3;
  EXPECT_EQ(grey[mid], grey[mid + 1]);
  EXPECT_EQ(grey[mid + 1], grey[mid + 2]);
  // ConvertPicture: a centred copy at a larger size; a smaller target is refused.
  std::vector<uint8_t> buffer(Rgb24PictureBytes(400, 300));
  std::copy(plain.begin(), plain.end(), buffer.begin());
  EXPECT_EQ(access_.ConvertPicture(buffer.data(), w, h, 400, 300, 3), 1);
  // The corner is 0 and not 255 although effect 3 is a negative: the new border is not inverted
  // along with the picture.
  EXPECT_EQ(buffer[0], 0);
  // Centring 320x200 in 400x300 moves the picture by 40 columns and 50 rows, so the pixel at
  // column 160, row 100 lands at column 200, row 150.
  const size_t moved = size_t(150) * ((400 * 3 + 3) & ~3u) + 200 * 3;
  EXPECT_EQ(buffer[moved], uint8_t(255 - plain[mid]));
  EXPECT_EQ(access_.ConvertPicture(plain.data(), w, h, 100, 100, 0), 0);
  // The size is acceptable here, so the refusal comes from effect number 12.
  EXPECT_EQ(access_.ConvertPicture(plain.data(), w, h, w, h, 12), 0);
}

// First the effects worked directly on YUV planes, checked byte by byte against their formulas,
// then one that needs 24-bit pixels. The frame is 36x22: 792 luma bytes and 198 in each chroma
// plane.
TEST(PhotoEffects, YuvEffectsFollowTheirModels) {
  const uint32_t w = 36, h = 22;
  const std::vector<uint8_t> original = Gradient(w, h);
  std::vector<uint8_t> frame = original;
  ASSERT_EQ(ApplyEffectToYuv(frame.data(), w, h, 2), 0u);
  const size_t luma = size_t(w) * h;
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + luma, original.begin()));
  // Effect 2 makes grey by setting both chroma planes to the neutral 128; the luma check above
  // shows that brightness is kept.
  EXPECT_TRUE(std::all_of(frame.begin() + luma, frame.end(), [](uint8_t b) { return b == 128; }));
  frame = original;
  ASSERT_EQ(ApplyEffectToYuv(frame.data(), w, h, 3), 0u);
  // Effect 3 is 255 - x on chroma as well as luma, over the full byte range, so black at 16
  // becomes 239 and not 235.
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], uint8_t(255 - original[i])) << i;
  frame = original;
  EXPECT_EQ(ApplyEffectToYuv(frame.data(), w, h, 0), 0u);
  // The two errors differ: 5 is a real effect without a YUV form, as its use further down shows,
  // while 12 is no effect at all. The comparison with the original afterwards covers these calls
  // and effect 0 together.
  EXPECT_EQ(ApplyEffectToYuv(frame.data(), w, h, 5), ER_NOT_FOUND);
  EXPECT_EQ(ApplyEffectToYuv(frame.data(), w, h, 12), ER_BAD_ARG);
  EXPECT_EQ(frame, original);
  for (uint32_t e : {0u, 1u, 2u, 3u, 9u, 10u}) EXPECT_EQ(CanApplyEffectToYuv(e), 1) << e;
  for (uint32_t e : {4u, 5u, 8u, 11u, 12u}) EXPECT_EQ(CanApplyEffectToYuv(e), 0) << e;

  // An effect of 24-bit pictures goes through the scratch buffer and back.
  FrameScratch scratch;
  // Format 1 marks a 4:2:0 frame; the 24-bit overlay pictures further down carry 256.
  FrameDescriptor d{w, h, uint32_t(frame.size()), 1, 0};
  std::vector<uint8_t> grey = Frame(w, h, 120, 128, 128);
  ASSERT_EQ(ApplyColourEffectToFrame(&scratch, grey.data(), &d, 5), 0u);  // "Red"
  const size_t v = luma + size_t(w / 2) * (h / 2);
  EXPECT_GT(grey[v], 135);  // red raised: V up
  EXPECT_GE(scratch.capacity, Rgb24PictureBytes(w, h));
  EXPECT_EQ(ApplyColourEffectToFrame(&scratch, grey.data(), &d, 12), ER_BAD_ARG);
  std::vector<uint8_t> rgb(Rgb24PictureBytes(4, 4), 100);
  // The first 12 is the row length in bytes, 4 pixels of 3 bytes. The second is the effect number,
  // and that is what gets refused.
  EXPECT_EQ(ApplyColourEffect(rgb.data(), 4, 4, 12, 12), ER_BAD_ARG);
  EXPECT_EQ(ApplyColourEffect(rgb.data(), 4, 4, 12, 0), 0u);
  EXPECT_EQ(rgb[0], 100);
}

// Each case states the target size after the call and whether the corner is border or picture.
// 640x480 into 176x144 scales to 176x132, which leaves 6 black rows above and below when centred,
// or a target of 132 rows when not.
TEST(PhotoFrames, FitYuvFrameScalesCentresOrShrinksTheTarget) {
  struct Case {
    uint32_t w, h, tw, th;
    int centre;
    uint32_t outW, outH;  // the target size after the call
    bool blackCorner;
  } cases[] = {
      {320, 240, 320, 240, 1, 320, 240, false},  // same size: a copy
      {640, 480, 320, 240, 1, 320, 240, false},  // same aspect: scaled straight into the target
      {640, 480, 176, 144, 1, 176, 144, true},   // 176x132 centred
      {640, 480, 176, 144, 0, 176, 132, false},  // without centring the target shrinks
      {100, 76, 176, 144, 1, 176, 144, true},    // smaller: never enlarged
      {352, 240, 320, 240, 1, 320, 240, true},   // wider in one dimension only: scaled
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> frame = Frame(c.w, c.h, 200, 90, 160);
    std::vector<uint8_t> target(Yuv420FrameBytes(c.tw, c.th), 0xEE);
    uint32_t tw = c.tw, th = c.th;
    // tw and th are read as the target size and written back, so they have to be reset from the
    // case each time round.
    ASSERT_EQ(FitYuvFrame(frame.data(), c.w, c.h, target.data(), &tw, &th, 0, c.centre), 0u);
    EXPECT_EQ(tw, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.outH) << c.w << "x" << c.h;
    EXPECT_EQ(target[0], c.blackCorner ? 16 : 200) << c.w << "x" << c.h;
    // The row length is the returned width, not the one asked for. For the uncentred case the
    // middle is 66 x 176 + 88 = 11704.
    const size_t centre = size_t(th / 2) * tw + tw / 2;
    EXPECT_EQ(target[centre], 200) << c.w << "x" << c.h;
  }
  uint32_t tw = 0, th = 0;
  uint8_t b[16];
  // A target with no size is refused with an error instead of being taken as nothing to do.
  EXPECT_EQ(FitYuvFrame(b, 2, 2, b, &tw, &th, 0, 1), ER_BAD_ARG);
}

TEST(PhotoFrames, FitFrameScalesWhenOneSideIsTooLarge) {
  // 352x240 into 320x240: scaled to 320x218 with its aspect and centred.
  std::vector<uint8_t> frame = Frame(352, 240, 200, 90, 160);
  FrameScratch scratch;
  FrameDescriptor d{352, 240, uint32_t(frame.size()), 1, 0};
  // The frame is refitted in its own buffer. The capacity is passed apart from the descriptor,
  // which is rewritten to the new size; the 126720 bytes of 352x240 have room for the 115200 of
  // 320x240.
  ASSERT_EQ(FitFrame(&scratch, frame.data(), uint32_t(frame.size()), &d, 320, 240, 0), 0u);
  EXPECT_EQ(d.width, 320u);
  EXPECT_EQ(d.height, 240u);
  EXPECT_EQ(d.bytes, Yuv420FrameBytes(320, 240));
  EXPECT_EQ(frame[0], 16);                  // the band above the picture
  EXPECT_EQ(frame[120 * 320 + 160], 200);   // the picture in the middle
  EXPECT_EQ(frame[239 * 320 + 160], 16);    // and below
  // A smaller frame is centred without scaling; enlarging only on request.
  std::vector<uint8_t> small = Frame(160, 120, 100, 128, 128);
  // The buffer has to be enlarged to the output size first, since the result is written back into
  // it. The descriptor still gives the 160x120 size as the input.
  small.resize(Yuv420FrameBytes(320, 240));
  FrameDescriptor s{160, 120, Yuv420FrameBytes(160, 120), 1, 0};
  ASSERT_EQ(FitFrame(&scratch, small.data(), uint32_t(small.size()), &s, 320, 240, 0), 0u);
  EXPECT_EQ(small[0], 16);
  // This is the exact corner of the centred picture: (320 - 160) / 2 = 80 columns and (240 - 120)
  // / 2 = 60 rows.
  EXPECT_EQ(small[60 * 320 + 80], 100);
  std::vector<uint8_t> grow = Frame(160, 120, 100, 128, 128);
  grow.resize(Yuv420FrameBytes(320, 240));
  FrameDescriptor g{160, 120, Yuv420FrameBytes(160, 120), 1, 0};
  ASSERT_EQ(FitFrame(&scratch, grow.data(), uint32_t(grow.size()), &g, 320, 240, 1), 0u);
  // The last argument of 1 allows enlarging. The aspect is the same, so the picture fills the
  // frame and its corner is no longer black.
  EXPECT_EQ(grow[0], 100);
  // A buffer too small for the output, another format: refused, untouched.
  FrameDescriptor bad{352, 240, 0, 256, 0};
  EXPECT_EQ(FitFrame(&scratch, frame.data(), uint32_t(frame.size()), &bad, 320, 240, 0), ER_BAD_ARG);
  // The capacity of 100 bytes is what rules this one out; its format is the accepted one.
  FrameDescriptor big{160, 120, 0, 1, 0};
  EXPECT_EQ(FitFrame(&scratch, frame.data(), 100, &big, 320, 240, 0), ER_BAD_ARG);
}

TEST(PhotoOverlays, BlendColourFollowsItsFormulas) {
  // 24-bit pixels (blue, green, red) of one row; white drawn in at alpha 100 and 50.
  uint8_t pixels[8 * 3] = {};
  OverlayPicture rgb{pixels, 8, 1, kLibRgb24, 24};
  RECT all{0, 0, 8, 1};
  ASSERT_EQ(BlendColour(&rgb, 0xFFFFFF, &all, nullptr, 100, 0), 0u);
  // 20736 is 81 x 256, the weight without a mask. Shifting down by 21 bits gives 252 and not 255,
  // so even full alpha does not quite reach the colour.
  EXPECT_EQ(pixels[0], 0 + 255 * 100 * 20736 / (1 << 21));  // 252
  std::memset(pixels, 0, sizeof pixels);
  const uint8_t mask[8] = {0, 255, 128, 0, 0, 0, 0, 0};
  // The colour's low byte is blue, which is the first byte of a pixel. The mask counts backwards:
  // byte 0 is fully open and 255 closed, with a weight of 255 minus the byte.
  ASSERT_EQ(BlendColour(&rgb, 0x0000FF, &all, mask, 50, 8), 0u);
  // 255 x 255 x 50 x 81 shifted down by 21 bits is 125. For the mask byte 128 the weight is 127,
  // which gives 62 in the third pixel.
  EXPECT_EQ(pixels[0], 255 * 255 * 50 * 81 / (1 << 21));  // blue through an open mask
  EXPECT_EQ(pixels[1], 0);                                 // green stays
  EXPECT_EQ(pixels[3], 0);                                 // a closed mask byte
  EXPECT_EQ(pixels[6], 255 * 127 * 50 * 81 / (1 << 21));
  // Areas beyond the picture are cut; a YUV area below 2x2 draws nothing.
  RECT outside{-10, -10, 100, 100};
  EXPECT_EQ(BlendColour(&rgb, 0, &outside, nullptr, 100, 0), 0u);
  std::vector<uint8_t> frame = Frame(16, 16, 16, 128, 128);
  OverlayPicture yuv{frame.data(), 16, 16, kLibYuv420, 16};
  // Aligned inwards to even coordinates, this one-pixel area has nothing left, so the call
  // succeeds and the frame is unchanged.
  RECT tiny{3, 3, 4, 4};
  ASSERT_EQ(BlendColour(&yuv, 0xFFFFFF, &tiny, nullptr, 100, 0), 0u);
  EXPECT_EQ(frame, Frame(16, 16, 16, 128, 128));
  // The left and top edges round up and the right and bottom edges round down, so the area drawn
  // covers whole chroma samples only. Pixels (1,1) and (6,6) stay black because the right and
  // bottom edges are exclusive.
  RECT odd{1, 1, 7, 7};  // aligned to 2..6
  ASSERT_EQ(BlendColour(&yuv, 0xFFFFFF, &odd, nullptr, 100, 0), 0u);
  EXPECT_EQ(frame[1 * 16 + 1], 16);
  // Studio white is 235, so the step from black is 219; weighted it is 216, and the pixel becomes
  // 232.
  EXPECT_EQ(frame[2 * 16 + 2], 16 + (235 - 16) * 100 * 20736 / (1 << 21));
  EXPECT_EQ(frame[6 * 16 + 6], 16);
  EXPECT_EQ(ColourToYuv(0xFFFFFF), (235u << 16) | (128u << 8) | 128u);
  EXPECT_EQ(ColourToYuv(0x000000), (16u << 16) | (128u << 8) | 128u);
  OverlayPicture other{pixels, 8, 1, 0x12345678, 24};
  EXPECT_EQ(BlendColour(&other, 0, &all, nullptr, 100, 0), ER_BAD_ARG);
}

// The mask of a 24-bit picture is 255 minus the first byte of each pixel: 200 gives 55 and 10
// gives 245, whatever the other two bytes hold. Mask rows are 4 bytes long here, so the second row
// starts at index 4.
TEST(PhotoOverlays, MasksAndPlacement) {
  uint8_t rgbPixels[2 * 3 * 2] = {0, 0, 0, 200, 9, 9, 10, 20, 30, 255, 255, 255};
  OverlayPicture rgb{rgbPixels, 2, 2, kLibRgb24, 6};
  uint8_t maskBytes[4 * 2] = {};
  OverlayPicture mask{maskBytes, 2, 2, kLibMask8, 4};
  ASSERT_EQ(BuildOverlayMask(&rgb, &mask), 0u);
  EXPECT_EQ(maskBytes[0], 255);
  EXPECT_EQ(maskBytes[1], 55);
  EXPECT_EQ(maskBytes[4], 245);
  EXPECT_EQ(maskBytes[5], 0);
  uint8_t pixels565[2 * 2 * 2] = {0x00, 0xF8, 0x00, 0x00, 0x00, 0x80, 0x1F, 0x00};
  OverlayPicture p565{pixels565, 2, 2, kLibRgb565, 4};
  ASSERT_EQ(BuildOverlayMask(&p565, &mask), 0u);
  EXPECT_EQ(maskBytes[0], 0);    // 0xF8 x 255 / 248 = 255
  EXPECT_EQ(maskBytes[1], 255);  // all zero
  // The pixel is 0x8000, whose top five bits stand for 128. Scaled so that 248 becomes 255 this is
  // 131, which leaves 124.
  EXPECT_EQ(maskBytes[4], 255 - 128 * 255 / 248);
  OverlayPicture wrongMask{maskBytes, 2, 2, kLibRgb24, 4};
  // Result 3 is for a wrong format, of the mask here or of the picture below; 2 is for a mask
  // whose size does not match.
  EXPECT_EQ(BuildOverlayMask(&rgb, &wrongMask), 3u);
  OverlayPicture wrongSize{maskBytes, 1, 2, kLibMask8, 4};
  EXPECT_EQ(BuildOverlayMask(&rgb, &wrongSize), 2u);
  OverlayPicture yuvPicture{rgbPixels, 2, 2, kLibYuv420, 2};
  EXPECT_EQ(BuildOverlayMask(&yuvPicture, &mask), 3u);

  // Placement rounds the working size up to a multiple of 4 and the origin down to even. In the
  // last case the area is first cut to 6x4 at 170; 6 becomes 8, and the origin moves back to 168
  // so that the right edge stays at 176.
  struct Case {
    RECT asked;
    MRESULT rc;
    RECT placed;
  } cases[] = {
      {{0, 0, 0, 0}, 0, {0, 0, 176, 144}},          // all zero: the whole output
      {{10, 10, 13, 40}, ER_NOT_ALLOWED, {}},       // 3 pixels wide
      {{50, 50, 50, 90}, ER_BAD_ARG, {}},           // empty
      {{200, 10, 300, 40}, ER_BAD_ARG, {}},         // outside the output
      {{11, 21, 21, 31}, 0, {10, 20, 22, 32}},      // 10x10 works at 12x12, even origin
      {{170, 140, 190, 160}, 0, {168, 140, 176, 144}},  // cut to the output, kept inside
  };
  for (const Case& c : cases) {
    uint32_t ww = 0, wh = 0;
    RECT placed{};
    EXPECT_EQ(PlaceOverlay(&c.asked, 176, 144, &ww, &wh, &placed), c.rc) << c.asked.left;
    // A refused area has no placement to compare.
    if (c.rc) continue;
    EXPECT_EQ(placed.left, c.placed.left) << c.asked.left;
    EXPECT_EQ(placed.top, c.placed.top) << c.asked.left;
    EXPECT_EQ(placed.right, c.placed.right) << c.asked.left;
    EXPECT_EQ(placed.bottom, c.placed.bottom) << c.asked.left;
    EXPECT_EQ(placed.left % 2, 0);
  }
}

TEST(PhotoOverlays, PreparedOverlayIsDrawnInsideTheFrame) {
  // A 16-bit white bitmap drawn as a YUV overlay over the right half of a black frame.
  std::vector<uint8_t> white(8 * 8 * 2, 0xFF);
  const ClipPictureRecord bitmap{8, 8, 16, 5, uint32_t(white.size()), white.data()};
  // The right half of a 320x240 output, so the overlay made from the 8x8 bitmap has to come out as
  // 160x240.
  RECT asked{160, 0, 320, 240}, placed{};
  uint8_t* picture = nullptr;
  FrameDescriptor d{};
  ASSERT_EQ(PrepareBitmapOverlay(&bitmap, &asked, 320, 240, 0, 1, &placed, &picture, &d), 0u);
  EXPECT_EQ(d.width, 160u);
  EXPECT_EQ(d.height, 240u);
  EXPECT_EQ(d.format, 1u);
  std::vector<uint8_t> frame = Frame(320, 240, 16, 128, 128);
  OverlayPicture f{frame.data(), 320, 240, kLibYuv420, 320};
  OverlayPicture o{picture, d.width, d.height, kLibYuv420, d.width};
  EXPECT_EQ(DrawOverlay(&f, &o, placed.left, placed.top, 100), 0u);
  EXPECT_EQ(frame[100 * 320 + 10], 16);    // left half untouched
  // Only a lower limit, since the white goes through a colour conversion and then a blend that
  // stops short of the full colour.
  EXPECT_GT(frame[100 * 320 + 300], 200);  // right half white
  // At column 200 the 160-pixel overlay would end at 360. DrawOverlay refuses it instead of
  // cutting it, unlike BlendColour, which clips its area.
  EXPECT_EQ(DrawOverlay(&f, &o, 200, 0, 100), ER_BAD_ARG);  // would reach outside
  // The prepared picture belongs to the caller and can be freed as soon as it has been drawn.
  MMemFree(nullptr, picture);
  EXPECT_EQ(PrepareBitmapOverlay(nullptr, &asked, 320, 240, 0, 1, &placed, &picture, &d),
            ER_UNSUPPORTED);
}

TEST_F(Photos, OverlaysOfEntriesDecodeTheirPictureData) {
  // A small photo held in the entry's own data: red on the left, blue on the right.
  const std::string ppm = root_ + "/overlay.ppm", host = root_ + "/overlay.jpg";
  std::vector<uint8_t> scene = {'P', '6', '\n', '1', '6', ' ', '8', '\n', '2', '5', '5', '\n'};
  for (int i = 0; i < 16 * 8; ++i) {
    const bool left = i % 16 < 8;
    scene.insert(scene.end(), {uint8_t(left ? 230 : 20), 20, uint8_t(left ? 20 : 230)});
  }
  ASSERT_TRUE(testsupport::WriteFile(ppm, scene));
  if (testsupport::Run("cjpeg -quality 75 -optimize -outfile '" + host + "' '" + ppm + "'"))
    GTEST_SKIP() << "cjpeg missing";
  const std::vector<uint8_t> jpeg = testsupport::ReadFile(host);
  // The photo has to fit the entry's buffer of kEffectBufferBytes, or the copy below would run
  // past params.
  ASSERT_LE(jpeg.size(), kEffectBufferBytes);
  std::vector<uint8_t> params(kEffectBufferBytes, 0);
  std::copy(jpeg.begin(), jpeg.end(), params.begin());
  EffectEntry entry{};
  // The entry points into the vector, so params has to outlive it, and a later change to the
  // vector changes the entry's picture.
  entry.params = params.data();
  entry.capacity = kEffectBufferBytes;
  entry.dataLength = uint32_t(jpeg.size());
  RECT placed{};
  uint8_t* picture = nullptr;
  FrameDescriptor d{};
  // Effect 3 is passed, but the entry does not ask for it yet. The red and blue checked below show
  // that the colours are left alone.
  ASSERT_EQ(PrepareOverlay(&access_, &entry, 64, 48, nullptr, &placed, &picture, &d, 3, 0), 0u);
  EXPECT_EQ(d.width, 64u);  // all zero: the whole output
  EXPECT_EQ(d.height, 48u);
  EXPECT_EQ(d.format, 256u);
  // The middle row of the 48. A pixel's bytes are blue, green, red, so + 2 reads the red of the
  // first pixel and 63 x 3 the blue of the last.
  const size_t row = frameproc::Rgb24RowBytes(64) * 24;
  EXPECT_GT(picture[row + 2], 180);            // red at the left
  EXPECT_GT(picture[row + 63 * 3], 180);       // blue at the right
  MMemFree(nullptr, picture);
  // The entry asks for the colour effect: negative.
  entry.useColourEffect = 1;
  // The final 1 asks for a 4:2:0 picture instead of 24-bit pixels, as the format and byte count
  // show.
  ASSERT_EQ(PrepareOverlay(&access_, &entry, 64, 48, nullptr, &placed, &picture, &d, 3, 1), 0u);
  EXPECT_EQ(d.format, 1u);
  EXPECT_EQ(d.bytes, Yuv420FrameBytes(64, 48));
  MMemFree(nullptr, picture);
  RECT narrow{10, 10, 13, 30};
  EXPECT_EQ(PrepareOverlay(&access_, &entry, 64, 48, &narrow, &placed, &picture, &d, 0, 0),
            ER_NOT_ALLOWED);
  std::fill(params.begin(), params.end(), 'x');
  EXPECT_EQ(PrepareOverlay(&access_, &entry, 64, 48, nullptr, &placed, &picture, &d, 0, 0),
            ER_UNSUPPORTED);
  access_.Close();
  // The data is still unreadable, yet the error is now ER_NOT_ALLOWED: the closed service is
  // noticed before the picture is looked at.
  EXPECT_EQ(PrepareOverlay(&access_, &entry, 64, 48, nullptr, &placed, &picture, &d, 0, 0),
            ER_NOT_ALLOWED);
}

// Adds one still-picture source to the photo fixture. A test calls Make first, since ms() reaches
// through source_, and then drives the source by its ops table as a player would.
class StillSourceTest : public Photos {
 protected:
  // Meant for one call in a test, because TearDown destroys only the source held last.
  StillPictureSource* Make(const PictureParams& params) {
    source_ = StillPictureSource::Create();
    source_->SetPictureService(&access_);
    EXPECT_EQ(source_->SetPictureParams(params), 0u);
    return source_;
  }
  // The source was given the address of access_, so it is destroyed before the base fixture is
  // taken down.
  void TearDown() override {
    if (source_) source_->Destroy();
    Photos::TearDown();
  }
  MediaSource* ms() { return source_->AsMediaSource(); }
  StillPictureSource* source_ = nullptr;
};

// Reads the whole clip once, then seeks, then reads the sound. Sound keeps a position of its own:
// the full 2000 ms of it still arrive after the video has been read out and moved.
TEST_F(StillSourceTest, PhotoFramesTimesAndSilentSound) {
  const std::u16string jpg = Linked("small.jpg");
  NEED(jpg);
  PictureParams params;
  params.name = jpg.c_str();
  params.width = 100;
  params.height = 75;
  params.durationMs = 2000;
  Make(params);
  ASSERT_EQ(ms()->ops->Open(ms(), nullptr), 0u);
  uint32_t format[5] = {};
  ASSERT_EQ(ms()->ops->GetParam(ms(), MOPS_PARAM_FRAME_FORMAT, format), 0u);
  EXPECT_EQ(format[0], 100u);
  // The height of 75 is rounded up to 76, a multiple of 4, and the frame size in format[2] follows
  // from the rounded height.
  EXPECT_EQ(format[1], 76u);
  EXPECT_EQ(format[2], 100u * 76 * 3 / 2);
  std::vector<uint8_t> buffer(format[2]);
  SourcePicture picture{};
  uint32_t t = 0, d = 0, frames = 0, last = 0;
  // A buffer one byte short is refused without using up a frame: the loop below still starts at
  // time 0.
  EXPECT_EQ(ms()->ops->ReadVideoFrame(ms(), buffer.data(), format[2] - 1, &picture, &t, &d), 2u);
  while (ms()->ops->ReadVideoFrame(ms(), buffer.data(), format[2], &picture, &t, &d) == 0) {
    EXPECT_EQ(t, last);
    last = t + d;
    ++frames;
  }
  EXPECT_EQ(last, 2000u);
  // 2000 ms in steps of 125 ms, and each frame starts where the one before it ended.
  EXPECT_EQ(frames, 16u);
  EXPECT_EQ(ms()->ops->ReadVideoFrame(ms(), buffer.data(), format[2], &picture, &t, &d),
            uint32_t(kPicSourceVideoEnd));
  // A seek to 300 makes the next frame end at the next multiple of the interval.
  uint32_t to = 300;
  ASSERT_EQ(ms()->ops->SeekVideo(ms(), &to, 0), 0u);
  ASSERT_EQ(ms()->ops->ReadVideoFrame(ms(), buffer.data(), format[2], &picture, &t, &d), 0u);
  EXPECT_EQ(t, 300u);
  // 375 is the next multiple of 125 after 300, which leaves 75 ms for this frame.
  EXPECT_EQ(d, 75u);
  to = 2001;
  EXPECT_EQ(ms()->ops->SeekVideo(ms(), &to, 0), uint32_t(kPicSourceSeekRefused));
  EXPECT_EQ(ms()->ops->SeekVideo(ms(), nullptr, 0), 2u);
  // Sound: 320-byte blocks of silence last 20 ms each.
  uint8_t sound[320];
  uint32_t bytes = 0, blocks = 0;
  while (ms()->ops->ReadAudioFrame(ms(), sound, sizeof sound, &bytes, &t, &d) == 0) {
    EXPECT_EQ(d, 20u);
    EXPECT_EQ(bytes, 320u);
    ++blocks;
  }
  EXPECT_EQ(blocks, 100u);
  EXPECT_TRUE(std::all_of(sound, sound + 320, [](uint8_t b) { return b == 0; }));
  AudioInfo audio{};
  ASSERT_EQ(ms()->ops->GetAudioInfo(ms(), &audio), 0u);
  EXPECT_EQ(audio.codec, MakeTypeCode("amrn"));
  EXPECT_EQ(audio.sampleRate, 8000u);
}

TEST_F(StillSourceTest, BlackFramesEffectRangesAndFailures) {
  PictureParams params;
  params.width = 176;
  params.height = 144;
  params.durationMs = 1000;
  params.black = 1;
  Make(params);
  // The range is set before Open here, and the frame times that come out have to break at 200 and
  // at 450.
  source_->SetEffectRange(200, 450);
  ASSERT_EQ(ms()->ops->Open(ms(), nullptr), 0u);
  std::vector<uint8_t> buffer(176 * 144 * 3 / 2);
  SourcePicture picture{};
  uint32_t t = 0, d = 0;
  std::vector<std::pair<uint32_t, uint32_t>> times;
  while (ms()->ops->ReadVideoFrame(ms(), buffer.data(), uint32_t(buffer.size()), &picture, &t, &d) == 0)
    times.emplace_back(t, d);
  // Black frames of the source have luma 0, while the borders around a fitted photo have 16.
  EXPECT_EQ(buffer, Frame(176, 144, 0, 128, 128));
  // Up to the range's start, the range in one frame, then the interval.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 200}, {200, 250}, {450, 125}, {575, 125}, {700, 125}, {825, 125}, {950, 50}};
  EXPECT_EQ(times, expected);
  uint32_t next = 0;
  EXPECT_EQ(ms()->ops->GetParam(ms(), kPicParamNextChange, &next), uint32_t(kPicSourcePastEnd));

  // Open failures: no service, no picture, a file that is no picture.
  StillPictureSource* bare = StillPictureSource::Create();
  PictureParams none;
  none.width = none.height = 16;
  none.durationMs = 100;
  bare->SetPictureParams(none);
  MediaSource* b = bare->AsMediaSource();
  // The three failures come in the order of the checks: the service first, then a picture name,
  // then the content of the file. Each step below supplies what the step before it lacked.
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(kPicSourceNoService));
  bare->SetPictureService(&access_);
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(kPicSourceBadArgument));
  const std::u16string text = Write("nopicture.jpg", std::vector<uint8_t>(100, 'z'));
  // Only the pointer is put into the parameters, so text is kept in scope until Open has run.
  none.name = text.c_str();
  bare->SetPictureParams(none);
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(ER_UNSUPPORTED));
  EXPECT_EQ(bare->SetAttachment(2, nullptr), ER_NOT_FOUND);
  bare->Destroy();
}

// Handles are made, opened and destroyed as the engine does it. The source is reached through the
// handle and never destroyed by hand; MosHandleDestroy is its only release here, so the pointer is
// not used after that.
TEST_F(Photos, PictureHandlesOnTheRealService) {
  struct Case {
    const char* photo;
    uint32_t w, h;
  } cases[] = {{"p420.jpg", 320, 240}, {"odd.jpg", 176, 144}};
  EngineWorker worker;
  worker.pictures = &access_;
  std::u16string jpg;
  for (const Case& c : cases) {
    const std::u16string device = Linked(c.photo);
    NEED(device);
    if (jpg.empty()) jpg = device;
    WCHAR handle[24] = {};
    ASSERT_EQ(MakePictureHandle(handle, 24, device.c_str(), &worker, 0, 0), 0u) << c.photo;
    auto* source = reinterpret_cast<MediaSource*>(MosHandleObject(handle));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->ops->Open(source, handle), 0u);
    uint32_t format[5] = {};
    ASSERT_EQ(source->ops->GetParam(source, MOPS_PARAM_FRAME_FORMAT, format), 0u);
    // No size was asked for: it is chosen from the photo, 320x240 for the 640x480 one.
    EXPECT_EQ(format[0], c.w) << c.photo;
    EXPECT_EQ(format[1], c.h) << c.photo;
    ClipInfo info{};
    ASSERT_EQ(source->ops->GetClipInfo(source, &info), 0u);
    EXPECT_EQ(info.durationMs, 2000u);
    EXPECT_EQ(MosHandleDestroy(handle), 0u);
  }
  // A still's values a and b: its colour effect, and black frames.
  auto firstFrame = [&](uint32_t a, uint32_t b) {
    WCHAR handle[24] = {};
    std::vector<uint8_t> frame(Yuv420FrameBytes(320, 240));
    EXPECT_EQ(MakePictureHandle(handle, 24, jpg.c_str(), &worker, a, b), 0u);
    auto* source = reinterpret_cast<MediaSource*>(MosHandleObject(handle));
    SourcePicture picture{};
    uint32_t t = 0, d = 0;
    EXPECT_EQ(source->ops->Open(source, handle), 0u);
    EXPECT_EQ(source->ops->ReadVideoFrame(source, frame.data(), uint32_t(frame.size()), &picture, &t, &d), 0u);
    EXPECT_EQ(MosHandleDestroy(handle), 0u);
    return frame;
  };
  const std::vector<uint8_t> plain = firstFrame(0, 0), negative = firstFrame(3, 0),
                             black = firstFrame(0, 1);
  const size_t luma = 320 * 240;
  // The photo has the same 4:3 shape as the frame, so there are no borders and the negative can be
  // checked on every byte.
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(negative[i], uint8_t(255 - plain[i])) << i;
    ASSERT_EQ(black[i], i < luma ? 0 : 128) << i;
  }
  // Guards the comparison above: a frame that is dark all over would point to a photo that was
  // never drawn.
  EXPECT_GT(*std::max_element(plain.begin(), plain.begin() + luma), 150);
  const std::u16string text = Write("fake.png", std::vector<uint8_t>(64, 1));
  WCHAR handle[24] = {};
  // A file that is no picture is refused when the handle is made, before there is a source to
  // open.
  EXPECT_EQ(MakePictureHandle(handle, 24, text.c_str(), &worker, 0, 0), ER_UNSUPPORTED);
}

TEST_F(Photos, FramePicturesOfPhotoHandlesTakeTheColourEffect) {
  const std::u16string jpg = Linked("p420.jpg");
  NEED(jpg);
  EngineWorker worker;
  worker.pictures = &access_;
  WCHAR handle[24] = {};
  ASSERT_EQ(MakePictureHandle(handle, 24, jpg.c_str(), &worker, 0, 0), 0u);
  auto draw = [&](uint32_t effect) {
    // The byte count goes in by address, as do the width and height. 160 x 3 = 480 is a multiple
    // of 4, so rows carry no padding and the count is exact.
    uint32_t w = 160, h = 120, size = 160 * 120 * 3;
    std::vector<uint8_t> rgb(size);
    EXPECT_EQ(RenderFramePictureAt(handle, 0, rgb.data(), &size, 1, &w, &h, nullptr, 0, effect), 0u);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);
    return rgb;
  };
  const std::vector<uint8_t> plain = draw(0), negative = draw(3);
  // The step of 101 is not a multiple of 3, so the samples fall on all three colour bytes.
  for (size_t i = 0; i < plain.size(); i += 101) ASSERT_EQ(negative[i], uint8_t(255 - plain[i])) << i;
  EXPECT_EQ(MosHandleDestroy(handle), 0u);
  // A handle that names nothing draws nothing.
  uint32_t w = 160, h = 120, size = 160 * 120 * 3;
  std::vector<uint8_t> rgb(size);
  // The same array is used again after the handle was destroyed, and the error has to be returned
  // without a source to draw from.
  EXPECT_EQ(RenderFramePictureAt(handle, 0, rgb.data(), &size, 1, &w, &h, nullptr, 0, 0),
            ER_NOT_ALLOWED);
}

TEST_F(Photos, WbmpPhotosAreRefused) {
  // An 8x8 WBMP picture: its kind is known, but the engine has no decoder row for it.
  const std::u16string wbmp = Write("mono.wbmp", {0, 0, 8, 8, 0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF});
  EXPECT_EQ(access_.GetPictureKind(wbmp.c_str()), 32u);
  uint32_t w = 176, h = 144;
  std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
  EXPECT_EQ(DecodePictureToYuv(&access_, wbmp.c_str(), frame.data(), &w, &h, 0, 1), ER_UNSUPPORTED);
}

TEST_F(Photos, TinyPhotosAreCentred) {
  const std::string host = root_ + "/dot.jpg";
  ASSERT_TRUE(shell::WritePhoto(host, 1, 1));
  uint32_t w = 176, h = 144;
  std::vector<uint8_t> frame(Yuv420FrameBytes(w, h), 0xEE);
  // The photo was written straight into the device root, so its device path is its name after a
  // backslash.
  ASSERT_EQ(DecodePictureToYuv(&access_, u"\\dot.jpg", frame.data(), &w, &h, 0, 1), 0u);
  EXPECT_EQ(frame[0], 16);
  // 0xEE was the fill, so this only shows that the middle of the frame was written; the colour is
  // left open.
  EXPECT_NE(frame[72 * 176 + 88], 0xEE);
  uint32_t pw = 0, ph = 0;
  EXPECT_EQ(access_.GetPictureInfo(u"\\dot.jpg", &pw, &ph), 1);
  EXPECT_EQ(pw, 1u);
}

TEST_F(Photos, LoadPictureScaledDecodesThroughTheService) {
  const std::u16string jpg = Linked("p420.jpg");
  NEED(jpg);
  uint8_t* out = nullptr;
  // The picture is allocated for the caller, who frees it. 160x120 has the photo's own shape,
  // which is why no band is expected.
  ASSERT_EQ(LoadPictureScaled(&access_, nullptr, jpg.c_str(), kPictureFromFile, 160, 120, 1, &out),
            0u);
  ASSERT_NE(out, nullptr);
  // The picture fills the frame: no black rows at the top.
  EXPECT_NE(out[0], 16);
  MMemFree(nullptr, out);
  out = nullptr;
  // The same load in the other format, 512, where only success is checked.
  ASSERT_EQ(LoadPictureScaled(&access_, nullptr, jpg.c_str(), kPictureFromFile, 160, 120, 512, &out),
            0u);
  MMemFree(nullptr, out);
}

// An animation decoder that draws frames of one grey level each (50, 100, 150) with the delays
// 50, 0 and 120 ms, on the picture's 40 x 30 canvas.
struct FakeAnimation {
  // Static, because the ops table holds plain functions and the tests need the counts after the
  // decoders are gone. The fixture resets them and compares them at the end.
  static inline int creates = 0, destroys = 0;
  int frame = 0;
  static int Create(CompManager*, MStream* stream, void** out) {
    if (!stream) return 2;
    *out = new FakeAnimation;
    ++creates;
    return 0;
  }
  static int Rewind(void* d) {
    static_cast<FakeAnimation*>(d)->frame = 0;
    return 0;
  }
  // Cuts the size asked for down to the canvas and never raises it, so a request for 176x144 is
  // answered with 40x30.
  static int SetOutput(void*, int32_t* w, int32_t* h) {
    *w = std::min(*w, 40);
    *h = std::min(*h, 30);
    return 0;
  }
  // Returns 1 once three frames have been drawn, and goes on doing so until Rewind. The counter
  // rises before the grey level is worked out, so the first frame is 50. The fill covers 30 rows,
  // so the buffer needs at least that many.
  static int Next(void* d, uint8_t* pixels, int32_t pitch) {
    auto* a = static_cast<FakeAnimation*>(d);
    if (a->frame == 3) return 1;
    std::memset(pixels, 50 * ++a->frame, size_t(pitch) * 30);
    return 0;
  }
  // Gives the delay of the frame drawn last, so Next has to come first; with no frame drawn the
  // index would be -1.
  static int Delay(void* d, int32_t* ms) {
    static const int32_t kDelays[] = {50, 0, 120};
    *ms = kDelays[static_cast<FakeAnimation*>(d)->frame - 1];
    return 0;
  }
  static void Destroy(void* d) {
    delete static_cast<FakeAnimation*>(d);
    ++destroys;
  }
};
// The entries are positional and have to stay in the order of the fields of AnimationDecoderOps.
const AnimationDecoderOps kFakeAnimation = {FakeAnimation::Create, FakeAnimation::Rewind,
                                            FakeAnimation::SetOutput, FakeAnimation::Next,
                                            FakeAnimation::Delay, FakeAnimation::Destroy};

// A GIF header of 40 x 30: enough for the picture's kind and size.
std::vector<uint8_t> GifHeader() {
  // Sizes are stored low byte first. There is no image data behind the header, which is enough
  // because the fake decoder never reads its stream.
  return {'G', 'I', 'F', '8', '9', 'a', 40, 0, 30, 0, 0, 0, 0, ';'};
}

// Replaces the animation decoder for the whole process while a test runs, so the one found before
// is kept and put back in TearDown.
class AnimatedPhotos : public Photos {
 protected:
  void SetUp() override {
    Photos::SetUp();
    previous_ = SetAnimationDecoder(&kFakeAnimation);
    FakeAnimation::creates = FakeAnimation::destroys = 0;
  }
  void TearDown() override {
    // Holds for each test of this class, failing opens included: a decoder that was created has to
    // be destroyed.
    EXPECT_EQ(FakeAnimation::creates, FakeAnimation::destroys);
    SetAnimationDecoder(previous_);
    Photos::TearDown();
  }
  const AnimationDecoderOps* previous_ = nullptr;
};

TEST_F(AnimatedPhotos, QueryCountsFramesAndSumsDelays) {
  const std::u16string gif = Write("anim.gif", GifHeader());
  uint32_t w = 0, h = 0, frames = 0, total = 0;
  ASSERT_EQ(access_.GetPictureKind(gif.c_str()), 4u);
  ASSERT_EQ(access_.GetAnimationInfo(gif.c_str(), &w, &h, &frames, &total), 1);
  EXPECT_EQ(w, 40u);
  EXPECT_EQ(h, 30u);
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(total, 270u);  // 50 + 100 (no delay) + 120
  // A photo of the animation shows its first frame.
  uint32_t fw = 176, fh = 144;
  uint8_t* first = nullptr;
  // 176x144 is the limit asked for, and 40x30 comes back: a picture smaller than the limit is not
  // enlarged.
  ASSERT_EQ(access_.DecodeFileToRgb(gif.c_str(), &fw, &fh, &first), 0u);
  EXPECT_EQ(fw, 40u);
  EXPECT_EQ(fh, 30u);
  EXPECT_EQ(first[0], 50);
  MMemFree(nullptr, first);
  // A photo item of the animation lasts its time.
  EngineWorker worker;
  worker.pictures = &access_;
  ClipItem* item = CreateElement(kPictureItem);
  ASSERT_EQ(item->SetUrl(gif.c_str()), 0u);
  ASSERT_EQ(OpenPictureItem(item, &worker), 0u);
  EXPECT_EQ(item->animated, 1u);
  EXPECT_EQ(item->duration, 270u);
  // The mean of the delays, 270 / 3. The height below goes from 30 to 32, the next multiple of 4.
  EXPECT_EQ(item->frameInterval, 90u);
  EXPECT_EQ(item->settings.width, 40u);
  EXPECT_EQ(item->settings.height, 32u);
  DestroyItem(item);
  const std::u16string jpg = Linked("small.jpg");
  // Placed this late so that the checks on the animation, which need no tools, run even where the
  // linked photo is missing.
  NEED(jpg);
  EXPECT_EQ(access_.GetAnimationInfo(jpg.c_str(), &w, &h, &frames, &total), 0);
  // Even a real GIF gives no animation once the decoder is taken away. TearDown restores the
  // earlier one.
  SetAnimationDecoder(nullptr);
  EXPECT_EQ(access_.GetAnimationInfo(gif.c_str(), &w, &h, &frames, &total), 0);
}

TEST_F(AnimatedPhotos, SourceLoopsWithOwnDelaysAndSeeksToTheStartOnly) {
  const std::u16string gif = Write("anim.gif", GifHeader());
  EngineWorker worker;
  worker.pictures = &access_;
  WCHAR handle[24] = {};
  ASSERT_EQ(MakePictureHandle(handle, 24, gif.c_str(), &worker, 0, 0), 0u);
  auto* byHandle = reinterpret_cast<MediaSource*>(MosHandleObject(handle));
  ASSERT_NE(byHandle, nullptr);
  ASSERT_EQ(byHandle->ops->Open(byHandle, handle), 0u);
  ClipInfo info{};
  ASSERT_EQ(byHandle->ops->GetClipInfo(byHandle, &info), 0u);
  EXPECT_EQ(info.durationMs, 270u);  // three frames of the mean delay
  // Reported as not seekable although a seek to 0 works below: going back to the start is the only
  // move accepted.
  EXPECT_EQ(byHandle->ops->IsSeekable(byHandle), 0u);
  EXPECT_EQ(MosHandleDestroy(handle), 0u);

  AnimatedPictureSource* source = AnimatedPictureSource::Create();
  source->SetPictureService(&access_);
  PictureParams params;
  params.name = gif.c_str();
  // Longer than one pass of 270 ms, so the source has to loop: two passes end at 540, then 50 ms
  // and a last frame cut to 10 ms.
  params.durationMs = 600;
  ASSERT_EQ(source->SetPictureParams(params), 0u);
  MediaSource* s = source->AsMediaSource();
  ASSERT_EQ(s->ops->Open(s, nullptr), 0u);
  uint32_t format[5] = {};
  ASSERT_EQ(s->ops->GetParam(s, MOPS_PARAM_FRAME_FORMAT, format), 0u);
  EXPECT_EQ(format[0], 40u);
  EXPECT_EQ(format[1], 32u);  // rounded up to a multiple of 4
  std::vector<uint8_t> frame(format[2]);
  struct Read {
    uint32_t time, duration;
    uint8_t luma;
  };
  std::vector<Read> reads;
  SourcePicture picture{};
  uint32_t t = 0, d = 0;
  // Row 16, column 20 is the middle of the 40x32 frame and lies inside the picture.
  while (s->ops->ReadVideoFrame(s, frame.data(), uint32_t(frame.size()), &picture, &t, &d) == 0)
    reads.push_back({t, d, frame[16 * 40 + 20]});
  // The usual integer conversion of an equal red, green and blue to studio luma. Grey 50 gives
  // 11000 >> 8 = 42 and so 58; 100 gives 101 and 150 gives 144.
  auto luma = [](int grey) { return uint8_t(((66 + 129 + 25) * grey >> 8) + 16); };
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 50}, {50, 100}, {150, 120}, {270, 50}, {320, 100}, {420, 120}, {540, 50}, {590, 10}};
  EXPECT_EQ(reads.size(), expected.size());
  for (size_t i = 0; i < std::min(reads.size(), expected.size()); ++i) {
    EXPECT_EQ(reads[i].time, expected[i].first) << i;
    EXPECT_EQ(reads[i].duration, expected[i].second) << i;
    EXPECT_EQ(reads[i].luma, luma(50 * int(i % 3 + 1))) << i;
  }
  // The 40 x 30 canvas in 40 x 32 (at an even row): black rows below it.
  EXPECT_EQ(frame[31 * 40], 16);
  uint32_t to = 100;
  EXPECT_EQ(s->ops->SeekVideo(s, &to, 0), uint32_t(kPicSourceSeekRefused));
  to = 0;
  ASSERT_EQ(s->ops->SeekVideo(s, &to, 0), 0u);
  // After the seek the first frame has to come again in time and in content, so the decoder was
  // rewound and not just the clock.
  ASSERT_EQ(s->ops->ReadVideoFrame(s, frame.data(), uint32_t(frame.size()), &picture, &t, &d), 0u);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(frame[16 * 40 + 20], luma(50));
  EXPECT_EQ(s->ops->GetParam(s, 0x12345, format), 4u);
  uint8_t sound[320];
  uint32_t bytes = 0;
  ASSERT_EQ(s->ops->ReadAudioFrame(s, sound, sizeof sound, &bytes, &t, &d), 0u);
  EXPECT_EQ(d, 20u);
  source->Destroy();

  // Failures: no service, no name, no animation decoder.
  AnimatedPictureSource* bare = AnimatedPictureSource::Create();
  MediaSource* b = bare->AsMediaSource();
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(kPicSourceNoService));
  bare->SetPictureService(&access_);
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(kPicSourceBadArgument));
  bare->SetPictureParams(params);
  SetAnimationDecoder(nullptr);
  EXPECT_EQ(b->ops->Open(b, nullptr), uint32_t(kPicSourceNoPicture));
  // Open failed, so there is nothing to read, and the read has to return an error instead of a
  // frame.
  EXPECT_EQ(b->ops->ReadVideoFrame(b, frame.data(), uint32_t(frame.size()), &picture, &t, &d),
            uint32_t(kPicSourceBadArgument));
  bare->Destroy();
}

#if __has_include("imaging/imgplugins.h")
// The plug-in formats, with the decoder library installed in the device root as the program's
// set-up does.
class PluginPhotos : public Photos {
 protected:
  void SetUp() override {
    Photos::SetUp();
    std::string error;
    ASSERT_TRUE(imaging::InstallImagePlugins(CLIPSMITH_BINARY_DIR "/bin/imgcodecs.dll", &error))
        << error;
    // The service was opened by the base fixture before the library was put in place, so it is
    // closed and opened again to start with the plug-ins installed.
    access_.Close();
    ASSERT_EQ(access_.Open(), 1);
  }
};

TEST_F(PluginPhotos, FramesMatchFfmpegCentredWithAspectKept) {
  // With false the helper takes the picture's area from the decoder's own answer instead of
  // computing it.
  for (const char* name : {"rgb.png", "pal.png", "grey.png", "b24.bmp", "b8.bmp", "still.gif"})
    ExpectLikeFfmpeg(name, false);
}

// A PNG with an alpha channel lies on white where it is transparent, as ffmpeg's overlay of
// it on white shows it; scaled and centred as every photo.
TEST_F(PluginPhotos, AlphaPngMatchesFfmpegsOverlayOnWhite) {
  const std::string dir = testsupport::FixtureDir("photos");
  const std::string png = dir + "/alpha.png";
  // Opaque to transparent from left to right, a fully transparent band at the top whose hidden
  // colours must not show.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=400x300 -vf "
                             "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                             "a='if(lt(Y,60),0,255-X*255/W)'\" -frames:v 1 '" + png + "'"),
            0);
  const std::u16string device = Link(png, "alpha.png");
  const uint32_t sizes[][2] = {{176, 144}, {320, 240}};
  for (const auto& size : sizes) {
    uint32_t w = size[0], h = size[1];
    std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
    ASSERT_EQ(DecodePictureToYuv(&access_, device.c_str(), frame.data(), &w, &h, 0, 1), 0u);
    uint32_t dw = w, dh = h;
    uint8_t* rgb = nullptr;
    // Called for the fitted size alone. The reference has to be scaled to the same width, made
    // even, for the two to be compared pixel by pixel.
    ASSERT_EQ(access_.DecodeFileToRgb(device.c_str(), &dw, &dh, &rgb), 0u);
    MMemFree(nullptr, rgb);
    dw = (dw + 1) & ~1u;
    const std::string ref = dir + "/alpha-ref.yuv";
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=white:size=400x300 -i '" +
                               png + "' -filter_complex \"[0][1]overlay=format=rgb,scale=" +
                               std::to_string(dw) + ":" + std::to_string(dh) +
                               ":flags=area,format=yuv420p\" -frames:v 1 -f rawvideo '" + ref + "'"),
              0);
    const std::vector<uint8_t> reference = testsupport::ReadFile(ref);
    ASSERT_EQ(reference.size(), Yuv420FrameBytes(dw, dh));
    const double psnr = CentredLumaPsnr(frame, w, h, reference, dw, dh);
    EXPECT_GE(psnr, 30.0) << w << "x" << h;
    RecordProperty("alpha.png@" + std::to_string(w), std::to_string(psnr));
    // The transparent band is white, the opaque left edge below it is the picture's own.
    const uint32_t x = ((w - dw) / 2) & ~1u, y = ((h - dh) / 2) & ~1u;
    // Two rows down and halfway across. The band is a fifth of the height, about 26 of 132 rows,
    // so this point is well inside it. Studio white is 235, and 230 leaves room for scaling.
    EXPECT_GE(frame[size_t(y + 2) * w + x + dw / 2], 230) << w;
  }
}

// As with the JPEG files, the heap count shows whether a failing decode leaves memory behind, but
// here it is compared with a baseline and not with zero.
TEST_F(PluginPhotos, DamagedAndRenamedPhotosFailCleanly) {
  std::vector<uint64_t> arena(size_t(4) << 20);
  MHeap heap = MSubHeapInit(arena.data(), arena.size() * sizeof(uint64_t));
  ASSERT_EQ(CompMgr::SetValue(access_.manager(), kCompKeyHeap, &heap, sizeof heap), 0u);
  for (const char* name : {"rgb.png", "b8.bmp", "still.gif", "anim.gif"}) {
    const std::string host = Photo(name);
    NEED(host);
    const std::vector<uint8_t> bytes = testsupport::ReadFile(host);
    const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"cut-" + std::string(name), {bytes.begin(), bytes.begin() + bytes.size() / 3}},
        {"head-" + std::string(name), {bytes.begin(), bytes.begin() + 40}},
        {stem + "-renamed.jpg", bytes},  // the content decides, not the name
    };
    // The plug-in library, once loaded, keeps what it registered: that is the baseline.
    {
      const std::u16string good = Link(host, "good-" + std::string(name));
      uint32_t w = 176, h = 144;
      std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
      // The good decode makes the library load and register before the baseline is taken. Without
      // it, the first damaged file would be blamed for those blocks.
      ASSERT_EQ(DecodePictureToYuv(&access_, good.c_str(), frame.data(), &w, &h, 0, 1), 0u);
    }
    const int baseline = platform::test::SubHeapBlocksInUse(arena.data());
    for (const auto& [file, data] : cases) {
      const std::u16string device = Write(file, data);
      uint32_t w = 176, h = 144;
      std::vector<uint8_t> frame(Yuv420FrameBytes(w, h));
      const MRESULT rc = DecodePictureToYuv(&access_, device.c_str(), frame.data(), &w, &h, 0, 1);
      // Only the 40-byte file has to fail. The one cut to a third may still give a picture, so for
      // it just the memory is checked.
      if (file.find("head-") == 0) {
        EXPECT_NE(rc, 0u) << file;
      }
      if (file.find("renamed") != std::string::npos) {
        EXPECT_EQ(rc, 0u) << file;
      }
      // Checked after each file, so the message names the one that left something behind.
      EXPECT_EQ(platform::test::SubHeapBlocksInUse(arena.data()), baseline) << file;
    }
  }
  access_.Close();  // before the arena goes
}

TEST_F(PluginPhotos, AnimatedGifPlaysWithFfprobesDurations) {
  const std::string host = Photo("anim.gif");
  NEED(host);
  const std::u16string gif = Link(host, "anim.gif");
  uint32_t w = 0, h = 0, frames = 0, total = 0;
  ASSERT_EQ(access_.GetAnimationInfo(gif.c_str(), &w, &h, &frames, &total), 1);
  EXPECT_EQ(frames, 5u);
  EXPECT_EQ(total, 1300u);
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries packet=duration_time -of csv=p=0 '" +
                             host + "'", &probe), 0);
  std::vector<uint32_t> expected;
  for (size_t at = 0; at < probe.size();) {
    const size_t end = probe.find('\n', at);
    // The durations are printed in seconds, one to a line. Adding 0.5 before the cast rounds to
    // the nearest millisecond, so 0.1 becomes 100 even if the product falls slightly short. A last
    // line without a newline ends the loop as well.
    expected.push_back(uint32_t(std::atof(probe.substr(at, end - at).c_str()) * 1000 + 0.5));
    at = end == std::string::npos ? probe.size() : end + 1;
  }
  AnimatedPictureSource* source = AnimatedPictureSource::Create();
  source->SetPictureService(&access_);
  PictureParams params;
  params.name = gif.c_str();
  // No duration is set, and the comparison at the end requires exactly one pass through the
  // animation.
  ASSERT_EQ(source->SetPictureParams(params), 0u);
  MediaSource* s = source->AsMediaSource();
  ASSERT_EQ(s->ops->Open(s, nullptr), 0u);
  std::vector<uint8_t> frame(Yuv420FrameBytes(160, 120));
  std::vector<uint32_t> durations;
  SourcePicture picture{};
  uint32_t t = 0, d = 0;
  // Every frame against ffmpeg's frame of the same number.
  const std::string raw = testsupport::FixtureDir("photos") + "/anim.yuv";
  // Passthrough writes each decoded frame once, without repeating or dropping any to reach a
  // steady rate, so frame n of the file matches frame n of the source.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -loglevel error -y -i '" + host +
                             "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + raw + "'"),
            0);
  const std::vector<uint8_t> ffmpegFrames = testsupport::ReadFile(raw);
  ASSERT_EQ(ffmpegFrames.size(), expected.size() * frame.size());
  while (s->ops->ReadVideoFrame(s, frame.data(), uint32_t(frame.size()), &picture, &t, &d) == 0) {
    const size_t n = durations.size();
    // Fatal on purpose: a source that went on past the last frame would make the next line read
    // beyond the reference data.
    ASSERT_LT(n, expected.size());
    const double psnr = testsupport::Psnr(frame.data(), ffmpegFrames.data() + n * frame.size(), 160 * 120);
    EXPECT_GE(psnr, 30.0) << "frame " << n;
    RecordProperty("anim.gif#" + std::to_string(n), std::to_string(psnr));
    // The frames differ from each other: each one is its own picture, not the first again.
    if (n) {
      // Compared with the first reference frame, later ones have to be clearly worse than the 30
      // dB wanted above; otherwise a source stuck on its first frame could pass.
      EXPECT_LT(testsupport::Psnr(frame.data(), ffmpegFrames.data(), 160 * 120), 25.0) << "frame " << n;
    }
    durations.push_back(d);
  }
  EXPECT_EQ(durations, expected);
  source->Destroy();
}
#endif

// picclip's frames and printed lines.
struct PicClip {
  // Stays -1 until the tool has been run, so a default value cannot pass for success.
  int status = -1;
  std::string lines;
  std::vector<uint8_t> yuv;
};
// Runs the built picclip program and collects its exit status, its output and the frames it wrote.
// The tag names the output file, so each run needs its own tag to keep its frames apart.
PicClip RunPicClip(const std::string& photo, const std::string& options, const std::string& tag) {
  PicClip r;
  const std::string out = testsupport::FixtureDir("picclip") + "/" + tag + ".yuv";
  r.status = testsupport::Run(testsupport::BinDir() + "/picclip " + options + " '" + photo + "' '" + out + "'",
                              &r.lines);
  r.yuv = testsupport::ReadFile(out);
  return r;
}

TEST(PicClipTool, FramesSoundAndEffectsMatchTheirModels) {
  const std::string photo = Photo("p420.jpg");
  NEED(photo);
  const PicClip plain = RunPicClip(photo, "-s 176x144 --duration 300", "plain");
  ASSERT_EQ(plain.status, 0) << plain.lines;
  const size_t frame = Yuv420FrameBytes(176, 144), luma = 176 * 144;
  // 39 is the length of these three lines. 300 ms in steps of 125 leaves 50 for the third frame.
  EXPECT_EQ(plain.lines.substr(0, 39), "frame 0 125\nframe 125 125\nframe 250 50\n");
  EXPECT_NE(plain.lines.find("audio 320 20\n"), std::string::npos);
  size_t blocks = 0;
  for (size_t at = plain.lines.find("audio 320 20\n"); at != std::string::npos;
       at = plain.lines.find("audio 320 20\n", at + 1))
    ++blocks;
  // 300 ms in blocks of 20 ms.
  EXPECT_EQ(blocks, 15u);  // 300 ms of silence
  ASSERT_EQ(plain.yuv.size(), 3 * frame);
  const PicClip grey = RunPicClip(photo, "-s 176x144 --duration 300 --effect 2", "grey");
  const PicClip negative = RunPicClip(photo, "-s 176x144 --duration 300 --effect 3", "negative");
  ASSERT_EQ(grey.yuv.size(), plain.yuv.size());
  ASSERT_EQ(negative.yuv.size(), plain.yuv.size());
  // The effect is applied to the fitted picture; the black bands around it stay black.
  for (size_t i = 0; i < frame; ++i) {
    // The picture is 176x132, so luma rows 0 to 5 and 138 to 143 are border, and in chroma rows 0
    // to 2 and 69 to 71. The remainder by 88 x 72 folds U and V onto the same row numbers.
    const bool band = (i < luma ? (i / 176 < 6 || i / 176 >= 138) : ((i - luma) % (88 * 72)) / 88 < 3 ||
                                                                     ((i - luma) % (88 * 72)) / 88 >= 69);
    // A border byte of 16 stays 16 in the negative, so the 255 - x rule would fail there.
    if (band) continue;
    ASSERT_EQ(negative.yuv[i], uint8_t(255 - plain.yuv[i])) << i;
    ASSERT_EQ(grey.yuv[i], i < luma ? plain.yuv[i] : 128) << i;
  }
  const PicClip black = RunPicClip(photo, "-s 176x144 --duration 250 --black --interval 100", "black");
  ASSERT_EQ(black.status, 0);
  // 38 characters, without the last newline. The interval option replaces the 125 ms step: 100,
  // 100, and 50 left of 250.
  EXPECT_EQ(black.lines.substr(0, 38), "frame 0 100\nframe 100 100\nframe 200 50");
  ASSERT_EQ(black.yuv.size(), 3 * frame);
  EXPECT_EQ(std::vector<uint8_t>(black.yuv.begin(), black.yuv.begin() + frame), Frame(176, 144, 0, 128, 128));
  const std::string text = testsupport::FixtureDir("picclip") + "/text.jpg";
  testsupport::WriteFile(text, std::vector<uint8_t>(100, 'q'));
  // Only the status is checked: a file that is no picture has to make the tool exit with an error.
  EXPECT_NE(RunPicClip(text, "", "text").status, 0);
}

TEST(ClipInfoTool, ShowsAPhoto) {
  const std::string photo = Photo("odd.jpg");
  NEED(photo);
  std::string lines;
  const std::string out = testsupport::FixtureDir("clipinfo-photo") + "/photo.ppm";
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/clipinfo --frame 0 --size 176x144 '" + out + "' '" + photo + "'",
                             &lines), 0) << lines;
  // The line describes the clip as a still photo opens by default: 176x144 for this photo and 2000
  // ms, the same values the picture handle test gets.
  EXPECT_NE(lines.find("type 1 audio 2 video 2 seekable 0 size 176x144 duration 2000"), std::string::npos)
      << lines;
  const std::vector<uint8_t> ppm = testsupport::ReadFile(out);
  // Fatal, since the next line reads the first 15 bytes, which are the whole PPM header.
  ASSERT_GT(ppm.size(), 15u);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 15), "P6\n176 144\n255\n");
}

}  // namespace
