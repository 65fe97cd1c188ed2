// The strip screen through the storyboard window on the program's engine: inserting photos,
// clips, text and a sound, the batch with its progress bar, the item limit, removing and
// moving, and the output options giving the engine the new format.
#include <algorithm>
#include <filesystem>

#include "app/screens/strip_screen_support.h"
#include "app/screens/tests/storyboard_screens_fixture.h"
#include "app/shell/engine_facade.h"
#include "engine/sessions/storyboard_session.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/testing.h"

namespace sbtest {
namespace {

using winapi::test::AnswerMessageBox;
using winapi::test::MessageBoxLog;

// Ids handed to Control(). The insert and remove tests press these directly, so a changed id in
// the window's panels has to be changed here as well.
constexpr DWORD kInsertPhoto = 70, kInsertMedia = 71, kInsertText = 72, kInsertSound = 73;
constexpr DWORD kRemoveClip = 80, kRemoveAll = 81, kRemoveSound = 82;

TEST_F(StoryboardScreens, OneFileGoesInAtOnceAndAListAsABatchWithAProgressBar) {
  ASSERT_TRUE(Open(1));
  // With no clips there is no item to select, so the selection starts on the add cell.
  EXPECT_TRUE(strip()->add_cell());
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg"), c = Photo("c.jpg");
  const std::u16string clip = Clip("clip.mp4");

  WillPick({a});
  // A single picked file goes in during the command itself, so the checks follow without
  // FinishBatch() and the mode is already back to the strip.
  Control(kInsertMedia);
  EXPECT_EQ(A().pickKinds, std::vector<int>{0});
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
  EXPECT_FALSE(strip()->batch_running());
  EXPECT_TRUE(window()->modified());

  // The batch goes in after the current item, in the picked order, one file a tick.
  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  WillPick({b, clip, c});
  Control(kInsertMedia);
  EXPECT_EQ(window()->strip_mode(), kSbScreenInsertList);
  EXPECT_TRUE(strip()->batch_running());
  // The command only starts the batch. The count stays at 1 until the clock moves and the first
  // tick inserts a file.
  EXPECT_EQ(Count(), 1u);
  // Half a second of test time covers one tick: 1 item plus 1 makes 2, with two picked files still
  // waiting for FinishBatch().
  winapi::test::Advance(500);
  EXPECT_EQ(Count(), 2u);
  FinishBatch();
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
  EXPECT_FALSE(strip()->batch_running());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, b, clip, c}));
  EXPECT_EQ(window()->thumbnail_count(), 4u);
  EXPECT_TRUE(MessageBoxLog().empty());

  // The add cell opens the picker; in storyboard mode it offers all media.
  strip()->SelectItem(3, 1);
  Key(VK_RIGHT);
  EXPECT_TRUE(strip()->add_cell());
  // An empty pick inserts nothing, but the run is still recorded in pickKinds, which is what the
  // last check reads.
  WillPick({});
  Key(VK_RETURN);
  EXPECT_EQ(A().pickKinds.back(), 0);
}

TEST_F(StoryboardScreens, TheFilesTheWindowOpensWithGoInAsABatch) {
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg");
  // The names travel in one buffer, each closed by a zero character. The zeros are pushed by hand
  // because appending a string does not copy its terminator, and files.size() therefore counts
  // both of them.
  std::u16string files = a;
  files.push_back(0);
  files += b;
  files.push_back(0);
  ASSERT_TRUE(main_->OpenStoryboardWindow(files.data(), 2, int(files.size()), 1, main_->GetHwnd()));
  winapi::test::PumpUntilIdle();
  ASSERT_TRUE(strip());
  EXPECT_EQ(window()->strip_mode(), kSbScreenInsertList);
  FinishBatch();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, b}));
  // The list given at opening is used up once the batch ends, so the count of initial files is
  // back to 0.
  EXPECT_EQ(window()->initial_count(), 0u);
  EXPECT_FALSE(strip()->add_cell());
}

TEST_F(StoryboardScreens, OtherNamesAreSkippedAndRefusedClipsReportedOnce) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg");
  // Only a and b of the six go in. The text file and the bitmap are passed over by name, while the
  // two junk clips have accepted extensions, are refused, and share one warning.
  WillPick({a, Junk("notes.txt"), Photo("pic.bmp"), Junk("fake.mp4"), Junk("other.3gp"), b});
  AnswerMessageBox(IDOK, u"Some unsupported files cannot be inserted.");
  Control(kInsertMedia);
  FinishBatch();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, b}));
  const auto boxes = MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Warning");

  // Only skipped names: nothing to report.
  WillPick({Junk("readme.txt")});
  // One file takes the direct path, so the unchanged count can be checked without FinishBatch().
  Control(kInsertMedia);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(MessageBoxLog().size(), 1u);
}

TEST_F(StoryboardScreens, AListStopsAtTheLimitAndSaysSoOnce) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg");
  // The same path may be inserted repeatedly. Of the 66 entries 64 fit, and the two left over
  // cause one message, not one each.
  std::vector<std::u16string> list(66, a);
  AnswerMessageBox(IDOK, u"The maximum number of photos and videos is 64.");
  WillPick(list);
  Control(kInsertMedia);
  FinishBatch();
  EXPECT_EQ(Count(), 64u);
  EXPECT_EQ(MessageBoxLog().size(), 1u);

  // A full storyboard refuses before the picker opens.
  AnswerMessageBox(IDOK, u"The maximum number of photos and videos is 64.");
  // Each picker run adds an entry to pickKinds, so an unchanged size proves that the picker did
  // not open.
  const size_t runs = A().pickKinds.size();
  Control(kInsertPhoto);
  EXPECT_EQ(A().pickKinds.size(), runs);
  EXPECT_EQ(Count(), 64u);
  EXPECT_EQ(MessageBoxLog().size(), 2u);
}

TEST_F(StoryboardScreens, LimitAndFailuresTogetherGiveBothMessagesInTurn) {
  // Open(0) gives the window for photos alone: its picker runs with kind 1 and its limit message
  // does not mention videos.
  ASSERT_TRUE(Open(0));
  const std::u16string a = Photo("a.jpg");
  // A refused file takes no place. 63 photos go in, the fake fails, the next photo becomes number
  // 64, and the last one meets the limit, so both messages are due.
  std::vector<std::u16string> list(63, a);
  list.push_back(Junk("fake.jpg"));
  list.push_back(a);
  list.push_back(a);
  AnswerMessageBox(IDOK, u"Some unsupported files cannot be inserted.");
  AnswerMessageBox(IDOK, u"The maximum number of photos is 64.");
  WillPick(list);
  Control(kInsertPhoto);
  EXPECT_EQ(A().pickKinds, std::vector<int>{1});
  FinishBatch();
  EXPECT_EQ(Count(), 64u);
  EXPECT_EQ(MessageBoxLog().size(), 2u);
}

TEST_F(StoryboardScreens, PhotosAboveThreeMegabytesGoInAsReducedCopies) {
  ASSERT_TRUE(Open(1));
  // The bound is inclusive: 0x300000 bytes is exactly 3 MB (3,145,728) and the photo keeps its own
  // path, while one byte more makes the storyboard use a reduced copy.
  const std::u16string exact = PaddedPhoto("exact.jpg", 0x300000);
  const std::u16string over = PaddedPhoto("over.jpg", 0x300001);
  WillPick({exact});
  Control(kInsertMedia);
  WillPick({over});
  Control(kInsertMedia);
  const std::vector<std::u16string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], exact);
  EXPECT_NE(names[1], over);
  EXPECT_NE(names[1].find(u"temp_"), std::u16string::npos);
  // Names() gives device paths, which std::filesystem cannot open, so the path is first mapped to
  // the host's file.
  const std::string reduced = winapi::test::HostPath(names[1].c_str());
  ASSERT_TRUE(std::filesystem::exists(reduced));
  EXPECT_LT(std::filesystem::file_size(reduced), 0x300000u);
  EXPECT_EQ(window()->thumbnail_count(), 2u);

  // Removing everything deletes the reduced copy.
  AnswerMessageBox(IDYES, u"Do you really want to remove all clips?");
  Control(kRemoveAll);
  EXPECT_EQ(Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(reduced));
}

TEST_F(StoryboardScreens, RemovingAClipAllClipsAndTheSound) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg"), c = Photo("c.jpg");
  WillPick({a, b, c});
  Control(kInsertMedia);
  FinishBatch();
  Switch(kSbScreenRemove, kSbScreenStrip);
  EXPECT_EQ(window()->strip_mode(), kSbScreenRemove);
  // Item 1 is b, so a and c must remain. A successful removal also returns to the strip, which is
  // why the remove panel is opened again below.
  ASSERT_EQ(facade()->SetCurrentItem(1), 0u);
  Control(kRemoveClip);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, c}));
  EXPECT_EQ(window()->thumbnail_count(), 2u);
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);

  // No keeps everything; Yes empties the storyboard and selects the add cell.
  Switch(kSbScreenRemove, kSbScreenStrip);
  AnswerMessageBox(IDNO, u"Do you really want to remove all clips?");
  Control(kRemoveAll);
  EXPECT_EQ(Count(), 2u);
  AnswerMessageBox(IDYES, u"Do you really want to remove all clips?");
  Control(kRemoveAll);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(window()->thumbnail_count(), 0u);
  EXPECT_TRUE(strip()->add_cell());

  // The sound: added from the insert panel, taken away from the remove panel.
  Switch(kSbScreenInsert, kSbScreenStrip);
  // The scripted sound picker takes its answer from this list. An mp4 clip is accepted as a
  // background sound.
  A().sounds.push_back(Clip("sound.mp4"));
  Control(kInsertSound);
  uint32_t sounds = 0;
  ASSERT_EQ(facade()->GetBackgroundSoundCount(&sounds), 0u);
  EXPECT_EQ(sounds, 1u);
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
  Switch(kSbScreenRemove, kSbScreenStrip);
  Control(kRemoveSound);
  ASSERT_EQ(facade()->GetBackgroundSoundCount(&sounds), 0u);
  EXPECT_EQ(sounds, 0u);
}

TEST_F(StoryboardScreens, ASoundTheEngineRefusesLeavesTheStoryboardAsItWas) {
  ASSERT_TRUE(Open(1));
  AnswerMessageBox(IDOK, u"Invalid file or unsupported file format.");
  A().sounds.push_back(Junk("noise.mp3"));
  Control(kInsertSound);
  // Starting from 9 makes the check fail if the call succeeds without writing the count.
  uint32_t sounds = 9;
  ASSERT_EQ(facade()->GetBackgroundSoundCount(&sounds), 0u);
  EXPECT_EQ(sounds, 0u);
  EXPECT_EQ(MessageBoxLog().size(), 1u);
  EXPECT_FALSE(window()->modified());
}

TEST_F(StoryboardScreens, MoveModeMovesTheClipToTheTarget) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg"), c = Photo("c.jpg");
  WillPick({a, b, c});
  Control(kInsertMedia);
  FinishBatch();
  // Inserting has already marked the storyboard modified. Clearing the flag lets the later check
  // show that the move sets it again.
  window()->set_modified(0);
  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  Switch(kSbScreenMove, kSbScreenStrip);
  EXPECT_EQ(window()->strip_mode(), kSbScreenMove);
  EXPECT_TRUE(strip()->move_mode());
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Key(VK_RIGHT);  // held at the last item
  EXPECT_EQ(strip()->GetMoveTarget(), 2u);
  // Command 40027 applies the move: a leaves position 0 for target 2, b and c close up, and the
  // current item follows a to 2.
  Command(40027);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{b, c, a}));
  EXPECT_EQ(Current(), 2);
  EXPECT_TRUE(window()->modified());
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
  EXPECT_FALSE(strip()->move_mode());

  // Cancelling the move mode changes nothing.
  Switch(kSbScreenMove, kSbScreenStrip);
  // The target moves from 2 to 1 before 40029 cancels, so there is a pending move to discard.
  Key(VK_LEFT);
  Command(40029);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{b, c, a}));
}

TEST_F(StoryboardScreens, DraggingAClipToAnotherCellMovesIt) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg"), c = Photo("c.jpg");
  WillPick({a, b, c});
  Control(kInsertMedia);
  FinishBatch();
  // Scrolled to the start, cell i shows item i, which lets the cell rectangles below stand for a,
  // b and c.
  strip()->ScrollTo(0);
  const RECT* cells = window()->cells();
  // Sends a mouse message at the centre of a cell, in client coordinates, then drains the queue so
  // that the effects are complete before the next check.
  auto pen = [this](UINT message, const RECT& cell) {
    SendMessageW(window()->GetHwnd(), message, 0,
                 MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
    winapi::test::PumpUntilIdle();
  };
  pen(WM_LBUTTONDOWN, cells[0]);
  EXPECT_EQ(Current(), 0);
  pen(WM_MOUSEMOVE, cells[1]);
  pen(WM_MOUSEMOVE, cells[2]);
  pen(WM_LBUTTONUP, cells[2]);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{b, c, a}));
  EXPECT_EQ(window()->thumbnail_count(), 3u);

  // A tap is a drag that goes nowhere.
  pen(WM_LBUTTONDOWN, cells[1]);
  pen(WM_LBUTTONUP, cells[1]);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{b, c, a}));
  EXPECT_EQ(Current(), 1);
}

TEST_F(StoryboardScreens, KeysWalkTheStripOntoTheAddCellAndBack) {
  ASSERT_TRUE(Open(1));
  WillPick({Photo("a.jpg"), Photo("b.jpg")});
  Control(kInsertMedia);
  FinishBatch();
  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  // SetCurrentItem() sets the position in the engine and SelectItem() the strip's selection. The
  // key steps need both to start at item 0.
  strip()->SelectItem(0, 1);
  Key(VK_LEFT);  // nothing before the first
  EXPECT_EQ(Current(), 0);
  EXPECT_FALSE(strip()->add_cell());
  Key(VK_RIGHT);
  EXPECT_EQ(Current(), 1);
  Key(VK_RIGHT);
  EXPECT_TRUE(strip()->add_cell());
  uint32_t position = 0;
  ASSERT_EQ(strip()->GetCurrentItem(&position), 0u);
  EXPECT_EQ(position, 2u);  // the add cell answers the count
  Key(VK_RIGHT);            // nothing past the add cell
  EXPECT_TRUE(strip()->add_cell());
  Key(VK_LEFT);
  EXPECT_FALSE(strip()->add_cell());
  EXPECT_EQ(Current(), 1);
}

TEST_F(StoryboardScreens, ChangedOutputOptionsGiveTheEngineTheNewFormat) {
  ASSERT_TRUE(Open(1));
  WillPick({Photo("a.jpg")});
  Control(kInsertMedia);
  window()->set_modified(0);
  StoryboardInfo info{};
  ASSERT_EQ(facade()->GetEditorInfo(&info), 0u);
  const uint32_t width = info.width;

  // Unchanged options leave the storyboard unmodified.
  Command(40008);
  EXPECT_EQ(A().optionRuns, 1);
  EXPECT_FALSE(window()->modified());

  // A new resolution is the next save's.
  const uint32_t resolution = main_->settings().output.resolution;
  // The scripted dialog switches between 3 and 1, so the resolution changes whatever value the
  // settings started with.
  A().options = [](CMainWnd* main) {
    main->settings().output.resolution = main->settings().output.resolution == 3 ? 1 : 3;
  };
  Command(40100);
  EXPECT_EQ(A().optionRuns, 2);
  EXPECT_TRUE(window()->modified());
  ASSERT_EQ(facade()->GetEditorInfo(&info), 0u);
  // The variable holds the old setting. If it was 3 the new one is 1, giving a width of 352;
  // otherwise the new one is 3, giving 176.
  EXPECT_EQ(info.width, resolution == 3 ? 352u : 176u);
  EXPECT_NE(info.width, width);
}

TEST_F(StoryboardScreens, PhotoMovieGivesNewPhotosItsSettingsAndDrawsRandomTransitions) {
  // These settings are 4000 for each photo's duration, 3000 for the transition length, and -1 for
  // a transition drawn at random.
  main_->settings().photo = PhotoMovieSettings{4000, 3000, -1};
  ASSERT_TRUE(Open(0));
  std::vector<std::u16string> list;
  for (int i = 0; i < 6; ++i) list.push_back(Photo("p" + std::to_string(i) + ".jpg"));
  WillPick(list);
  Control(kInsertPhoto);
  FinishBatch();
  ASSERT_EQ(Count(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t duration = 0, type = 0, length = 0;
    ASSERT_EQ(facade()->GetItemDuration(i, &duration), 0u);
    EXPECT_EQ(duration, 4000u);
    ASSERT_EQ(facade()->GetItemTransitionInfo(i, &type, &length), 0u);
    // The drawn type differs from run to run, so only its range of 1 to 12 can be checked; 0 must
    // not occur.
    EXPECT_GE(type, 1u);
    EXPECT_LE(type, 12u);
    EXPECT_EQ(length, 3000u);
  }
}

TEST_F(StoryboardScreens, TextClipsGoInFromMemoryAfterTheCurrentItem) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg"), b = Photo("b.jpg");
  WillPick({a, b});
  Control(kInsertMedia);
  FinishBatch();
  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  strip()->SelectItem(0, 1);
  Control(kInsertText);
  EXPECT_EQ(A().textRuns, 1);
  // A text clip comes from memory and has no file name, so it shows as an empty string at position
  // 1 and pushes b to 2.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, u"", b}));
  uint32_t kind = 0;
  ASSERT_EQ(facade()->GetItemType(1, &kind), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(TextPictureCount(), 1);
  EXPECT_EQ(window()->thumbnail_count(), 3u);

  // A cancelled dialog gives back its picture.
  A().textOk = false;
  Control(kInsertText);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(TextPictureCount(), 1);
}

}  // namespace
}  // namespace sbtest
