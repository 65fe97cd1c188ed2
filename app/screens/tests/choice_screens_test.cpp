// The effect, transition and duration screens through the storyboard window on the program's
// engine: choosing by key, applying to one item or to all, cancelling, and the bounds.
#include <array>

#include "app/screens/duration_screen.h"
#include "app/screens/effect_screen.h"
#include "app/screens/tests/storyboard_screens_fixture.h"
#include "app/screens/transition_screen.h"
#include "app/shell/engine_facade.h"
#include "framework/slider_ctrl.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace sbtest {
namespace {

// The effect and transition tests send these ids; the duration tests use 40035, 40123 and 40036
// for the same three actions.
constexpr UINT kApply = 40027, kApplyAll = 40122, kCancel = 40029;

// Fill builds the storyboard, and Effect, Transition and Duration read each item back through the
// facade, so a test compares what the engine holds with what the screen reports.
class ChoiceScreens : public StoryboardScreens {
 protected:
  // A storyboard of photos and one clip, the current item `current`.
  void Fill(int photos, bool clip, uint32_t current) {
    ASSERT_TRUE(Open(1));
    std::vector<std::u16string> list;
    for (int i = 0; i < photos; ++i) list.push_back(Photo("p" + std::to_string(i) + ".jpg"));
    // The clip goes in last, so its item index equals the number of photos: Fill(2, true, 0) puts
    // it at item 2.
    if (clip) list.push_back(Clip("clip.mp4"));
    WillPick(list);
    Control(71);
    FinishBatch();
    ASSERT_EQ(Count(), uint32_t(list.size()));
    // The engine's current item and the strip's selection are set separately and have to name the
    // same item before a screen is opened.
    ASSERT_EQ(facade()->SetCurrentItem(current), 0u);
    strip()->SelectItem(current, 1);
    // Cleared last, so that a set flag seen later comes from the screen under test and not from
    // filling the storyboard.
    window()->set_modified(0);
  }
  uint32_t Effect(uint32_t item) {
    // No effect here has the number 99, so a call that succeeds without writing its result cannot
    // pass for effect 0.
    uint32_t effect = 99;
    EXPECT_EQ(facade()->GetItemColourEffect(item, &effect), 0u);
    return effect;
  }
  std::pair<uint32_t, uint32_t> Transition(uint32_t item) {
    uint32_t type = 99, duration = 0;
    EXPECT_EQ(facade()->GetItemTransitionInfo(item, &type, &duration), 0u);
    return {type, duration};
  }
  // Sends a pen message at a client position and then drains the queue, so that anything the
  // window posted in answer is handled before the test looks.
  void Pen(UINT message, int x, int y) {
    SendMessageW(window()->GetHwnd(), message, 0, MAKELPARAM(x, y));
    winapi::test::PumpUntilIdle();
  }
  uint32_t Duration(uint32_t item) {
    uint32_t duration = 0;
    EXPECT_EQ(facade()->GetItemDuration(item, &duration), 0u);
    return duration;
  }
};

TEST_F(ChoiceScreens, EffectKeysStopAtBothEndsAndApplyGoesToTheItem) {
  Fill(2, false, 1);
  Command(40068);
  auto* effect = dynamic_cast<CEffectScreen*>(screen());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->item(), 1u);
  EXPECT_EQ(effect->selected(), 0);
  EXPECT_TRUE(effect->previewing());
  Key(VK_LEFT);
  EXPECT_EQ(effect->selected(), 0);
  // Ten presses from 0 go past the last effect, 8. The selection stops there; wrapping round nine
  // effects would have ended at 1.
  for (int i = 0; i < 10; ++i) Key(VK_RIGHT);
  EXPECT_EQ(effect->selected(), 8);
  Key(VK_LEFT);
  EXPECT_EQ(effect->selected(), 7);
  // The previewed item already shows the effect.
  EXPECT_EQ(Effect(1), 7u);
  Command(kApply);
  EXPECT_TRUE(strip());
  EXPECT_EQ(Effect(1), 7u);
  // Plain apply must leave the other item alone.
  EXPECT_EQ(Effect(0), 0u);
  EXPECT_TRUE(window()->modified());
  // The player belongs to the preview and must be gone once the storyboard is back.
  EXPECT_FALSE(facade()->HasPlayer());
}

// A swipe across the preview steps one effect per 80 pixels, at most once in 500 ms.
TEST_F(ChoiceScreens, EffectSwipesNeedEightyPixelsAndHalfASecond) {
  Fill(1, false, 0);
  Command(40068);
  auto* effect = dynamic_cast<CEffectScreen*>(screen());
  ASSERT_NE(effect, nullptr);
  // The pen has to move within the preview, so the height is taken from the middle of its
  // rectangle.
  const RECT preview = window()->preview_rect();
  const int y = (preview.top + preview.bottom) / 2;
  Pen(WM_LBUTTONDOWN, 20, y);
  winapi::test::AdvanceClock(100);
  Pen(WM_MOUSEMOVE, 120, y);  // far enough, too soon
  EXPECT_EQ(effect->selected(), 0);
  // Now 600 ms have passed since the pen went down, so only the distance, 99 - 20 = 79, can hold
  // the step back.
  winapi::test::AdvanceClock(500);
  Pen(WM_MOUSEMOVE, 99, y);  // 79 pixels
  EXPECT_EQ(effect->selected(), 0);
  winapi::test::AdvanceClock(500);
  Pen(WM_MOUSEMOVE, 179, y);  // 80 from where the last step looked
  EXPECT_EQ(effect->selected(), 1);
  winapi::test::AdvanceClock(500);
  // From 179 to 90 is 89 pixels to the left, with half a second gone by, so the lift itself steps
  // from effect 1 back to 0.
  Pen(WM_LBUTTONUP, 90, y);  // back again on lifting
  EXPECT_EQ(effect->selected(), 0);
  EXPECT_EQ(Effect(0), 0u);

  // A tap on a cell chooses its effect.
  const RECT* cells = window()->wide_cells();
  // Down and up at the same point cover no distance, which makes this a tap and not a swipe; 4
  // pixels in from the corner lies inside the cell.
  Pen(WM_LBUTTONDOWN, cells[2].left + 4, cells[2].top + 4);
  Pen(WM_LBUTTONUP, cells[2].left + 4, cells[2].top + 4);
  EXPECT_EQ(effect->selected(), 2);
  EXPECT_EQ(Effect(0), 2u);
  Command(kApply);
  EXPECT_EQ(Effect(0), 2u);
}

TEST_F(ChoiceScreens, EffectApplyToAllAndCancel) {
  Fill(3, false, 0);
  Command(40068);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Command(kApplyAll);
  ASSERT_TRUE(strip());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Effect(i), 2u) << i;

  // Cancel after browsing gives the item its effect back, and still counts as a change.
  window()->set_modified(0);
  Command(40068);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  // Browsing starts from the item's own effect: 2 and two steps make 4, which the engine shows
  // before anything is applied.
  EXPECT_EQ(Effect(0), 4u);
  Key(VK_BACK);
  ASSERT_TRUE(strip());
  EXPECT_EQ(Effect(0), 2u);
  EXPECT_TRUE(window()->modified());
}

TEST_F(ChoiceScreens, TransitionStartsAtTwoSecondsAndKeepsItsDurationInBounds) {
  Fill(2, false, 0);
  Command(40067);
  auto* transition = dynamic_cast<CTransitionScreen*>(screen());
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->selected(), 0);
  EXPECT_EQ(transition->duration(), 2000u);
  Key(VK_UP);
  EXPECT_EQ(transition->duration(), 1000u);
  Key(VK_UP);
  EXPECT_EQ(transition->duration(), 1000u);
  // Twelve steps of 1000 ms from 1000 would reach 13000; the duration stops at 10000.
  for (int i = 0; i < 12; ++i) Key(VK_DOWN);
  EXPECT_EQ(transition->duration(), 10000u);
  Key(VK_LEFT);
  EXPECT_EQ(transition->selected(), 0);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  EXPECT_EQ(transition->type(), 2);
  Command(kApply);
  ASSERT_TRUE(strip());
  EXPECT_EQ(Transition(0), std::make_pair(2u, 10000u));
  EXPECT_TRUE(window()->modified());
}

TEST_F(ChoiceScreens, RandomAppliedToAllGivesEachItemARealType) {
  Fill(5, false, 0);
  Command(40067);
  auto* transition = dynamic_cast<CTransitionScreen*>(screen());
  ASSERT_NE(transition, nullptr);
  // Twenty presses overrun the last position, 13, which is Random and reports type -1 instead of a
  // real type.
  for (int i = 0; i < 20; ++i) Key(VK_RIGHT);
  EXPECT_EQ(transition->selected(), 13);
  EXPECT_EQ(transition->type(), -1);
  Command(kApplyAll);
  ASSERT_TRUE(strip());
  for (uint32_t i = 0; i < 5; ++i) {
    const auto [type, duration] = Transition(i);
    // Only the range is checked, since random draws may repeat from item to item. A stored -1
    // would read as a huge unsigned number and fail the upper bound.
    EXPECT_GE(type, 1u) << i;
    EXPECT_LE(type, 12u) << i;
    EXPECT_EQ(duration, 2000u);
  }
  // Cancel leaves the item's transition.
  const auto before = Transition(0);
  Command(40067);
  // Both the type and the duration keys are used, so the comparison after cancelling covers both
  // halves of the pair.
  Key(VK_LEFT);
  Key(VK_DOWN);
  Command(kCancel);
  ASSERT_TRUE(strip());
  EXPECT_EQ(Transition(0), before);
}

TEST_F(ChoiceScreens, DurationStaysWithinOneToThirtySecondsAndSnapsTheSlider) {
  Fill(1, false, 0);
  // The call takes a pointer; the temporary array lives until the end of the full expression, so
  // it outlasts the call.
  ASSERT_EQ(facade()->SetItemDuration(0, std::array<uint32_t, 1>{30000}.data()), 0u);
  Command(40066);
  auto* mode = dynamic_cast<CDurationMode*>(screen());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->duration(), 30000u);
  Key(VK_RIGHT);
  EXPECT_EQ(mode->duration(), 30000u);
  CSliderCtrl* slider = window()->duration_slider();
  ASSERT_NE(slider, nullptr);
  // Positions go to the nearest whole second, with halves going up: 12400 gives 12000, 12500 gives
  // 13000 and 29600 gives 30000.
  struct Case {
    int position;
    uint32_t expected;
  } cases[] = {{12400, 12000}, {12500, 13000}, {1000, 1000}, {29600, 30000}};
  for (const Case& c : cases) {
    slider->SetPosRaw(c.position, FALSE);
    // The raw move is followed by the slider's notice, sent by hand. The screen must then take the
    // rounded value and also put the slider itself on it.
    SendMessageW(window()->GetHwnd(), WM_USER + 0x10D, 903, 0);
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(mode->duration(), c.expected) << c.position;
    EXPECT_EQ(uint32_t(slider->GetPos()), c.expected) << c.position;
  }
  // The last case left 30000, so one step down gives 29000.
  Key(VK_LEFT);
  EXPECT_EQ(mode->duration(), 29000u);
  Command(40035);
  ASSERT_TRUE(strip());
  EXPECT_EQ(Duration(0), 29000u);
  EXPECT_TRUE(window()->modified());
}

TEST_F(ChoiceScreens, DurationApplyToAllSetsPhotosOnlyAndCancelRestores) {
  Fill(2, true, 0);
  // Read beforehand, because applying to all must leave the clip's length as it was.
  const uint32_t clip = Duration(2);
  Command(40066);
  auto* mode = dynamic_cast<CDurationMode*>(screen());
  ASSERT_NE(mode, nullptr);
  const uint32_t start = mode->duration();
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Command(40123);
  ASSERT_TRUE(strip());
  // Two steps of 1000 ms each. This holds only while the starting duration is at most 28000, as
  // the keys stop at 30000.
  EXPECT_EQ(Duration(0), start + 2000);
  EXPECT_EQ(Duration(1), start + 2000);
  EXPECT_EQ(Duration(2), clip);

  window()->set_modified(0);
  Command(40066);
  Key(VK_LEFT);
  Command(40036);
  ASSERT_TRUE(strip());
  // Cancel returns to the duration applied to all earlier, not to the one the photo was added
  // with.
  EXPECT_EQ(Duration(0), start + 2000);
  // Leaving after a change counts as a change, whichever way the screen was left.
  EXPECT_TRUE(window()->modified());
}

}  // namespace
}  // namespace sbtest
