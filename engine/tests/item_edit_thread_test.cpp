// A storyboard item edited through the editor's slots while its preview plays, as the tool
// screens of the video edit window do: captions added, replaced and removed, the trim and the
// colour effect changed and clip sounds added and taken away on this thread, and the preview
// refreshed to show the edited item (its source given the item's media anew), while the
// player's worker reads pictures and sound from that source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/interface.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/shell_manager.h"
#include "platform/component.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/testing.h"

namespace enginetest {
namespace {

typedef EngineInterface Ei;
using shell::Slot;
using Clock = std::chrono::steady_clock;

// A 16-bit caption picture, as the subtitle screen hands one over: drawn as a mask.
struct CaptionPicture {
  explicit CaptionPicture(uint16_t colour) : pixels(size_t(kWidth) * kHeight, colour) {
    record = ClipPictureRecord{kWidth, kHeight, kWidth * 2, 5, uint32_t(pixels.size() * 2),
                               reinterpret_cast<uint8_t*>(pixels.data())};
  }
  static constexpr uint32_t kWidth = 40, kHeight = 16;
  std::vector<uint16_t> pixels;
  ClipPictureRecord record{};
};

EffectDescription Caption(const CaptionPicture& picture, uint32_t start) {
  EffectDescription caption{};
  caption.kind = 1;
  caption.picture = &picture.record;
  caption.data = &picture.record;
  caption.dataLength = sizeof picture.record;
  caption.rect = RECT{8, 100, 8 + LONG(CaptionPicture::kWidth), 100 + LONG(CaptionPicture::kHeight)};
  caption.alpha = 100;
  caption.mask = 1;  // the picture's set pixels drawn in the colour
  caption.colour = 0xFFFFFF;
  caption.start = start;
  caption.duration = 1500;
  return caption;
}

void Ignore(const PlaybackEvent*, void*) {}

// The player reports its state from its own thread: waits (bounded) for the state.
void WaitForState(PlaybackObject* playback, uint32_t state) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (playback->GetState() != state && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A command's state shows once the player's worker has taken it: until then the state read is
// the one before.
void WaitToLeave(PlaybackObject* playback, uint32_t state) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (playback->GetState() == state && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LRESULT CALLBACK VideoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// On the stand-in's screen, where the preview's pictures are drawn into a window.
class ItemEditWhilePlaying : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    winapi::test::UseManualClock(false);  // the player's threads keep real time
    winapi::test::ResetWaveOut();
    winapi::test::UseWaveOutRecorder();
    ASSERT_EQ(CompFactory::Init(), 0u);
    WNDCLASSW wc{};
    wc.lpfnWndProc = VideoProc;
    wc.lpszClassName = u"ItemPreview";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"ItemPreview", u"preview", WS_VISIBLE | WS_POPUP, 0, 26, 240,
                              200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    manager_ = shell::MakeManager();
    ASSERT_NE(manager_, nullptr);
    editor_ = shell::Request(manager_, IID_EDITOR);
    ASSERT_NE(editor_, nullptr);
  }
  void TearDown() override {
    if (player_) Slot(player_, player_, kSlotRelease);
    if (manager_) CompMgr::Destroy(manager_);
    if (window_) DestroyWindow(window_);
    winapi::test::PumpUntilIdle();
    UnregisterClassW(u"ItemPreview", nullptr);
    CompFactory::Release();
    winapi::test::ResetWaveOut();
    StandinTest::TearDown();
  }
  std::u16string Link(const std::string& host, const std::string& name) {
    std::filesystem::create_symlink(host, root_ + "/" + name);
    return u"\\" + std::u16string(name.begin(), name.end());
  }
  template <typename... A>
  MRESULT Edit(uint32_t slot, A... args) {
    const auto start = Clock::now();
    const MRESULT rc = Slot(editor_, editor_, slot, args...);
    longest_ = std::max(longest_, Clock::now() - start);
    return rc;
  }

  HWND window_ = nullptr;
  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
  Ei* player_ = nullptr;
  Clock::duration longest_{};
};

TEST_F(ItemEditWhilePlaying, TheSlotsChangeTheItemUnderThePlayingPreview) {
  const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  // The output settings as they stand (a refresh of the preview needs some).
  StoryboardOutput settings{};
  ASSERT_EQ(Slot(editor_, editor_, 23, &settings), 0u);
  ASSERT_EQ(Slot(editor_, editor_, 22, static_cast<const StoryboardOutput*>(&settings)), 0u);
  ClipItem* item = nullptr;
  ASSERT_EQ(Slot(editor_, editor_, 26, uint32_t(kClipVideo), &item), 0u);
  ASSERT_EQ(Slot(editor_, editor_, 63, item, 0u, static_cast<const void*>(clip.c_str())), 0u);
  ASSERT_EQ(Slot(editor_, editor_, 29, 0u, item), 0u);
  // The item's preview, as the tool screens open it, with a display so that pictures are read.
  ASSERT_EQ(Slot(editor_, editor_, 19, uint32_t(IID_PLAYBACK), static_cast<void*>(item), &player_),
            0u);
  ASSERT_NE(player_, nullptr);
  OutputParams output{};
  output.window = window_;
  output.rect = RECT{0, 0, 176, 144};
  ASSERT_EQ(Slot(player_, player_, 18, static_cast<const OutputParams*>(&output), uintptr_t(0)), 0u);
  ASSERT_EQ(Slot(player_, player_, 21, PlaybackCallback(Ignore), static_cast<void*>(nullptr)), 0u);
  auto* playback = static_cast<PlaybackObject*>(player_->impl);
  ASSERT_EQ(Slot(player_, player_, 23), 0u);

  // A caption's picture stays its caller's, and a preview shows the item as it was when last
  // refreshed: pictures taken off the item are freed once the preview has ended.
  std::vector<std::unique_ptr<CaptionPicture>> pictures;
  uint32_t edits = 0, refreshes = 0, furthestVideo = 0, round = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < deadline && playback->GetState() != kPlaybackStopped) {
    SCOPED_TRACE(round);
    // A caption added and replaced, and on odd rounds removed.
    pictures.push_back(std::make_unique<CaptionPicture>(uint16_t(0xF800 + round)));
    EffectDescription caption = Caption(*pictures.back(), 0);
    int32_t index = -1;
    ASSERT_EQ(Edit(81, item, static_cast<const EffectDescription*>(&caption), &index), 0u);
    pictures.push_back(std::make_unique<CaptionPicture>(uint16_t(0x07E0 + round)));
    caption = Caption(*pictures.back(), 100 * (round % 5));
    ASSERT_EQ(Edit(80, item, index, static_cast<const EffectDescription*>(&caption)), 0u);
    if (round % 2) {
      ASSERT_EQ(Edit(82, item, index), 0u);
    }
    // The trim moves, and back to the whole clip.
    ASSERT_EQ(Edit(75, item, 100u * (round % 4), 2000u - 100u * (round % 3)), 0u);
    ASSERT_EQ(Edit(72, item, 1u + round % 3), 0u);
    // A sound of the clip's own, then none.
    TextDescription entry{sound.c_str(), 0, 1000, 0, 0};
    ASSERT_EQ(Edit(85, item, static_cast<const TextDescription*>(&entry)), 0u);
    ASSERT_EQ(Edit(94, item, int32_t(0)), 0u);
    edits += 8;
    // The preview shows the edited item as the facade's refresh asks for it: paused when it
    // plays, the item's media given to its source, then playing on.
    if (round % 4 == 3 && playback->GetState() == kPlaybackPlaying) {
      const MRESULT paused = Slot(player_, player_, 24);
      if (paused) {
        // Refused only because the clip played to its end since its state was read.
        WaitForState(playback, kPlaybackStopped);
        ASSERT_EQ(playback->GetState(), kPlaybackStopped) << "pause refused: " << paused;
      } else {
        WaitForState(playback, kPlaybackPaused);
      }
    }
    if (round % 4 == 3 && playback->GetState() == kPlaybackPaused) {
      ASSERT_EQ(Edit(56, item, player_), 0u);
      ++refreshes;
      ASSERT_EQ(Slot(player_, player_, 23), 0u);
      // Else a later round could take the paused state for the one it asks for and refresh a
      // player that is about to play.
      WaitToLeave(playback, kPlaybackPaused);
    }
    ++round;
    PlaybackStatus status{};
    ASSERT_EQ(playback->CopyStatus(&status), 0u);
    furthestVideo = std::max(furthestVideo, status.videoPosition);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(edits, 100u);
  EXPECT_GT(refreshes, 5u);
  EXPECT_GT(furthestVideo, 1000u) << "pictures were read while the item changed";
  // An edit waits at most for the picture or sound block being read.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count(), 1000);
  Slot(player_, player_, kSlotRelease);
  player_ = nullptr;
  pictures.clear();
}

}  // namespace
}  // namespace enginetest
