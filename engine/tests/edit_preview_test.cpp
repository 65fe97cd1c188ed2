// The clip session's preview through the real player: the subtitles of a clip whose text track
// ffmpeg wrote are shown as the position moves, as GetSubtitleAt reports them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "platform/basics.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {
namespace {

// Cues at 500-1200 and 1500-2800 ms over a 3-second clip; empty without ffmpeg.
std::string CuedClip() {
  const std::string dir = testsupport::FixtureDir("edit-preview");
  const std::string clip = dir + "/cued.mp4";
  if (std::filesystem::exists(clip)) return clip;
  const std::string srt = "1\n00:00:00,500 --> 00:00:01,200\nFirst cue\n\n2\n00:00:01,500 --> 00:00:02,800\nSecond cue\n";
  testsupport::WriteFile(dir + "/cued.srt", std::vector<uint8_t>(srt.begin(), srt.end()));
  const std::string part = dir + "/cued.part.mp4";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=15 -i '" + dir +
                       "/cued.srt' -t 3 -c:v mpeg4 -c:s mov_text -use_editlist 0 '" + part + "' 2>&1"))
    return "";
  std::filesystem::rename(part, clip);
  return clip;
}

using EditPreview = ClipSessionTest;

TEST_F(EditPreview, TheShownSubtitleFollowsThePositionAsGetSubtitleAtReportsIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string host = CuedClip();
  ASSERT_FALSE(host.empty());
  const std::u16string path = Link(host, "cued.mp4");
  ASSERT_EQ(clip_->SetSource(path.c_str(), kSourceFile), 0u);
  ASSERT_TRUE(clip_->SubtitlesShown());
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  struct Case {
    uint32_t at;
    std::u16string text;
    uint32_t begin, length;
  };
  // Between cues the file holds an empty sample over the gap; after the last cue, nothing.
  const Case cases[] = {{2000, u"Second cue", 1500, 1300}, {700, u"First cue", 500, 700}, {1300, u"", 1200, 300},
                        {1600, u"Second cue", 1500, 1300}, {2900, u"", 0, 0}, {100, u"", 0, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(clip_->SetCurrentPosition(c.at, 0), 0u);
    const ShownSubtitle shown = clip_->Shown();
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.begin, c.begin);
    EXPECT_EQ(shown.length, c.length);
    WCHAR text[32];
    uint32_t length = 32;
    SubtitleInfo info{};
    const MRESULT rc = clip_->GetSubtitleAt(text, &length, &info);
    if (!c.length) {
      EXPECT_EQ(rc, ER_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::u16string(text), shown.text);
    EXPECT_EQ(info.begin, shown.begin);
    EXPECT_EQ(info.length, shown.length);
    EXPECT_EQ(std::vector<uint32_t>(info.style.words, info.style.words + 7),
              std::vector<uint32_t>(shown.style.words, shown.style.words + 7));
  }
  // Reset opens the clip again with the renderer started afresh.
  ASSERT_EQ(clip_->Reset(), 0u);
  EXPECT_TRUE(clip_->SubtitlesShown());
}

}  // namespace
}  // namespace enginetest
