// The decoder's entries: result codes, sequence header refusals, the frame pool and its output
// order, resets, cut and damaged pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvcommon/rcv.h"
#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvdec/internal/context.h"
#include "codecs/wmvdec/internal/inspect.h"
#include "codecs/wmvdec/tests/retype.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/bitwriter.h"
#include "codecs/wmvwrite/encoder.h"
#include "codecs/wmvwrite/picture_header.h"
#include "platform/testing.h"

namespace {

struct Coded {
  uint8_t header[4];
  int w, h;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> recon;  // I420 pictures, display size
};

std::vector<uint8_t> Pattern(int w, int h, int count) {
  const size_t bytes = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> yuv(bytes * count);
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = uint8_t((i * 37 + i / 97 * 11) ^ (i >> 5));
  return yuv;
}

Coded Encode(int w, int h, int count, const std::function<void(wmvwrite::WriterOptions&)>& set) {
  wmvwrite::WriterOptions o;
  o.width = w;
  o.height = h;
  o.count = count;
  o.gop = 1;
  set(o);
  const wmvwrite::EncodedStream s = wmvwrite::EncodeStream(o, Pattern(w, h, count));
  EXPECT_EQ(s.error, "");
  Coded c{{}, w, h, {}, s.recon};
  wmv::RcvReader r;
  EXPECT_EQ(r.Open(s.rcv.data(), s.rcv.size()), wmv::RcvResult::kOk);
  std::memcpy(c.header, r.Header().sequenceHeader, 4);
  wmv::RcvPicture p;
  while (r.Next(p) == wmv::RcvResult::kOk) c.pictures.emplace_back(p.data, p.data + p.size);
  return c;
}

using wmvdec::testing::Kind;
using wmvdec::testing::Retype;

struct Decoder {
  WMVDecContext* ctx = WMVDecCreate();
  WMVOutputFrame* out = nullptr;
  ~Decoder() { WMVDecDestroy(ctx); }
  int32_t Start(const uint8_t header[4], int w, int h) {
    const int32_t size[2] = {w, h};
    EXPECT_EQ(WMVDecSetParam(ctx, kWMVDecParamSize, size), kWMVDecOk);
    const int32_t rc = WMVDecSetParam(ctx, kWMVDecParamSequenceHeader, header);
    EXPECT_EQ(WMVDecGetParam(ctx, kWMVDecParamOutputFrame, &out), kWMVDecOk);
    return rc;
  }
  int32_t Decode(const std::vector<uint8_t>& picture, uint32_t* used = nullptr) {
    WMVDecodeIO io{nullptr, 0x1234, picture.data(), uint32_t(picture.size()), 7};
    const int32_t rc = WMVDecDecode(ctx, &io);
    EXPECT_EQ(io.callerWord, 0x1234u);
    EXPECT_LE(io.inputLength, picture.size());
    if (used) *used = io.inputLength;
    return rc;
  }
  int32_t Flush() {
    WMVDecodeIO io{nullptr, 0, nullptr, 0, 0};
    return WMVDecDecode(ctx, &io);
  }
  // The described picture as I420 (chroma (w+1)/2 x (h+1)/2), or empty.
  std::vector<uint8_t> Picture() const {
    std::vector<uint8_t> p;
    if (out->status != kWMVOutputDescribed) return p;
    const int w = out->width, h = out->height;
    for (int y = 0; y < h; ++y) p.insert(p.end(), out->y + y * out->lumaPitch, out->y + y * out->lumaPitch + w);
    for (const uint8_t* c : {out->cb, out->cr})
      for (int y = 0; y < (h + 1) / 2; ++y)
        p.insert(p.end(), c + y * out->chromaPitch, c + y * out->chromaPitch + (w + 1) / 2);
    return p;
  }
};

std::vector<uint8_t> ReconPicture(const Coded& c, int n) {
  const size_t bytes = size_t(c.w) * c.h + 2 * size_t((c.w + 1) / 2) * ((c.h + 1) / 2);
  return std::vector<uint8_t>(c.recon.begin() + n * bytes, c.recon.begin() + (n + 1) * bytes);
}

TEST(WmvDecoder, NullDecoderAndMissingHeader) {
  int32_t size[2] = {16, 16};
  WMVDecodeIO io{};
  EXPECT_EQ(WMVDecSetParam(nullptr, kWMVDecParamSize, size), kWMVDecNull);
  EXPECT_EQ(WMVDecGetParam(nullptr, kWMVDecParamSize, size), kWMVDecNull);
  EXPECT_EQ(WMVDecDecode(nullptr, &io), kWMVDecNull);
  EXPECT_EQ(WMVDecReset(nullptr), kWMVDecNull);
  EXPECT_EQ(WMVDecDestroy(nullptr), kWMVDecNull);
  Decoder d;
  EXPECT_EQ(WMVDecReset(d.ctx), kWMVDecOk);  // safe before any frame exists
  const uint8_t byte = 0;
  io = {nullptr, 0, &byte, 1, 0};
  EXPECT_EQ(WMVDecDecode(d.ctx, &io), kWMVDecNotReady);
  EXPECT_EQ(WMVDecSetParam(d.ctx, 99, size), kWMVDecOk);
}

TEST(WmvDecoder, SequenceHeaderRefusalsAndFramePool) {
  struct Case {
    const char* what;
    std::function<void(wmv::SequenceHeader&)> change;
    int w, h;
    int32_t result;
    int frames;
  };
  using H = wmv::SequenceHeader;
  const Case cases[] = {
      {"main", [](H&) {}, 48, 32, kWMVDecOk, 4},
      {"simple", [](H& s) { s.profile = 0; }, 48, 32, kWMVDecOk, 2},
      {"multires", [](H& s) { s.multires = 1; }, 48, 32, kWMVDecOk, 5},
      {"rangered", [](H& s) { s.rangeRed = 1; }, 48, 32, kWMVDecOk, 5},
      {"RES_TRANSTAB", [](H& s) { s.resTransTab = 1; }, 48, 32, kWMVDecOk, 4},
      {"every tool", [](H& s) { s.loopFilter = s.extendedMv = s.syncMarker = s.vsTransform = s.overlap = 1; s.dquant = 2; s.maxBFrames = 7; s.quantizer = 3; s.finterpFlag = 1; }, 48, 32, kWMVDecOk, 4},
      {"PROFILE 2", [](H& s) { s.profile = 2; }, 48, 32, kWMVDecNotReady, 0},
      {"PROFILE 3", [](H& s) { s.profile = 3; }, 48, 32, kWMVDecNotReady, 0},
      {"RES_Y411", [](H& s) { s.resY411 = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"RES_SPRITE", [](H& s) { s.resSprite = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"RES_X8", [](H& s) { s.resX8 = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"RES_FASTTX 0", [](H& s) { s.resFastTx = 0; }, 48, 32, kWMVDecNotReady, 0},
      {"simple LOOPFILTER", [](H& s) { s.profile = 0; s.loopFilter = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple MULTIRES", [](H& s) { s.profile = 0; s.multires = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple EXTENDED_MV", [](H& s) { s.profile = 0; s.extendedMv = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple SYNCMARKER", [](H& s) { s.profile = 0; s.syncMarker = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple RANGERED", [](H& s) { s.profile = 0; s.rangeRed = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple FASTUVMC 0", [](H& s) { s.profile = 0; s.fastUvMc = 0; }, 48, 32, kWMVDecNotReady, 0},
      {"simple DQUANT", [](H& s) { s.profile = 0; s.dquant = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"simple MAXBFRAMES", [](H& s) { s.profile = 0; s.maxBFrames = 1; }, 48, 32, kWMVDecNotReady, 0},
      {"DQUANT 3", [](H& s) { s.dquant = 3; }, 48, 32, kWMVDecOk, 4},
      {"70000x16", [](H&) {}, 70000, 16, kWMVDecNotReady, 0},
      {"0x0", [](H&) {}, 0, 0, kWMVDecNotReady, 0},
      {"4097x16", [](H&) {}, 4097, 16, kWMVDecNotReady, 0},
      {"4096x16", [](H&) {}, 4096, 16, kWMVDecOk, 4},
  };
  for (const Case& c : cases) {
    H s;
    c.change(s);
    uint8_t bytes[4];
    wmv::PackSequenceHeader(s, bytes);
    Decoder d;
    EXPECT_EQ(d.Start(bytes, c.w, c.h), c.result) << c.what;
    EXPECT_EQ(d.ctx->frameCount, c.frames) << c.what;
    const uint8_t picture[2] = {0, 0};
    WMVDecodeIO io{nullptr, 0, picture, 2, 0};
    if (c.result != kWMVDecOk) {
      EXPECT_EQ(WMVDecDecode(d.ctx, &io), kWMVDecNotReady) << c.what;
    }
  }
}

TEST(WmvDecoder, OutOfMemoryLeavesTheDecoderNotReady) {
  const wmv::SequenceHeader s;
  uint8_t bytes[4];
  wmv::PackSequenceHeader(s, bytes);
  for (int n = 1; n <= 5; ++n) {
    Decoder d;
    platform::test::FailNthAllocation(n);
    const int32_t size[2] = {64, 48};
    WMVDecSetParam(d.ctx, kWMVDecParamSize, size);
    EXPECT_EQ(WMVDecSetParam(d.ctx, kWMVDecParamSequenceHeader, bytes), kWMVDecNoMemory) << n;
    platform::test::FailNthAllocation(0);
    const uint8_t picture[2] = {0, 0};
    WMVDecodeIO io{nullptr, 0, picture, 2, 0};
    EXPECT_EQ(WMVDecDecode(d.ctx, &io), kWMVDecNotReady);
    // The same decoder takes the header once memory is back.
    EXPECT_EQ(WMVDecSetParam(d.ctx, kWMVDecParamSequenceHeader, bytes), kWMVDecOk);
  }
}

// I pictures coded without B positions, sent as I0 I3 BI1 BI2 I6 to a decoder told of B
// pictures: the anchors wait for the next anchor, the first I picture comes out twice.
TEST(WmvDecoder, OutputOrderWithBPictures) {
  const Coded c = Encode(48, 32, 5, [](wmvwrite::WriterOptions& o) { o.coverage = true; o.seed = 2; });
  uint8_t header[4];
  std::memcpy(header, c.header, 4);
  wmvdec::testing::SetMaxBFrames(header, 2);
  Decoder d;
  ASSERT_EQ(d.Start(header, c.w, c.h), kWMVDecOk);
  const struct {
    int source;
    Kind kind;
    int output;  // recon picture expected out of the call
  } calls[] = {{0, Kind::kI, 0}, {3, Kind::kI, 0}, {1, Kind::kBI, 1}, {2, Kind::kBI, 2}, {4, Kind::kI, 3}};
  for (const auto& call : calls) {
    uint32_t used = 0;
    ASSERT_EQ(d.Decode(Retype(c.pictures[call.source], call.kind), &used), kWMVDecOk) << call.source;
    EXPECT_GT(used, 0u);
    EXPECT_EQ(d.Picture(), ReconPicture(c, call.output)) << "call for picture " << call.source;
  }
  EXPECT_EQ(d.Flush(), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 4));
  EXPECT_EQ(d.Flush(), kWMVDecOk);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
  EXPECT_EQ(d.out->format, 2);

  // After a reset pictures wait for an I picture: a BI picture is passed over without a
  // picture; one right after the first I picture has no forward anchor and gives 5.
  EXPECT_EQ(WMVDecReset(d.ctx), kWMVDecOk);
  EXPECT_EQ(d.Decode(Retype(c.pictures[1], Kind::kBI)), kWMVDecOk);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
  ASSERT_EQ(d.Decode(Retype(c.pictures[2], Kind::kI)), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 2));
  EXPECT_EQ(d.Decode(Retype(c.pictures[1], Kind::kBI)), kWMVDecNoReference);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
}

TEST(WmvDecoder, WithoutBPicturesEachCallOutputsItsPicture) {
  const Coded c = Encode(33, 17, 3, [](wmvwrite::WriterOptions& o) { o.profile = 0; });
  Decoder d;
  ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
  for (int n = 0; n < 3; ++n) {
    std::vector<uint8_t> copy(size_t(c.w) * c.h * 3 / 2 + 64, 0xEE);
    WMVDecodeIO io{copy.data(), 0, c.pictures[n].data(), uint32_t(c.pictures[n].size()), 0};
    ASSERT_EQ(WMVDecDecode(d.ctx, &io), kWMVDecOk);
    EXPECT_EQ(io.keyFrame, 1u);
    const std::vector<uint8_t> expected = ReconPicture(c, n);
    EXPECT_EQ(d.Picture(), expected);
    // The caller's copy: luma rows, then w/2 x h/2 of each chroma plane.
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + c.w * c.h, expected.begin()));
    EXPECT_EQ(copy[size_t(c.w) * c.h + 2 * (c.w / 2) * (c.h / 2)], 0xEE);
  }
  EXPECT_EQ(d.Flush(), kWMVDecOk);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
}

TEST(WmvDecoder, PicturesBeforeTheFirstIPictureAreSkipped) {
  const Coded c = Encode(48, 32, 3, [](wmvwrite::WriterOptions& o) { o.gop = 0; });
  Decoder d;
  ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
  uint32_t used = 0;
  EXPECT_EQ(d.Decode(c.pictures[1], &used), kWMVDecOk);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
  EXPECT_GT(used, 0u);
  EXPECT_EQ(d.Decode(c.pictures[0]), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 0));
}

// A picture cut short ends with 3; the rows decoded before the cut come out as they are.
TEST(WmvDecoder, CutPictureEndsWithBitstreamErrorAndIsOutput) {
  const Coded c = Encode(64, 64, 1, [](wmvwrite::WriterOptions& o) { o.qMin = o.qMax = 2; });
  const std::vector<uint8_t> whole = c.pictures[0];
  const std::vector<uint8_t> expected = ReconPicture(c, 0);
  for (const size_t keep : {size_t(1), size_t(3), whole.size() / 3, whole.size() / 2, whole.size() - 8}) {
    Decoder d;
    ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + keep);
    uint32_t used = 0;
    EXPECT_EQ(d.Decode(cut, &used), kWMVDecBitstream) << keep;
    EXPECT_LE(used, keep);
    if (keep == 1) {
      // The header itself is cut: no picture was started, none is handed out.
      EXPECT_EQ(d.out->status, kWMVOutputNone);
      continue;
    }
    ASSERT_EQ(d.out->status, kWMVOutputDescribed) << keep;
    if (keep > whole.size() / 3) {
      // The first macroblock row survived.
      const std::vector<uint8_t> got = d.Picture();
      for (int y = 0; y < 16; ++y)
        ASSERT_TRUE(std::equal(got.begin() + y * c.w, got.begin() + (y + 1) * c.w, expected.begin() + y * c.w)) << keep;
    }
    // Borders are extended after the failed picture too.
    EXPECT_EQ(d.out->y[-1 - 32 * d.out->lumaPitch], d.out->y[0]);
    EXPECT_EQ(d.out->y[c.w + 3], d.out->y[c.w - 1]);
  }
}

// The frames are cleared as the first picture comes, not at set-up: what a cut first picture
// never reached reads as zeros whatever the memory held (filled here, as a reused heap block
// may be), the same as in a decoder that reads headers before it.
TEST(WmvDecoder, RowsACutFirstPictureNeverReachedAreZero) {
  const Coded c = Encode(64, 64, 1, [](wmvwrite::WriterOptions& o) { o.qMin = o.qMax = 2; });
  const std::vector<uint8_t> cut(c.pictures[0].begin(), c.pictures[0].begin() + long(c.pictures[0].size() / 3));
  std::vector<uint8_t> pictures[2];
  for (int headersFirst = 0; headersFirst < 2; ++headersFirst) {
    Decoder d;
    ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
    std::memset(d.ctx->frameArea, 0x5A, d.ctx->frameAreaBytes);
    if (headersFirst) {
      std::string line;
      wmvdec::ReadHeaderOnly(d.ctx, c.pictures[0].data(), uint32_t(c.pictures[0].size()), &line);
      EXPECT_NE(line.find("PTYPE="), std::string::npos) << line;
    }
    EXPECT_EQ(d.Decode(cut), kWMVDecBitstream);
    pictures[headersFirst] = d.Picture();
    ASSERT_EQ(pictures[headersFirst].size(), size_t(c.w) * c.h * 3 / 2);
    // The last luma row and the last rows of both chroma planes were never decoded.
    const uint8_t* last = pictures[headersFirst].data() + (c.h - 1) * c.w;
    EXPECT_TRUE(std::all_of(last, last + c.w, [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(pictures[headersFirst].end() - c.w / 2, pictures[headersFirst].end(),
                            [](uint8_t v) { return v == 0; }));
  }
  EXPECT_EQ(pictures[1], pictures[0]);
}

// A hand-made I picture whose first block carries a last code with run 63 at position 1
// (mode-3 escape) passes position 63 and ends the block with 3; run 62 lands on 63 and is fine.
TEST(WmvDecoder, RunPastTheBlockEndsWithBitstreamError) {
  wmv::SequenceHeader s;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  for (const int run : {62, 63}) {
    wmvwrite::BitWriter out;
    wmvwrite::PictureHeader h;
    h.pqindex = 12;  // 8 and above: unary level size
    ASSERT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 1, 1));
    out.Put(*wmv::FindCode(wmv::kIntraCbpcyCodes, 0b100000));  // block 0 coded (prediction 0)
    out.PutBit(0);                                            // ACPRED
    out.Put(wmv::kDcDifferentialCodes[0][0][0]);              // DC differential 0
    const int set = wmv::IntraLumaAcSet(0, 12);
    out.Put(wmv::AcEscape(set).code, wmv::AcEscape(set).length);
    out.Put(0b00, 2);  // mode 3
    out.PutBit(1);     // last
    out.Put(0b1, 1);   // level size 2
    out.Put(0b11, 2);  // run size 6
    out.Put(uint32_t(run), 6);
    out.PutBit(0);
    out.Put(1, 2);
    for (int k = 1; k < 6; ++k) out.Put(wmv::kDcDifferentialCodes[0][k < 4 ? 0 : 1][0]);
    out.Put(0, 8);
    Decoder d;
    ASSERT_EQ(d.Start(header, 16, 16), kWMVDecOk);
    const int32_t rc = d.Decode(out.Bytes());
    EXPECT_EQ(rc, run == 63 ? kWMVDecBitstream : kWMVDecOk) << run;
  }
}

// Rows after the first may start with a marker: 1 for none, or 0, byte alignment and 00 00 AA
// (40 bits follow) or 00 00 AB (88 bits follow); anything else ends the picture with 3.
TEST(WmvDecoder, ResynchronisationMarkersBetweenRows) {
  wmv::SequenceHeader s;
  s.syncMarker = 1;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  // One flat macroblock: no coded blocks, no ACPRED, six zero DC differentials.
  auto flatMacroblock = [](wmvwrite::BitWriter& out, int dcDiffLuma) {
    out.Put(*wmv::FindCode(wmv::kIntraCbpcyCodes, 0));
    out.PutBit(0);
    for (int k = 0; k < 6; ++k) {
      out.Put(wmv::kDcDifferentialCodes[0][k < 4 ? 0 : 1][k < 4 ? dcDiffLuma : 0]);
      if (k < 4 && dcDiffLuma) out.PutBit(0);
    }
  };
  struct Case {
    const char* what;
    uint32_t marker;  // 0: the 1 bit of no marker
    int extraBits;
    int32_t result;
  } cases[] = {
      {"no marker", 0, 0, kWMVDecOk},
      {"00 00 AA", 0x0000AA, 40, kWMVDecOk},
      {"00 00 AB", 0x0000AB, 88, kWMVDecOk},
      {"00 00 AC", 0x0000AC, 0, kWMVDecBitstream},
  };
  std::vector<uint8_t> first;
  for (const Case& c : cases) {
    wmvwrite::BitWriter out;
    wmvwrite::PictureHeader h;
    h.pqindex = 4;
    ASSERT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 1, 2));
    flatMacroblock(out, 0);
    if (c.marker == 0) {
      out.PutBit(1);
    } else {
      out.PutBit(0);
      out.Align();
      out.Put(c.marker, 24);
      for (int i = 0; i < c.extraBits; ++i) out.PutBit(i & 1);
    }
    flatMacroblock(out, 3);  // a brighter second row
    out.Put(0, 8);
    Decoder d;
    ASSERT_EQ(d.Start(header, 16, 32), kWMVDecOk);
    EXPECT_EQ(d.Decode(out.Bytes()), c.result) << c.what;
    if (c.result != kWMVDecOk) continue;
    const std::vector<uint8_t> picture = d.Picture();
    EXPECT_LT(picture[0], picture[16 * 16]) << c.what;
    if (first.empty()) first = picture;
    EXPECT_EQ(picture, first) << c.what;
  }
}

TEST(WmvDecoder, SecondSequenceHeaderStartsAfresh) {
  const Coded main = Encode(48, 32, 2, [](wmvwrite::WriterOptions&) {});
  const Coded simple = Encode(48, 32, 1, [](wmvwrite::WriterOptions& o) { o.profile = 0; });
  Decoder d;
  ASSERT_EQ(d.Start(main.header, 48, 32), kWMVDecOk);
  ASSERT_EQ(d.Decode(main.pictures[0]), kWMVDecOk);
  ASSERT_EQ(WMVDecSetParam(d.ctx, kWMVDecParamSequenceHeader, simple.header), kWMVDecOk);
  EXPECT_EQ(d.ctx->frameCount, 2);
  ASSERT_EQ(d.Decode(simple.pictures[0]), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(simple, 0));
}

// An I picture of single-macroblock rows whose blocks send DC differentials 1 to 5, so that
// its samples differ from block to block.
std::vector<uint8_t> SteppedIPicture(const wmv::SequenceHeader& s, int mbHigh) {
  wmvwrite::BitWriter out;
  wmvwrite::PictureHeader h;
  h.pqindex = 4;
  EXPECT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 1, mbHigh));
  for (int m = 0; m < mbHigh; ++m) {
    out.Put(*wmv::FindCode(wmv::kIntraCbpcyCodes, 0));
    out.PutBit(0);  // ACPRED
    for (int k = 0; k < 6; ++k) {
      out.Put(wmv::kDcDifferentialCodes[0][k < 4 ? 0 : 1][(m + k) % 5 + 1]);
      out.PutBit(k & 1);  // sign
    }
  }
  out.Put(0, 16);
  return out.Bytes();
}

// A P picture header of one macroblock column with raw skip flags, and its macroblocks.
std::vector<uint8_t> PPicture(const wmv::SequenceHeader& s, int mbHigh,
                              const std::function<void(wmvwrite::PictureHeader&)>& set,
                              const std::function<void(wmvwrite::BitWriter&, int)>& macroblock) {
  wmvwrite::BitWriter out;
  wmvwrite::PictureHeader h;
  h.type = wmvwrite::kPictureP;
  h.pqindex = 4;
  h.skipmb.mode = wmv::kImodeRaw;
  h.skipmb.bits.assign(size_t(mbHigh), 0);
  set(h);
  EXPECT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 1, mbHigh));
  for (int m = 0; m < mbHigh; ++m) {
    out.PutBit(0);  // not skipped
    macroblock(out, m);
  }
  out.Put(0, 16);
  return out.Bytes();
}

// MQUANT, ABSMQ and the alternative quantiser outside 1..31 end the picture with 3; inside the
// range the same macroblock decodes.
TEST(WmvDecoder, MacroblockQuantiserOutsideItsRangeEndsThePicture) {
  wmv::SequenceHeader s;
  s.dquant = 1;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  struct Case {
    const char* what;
    int pqindex, dqprofile, pqdiff;
    int mqdiff, absmq;  // mqdiff -1: none sent
    int32_t result;
  } cases[] = {
      {"PQUANT 31 + MQDIFF 6", 31, wmvwrite::kDqAllMacroblocks, 0, 6, 0, kWMVDecBitstream},
      {"ABSMQ 0", 31, wmvwrite::kDqAllMacroblocks, 0, 7, 0, kWMVDecBitstream},
      {"ABSMQ 31", 31, wmvwrite::kDqAllMacroblocks, 0, 7, 31, kWMVDecOk},
      {"PQUANT 25 + MQDIFF 6", 25, wmvwrite::kDqAllMacroblocks, 0, 6, 0, kWMVDecOk},
      {"edge quantiser 31 + 6 + 1", 31, wmvwrite::kDqAllEdges, 6, -1, 0, kWMVDecBitstream},
      {"edge quantiser 24 + 6 + 1", 24, wmvwrite::kDqAllEdges, 6, -1, 0, kWMVDecOk},
  };
  for (const Case& c : cases) {
    Decoder d;
    ASSERT_EQ(d.Start(header, 16, 16), kWMVDecOk);
    ASSERT_EQ(d.Decode(SteppedIPicture(s, 1)), kWMVDecOk);
    const std::vector<uint8_t> p = PPicture(
        s, 1,
        [&](wmvwrite::PictureHeader& h) {
          h.pqindex = c.pqindex;
          h.dquant = {1, c.dqprofile, 0, 0, c.pqdiff, 1};
        },
        [&](wmvwrite::BitWriter& out, int) {
          out.Put(*wmv::FindCode(wmv::kMvDataCodes[0], wmv::kMvDataWithCoefficients));
          out.Put(*wmv::FindCode(wmv::kInterCbpcyCodes[0], 0));
          if (c.mqdiff >= 0) out.Put(uint32_t(c.mqdiff), 3);
          if (c.mqdiff == 7) out.Put(uint32_t(c.absmq), 5);
        });
    EXPECT_EQ(d.Decode(p), c.result) << c.what;
  }
}

// Vectors at both ends of the widest range: on a one-macroblock picture the prediction comes
// from the replicated corner samples; on a taller one every read stays inside the frame's
// borders (the sanitizer build watches).
TEST(WmvDecoder, VectorsFarOutsideThePictureReadTheReplicatedEdge) {
  wmv::SequenceHeader s;
  s.extendedMv = 1;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  struct Case {
    uint32_t x, y;  // escape fields: 13 and 11 bits under MVRANGE 3
    bool bottomRight;
  } cases[] = {{0x1000, 0x400, false}, {0xFFF, 0x3FF, true}, {0x1001, 0x401, false},
               {0xFFD, 0x3FE, true}};
  for (const int mbHigh : {1, 4})
    for (const Case& c : cases) {
      Decoder d;
      ASSERT_EQ(d.Start(header, 16, 16 * mbHigh), kWMVDecOk);
      ASSERT_EQ(d.Decode(SteppedIPicture(s, mbHigh)), kWMVDecOk);
      const std::vector<uint8_t> reference = d.Picture();
      const std::vector<uint8_t> p = PPicture(
          s, mbHigh, [](wmvwrite::PictureHeader& h) { h.mvrange = 3; },
          [&](wmvwrite::BitWriter& out, int) {
            out.Put(*wmv::FindCode(wmv::kMvDataCodes[0], wmv::kMvDataEscape));
            out.Put(c.x, 13);
            out.Put(c.y, 11);
          });
      ASSERT_EQ(d.Decode(p), kWMVDecOk) << c.x;
      if (mbHigh > 1) continue;
      const std::vector<uint8_t> picture = d.Picture();
      const size_t luma = 256, chroma = 64;
      const uint8_t y = reference[c.bottomRight ? luma - 1 : 0];
      const uint8_t cb = reference[luma + (c.bottomRight ? chroma - 1 : 0)];
      for (size_t i = 0; i < luma; ++i) ASSERT_EQ(picture[i], y) << c.x << " at " << i;
      for (size_t i = 0; i < chroma; ++i) ASSERT_EQ(picture[luma + i], cb) << c.x << " at " << i;
    }
}

// A stream without B pictures whose leading I picture is lost: its P pictures are skipped
// without output, and from the next I picture on the pictures are those of the whole stream.
TEST(WmvDecoder, StreamWithoutItsFirstIPictureStartsAtTheNextOne) {
  const Coded c = Encode(48, 32, 5, [](wmvwrite::WriterOptions& o) {
    o.gop = 3;
    o.coverage = true;
    o.seed = 4;
  });
  Decoder d;
  ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
  for (int n = 1; n < 3; ++n) {
    EXPECT_EQ(d.Decode(c.pictures[size_t(n)]), kWMVDecOk);
    EXPECT_EQ(d.out->status, kWMVOutputNone) << n;
  }
  for (int n = 3; n < 5; ++n) {
    EXPECT_EQ(d.Decode(c.pictures[size_t(n)]), kWMVDecOk);
    EXPECT_EQ(d.Picture(), ReconPicture(c, n)) << n;
  }
}

// A P picture cut short ends with 3; the rows before the cut are decoded and shown.
TEST(WmvDecoder, CutPPictureKeepsItsDecodedRows) {
  const Coded c = Encode(64, 64, 2, [](wmvwrite::WriterOptions& o) {
    o.gop = 0;
    o.qMin = o.qMax = 2;
  });
  Decoder d;
  ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
  ASSERT_EQ(d.Decode(c.pictures[0]), kWMVDecOk);
  const std::vector<uint8_t> cut(c.pictures[1].begin(),
                                 c.pictures[1].begin() + long(c.pictures[1].size() / 2));
  EXPECT_EQ(d.Decode(cut), kWMVDecBitstream);
  const std::vector<uint8_t> picture = d.Picture(), recon = ReconPicture(c, 1);
  ASSERT_EQ(picture.size(), recon.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 16 * 64, recon.begin()));
  EXPECT_FALSE(picture == recon);
}

// With B positions in the stream an anchor waits for output while the next P picture is
// predicted from it: intensity compensation remaps a copy, and the anchor comes out as decoded.
TEST(WmvDecoder, IntensityCompensationLeavesTheWaitingAnchorAsDecoded) {
  // Drawn choices: both P pictures compensate intensity.
  const Coded c = Encode(48, 32, 3, [](wmvwrite::WriterOptions& o) {
    o.gop = 0;
    o.intensity = true;
    o.coverage = true;
    o.seed = 1;
  });
  uint8_t header[4];
  std::memcpy(header, c.header, 4);
  wmvdec::testing::SetMaxBFrames(header, 1);
  Decoder d;
  ASSERT_EQ(d.Start(header, c.w, c.h), kWMVDecOk);
  ASSERT_EQ(d.Decode(Retype(c.pictures[0], Kind::kI)), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 0));
  for (int n = 1; n < 3; ++n) {
    ASSERT_EQ(d.Decode(c.pictures[size_t(n)]), kWMVDecOk) << n;
    EXPECT_EQ(d.Picture(), ReconPicture(c, n - 1)) << n;
  }
  EXPECT_EQ(d.Flush(), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 2));
}


// A B picture header (fraction 1/2) of one macroblock column with raw direct and skip flags;
// `macroblock` writes each macroblock, those flags included.
std::vector<uint8_t> BPicture(const wmv::SequenceHeader& s, int mbHigh,
                              const std::function<void(wmvwrite::PictureHeader&)>& set,
                              const std::function<void(wmvwrite::BitWriter&, int)>& macroblock) {
  wmvwrite::BitWriter out;
  wmvwrite::PictureHeader h;
  h.type = wmvwrite::kPictureB;
  h.pqindex = 4;
  h.directmb.mode = h.skipmb.mode = wmv::kImodeRaw;
  h.directmb.bits.assign(size_t(mbHigh), 0);
  h.skipmb.bits.assign(size_t(mbHigh), 0);
  set(h);
  EXPECT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 1, mbHigh));
  for (int m = 0; m < mbHigh; ++m) macroblock(out, m);
  out.Put(0, 16);
  return out.Bytes();
}

void PutMvData(wmvwrite::BitWriter& out, int index) {
  out.Put(*wmv::FindCode(wmv::kMvDataCodes[0], index));
}

// The second vector of an interpolated macroblock cannot be intra: the picture ends with 3.
TEST(WmvDecoder, IntraSecondVectorOfAnInterpolatedMacroblockEndsThePicture) {
  wmv::SequenceHeader s;
  s.maxBFrames = 1;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  const struct {
    const char* what;
    int second;
    int32_t result;
  } cases[] = {
      {"intra", wmv::kMvDataIntra, kWMVDecBitstream},
      {"intra with levels", wmv::kMvDataWithCoefficients + wmv::kMvDataIntra, kWMVDecBitstream},
      {"a vector of one quarter sample", 1, kWMVDecOk},
  };
  for (const auto& c : cases) {
    Decoder d;
    ASSERT_EQ(d.Start(header, 16, 16), kWMVDecOk);
    ASSERT_EQ(d.Decode(SteppedIPicture(s, 1)), kWMVDecOk);
    // Code 1 and 00: a horizontal differential of one, no levels.
    auto quarter = [](wmvwrite::BitWriter& out, int) {
      PutMvData(out, 1);
      out.Put(0, 2);
    };
    ASSERT_EQ(d.Decode(PPicture(s, 1, [](wmvwrite::PictureHeader&) {}, quarter)), kWMVDecOk);
    const std::vector<uint8_t> b = BPicture(s, 1, [](wmvwrite::PictureHeader&) {},
                                            [&](wmvwrite::BitWriter& out, int) {
                                              out.Put(0, 2);  // neither direct nor skipped
                                              PutMvData(out, wmv::kMvDataWithCoefficients);
                                              out.Put(0b11, 2);  // interpolated
                                              PutMvData(out, c.second);
                                              if (c.second == 1) out.Put(0, 2);
                                            });
    EXPECT_EQ(d.Decode(b), c.result) << c.what;
  }
}

// B vectors at both ends of the widest range, sent and (direct) scaled from an anchor's far
// vectors, read only inside the frames' borders (the sanitizer build watches).
TEST(WmvDecoder, FarBVectorsStayInsideTheFrameBorders) {
  wmv::SequenceHeader s;
  s.extendedMv = 1;
  s.maxBFrames = 1;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  const uint32_t kEnds[][2] = {{0x1000, 0x400}, {0xFFF, 0x3FF}};
  for (const int mbHigh : {1, 4})
    for (const auto& end : kEnds)
      for (const bool direct : {false, true}) {
        Decoder d;
        ASSERT_EQ(d.Start(header, 16, 16 * mbHigh), kWMVDecOk);
        ASSERT_EQ(d.Decode(SteppedIPicture(s, mbHigh)), kWMVDecOk);
        auto escape = [&](wmvwrite::BitWriter& out, int index) {
          PutMvData(out, index);
          out.Put(end[0], 13);
          out.Put(end[1], 11);
        };
        ASSERT_EQ(d.Decode(PPicture(s, mbHigh, [](wmvwrite::PictureHeader& h) { h.mvrange = 3; },
                                    [&](wmvwrite::BitWriter& out, int) {
                                      escape(out, wmv::kMvDataEscape);
                                    })),
                  kWMVDecOk);
        const std::vector<uint8_t> b = BPicture(
            s, mbHigh, [](wmvwrite::PictureHeader& h) { h.mvrange = 3; },
            [&](wmvwrite::BitWriter& out, int) {
              out.PutBit(direct);
              out.PutBit(direct);  // a direct macroblock skipped, else coded
              if (direct) return;
              escape(out, wmv::kMvDataWithCoefficients + wmv::kMvDataEscape);
              out.Put(0b11, 2);  // interpolated
              escape(out, wmv::kMvDataEscape);
            });
        EXPECT_EQ(d.Decode(b), kWMVDecOk) << mbHigh << " " << end[0] << " " << direct;
        EXPECT_EQ(d.out->status, kWMVOutputDescribed);
      }
}

// A B picture cut short ends with 3 and shows its decoded rows; after a reset a B picture
// whose forward anchor is gone gives 5 and shows nothing.
TEST(WmvDecoder, CutBPictureKeepsItsRowsAndNoForwardAnchorGivesFive) {
  const Coded c = Encode(64, 64, 3, [](wmvwrite::WriterOptions& o) {
    o.gop = 0;
    o.bframes = 1;
    o.qMin = o.qMax = 2;
  });
  ASSERT_EQ(c.pictures.size(), 3u);  // I0 P2 B1
  Decoder d;
  ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
  ASSERT_EQ(d.Decode(c.pictures[0]), kWMVDecOk);
  ASSERT_EQ(d.Decode(c.pictures[1]), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 0));
  const std::vector<uint8_t> cut(c.pictures[2].begin(),
                                 c.pictures[2].begin() + long(c.pictures[2].size() / 2));
  EXPECT_EQ(d.Decode(cut), kWMVDecBitstream);
  const std::vector<uint8_t> picture = d.Picture(), recon = ReconPicture(c, 1);
  ASSERT_EQ(picture.size(), recon.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 16 * 64, recon.begin()));
  EXPECT_FALSE(picture == recon);
  // The whole B picture, then the P anchor at the flush.
  EXPECT_EQ(d.Decode(c.pictures[2]), kWMVDecOk);
  EXPECT_EQ(d.Picture(), recon);
  EXPECT_EQ(d.Flush(), kWMVDecOk);
  EXPECT_EQ(d.Picture(), ReconPicture(c, 2));

  EXPECT_EQ(WMVDecReset(d.ctx), kWMVDecOk);
  ASSERT_EQ(d.Decode(c.pictures[0]), kWMVDecOk);
  EXPECT_EQ(d.Decode(c.pictures[2]), kWMVDecNoReference);
  EXPECT_EQ(d.out->status, kWMVOutputNone);
}

}  // namespace

namespace {

// P pictures that need a free frame record (a reference converted to the other range, or one
// still waiting for output copied before intensity compensation) end with 3 when every record
// is taken, leaving the forward reference where and as it was.
TEST(WmvDecoder, WorkFrameWithNoFreeRecordEndsThePicture) {
  struct Case {
    const char* what;
    std::function<void(wmvwrite::WriterOptions&)> set;
    const char* field;  // what marks the picture in the trace
  } cases[] = {
      {"range change", [](wmvwrite::WriterOptions& o) { o.rangeRed = true; }, "RANGEREDFRM="},
      {"intensity copy", [](wmvwrite::WriterOptions& o) { o.intensity = true; o.bframes = 1; },
       "MVMODE=IC"},
  };
  for (const Case& c : cases) {
    wmvwrite::WriterOptions o;
    o.width = 48;
    o.height = 32;
    o.count = 8;
    o.coverage = true;
    o.seed = 4;
    c.set(o);
    const wmvwrite::EncodedStream s = wmvwrite::EncodeStream(o, Pattern(48, 32, 8));
    ASSERT_EQ(s.error, "") << c.what;
    wmv::RcvReader r;
    ASSERT_EQ(r.Open(s.rcv.data(), s.rcv.size()), wmv::RcvResult::kOk);
    std::vector<std::vector<uint8_t>> pictures;
    for (wmv::RcvPicture p; r.Next(p) == wmv::RcvResult::kOk;) pictures.emplace_back(p.data, p.data + p.size);
    Decoder d;
    ASSERT_EQ(d.Start(r.Header().sequenceHeader, 48, 32), kWMVDecOk);
    size_t line = 0;
    int previousRange = -1;
    bool tried = false;
    for (const std::vector<uint8_t>& picture : pictures) {
      const size_t end = s.trace.find('\n', line);
      const std::string text = s.trace.substr(line, end - line);
      line = end + 1;
      const int range = text.find("RANGEREDFRM=1") != std::string::npos;
      const bool p = text.find("PTYPE=P") != std::string::npos;
      // The anchor this P picture predicts from: the current record when it holds one, else
      // the backward reference of the B pictures before.
      wmvdec::WMVFrame* anchor = d.ctx->current->reference ? d.ctx->current : d.ctx->backward;
      const bool needs = c.field == std::string("MVMODE=IC")
                             ? text.find(c.field) != std::string::npos && anchor &&
                                   anchor->hold >= 0
                             : previousRange >= 0 && range != previousRange;
      if (p && needs && !tried) {
        tried = true;
        // Every other record waits for output, except the one the picture itself is decoded
        // into: after an anchor, the reference the rotation releases; after B pictures, the
        // record they used.
        wmvdec::WMVFrame* own = d.ctx->current == anchor ? d.ctx->forward : d.ctx->current;
        for (int i = 0; i < d.ctx->frameCount; ++i) {
          wmvdec::WMVFrame* f = &d.ctx->frames[i];
          if (f->hold < 0 && f != anchor && f != own && f != d.ctx->postFrame) f->hold = 100;
        }
        const std::vector<uint8_t> before(anchor->y, anchor->y + 32 * (48 + 64));
        EXPECT_EQ(d.Decode(picture), kWMVDecBitstream) << c.what;
        EXPECT_EQ(d.ctx->forward, anchor) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(anchor->y, anchor->y + 32 * (48 + 64)), before) << c.what;
        break;
      }
      if (text.find("PTYPE=I") != std::string::npos || p) previousRange = range;
      d.Decode(picture);
    }
    EXPECT_TRUE(tried) << c.what << ": no picture of the stream needs a work frame";
  }
}

}  // namespace

namespace {

// Cut pictures of range-reduced and reduced-resolution streams end with 3 and are still
// handed out whole (expanded, upsampled); the next I picture decodes as the writer rebuilt it.
TEST(WmvDecoder, CutConditionedPicturesEndWithThreeAndTheStreamRecovers) {
  const std::function<void(wmvwrite::WriterOptions&)> sets[] = {
      [](wmvwrite::WriterOptions& o) { o.rangeRed = true; },
      [](wmvwrite::WriterOptions& o) { o.multires = true; },
      [](wmvwrite::WriterOptions& o) { o.multires = o.rangeRed = true; o.bframes = 1; },
  };
  int index = 0;
  for (const auto& set : sets) {
    const Coded c = Encode(48, 32, 7, [&](wmvwrite::WriterOptions& o) {
      o.gop = 3;
      o.coverage = true;
      o.seed = 6;
      o.qMin = 1;
      o.qMax = 31;
      set(o);
    });
    Decoder d;
    ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
    for (size_t i = 0; i + 1 < c.pictures.size(); ++i) {
      const std::vector<uint8_t>& whole = c.pictures[i];
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
      EXPECT_EQ(d.Decode(cut), kWMVDecBitstream) << index << " picture " << i;
      EXPECT_EQ(d.Picture().size(), size_t(48 * 32 * 3 / 2)) << index << " " << i;
    }
    // Without B pictures the last picture is an I picture (every third anchor); with them, a B
    // picture between two cut anchors.
    EXPECT_EQ(d.Decode(c.pictures.back()), kWMVDecOk) << index;
    if (index < 2) {
      EXPECT_TRUE(d.Picture() == ReconPicture(c, int(c.pictures.size()) - 1)) << index;
    }
    ++index;
  }
}

}  // namespace

namespace {

// With no frame record free for the picture itself it ends with 3 and both references keep
// their places and flags, so that no later picture is decoded into one of them.
TEST(WmvDecoder, NoRecordForThePictureKeepsTheReferences) {
  // A P picture after an anchor, and a B picture after its later anchor: each needs a record
  // of its own.
  for (int bframes = 0; bframes < 2; ++bframes) {
    const Coded c = Encode(32, 32, 3, [&](wmvwrite::WriterOptions& o) {
      o.gop = 0;
      o.bframes = bframes;
    });
    Decoder d;
    ASSERT_EQ(d.Start(c.header, c.w, c.h), kWMVDecOk);
    ASSERT_EQ(d.Decode(c.pictures[0]), kWMVDecOk);
    ASSERT_EQ(d.Decode(c.pictures[1]), kWMVDecOk);
    wmvdec::WMVFrame* const roles[3] = {d.ctx->forward, d.ctx->backward, d.ctx->current};
    std::vector<int32_t> holds;
    for (int i = 0; i < d.ctx->frameCount; ++i) {
      holds.push_back(d.ctx->frames[i].hold);
      if (d.ctx->frames[i].hold < 0) d.ctx->frames[i].hold = 100;
    }
    EXPECT_EQ(d.Decode(c.pictures[2]), kWMVDecBitstream) << bframes;
    EXPECT_EQ(d.ctx->forward, roles[0]) << bframes;
    EXPECT_EQ(d.ctx->backward, roles[1]) << bframes;
    EXPECT_EQ(d.ctx->current, roles[2]) << bframes;
    for (wmvdec::WMVFrame* f : roles)
      if (f) {
        EXPECT_EQ(f->reference, 1) << bframes;
      }
    for (int i = 0; i < d.ctx->frameCount; ++i) d.ctx->frames[i].hold = holds[size_t(i)];
    EXPECT_EQ(d.Decode(c.pictures[2]), kWMVDecOk) << bframes;
  }
}

}  // namespace
