// The coverage set: seeds x option sets x sizes whose drawn choices together send every value
// of every element the decoders read, and every bitplane mode with both INVERT values as
// ffmpeg's own log reports them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/wmvwrite/encoder.h"
#include "codecs/wmvwrite/tests/ffmpeg_decode.h"
#include "tools/testsupport/testsupport.h"

namespace wmvwrite {
namespace {

// The pictures of one size and count, made once by ffmpeg for every run that takes them.
const std::vector<uint8_t>& Source(int w, int h, int count) {
  static std::map<std::tuple<int, int, int>, std::vector<uint8_t>> made;
  std::vector<uint8_t>& pictures = made[{w, h, count}];
  if (!pictures.empty()) return pictures;
  const std::string path = testsupport::FixtureDir("wmvwrite_coverage") + "/" + std::to_string(w) +
                           "x" + std::to_string(h) + "-" + std::to_string(count) + ".yuv";
  testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                   "x" + std::to_string(h) + ":rate=25 -frames:v " + std::to_string(count + 2) +
                   " -pix_fmt yuv420p -f rawvideo '" + path + "'");
  pictures = testsupport::ReadFile(path);
  return pictures;
}

struct CoverageRun {
  int w, h, pictures;
  int seed;
  const char* options;
  bool ffmpeg;  // ffmpeg decodes the stream (its plane log is read)
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(Coverage, EveryElementValueAndPlaneMode) {
  const char* const kSets[] = {
      "--bframes 2 --ic --dquant 1 --vstransform --extended-mv --quantizer 1 --halfqp -q 1-31 --finterp",
      "--bframes 1 --dquant 2 --quantizer 2 -q 1-31 --fastuvmc 0 --loopfilter --overlap",
      "--gop 2 --quantizer 3 -q 1-31 --ic --vstransform --dquant 1",
      "--quantizer 0 -q 1-31 --bframes 3 --extended-mv --halfqp",
  };
  std::vector<CoverageRun> runs;
  // Both Norm-6 tilings (80x48: 2x3 tiles, 96x64: 3x2) and residual columns and rows.
  for (int seed = 1; seed <= 3; ++seed)
    for (const auto& [w, h] : {std::pair{80, 48}, {96, 64}, {81, 47}})
      for (int set = 0; set < 4; ++set) runs.push_back({w, h, 7, seed * 10 + set, kSets[set], true});
  // Transform types per macroblock at the low quantisers, where blocks seldom code one half.
  for (int seed = 1; seed <= 3; ++seed)
    runs.push_back({80, 48, 9, seed, "--vstransform --quantizer 1 -q 1-12 --bframes 1", true});
  // Long runs of P pictures for the mixed-vector plane.
  for (int seed = 1; seed <= 2; ++seed) runs.push_back({48, 32, 30, seed, "-q 1-31", true});
  // The tools ffmpeg does not decode as the standard does: their fields only.
  runs.push_back({48, 32, 30, 5, "--rangered --multires --syncmarker --gop 3 -q 1-31", false});

  const std::string dir = testsupport::FixtureDir("wmvwrite_coverage");
  std::set<std::pair<std::string, std::string>> sent;
  std::set<std::string> planeLines;
  int index = 0;
  std::vector<std::vector<uint8_t>> streams;
  std::vector<std::string> names;
  for (const CoverageRun& r : runs) {
    std::vector<std::string> args = Words(r.options);
    for (const std::string& a :
         {std::string("-s"), std::to_string(r.w) + "x" + std::to_string(r.h), std::string("-n"),
          std::to_string(r.pictures), std::string("--coverage"), std::to_string(r.seed),
          std::string("in.yuv"), std::string("out.rcv")})
      args.push_back(a);
    WriterOptions o;
    ASSERT_EQ(ParseWriterOptions(args, &o), "") << r.options;
    const EncodedStream s = EncodeStream(o, Source(r.w, r.h, r.pictures));
    ASSERT_EQ(s.error, "") << r.options;
    std::istringstream stats(s.log.StatsText());
    for (std::string name, value, count; stats >> name >> value >> count;) sent.insert({name, value});
    if (!r.ffmpeg) continue;
    streams.push_back(s.rcv);
    names.push_back("c" + std::to_string(index++));
  }
  // One ffmpeg run for every stream: its log holds the plane lines of them all.
  const std::vector<testing::FfmpegDecode> decodes = testing::DecodeManyWithFfmpeg(streams, dir, names);
  ASSERT_FALSE(decodes.empty());
  EXPECT_TRUE(decodes[0].complaints.empty()) << decodes[0].complaints[0];
  planeLines.insert(decodes[0].planeLines.begin(), decodes[0].planeLines.end());

  std::vector<std::pair<std::string, std::string>> wanted;
  auto range = [&](const std::string& name, int lo, int hi) {
    for (int v = lo; v <= hi; ++v) wanted.push_back({name, std::to_string(v)});
  };
  auto values = [&](const std::string& name, const std::string& list) {
    for (const std::string& v : Words(list)) wanted.push_back({name, v});
  };
  values("PTYPE", "I P B BI");
  range("INTERPFRM", 0, 1);
  range("FRMCNT", 0, 3);
  range("RANGEREDFRM", 0, 1);
  values("BFRACTION", "1/2 1/3 2/3 1/4 3/4 1/5 2/5 3/5 4/5 1/6 5/6 1/7 2/7 3/7 4/7 5/7 6/7 1/8 "
                      "3/8 5/8 7/8 BI");
  range("PQINDEX", 1, 31);
  range("HALFQP", 0, 1);
  range("PQUANTIZER", 0, 1);
  range("MVRANGE", 0, 3);
  range("RESPIC", 0, 3);
  values("MVMODE", "1MV MIXED HPEL HPELBI IC");
  values("MVMODE2", "1MV MIXED HPEL HPELBI");
  for (const char* plane : {"SKIPMB", "MVTYPEMB", "DIRECTMB"}) {
    range(std::string("IMODE.") + plane, 0, 6);
    range(std::string("INVERT.") + plane, 0, 1);
  }
  range("MVTAB", 0, 3);
  range("CBPTAB", 0, 3);
  range("DQUANTFRM", 0, 1);
  range("DQPROFILE", 0, 3);
  range("DQSBEDGE", 0, 3);
  range("DQDBEDGE", 0, 3);
  range("DQBILEVEL", 0, 1);
  range("PQDIFF", 0, 7);
  range("MQDIFF", 0, 6);
  values("ABSMQ", "SENT");
  range("TTFRM", 0, 3);
  range("TTMBF", 0, 1);
  // Every transform-type code of each quantiser class: TTMB's sixteen, TTBLK's eight.
  for (int c = 0; c < 3; ++c)
    for (int v : {0, 5, 6, 7, 9, 10, 11, 12}) {
      const std::string value = std::to_string(c) + "/" + std::to_string(v);
      wanted.push_back({"TTBLK", value});
      wanted.push_back({"TTMB", value});
      wanted.push_back({"TTMB", std::to_string(c) + "/" + std::to_string(v + 16)});
    }
  range("TRANSACFRM", 0, 2);
  range("TRANSACFRM2", 0, 2);
  range("TRANSDCTAB", 0, 1);
  range("ACPRED", 0, 1);
  values("MVDATA", "ZERO CLASS ESCAPE INTRA");
  range("HYBRIDPRED", 0, 1);
  values("MVTYPEMB", "4MV 4MV.SKIPPED");
  values("BLKMVDATA", "INTRA");
  range("BMVTYPE", 1, 4);
  values("BMB", "CODED INTRA SKIPPED");
  range("ACESCAPE", 1, 3);
  values("ESCLVLSZ", "FLC VLC");
  values("DCDIFF", "ESCAPE.Q1 ESCAPE.Q2 ESCAPE.Q3");
  values("SYNCMARKER", "NONE SHORT LONG");
  for (const auto& w : wanted) EXPECT_TRUE(sent.count(w)) << w.first << " " << w.second;

  for (const char* plane : {"Skip", "MV Type", "Direct Type"})
    for (int mode = 0; mode < 7; ++mode)
      for (int invert = 0; invert < 2; ++invert) {
        const std::string line = std::string("MB ") + plane + " plane encoding: Imode: " +
                                 std::to_string(mode) + ", Invert: " + std::to_string(invert);
        EXPECT_TRUE(planeLines.count(line)) << line;
      }
}

}  // namespace
}  // namespace wmvwrite
