// The "evrc" member: a writer-made 3G2's EVRC track through the demuxer and the member gives
// evrcdec's PCM of the QCP twin.
#include <gtest/gtest.h>

#include <vector>

#include "tools/testsupport/testsupport.h"

namespace {

// Each step reads files that earlier steps wrote, so the tool runs are ASSERTs: going on after a
// failed run would compare missing or stale output.
TEST(EvrcMember, TrackOfA3g2DecodesLikeEvrcdecOnTheQcpTwin) {
  const std::string dir = testsupport::FixtureDir("player-evrc");
  const std::string qcp = dir + "/speech.qcp", clip = dir + "/speech.3g2", ours = dir + "/member.pcm",
                    tool = dir + "/tool.pcm";
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite evrc --random 4 --frames 60 --rates full,half,eighth -o " +
                             qcp),
            0);
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "mp4write -o " + clip + " --audio " + qcp + " --brand 3g2 >/dev/null"), 0);
  std::string out;
  // Both output streams of clipdec are caught in out, because the next check looks for its track
  // line there.
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "clipdec " + clip + " --audio " + ours + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("audio 8000 1 evrc"), std::string::npos) << out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "evrcdec " + qcp + " " + tool + " >/dev/null"), 0);
  const auto a = testsupport::ReadPcm16(ours), b = testsupport::ReadPcm16(tool);
  // 60 frames of 160 samples are 9600 samples; this fixed size keeps two empty outputs from
  // passing as equal.
  EXPECT_EQ(a.size(), 60u * 160);
  EXPECT_EQ(a, b);
}

}  // namespace
