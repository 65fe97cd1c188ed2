// The engine facade over the program's own engine: a clip and a photo made by ffmpeg probed,
// inserted, read back and removed, checked against what ffprobe and ffmpeg say of the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/engine_facade.h"
#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/user/testing.h"

namespace {

using namespace enginetest;

MRESULT Quiet(uintptr_t, uintptr_t, void*) { return 0; }

class FacadeWithEngine : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(root_ + "/work");
    facade_ = std::make_unique<CEngineFacade>(&settings_);
    ASSERT_EQ(facade_->Init(), 0u);
    ASSERT_EQ(facade_->OpenObject(kFacadeEditor, Quiet, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    facade_.reset();
    DeviceRootTest::TearDown();
  }

  WCHAR work_[260] = u"\\work\\";
  EngineParamRecord settings_{work_, 3000, 5, nullptr, 100, 0, 2, 4, nullptr, 0};
  std::unique_ptr<CEngineFacade> facade_;
};

TEST_F(FacadeWithEngine, ClipAndPhotoThroughTheFacade) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // 2 s of 320x240 MPEG-4 at 10 frames/s, soft enough that two scalers agree on it.
  const std::string clipHost = root_ + "/clip.mp4";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "testsrc=size=320x240:rate=10,gblur=sigma=3 -t 2 -c:v mpeg4 -g 10 "
                             "-q:v 3 '" + clipHost + "'"),
            0);
  const std::u16string clip = u"\\clip.mp4";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240 "
                             "-frames:v 1 '" + root_ + "/photo.jpg'"),
            0);
  const std::u16string photo = u"\\photo.jpg";
  const std::u16string junk = Write("junk.mp4", std::vector<uint8_t>(300, 0x5A));

  EXPECT_EQ(facade_->ProbeMediaFile(clip.c_str()), 1u);
  EXPECT_EQ(facade_->ProbeMediaFile(photo.c_str()), 1u);
  EXPECT_EQ(facade_->ProbeMediaFile(junk.c_str()), 0u);
  EXPECT_EQ(facade_->ProbeMediaFile(u"\\missing.mp4"), 0u);

  ASSERT_EQ(facade_->AddMediaItem(0, clip.c_str(), 1, 0), 0u);
  ASSERT_EQ(facade_->AddMediaItem(1, photo.c_str(), 2, 0), 0u);
  uint32_t count = 0, kind = 0;
  ASSERT_EQ(facade_->CountItems(&count), 0u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(facade_->GetItemType(0, &kind), 0u);
  EXPECT_EQ(kind, 1u);
  ASSERT_EQ(facade_->GetItemType(1, &kind), 0u);
  EXPECT_EQ(kind, 2u);

  const auto probed = Probe(clipHost);
  uint32_t duration = 0;
  ASSERT_EQ(facade_->GetItemDuration(0, &duration), 0u);
  EXPECT_NEAR(duration, std::strtod(probed.at("format.duration").c_str(), nullptr) * 1000, 100);

  EngineClipInfo info{};
  ASSERT_EQ(facade_->GetMediaFileInfo(clip.c_str(), &info), 0u);
  EXPECT_EQ(info.fileSize, std::strtoul(probed.at("format.size").c_str(), nullptr, 10));

  // The clip's first picture, 24-bit B, G, R, against ffmpeg's picture of the same size.
  for (uint32_t width : {320u, 160u}) {
    SCOPED_TRACE(width);
    uint32_t w = width, h = width * 3 / 4, bytes = w * 3 * h;
    std::vector<uint8_t> picture(bytes);
    ASSERT_EQ(facade_->GetItemPicture(0, picture.data(), &bytes, &w, &h, 0), 0u);
    ASSERT_EQ(w, width);
    for (size_t p = 0; p + 2 < picture.size(); p += 3) std::swap(picture[p], picture[p + 2]);
    const std::vector<uint8_t> reference = FfmpegPicture(clipHost, 0, w, h);
    ASSERT_EQ(reference.size(), picture.size());
    EXPECT_GE(testsupport::Psnr(picture.data(), reference.data(), picture.size()), 30.0);
  }

  ASSERT_EQ(facade_->RemoveItem(1), 0u);
  ASSERT_EQ(facade_->RemoveItem(0), 0u);
  ASSERT_EQ(facade_->CountItems(&count), 0u);
  EXPECT_EQ(count, 0u);
}

using winapi::test::PumpUntil;

class FacadeDrivesTheEngine : public FacadeWithEngine {
 protected:
  void SetUp() override {
    FacadeWithEngine::SetUp();
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(facade_->AddMediaItem(0, Link(Clip("match.mp4"), "match.mp4").c_str(), 1, 0), 0u);
    ASSERT_EQ(facade_->AddMediaItem(1, Link(Clip("tiny.mp4"), "tiny.mp4").c_str(), 1, 0), 0u);
  }
  uint32_t State() {
    uint32_t state = 0;
    return facade_->GetPlayerState(&state) == 0 ? state : 0xFFFFFFFF;
  }
};

// The editor's information block: the picture size of the widest clip and the total time.
TEST_F(FacadeDrivesTheEngine, EditorInformation) {
  uint32_t info[16] = {};
  ASSERT_EQ(facade_->GetEditorInfo(info), 0u);
  EXPECT_EQ(info[4], 320u);
  EXPECT_EQ(info[5], 240u);
  uint32_t total = 0;
  ASSERT_EQ(facade_->GetTotalDuration(&total), 0u);
  EXPECT_EQ(info[6], total);
  EXPECT_NEAR(total, 7000, 5);  // 4 s and 3 s; the encoder's start-up sound is not counted
}

struct SaveEvents {
  int count = 0;
  uint32_t last = 0, value = 0;
  uint32_t position = 0, total = 0;
};
MRESULT OnSave(uintptr_t first, uintptr_t, void* cookie) {
  auto* events = static_cast<SaveEvents*>(cookie);
  const auto* record = reinterpret_cast<const uint32_t*>(first);
  ++events->count;
  events->last = record[kOutputEventWord];
  events->position = record[kOutputPositionWord];
  events->total = record[kOutputTotalWord];
  events->value = record[kOutputValueWord];
  return 0;
}

// A save started, asked to stop while it runs (the next slice hears it), and the editor taken
// back from the saver.
TEST_F(FacadeDrivesTheEngine, SaveStopsAndHandsTheEditorBack) {
  StoryboardOutput format{4, 2, 1, 0, 320, 240, 384000, 15000, {}};
  ASSERT_EQ(facade_->SetMovieFormat(&format, 15000), 0u);
  SaveEvents events;
  ASSERT_EQ(facade_->OpenObject(kFacadeSaver, OnSave, &events, u"\\work\\out.mp4"), 0u);
  ASSERT_TRUE(facade_->HasSaver());
  // Item changes wait for the save; reading names does not.
  EXPECT_EQ(facade_->RemoveItem(0), kFacadeWrongState);
  WCHAR name[260] = {};
  EXPECT_EQ(facade_->GetItemName(0, name), 0u);
  ASSERT_TRUE(PumpUntil([&] { return events.last == 2 && events.position > 0; }, 5000))
      << events.count;
  // The running save tells how far it got, out of the storyboard's length.
  EXPECT_LT(events.position, events.total);
  EXPECT_NEAR(events.total, 7000, 5);
  EXPECT_EQ(facade_->StopSave(0), 0u);
  ASSERT_TRUE(PumpUntil([&] { return events.last == 4; }, 5000)) << events.last;
  EXPECT_EQ(events.value, kSaveAnswerStop);
  EXPECT_EQ(facade_->StopSave(0), 0u) << "a finished save is left alone";
  ASSERT_EQ(facade_->OpenObject(kFacadeEditor, Quiet, nullptr, nullptr), 0u);
  EXPECT_FALSE(facade_->HasSaver());
  uint32_t count = 0;
  ASSERT_EQ(facade_->CountItems(&count), 0u);
  EXPECT_EQ(count, 2u);
  // What was saved up to the stop is a movie ffprobe reads, shorter than the storyboard.
  const auto probed = Probe(root_ + "/work/out.mp4");
  ASSERT_EQ(probed.count("format.duration"), 1u);
  EXPECT_LT(std::strtod(probed.at("format.duration").c_str(), nullptr), 7.0);
}

}  // namespace
