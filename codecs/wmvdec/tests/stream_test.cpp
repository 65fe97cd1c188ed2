// The wmvdec command on writer streams: every picture identical to the writer's own
// reconstruction and to ffmpeg's decode; --info equal to the writer's trace; bad files refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/wmvcommon/rcv.h"
#include "codecs/wmvwrite/encoder.h"
#include "codecs/wmvdec/tests/retype.h"
#include "tools/testsupport/testsupport.h"

namespace {

const std::string kBin = CLIPSMITH_BINARY_DIR "/bin/";

// Pictures with ramps, edges, black and white blocks and noise, so that every block kind and
// escape occurs.
std::vector<uint8_t> Source(int w, int h, int count) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> yuv;
  uint32_t noise = 12345;
  for (int n = 0; n < count; ++n) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        noise = noise * 1103515245 + 12345;
        const int ramp = (x * 3 + y * 2 + n * 5) & 255;
        const int edge = ((x / 9 + y / 7 + n) & 1) ? 200 : 30;
        // Blocks of black and white side by side: DC differentials that need the escape.
        const int checker = ((x / 8 + y / 8 + n) & 1) ? 255 : 0;
        const int right = y < h / 3 ? edge : y < 2 * h / 3 ? checker : (noise >> 16) & 255;
        yuv.push_back(uint8_t(x < w / 2 ? ramp : right));
      }
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) yuv.push_back(uint8_t(p ? 128 + x - y : (x * 9 + n) & 255));
  }
  return yuv;
}

struct Stream {
  std::string rcv, recon, trace;
};

// Writes a stream with the writer, in this process (the writer's own command is tested with the
// writer): the file, its reconstruction and its header trace, as the command writes them. The
// pictures are made once a size.
Stream Write(const std::string& dir, const std::string& name, int w, int h, int count,
             const std::string& options) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> sources;
  std::vector<uint8_t>& source = sources[{w, h}];
  if (source.empty()) source = Source(w, h, 5);
  Stream s{dir + "/" + name + ".rcv", dir + "/" + name + ".recon", dir + "/" + name + ".trace"};
  std::vector<std::string> args = {"-s", std::to_string(w) + "x" + std::to_string(h), "-n", std::to_string(count)};
  std::istringstream words(options);
  for (std::string word; words >> word;) args.push_back(word);
  args.insert(args.end(), {"in.yuv", s.rcv});
  wmvwrite::WriterOptions o;
  EXPECT_EQ(wmvwrite::ParseWriterOptions(args, &o), "") << options;
  const wmvwrite::EncodedStream e = wmvwrite::EncodeStream(o, source);
  EXPECT_EQ(e.error, "") << options;
  EXPECT_TRUE(testsupport::WriteFile(s.rcv, e.rcv) && testsupport::WriteFile(s.recon, e.recon) &&
              testsupport::WriteFile(s.trace, std::vector<uint8_t>(e.trace.begin(), e.trace.end())))
      << options;
  return s;
}

std::vector<uint8_t> Decode(const std::string& rcv, const std::string& extra = "") {
  const std::string out = rcv + ".dec.yuv";
  std::remove(out.c_str());
  EXPECT_EQ(testsupport::Run(kBin + "wmvdec " + extra + " '" + rcv + "' '" + out + "'"), 0) << rcv;
  return testsupport::ReadFile(out);
}

// ffmpeg's decode of each file, all in one run of ffmpeg (its start costs more than decoding
// these small streams): each input with its own decoder flags, each mapped to its own output.
// ffmpeg reports an input error at the end of every RCV file; the pictures are all written, and
// an error in one input ends only that input.
std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const std::vector<std::string>& rcvs) {
  std::string inputs, outputs;
  for (size_t i = 0; i < rcvs.size(); ++i) {
    const std::string out = rcvs[i] + ".ffmpeg.yuv";
    std::remove(out.c_str());
    inputs += " -flags +bitexact -i '" + rcvs[i] + "'";
    outputs += " -map " + std::to_string(i) + ":v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + out + "'";
  }
  testsupport::Run("ffmpeg -nostdin -v quiet -y" + inputs + outputs);
  std::vector<std::vector<uint8_t>> decoded;
  for (const std::string& rcv : rcvs) decoded.push_back(testsupport::ReadFile(rcv + ".ffmpeg.yuv"));
  return decoded;
}

struct IntraCase {
  int w, h;
  const char* options;
};

// How ffmpeg's decode compares with the writer's reconstruction: equal; different (ffmpeg
// departs, e.g. DQUANT 2 edges keep HALFQP there); or only measured, its PSNR printed, where
// ffmpeg departs from the decoding of a tool altogether.
enum class Ffmpeg { kEqual, kDiffers, kMeasured };

struct StreamCase {
  int w, h;
  const char* options;
  Ffmpeg ffmpeg = Ffmpeg::kEqual;
};

// Every picture of each case's stream as the writer rebuilt it, and ffmpeg's decode as the
// case says.
void ExpectReconstructionAndFfmpeg(const std::string& prefix, const StreamCase* cases,
                                   size_t count, int pictures) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  std::vector<std::string> rcvs;
  std::vector<std::vector<uint8_t>> recons;
  for (size_t i = 0; i < count; ++i) {
    const StreamCase& c = cases[i];
    const Stream s = Write(dir, prefix + std::to_string(i), c.w, c.h, pictures, c.options);
    const std::vector<uint8_t> ours = Decode(s.rcv);
    recons.push_back(testsupport::ReadFile(s.recon));
    ASSERT_FALSE(recons.back().empty()) << c.options;
    EXPECT_TRUE(ours == recons.back()) << c.w << "x" << c.h << " " << c.options;
    rcvs.push_back(s.rcv);
  }
  const std::vector<std::vector<uint8_t>> decoded = DecodeWithFfmpeg(rcvs);
  for (size_t i = 0; i < count; ++i) {
    const StreamCase& c = cases[i];
    const std::vector<uint8_t>& theirs = decoded[i];
    const std::vector<uint8_t>& recon = recons[i];
    if (c.ffmpeg != Ffmpeg::kMeasured)
      EXPECT_EQ(theirs == recon, c.ffmpeg == Ffmpeg::kEqual) << c.w << "x" << c.h << " " << c.options;
    else if (theirs.size() == recon.size())
      std::printf("%dx%d %s: ffmpeg's decode %.2f dB against the reconstruction\n", c.w, c.h,
                  c.options, testsupport::Psnr(theirs.data(), recon.data(), recon.size()));
  }
}

// I pictures under every quantiser mode, PQINDEX with and without HALFQP, both profiles, the
// writer's drawn choices (tables, ACPRED) and sizes that are not whole macroblocks.
const StreamCase kIntraCases[] = {
    {176, 144, "--gop 1 -q 4"},
    {176, 144, "--gop 1 -q 1-31 --halfqp --coverage 3"},
    {80, 48, "--gop 1 -q 1-8 --halfqp --quantizer 1 --coverage 4"},
    {96, 64, "--gop 1 -q 9-31 --quantizer 2 --coverage 5"},
    {96, 64, "--gop 1 -q 2 --quantizer 3 --coverage 12"},
    {16, 64, "--gop 1 -q 1-31 --quantizer 3 --coverage 6 --profile simple"},
    {81, 47, "--gop 1 -q 1-3 --halfqp --coverage 7"},
    {81, 47, "--gop 1 -q 29-31 --quantizer 1 --coverage 8 --profile simple"},
};

TEST(WmvdecStream, IntraPicturesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("intra", kIntraCases, std::size(kIntraCases), 3);
}

// P pictures under every vector mode (the drawn choices), vector ranges, quantiser changes,
// transform sizes, chroma rounding, intensity compensation and quantiser modes.
const StreamCase kInterCases[] = {
    {176, 144, "-q 4"},
    {176, 144, "--coverage 1 -q 1-31 --extended-mv"},
    {320, 240, "--coverage 2 -q 3-12 --fastuvmc 0 --quantizer 2 --ic"},
    {80, 48, "--coverage 3 -q 1-31 --dquant 1 --vstransform --halfqp"},
    {80, 48, "--coverage 4 -q 1-31 --dquant 1 --vstransform --quantizer 1"},
    {81, 47, "--coverage 5 -q 1-31 --dquant 2 --ic --quantizer 1"},
    {81, 47, "--coverage 2 -q 1-31 --dquant 2 --ic --quantizer 1 --halfqp", Ffmpeg::kDiffers},
    {16, 64, "--coverage 6 --profile simple --vstransform --quantizer 3"},
    {16, 64, "--coverage 7 -q 1-31 --extended-mv --gop 2"},
    {96, 64, "--coverage 8 -q 1-20 --vstransform --extended-mv --fastuvmc 0"},
    // Mixed-vector pictures with four-vector macroblocks, skipped ones and intra blocks among
    // them.
    {176, 144, "--coverage 12 -q 1-31 --extended-mv"},
    {81, 47, "--coverage 16 --dquant 1 --vstransform -q 1-31"},
    {16, 64, "--coverage 17 --fastuvmc 0"},
    // One macroblock wide, four-vector blocks beside intra ones: their vectors take the median.
    {16, 64, "--coverage 28 -q 1-31"},
};

TEST(WmvdecStream, PPicturesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("inter", kInterCases, std::size(kInterCases), 4);
}

// The in-loop filter in I and P pictures: one- and four-vector macroblocks, every transform
// size, quantiser changes and modes, intensity compensation, a picture one macroblock wide and
// sizes that are not whole macroblocks.
const StreamCase kLoopFilterCases[] = {
    {176, 144, "--loopfilter -q 8"},
    {176, 144, "--loopfilter --coverage 7 -q 2-20 --vstransform --halfqp --extended-mv --fastuvmc 0"},
    {96, 64, "--loopfilter --coverage 12 -q 1-20 --vstransform --dquant 1 --quantizer 1 --ic"},
    {16, 64, "--loopfilter --coverage 2 --vstransform --quantizer 2"},
    {81, 47, "--loopfilter --coverage 15 -q 1-31 --vstransform --dquant 2 --quantizer 3 --ic"},
    {81, 47, "--loopfilter --gop 1 -q 1-31 --coverage 4 --quantizer 0"},
    // B pictures filter every block edge at PQUANT, whatever their macroblock quantisers.
    {320, 240, "--loopfilter --bframes 2 -q 8"},
    {81, 47, "--loopfilter --bframes 3 --coverage 4 -q 1-31 --dquant 1 --ic --vstransform"},
};

TEST(WmvdecStream, LoopFilterPicturesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("deblock", kLoopFilterCases, std::size(kLoopFilterCases), 5);
}

// Overlap smoothing from PQUANT 9 on, in I pictures and among the intra blocks of P pictures
// (intra macroblocks and intra blocks of four-vector ones), alone and with the loop filter.
const StreamCase kOverlapCases[] = {
    {176, 144, "--overlap -q 12 --gop 1"},
    {176, 144, "--overlap --coverage 3 -q 9-31 --loopfilter --quantizer 1 --ic"},
    {96, 64, "--overlap --coverage 4 -q 9-31 --loopfilter --quantizer 3 --extended-mv --vstransform"},
    {16, 64, "--overlap --coverage 1 -q 9-31"},
    {81, 47, "--overlap --coverage 6 -q 1-31 --loopfilter --halfqp"},
    // B pictures between overlapped anchors stay unsmoothed; BI pictures are smoothed.
    {176, 144, "--overlap --bframes 2 --coverage 6 -q 9-31 --loopfilter --extended-mv"},
    {320, 240, "--overlap --bframes 1 --bi -q 12 --loopfilter"},
};

TEST(WmvdecStream, OverlapPicturesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("overlap", kOverlapCases, std::size(kOverlapCases), 5);
}

// B pictures between anchors: every macroblock type and fraction (the drawn choices), vector
// ranges, quantiser changes, transform sizes, chroma rounding, intensity compensation before
// them, BI pictures and I anchors.
const StreamCase kBCases[] = {
    {176, 144, "--bframes 1"},
    {176, 144, "--bframes 3 --coverage 21 -q 1-31 --extended-mv"},
    {80, 48, "--bframes 2 --coverage 22 -q 1-31 --dquant 1 --vstransform --halfqp"},
    {81, 47, "--bframes 2 --coverage 23 --dquant 2 --quantizer 1 --ic"},
    {16, 64, "--bframes 3 --coverage 24 --fastuvmc 0 --quantizer 2"},
    {96, 64, "--bframes 2 --coverage 25 --ic -q 1-20 --gop 2"},
    {81, 47, "--bframes 1 --bi --quantizer 3"},
    {48, 32, "--bframes 3 --coverage 28 --gop 1"},  // direct vectors after I anchors are zero
    {320, 240, "--bframes 2 --coverage 27 -q 1-31 --vstransform"},
};

TEST(WmvdecStream, BPicturesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("bpictures", kBCases, std::size(kBCases), 5);
}

// Transform types sent per macroblock and per block (TTMBF 0) in P and B pictures, under the
// three quantiser classes of their code tables, with four-vector macroblocks, quantiser changes
// and the in-loop filter, which follows each block's own type.
const StreamCase kBlockTransformCases[] = {
    {176, 144, "--coverage 31 --vstransform --quantizer 1 -q 1-4 --bframes 1"},
    {80, 48, "--coverage 36 --vstransform --quantizer 1 -q 5-12 --bframes 2 --loopfilter"},
    {96, 64, "--coverage 33 --vstransform --quantizer 1 -q 13-31 --loopfilter --dquant 1"},
    {81, 47, "--coverage 34 --vstransform -q 1-31 --bframes 1 --ic --extended-mv"},
};

TEST(WmvdecStream, BlockTransformTypesEqualReconstructionAndFfmpeg) {
  ExpectReconstructionAndFfmpeg("ttmb", kBlockTransformCases, std::size(kBlockTransformCases), 5);
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  for (size_t i = 0; i < std::size(kBlockTransformCases); ++i) {
    const std::vector<uint8_t> trace = testsupport::ReadFile(dir + "/ttmb" + std::to_string(i) + ".trace");
    EXPECT_NE(std::string(trace.begin(), trace.end()).find("TTMBF=0"), std::string::npos)
        << kBlockTransformCases[i].options;
  }
}

// Range-reduced pictures among full-range ones: P pictures predict from their reference
// converted into their own range (after or before intensity compensation), B pictures from the
// anchors as kept, and every reduced picture is shown expanded. ffmpeg departs from this
// decoding (it never expands reduced P pictures for output nor a reduced reference for a
// full-range picture), so its decode is only measured against the reconstruction.
const StreamCase kRangeCases[] = {
    {176, 144, "--rangered -q 10-16", Ffmpeg::kMeasured},
    {176, 144, "--rangered --coverage 6 -q 1-31 --bframes 3 --ic --gop 2", Ffmpeg::kMeasured},
    {81, 47, "--rangered --coverage 5 -q 1-31 --bframes 2 --ic --loopfilter --overlap",
     Ffmpeg::kMeasured},
    {81, 47, "--rangered --coverage 8 -q 1-31 --bframes 1 --bi --dquant 2 --quantizer 1",
     Ffmpeg::kMeasured},
    {16, 64, "--rangered --coverage 4 -q 1-31 --ic --dquant 1 --vstransform --fastuvmc 0",
     Ffmpeg::kMeasured},
};

TEST(WmvdecStream, RangeReducedPicturesEqualReconstruction) {
  ExpectReconstructionAndFfmpeg("range", kRangeCases, std::size(kRangeCases), 5);
}

// Reduced-resolution pictures: RESPIC drawn at each I picture (once a stream with B pictures)
// and held by the P and B pictures after it, decoded at the reduced size and upsampled for
// output, range-reduced ones expanded first; sizes from one macroblock to the widest picture.
// ffmpeg has no reduced-resolution pictures.
const StreamCase kMultiresCases[] = {
    {176, 144, "--multires --coverage 4 -q 1-31 --gop 2", Ffmpeg::kMeasured},
    {81, 47, "--multires --coverage 6 -q 1-31 --gop 2 --ic --rangered --loopfilter --overlap",
     Ffmpeg::kMeasured},
    {176, 144, "--multires --coverage 10 -q 1-31 --bframes 2 --loopfilter --rangered --ic --gop 2",
     Ffmpeg::kMeasured},
    {16, 16, "--multires --coverage 3 -q 1-31 --gop 1 --overlap --loopfilter", Ffmpeg::kMeasured},
    {16, 64, "--multires --coverage 1 -q 1-31 --gop 2 --extended-mv --vstransform",
     Ffmpeg::kMeasured},
    {4096, 16, "--multires --coverage 2 -q 1-31 --gop 1", Ffmpeg::kMeasured},  // every RESPIC
};

TEST(WmvdecStream, ReducedResolutionPicturesEqualReconstruction) {
  ExpectReconstructionAndFfmpeg("multires", kMultiresCases, std::size(kMultiresCases), 5);
}

// Row markers of every kind (the drawn choices) before the rows of every picture type, among
// the in-loop tools; ffmpeg does not pass over them.
const StreamCase kSyncMarkerCases[] = {
    {176, 144, "--syncmarker --coverage 3 -q 1-31 --bframes 2 --loopfilter --overlap",
     Ffmpeg::kMeasured},
    {81, 47, "--syncmarker --coverage 4 -q 1-31 --ic --dquant 1 --vstransform --rangered",
     Ffmpeg::kMeasured},
    {16, 64, "--syncmarker --coverage 5 -q 1-31 --bframes 1 --bi --extended-mv", Ffmpeg::kMeasured},
};

TEST(WmvdecStream, SyncMarkerStreamsEqualReconstruction) {
  ExpectReconstructionAndFfmpeg("sync", kSyncMarkerCases, std::size(kSyncMarkerCases), 5);
}

// With B pictures --all hands out one picture more than coded: the first anchor twice.
TEST(WmvdecStream, AllOnAStreamWithBPicturesRepeatsTheFirstPicture) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  const Stream s = Write(dir, "ball", 48, 32, 5, "--bframes 2 --coverage 3");
  const std::vector<uint8_t> recon = testsupport::ReadFile(s.recon);
  const size_t picture = recon.size() / 5;
  std::vector<uint8_t> all(recon.begin(), recon.begin() + long(picture));
  all.insert(all.end(), recon.begin(), recon.end());
  EXPECT_TRUE(Decode(s.rcv, "--all") == all);
}

// Every picture type's header elements, P and B pictures with all their planes and quantiser
// fields included, as the writer sent them.
TEST(WmvdecStream, InfoListsTheWritersTraceLineForLine) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  const IntraCase cases[] = {
      {96, 64, "--coverage 1 -q 1-31"},
      {80, 48, "--coverage 2 --dquant 1 --vstransform"},
      {81, 47, "--coverage 3 --dquant 2 --extended-mv --ic"},
      {16, 64, "--coverage 4 --quantizer 1 --halfqp -q 1-31 --finterp --rangered --multires"},
      {176, 144, "--coverage 5 --gop 2 --fastuvmc 0 --quantizer 2"},
      {81, 47, "--coverage 6 --bframes 2 --dquant 1 --vstransform --extended-mv"},
  };
  int index = 0;
  for (const IntraCase& c : cases) {
    const Stream s = Write(dir, "info" + std::to_string(index++), c.w, c.h, 3, c.options);
    std::string listed;
    ASSERT_EQ(testsupport::Run(kBin + "wmvdec --info '" + s.rcv + "'", &listed), 0) << c.options;
    const std::vector<uint8_t> trace = testsupport::ReadFile(s.trace);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h) + "\n";
    ASSERT_EQ(listed.compare(0, size.size(), size), 0) << listed;
    const size_t pictures = listed.find('\n', size.size()) + 1;
    EXPECT_NE(listed.find("PROFILE="), std::string::npos);
    EXPECT_EQ(listed.substr(pictures), std::string(trace.begin(), trace.end())) << c.options;
  }
}

// The writer's I pictures re-sent in a stream with B positions, in decoding order `order`, as I
// or BI pictures (`bi` marks the BI ones).
std::string Reordered(const std::string& dir, const Stream& s, const std::string& name,
                      const std::vector<int>& order, const std::vector<bool>& bi) {
  const std::vector<uint8_t> rcv = testsupport::ReadFile(s.rcv);
  wmv::RcvReader reader;
  EXPECT_EQ(reader.Open(rcv.data(), rcv.size()), wmv::RcvResult::kOk);
  wmv::RcvFileHeader header = reader.Header();
  wmvdec::testing::SetMaxBFrames(header.sequenceHeader, 1);
  std::vector<std::vector<uint8_t>> pictures;
  for (wmv::RcvPicture p; reader.Next(p) == wmv::RcvResult::kOk;) pictures.emplace_back(p.data, p.data + p.size);
  std::vector<uint8_t> out;
  EXPECT_EQ(wmv::AppendRcvHeader(out, header), wmv::RcvResult::kOk);
  for (size_t i = 0; i < order.size(); ++i) {
    const std::vector<uint8_t> picture = wmvdec::testing::Retype(
        pictures[size_t(order[i])], bi[i] ? wmvdec::testing::Kind::kBI : wmvdec::testing::Kind::kI);
    EXPECT_EQ(wmv::AppendRcvPicture(out, picture.data(), picture.size(), !bi[i], uint32_t(40 * i)),
              wmv::RcvResult::kOk);
  }
  const std::string path = dir + "/" + name + ".rcv";
  EXPECT_TRUE(testsupport::WriteFile(path, out));
  return path;
}

// With B pictures in the stream the decoder hands the first I picture out twice; the tool
// writes it once, or every picture as handed out with --all.
TEST(WmvdecStream, FirstPictureWrittenOnceUnlessAll) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  const Stream s = Write(dir, "anchors", 48, 32, 3, "--gop 1 --coverage 2");
  const std::string path = Reordered(dir, s, "anchors_b", {0, 1, 2}, {false, false, false});
  const std::vector<uint8_t> recon = testsupport::ReadFile(s.recon);
  EXPECT_TRUE(Decode(path) == recon);
  const size_t picture = recon.size() / 3;
  std::vector<uint8_t> all(recon.begin(), recon.begin() + picture);
  all.insert(all.end(), recon.begin(), recon.end());
  EXPECT_TRUE(Decode(path, "--all") == all);
}

// BI pictures between anchors (decoding order I0 I2 BI1 I4 BI3) come out in display order,
// as ffmpeg gives them.
TEST(WmvdecStream, BiPicturesBetweenAnchorsEqualReconstructionAndFfmpeg) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  const IntraCase cases[] = {{81, 47, "--gop 1 -q 1-31 --halfqp --coverage 11"},
                             {176, 144, "--gop 1 -q 3 --quantizer 2"},
                             {96, 64, "--gop 1 -q 2-12 --loopfilter --coverage 9"}};
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> decoded;
  for (const IntraCase& c : cases) {
    const Stream s = Write(dir, "bi" + std::to_string(c.w), c.w, c.h, 5, c.options);
    paths.push_back(Reordered(dir, s, "bi" + std::to_string(c.w) + "_b", {0, 2, 1, 4, 3},
                              {false, false, true, false, true}));
    decoded.push_back(Decode(paths.back()));
    EXPECT_TRUE(decoded.back() == testsupport::ReadFile(s.recon)) << c.options;
  }
  const std::vector<std::vector<uint8_t>> theirs = DecodeWithFfmpeg(paths);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(decoded[i] == theirs[i]) << cases[i].options;
}

TEST(WmvdecStream, BadFilesGiveAMessageAndExitOne) {
  const std::string dir = testsupport::FixtureDir("wmvdec_stream");
  const Stream s = Write(dir, "good", 48, 32, 2, "--gop 1");
  std::vector<uint8_t> good = testsupport::ReadFile(s.rcv);
  ASSERT_GT(good.size(), 60u);
  std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 20);
  std::vector<uint8_t> cutRecord(good.begin(), good.end() - 10);
  std::vector<uint8_t> advanced = good;
  advanced[8] = uint8_t(advanced[8] | 0xC0);  // PROFILE 3
  std::vector<uint8_t> huge = good;
  huge[16] = huge[17] = 0xFF;  // width 65535
  testsupport::WriteFile(dir + "/cut_header.rcv", cutHeader);
  testsupport::WriteFile(dir + "/cut_record.rcv", cutRecord);
  testsupport::WriteFile(dir + "/advanced.rcv", advanced);
  testsupport::WriteFile(dir + "/huge.rcv", huge);
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"missing.rcv out.yuv", "cannot read"},
      {"cut_header.rcv out.yuv", "not an RCV file"},
      {"cut_record.rcv out.yuv", "picture 1"},
      {"advanced.rcv out.yuv", "sequence header"},
      {"huge.rcv out.yuv", "sequence header"},
      {"--info cut_record.rcv", "picture 1"},
      {"--bogus good.rcv out.yuv", "unknown option"},
      {"good.rcv", "needs an input"},
  };
  for (const Case& c : cases) {
    std::string said;
    EXPECT_EQ(testsupport::Run("cd '" + dir + "' && " + kBin + "wmvdec " + c.args + " 2>&1", &said), 1)
        << c.args;
    EXPECT_NE(said.find(c.message), std::string::npos) << c.args << ": " << said;
  }
}

}  // namespace
