// The "264 " decoder component: the Baseline check on the first block and on the stream header,
// the whole block always consumed with what the decoder left carried into the next call, the
// decoder's results as component results, the picture size and description, and Reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/component.h"
#include "player/codec_component.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

constexpr uint32_t k264 = MakeTypeCode("264 ");

using ByteVector = std::vector<uint8_t>;

// A 176x144 Baseline stream with a delimiter in front of every access unit, split at them (the
// first one's delimiter dropped).
struct Stream {
  std::vector<ByteVector> units;
  ByteVector pictures;  // ffmpeg's decode, I420
};

const Stream& TestStream() {
  static const Stream stream = [] {
    Stream s;
    const std::string dir = testsupport::FixtureDir("h264-member");
    const std::string path = dir + "/stream.264", yuv = dir + "/stream.yuv";
    if (testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 "
                         "-threads 1 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -x264-params "
                         "aud=1:ref=2:keyint=6 -f h264 '" + path + "'") != 0 ||
        testsupport::Run("ffmpeg -nostdin -v error -y -threads 1 -i '" + path + "' -f rawvideo '" + yuv + "'") != 0)
      return s;
    const ByteVector data = testsupport::ReadFile(path);
    s.pictures = testsupport::ReadFile(yuv);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < data.size(); ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1 && (data[i + 4] & 31) == 9)
        starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k)
      s.units.emplace_back(data.begin() + long(starts[k]), k + 1 < starts.size() ? data.begin() + long(starts[k + 1]) : data.end());
    // The first block starts with the sequence parameter set, as a splitter hands it out.
    if (!s.units.empty()) s.units[0].erase(s.units[0].begin(), s.units[0].begin() + 6);
    return s;
  }();
  return stream;
}

constexpr size_t kPictureBytes = 176 * 144 * 3 / 2;
const ByteVector kDelimiter = {0, 0, 0, 1, 9, 0xF0};

class H264Member : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    cliptest::SourceTest::SetUp();
    Remake();
  }
  void TearDown() override {
    Release();
    cliptest::SourceTest::TearDown();
  }
  void Release() {
    if (c_) CompFactory::ReleaseComponent(kDecd, k264, c_);
    c_ = nullptr;
  }
  void Remake() {
    Release();
    ASSERT_EQ(CompFactory::Create(kDecd, k264, &c_), 0u);
    ASSERT_NE(c_, nullptr);
  }
  uint32_t Process(const ByteVector& in, uint8_t* out, int32_t outCap, int32_t* consumed, int32_t* outLen) {
    return c_->ops->Process(c_, in.data(), int32_t(in.size()), consumed, out, outCap, outLen);
  }
  CodecComponent* c_ = nullptr;
};

TEST_F(H264Member, AFirstBlockThatIsNotBaselineRefusesEveryLaterBlock) {
  const Stream& s = TestStream();
  ASSERT_GE(s.units.size(), 12u);
  for (const ByteVector& first : {ByteVector{0, 0, 0, 1, 0x67}, ByteVector{0, 0, 0, 1, 0x67, 0x4D, 0, 30}}) {
    Remake();
    int32_t consumed = -1, produced = -1;
    ByteVector out(kPictureBytes);
    EXPECT_EQ(Process(first, out.data(), int32_t(out.size()), &consumed, &produced), uint32_t(CODEC_NOT_BASELINE));
    EXPECT_EQ(Process(s.units[0], out.data(), int32_t(out.size()), &consumed, &produced), uint32_t(CODEC_BAD_ARG));
    EXPECT_EQ(c_->ops->Reset(c_), 0u);
    EXPECT_EQ(Process(s.units[0], out.data(), int32_t(out.size()), &consumed, &produced), uint32_t(CODEC_BAD_ARG))
        << "the refusal lasts until the component is destroyed";
  }
}

TEST_F(H264Member, StreamHeaderAndParameters) {
  const uint8_t baseline[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, main[] = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E};
  struct Case {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t result;
  };
  for (const Case& k : {Case{baseline, 8, 0}, Case{baseline, 5, CODEC_HEADER_REJECTED}, Case{main, 8, CODEC_HEADER_REJECTED},
                        Case{nullptr, 0, CODEC_HEADER_REJECTED}}) {
    ConfigData header{};
    header.config = k.bytes;
    header.configLength = k.length;
    EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_STREAM_HEADER, &header), k.result) << k.length;
  }
  VideoInfo info{k264, 0, 176, 144, 0, 0, 0};
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_PLAYER_OPTION, &info), 0u);
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_CONFIG_DATA, &info), uint32_t(CODEC_BAD_ARG));
  // Before a picture the size is not known.
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), uint32_t(CODEC_H264_QUERY_FAILED));
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_QUERY, &info), uint32_t(CODEC_H264_QUERY_FAILED));
  uint32_t type = 0;
  EXPECT_EQ(c_->ops->GetType(c_, &type), 0u);
  EXPECT_EQ(type, k264);
}

// Two access units a block: each call hands out one picture and keeps the rest; blocks with
// only a delimiter then drain what was kept. Every picture is ffmpeg's.
TEST_F(H264Member, CarriesWhatTheDecoderLeftAndGivesFfmpegsPictures) {
  const Stream& s = TestStream();
  ASSERT_GE(s.units.size(), 12u);
  ByteVector out(kPictureBytes), pictures;
  std::vector<ByteVector> blocks;
  for (size_t k = 0; k < s.units.size(); k += 2) {
    ByteVector b = s.units[k];
    if (k + 1 < s.units.size()) b.insert(b.end(), s.units[k + 1].begin(), s.units[k + 1].end());
    blocks.push_back(b);
  }
  for (size_t k = 0; k < s.units.size(); ++k) blocks.push_back(kDelimiter);
  for (const ByteVector& b : blocks) {
    int32_t consumed = -1, produced = -1;
    ASSERT_EQ(Process(b, out.data(), int32_t(out.size()), &consumed, &produced), 0u);
    EXPECT_EQ(consumed, int32_t(b.size()));
    if (produced) {
      ASSERT_EQ(produced, int32_t(kPictureBytes));
      pictures.insert(pictures.end(), out.begin(), out.end());
    }
  }
  EXPECT_EQ(pictures.size(), s.units.size() * kPictureBytes);
  EXPECT_TRUE(pictures == s.pictures);
  VideoInfo info{};
  ASSERT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(info.codec, k264);
  EXPECT_EQ(info.width, 176u);
  EXPECT_EQ(info.height, 144u);
}

// The described picture, packed as I420 through its pitches.
ByteVector Packed(const CodecPicture& p) {
  ByteVector packed;
  const uint8_t* planes[3] = {p.y, p.u, p.v};
  for (int k = 0; k < 3; ++k) {
    const uint32_t w = k ? p.width / 2 : p.width, h = k ? p.height / 2 : p.height;
    const size_t pitch = k ? p.chromaStride : p.lumaStride;
    for (uint32_t y = 0; y < h; ++y) packed.insert(packed.end(), planes[k] + y * pitch, planes[k] + y * pitch + w);
  }
  return packed;
}

ByteVector PictureOf(const Stream& s, size_t index) {
  const auto at = s.pictures.begin() + long(index * kPictureBytes);
  return ByteVector(at, at + long(kPictureBytes));
}

// Without an output buffer each picture stays where the decoder made it and PARAM_PICTURE
// describes it there, until the next call; every one is ffmpeg's, also after a seek and with a
// caller's buffer in between. A stream larger than its track claims fails as it would in a
// buffer of the claimed size, never reaching the layers above; without a claimed size nothing
// is decoded.
TEST_F(H264Member, WithoutABufferThePictureIsDescribedWhereTheDecoderKeepsIt) {
  const Stream& s = TestStream();
  ASSERT_GE(s.units.size(), 12u);
  VideoInfo info{k264, 0, 176, 144, 0, 0, 0};
  ASSERT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  const CodecPicture* picture = nullptr;
  ASSERT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_PICTURE, &picture), 0u);
  ASSERT_NE(picture, nullptr);
  int32_t consumed = 0, produced = 0;
  for (size_t k = 0; k < s.units.size(); ++k) {
    ASSERT_EQ(Process(s.units[k], nullptr, 0, &consumed, &produced), 0u) << k;
    ASSERT_EQ(produced, int32_t(kPictureBytes)) << k;
    ASSERT_EQ(picture->width, 176u);
    ASSERT_EQ(picture->height, 144u);
    ASSERT_GE(picture->lumaStride, 176u);
    ASSERT_GE(picture->chromaStride, 88u);
    EXPECT_TRUE(Packed(*picture) == PictureOf(s, k)) << "picture " << k;
  }

  Remake();
  ASSERT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  ASSERT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_PICTURE, &picture), 0u);
  ByteVector out(kPictureBytes);
  for (size_t k = 0; k < 3; ++k) {
    uint8_t* buffer = k == 1 ? out.data() : nullptr;
    ASSERT_EQ(Process(s.units[k], buffer, buffer ? int32_t(out.size()) : 0, &consumed, &produced), 0u);
    ASSERT_EQ(produced, int32_t(kPictureBytes));
    EXPECT_EQ(picture->y == out.data(), buffer != nullptr) << k;
    EXPECT_TRUE(Packed(*picture) == PictureOf(s, k)) << "picture " << k;
  }
  // Seeking: Reset, then the next IDR (every 6th unit) decodes as in the whole stream.
  EXPECT_EQ(c_->ops->Reset(c_), 0u);
  ASSERT_EQ(Process(s.units[6], nullptr, 0, &consumed, &produced), 0u);
  ASSERT_EQ(produced, int32_t(kPictureBytes));
  EXPECT_TRUE(Packed(*picture) == PictureOf(s, 6));

  // A track that claims a smaller picture than its stream has.
  Remake();
  info.width = 64;
  info.height = 48;
  ASSERT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(Process(s.units[0], nullptr, 0, &consumed, &produced), uint32_t(CODEC_DECODE_FAILED));
  EXPECT_EQ(produced, 0);
  Remake();
  EXPECT_EQ(Process(s.units[0], nullptr, 0, &consumed, &produced), uint32_t(CODEC_NO_MEMORY));
  EXPECT_EQ(produced, 0);
}

// Parameter sets alone give no picture and no failure.
TEST_F(H264Member, ParameterSetsAloneAreNotAFailure) {
  const Stream& s = TestStream();
  ASSERT_GE(s.units.size(), 1u);
  // The first unit up to its first slice: SPS, PPS and SEI.
  const ByteVector& u = s.units[0];
  size_t slice = 0;
  for (size_t i = 4; i + 4 < u.size(); ++i)
    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 31) == 5) {
      slice = i;
      break;
    }
  ASSERT_GT(slice, 0u);
  const ByteVector head(u.begin(), u.begin() + long(slice)), rest(u.begin() + long(slice), u.end());
  ByteVector out(kPictureBytes);
  int32_t consumed = 0, produced = -1;
  EXPECT_EQ(Process(head, out.data(), int32_t(out.size()), &consumed, &produced), 0u);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(consumed, int32_t(head.size()));
  EXPECT_EQ(Process(rest, out.data(), int32_t(out.size()), &consumed, &produced), 0u);
  EXPECT_EQ(produced, int32_t(kPictureBytes));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), s.pictures.begin()));
}

}  // namespace
