// The "wmv " decoder component driven as the media source drives it: made by the factory, told
// the size and the sequence header, one Process a picture, Reset, released. Its pictures are the
// decoder's own; its results follow the decoder's as one table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/wmvcommon/rcv.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/encoder.h"
#include "platform/component.h"
#include "player/codec_component.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

constexpr uint32_t kWmv = MakeTypeCode("wmv ");
using ByteVector = std::vector<uint8_t>;

struct Stream {
  uint8_t header[4] = {};
  int w = 0, h = 0;
  std::vector<ByteVector> pictures;
  ByteVector recon;
};

// Writer pictures: every gop-th an I picture (gop 0: the first only), the others P pictures.
Stream Make(int w, int h, int count, int gop = 1, ByteVector* rcv = nullptr) {
  wmvwrite::WriterOptions o;
  o.width = w;
  o.height = h;
  o.count = count;
  o.gop = gop;
  o.coverage = true;
  o.seed = 9;
  ByteVector yuv(size_t(w) * h * 3 / 2 * count);
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = uint8_t(i * 13 ^ i >> 7);
  const wmvwrite::EncodedStream e = wmvwrite::EncodeStream(o, yuv);
  if (rcv) *rcv = e.rcv;
  Stream s;
  s.w = w;
  s.h = h;
  s.recon = e.recon;
  wmv::RcvReader r;
  if (r.Open(e.rcv.data(), e.rcv.size()) != wmv::RcvResult::kOk) return s;
  std::memcpy(s.header, r.Header().sequenceHeader, 4);
  wmv::RcvPicture p;
  while (r.Next(p) == wmv::RcvResult::kOk) s.pictures.emplace_back(p.data, p.data + p.size);
  return s;
}

class WmvMember : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    cliptest::SourceTest::SetUp();
    ASSERT_EQ(CompFactory::Create(kDecd, kWmv, &c_), 0u);
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    CompFactory::ReleaseComponent(kDecd, kWmv, c_);
    cliptest::SourceTest::TearDown();
  }
  uint32_t Start(const Stream& s) {
    VideoInfo info{kWmv, 0, uint32_t(s.w), uint32_t(s.h), 25, 0, 0};
    EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
    ConfigData header{};
    header.config = s.header;
    header.configLength = 4;
    return c_->ops->SetParam(c_, CODEC_PARAM_STREAM_HEADER, &header);
  }
  uint32_t Process(const ByteVector& in, ByteVector* out, int32_t* consumed, int32_t* outLen) {
    return c_->ops->Process(c_, in.data(), int32_t(in.size()), consumed, out ? out->data() : nullptr,
                            out ? int32_t(out->size()) : 0, outLen);
  }
  CodecComponent* c_ = nullptr;
};

TEST_F(WmvMember, PicturesEqualTheDecodersAndTheParameters) {
  const Stream s = Make(48, 32, 3);
  ASSERT_EQ(s.pictures.size(), 3u);
  ASSERT_EQ(Start(s), 0u);
  const size_t bytes = size_t(s.w) * s.h * 3 / 2;
  for (size_t n = 0; n < s.pictures.size(); ++n) {
    ByteVector out(bytes, 0);
    int32_t consumed = -1, outLen = -1;
    ASSERT_EQ(Process(s.pictures[n], &out, &consumed, &outLen), 0u);
    EXPECT_EQ(outLen, int32_t(bytes));
    EXPECT_GT(consumed, 0);
    EXPECT_LE(consumed, int32_t(s.pictures[n].size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.recon.begin() + long(n * bytes)));
    const CodecPicture* p = nullptr;
    ASSERT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_PICTURE, &p), 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 48u);
    EXPECT_EQ(p->size, bytes);
    EXPECT_EQ(0, std::memcmp(p->y, s.recon.data() + n * bytes, 48));
  }
  VideoInfo info{};
  ASSERT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(info.width, 48u);
  EXPECT_EQ(info.height, 32u);
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_QUERY, &info), uint32_t(CODEC_NOT_SUPPORTED));
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_VIDEO_OPTION, &info), 0u);
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_CONFIG_DATA, &info), uint32_t(CODEC_BAD_ARG));
  uint32_t type = 0;
  EXPECT_EQ(c_->ops->GetType(c_, &type), 0u);
  EXPECT_EQ(type, kWmv);
}

// The decoder's results as the component reports them.
TEST_F(WmvMember, ResultMap) {
  EXPECT_EQ(WmvDecoderResult(kWMVDecOk), 0u);
  EXPECT_EQ(WmvDecoderResult(kWMVDecNoReference), 0u);
  EXPECT_EQ(WmvDecoderResult(kWMVDecNotReady), uint32_t(CODEC_DECODE_FAILED));
  EXPECT_EQ(WmvDecoderResult(kWMVDecBitstream), uint32_t(CODEC_DECODE_FAILED));
  EXPECT_EQ(WmvDecoderResult(kWMVDecNoMemory), uint32_t(CODEC_NO_MEMORY));

  const Stream s = Make(48, 32, 2, 0);  // I P
  struct Case {
    const char* what;
    int picture;  // -1: a cut picture
    bool reset;
    uint32_t result;
    bool pictureOut;
  } cases[] = {
      {"picture", 0, false, 0, true},
      {"cut picture", -1, false, CODEC_DECODE_FAILED, false},
      {"after the cut", 0, false, 0, true},
      {"P picture after a reset", 1, true, 0, false},
      {"I picture", 0, false, 0, true},
  };
  ASSERT_EQ(Start(s), 0u);
  for (const Case& c : cases) {
    if (c.reset) {
      EXPECT_EQ(c_->ops->Reset(c_), 0u);
    }
    const ByteVector in = c.picture < 0 ? ByteVector(s.pictures[0].begin(), s.pictures[0].begin() + 6) : s.pictures[size_t(c.picture)];
    ByteVector out(size_t(s.w) * s.h * 3 / 2);
    int32_t consumed = -1, outLen = -1;
    EXPECT_EQ(Process(in, &out, &consumed, &outLen), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(outLen != 0, c.pictureOut) << c.what;
    }
  }
  // A header the decoder refuses.
  uint8_t advanced[4];
  std::memcpy(advanced, s.header, 4);
  advanced[0] |= 0xC0;
  ConfigData header{};
  header.config = advanced;
  header.configLength = 4;
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_STREAM_HEADER, &header), uint32_t(CODEC_HEADER_REJECTED));
  header.configLength = 3;
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_STREAM_HEADER, &header), uint32_t(CODEC_HEADER_REJECTED));
}

TEST_F(WmvMember, PicturesBeforeTheHeaderFail) {
  const ByteVector in = {1, 2, 3, 4};
  int32_t consumed = -1, outLen = -1;
  EXPECT_EQ(Process(in, nullptr, &consumed, &outLen), uint32_t(CODEC_DECODE_FAILED));
  EXPECT_EQ(Process(ByteVector{}, nullptr, &consumed, &outLen), uint32_t(CODEC_BAD_ARG));
}

// A WMV file (the writer's stream put into ASF by ffmpeg) through the splitter, the media source
// and this component, as clipdec plays it: every picture as the writer rebuilt it.
TEST(WmvClip, FileDecodesThroughTheMediaSource) {
  ByteVector rcv;
  const Stream s = Make(96, 64, 4, 1, &rcv);
  const std::string dir = testsupport::FixtureDir("wmv-member");
  ASSERT_TRUE(testsupport::WriteFile(dir + "/in.rcv", rcv));
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v quiet -y -i '" + dir + "/in.rcv' -c copy '" + dir + "/clip.wmv'"), 0);
  ASSERT_EQ(testsupport::Run(std::string(CLIPSMITH_BINARY_DIR) + "/bin/clipdec '" + dir + "/clip.wmv' --video '" +
                             dir + "/out.yuv' > /dev/null"),
            0);
  EXPECT_TRUE(testsupport::ReadFile(dir + "/out.yuv") == s.recon);
}

}  // namespace
