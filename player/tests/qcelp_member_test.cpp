// The "qcp " member: a writer-made 3G2's QCELP track through the demuxer and the member gives
// qcelpdec's PCM of the QCP twin.
#include <gtest/gtest.h>

#include <vector>

#include "tools/testsupport/testsupport.h"

namespace {

std::vector<int16_t> Pcm(const std::string& path) {
  const auto bytes = testsupport::ReadFile(path);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

TEST(QcelpMember, TrackOfA3g2DecodesLikeQcelpdecOnTheQcpTwin) {
  const std::string dir = testsupport::FixtureDir("player-qcelp");
  const std::string qcp = dir + "/speech.qcp", clip = dir + "/speech.3g2", ours = dir + "/member.pcm",
                    tool = dir + "/tool.pcm";
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite qcelp --random 4 --frames 60 --rates full,half,quarter,eighth "
                                     "--damage 2 -o " + qcp),
            0);
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "mp4write -o " + clip + " --audio " + qcp + " --brand 3g2 >/dev/null"), 0);
  std::string out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "clipdec " + clip + " --audio " + ours + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("audio 8000 1 qcp"), std::string::npos) << out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + qcp + " " + tool + " >/dev/null"), 0);
  const auto a = Pcm(ours), b = Pcm(tool);
  EXPECT_EQ(a.size(), 60u * 160);
  EXPECT_EQ(a, b);
}

}  // namespace
