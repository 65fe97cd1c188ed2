// Push buttons and pictures in a host: the event sequences, touch feedback, state pictures,
// texts, and containers.
#include <gtest/gtest.h>

#include "framework/button_ctrl.h"
#include "framework/ctrl_draw.h"
#include "framework/slider_ctrl.h"
#include "framework/tests/ctl_fixture.h"
#include "platform/layout_archive.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace ctltest {
namespace {

constexpr RECT kButton{10, 10, 110, 50};
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

ArchiveBuilder FourStates() {
  ArchiveBuilder archive;
  archive.Image("BTN1", kButton,
                {Solid(100, 40, 0xFF0000), Solid(100, 40, 0x00FF00), Solid(100, 40, 0x0000FF),
                 Solid(100, 40, 0x000000)});
  return archive;
}

std::vector<std::string> Vibes() { return winapi::test::CallLog("vibe"); }

class ButtonTest : public CtlTest {};

TEST_F(ButtonTest, EventSequences) {
  struct Case {
    const char* name;
    const char* script;  // d down inside, m move outside, b move back, u up where the pen is,
                         // x disable, h hide
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"tap inside", "du", {"notify 7 1 0 0", "notify 7 2 0 0", "notify 7 0 0 0"}},
      {"slide out", "dmu", {"notify 7 1 0 0", "notify 7 2 0 0"}},
      {"slide out and back", "dmbu", {"notify 7 1 0 0", "notify 7 2 0 0", "notify 7 0 0 0"}},
      {"disabled while down", "dxu", {"notify 7 1 0 0", "notify 7 2 0 0"}},
      {"hidden while down", "dhu", {"notify 7 1 0 0", "notify 7 2 0 0"}},
  };
  StartHost(FourStates(), "button 7 BTN1 0 \"Go\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host_.Act("show", 7));
    ASSERT_TRUE(host_.Act("enable", 7));
    POINT pen{60, 30};
    for (const char* step = c.script; *step; ++step) {
      switch (*step) {
        case 'd': Down(pen.x, pen.y); break;
        case 'm': pen = {200, 200}; Move(pen.x, pen.y); break;
        case 'b': pen = {60, 30}; Move(pen.x, pen.y); break;
        case 'u': Up(pen.x, pen.y); break;
        case 'x': host_.Act("disable", 7); winapi::test::PumpUntilIdle(); break;
        case 'h': host_.Act("hide", 7); winapi::test::PumpUntilIdle(); break;
      }
    }
    EXPECT_EQ(TakeNotifications(), c.events);
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(ButtonTest, FeedbackFollowsOptions) {
  struct Case {
    DWORD options;
    std::vector<std::string> plays;
  };
  const Case cases[] = {
      {0x0, {"ImmVibePlayIVTEffect block=1", "ImmVibePlayIVTEffect block=2"}},
      {0x8, {"ImmVibePlayIVTEffect block=1"}},
      {0x10, {}},
  };
  ArchiveBuilder archive = FourStates();
  StartHost(archive,
            "button 1 BTN1 0x0 \"a\"\nbutton 2 BTN1 0x8 \"b\"\nbutton 3 BTN1 0x10 \"c\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    for (DWORD id = 1; id <= 3; ++id) host_.Act(id == c.options / 8 + 1 ? "show" : "hide", id);
    winapi::test::ClearCallLog("vibe");
    Tap(60, 30);
    std::vector<std::string> plays;
    for (const std::string& line : Vibes())
      if (line.rfind("ImmVibePlayIVTEffect", 0) == 0) plays.push_back(line);
    EXPECT_EQ(plays, c.plays);
  }
}

TEST_F(ButtonTest, StatePicturesFallBackToNormal) {
  // Focused and disabled states missing: they draw the normal picture.
  ArchiveBuilder archive;
  archive.Image("BTN1", kButton, {Solid(100, 40, 0xFF0000), {}, Solid(100, 40, 0x0000FF)});
  archive.Image("NONE", RECT{10, 60, 110, 100}, {{}, Solid(100, 40, 0x00FF00)});
  StartHost(archive, "button 7 BTN1 0 \"\"\nbutton 8 NONE 0 \"\"\n");
  EXPECT_EQ(Pixel(105, 45), kRed);
  EXPECT_EQ(Pixel(105, 95), kWhite);  // no normal picture: nothing
  host_.root().FindById(8)->SetFocus(TRUE, TRUE);
  EXPECT_EQ(Pixel(105, 95), kGreen);  // a state of its own is drawn
  host_.root().FindById(8)->Enable(FALSE, TRUE);
  EXPECT_EQ(Pixel(105, 95), kWhite);  // no disabled picture and no normal one to fall back on
  host_.root().FindById(7)->SetFocus(TRUE, TRUE);
  EXPECT_EQ(Pixel(105, 45), kRed);
  Down(60, 30);
  EXPECT_EQ(Pixel(105, 45), kBlue);
  Up(60, 30);
  host_.Act("disable", 7);
  EXPECT_EQ(Pixel(105, 45), kRed);
}

TEST_F(ButtonTest, StatesFollowFocusEnableAndShow) {
  StartHost(FourStates(), "button 7 BTN1 0 \"\"\n");
  auto* button = static_cast<CButtonCtrl*>(host_.root().FindById(7));
  button->SetFocus(TRUE, TRUE);
  EXPECT_EQ(button->state(), CButtonCtrl::kFocused);
  EXPECT_EQ(Pixel(105, 45), kGreen);
  button->Enable(FALSE, TRUE);
  EXPECT_EQ(button->state(), CButtonCtrl::kDisabled);
  EXPECT_FALSE(button->IsFocused());
  EXPECT_EQ(Pixel(105, 45), kBlack);
  Tap(60, 30);  // a disabled button takes no pen
  EXPECT_TRUE(TakeNotifications().empty());
  button->SetFocus(TRUE, FALSE);  // refused while disabled
  EXPECT_FALSE(button->IsFocused());
  button->Enable(TRUE, TRUE);
  EXPECT_EQ(button->state(), CButtonCtrl::kNormal);
  button->SetStyleBits(0, FALSE);
  EXPECT_EQ(button->style(), kCtrlEnabled | kCtrlVisible);
  button->Show(FALSE, TRUE);
  EXPECT_EQ(Pixel(105, 45), kWhite);
}

// The text of a button equals DrawTextW's in a Tahoma font of that height and weight.
TEST_F(ButtonTest, TextsInTheInterfaceFace) {
  ArchiveBuilder archive;
  archive.Image("BTN1", kButton,
                {Solid(100, 40, 0xFFFFFF), {}, Solid(100, 40, 0xFFFFFF), Solid(100, 40, 0xFFFFFF)});
  StartHost(archive, "button 7 BTN1 0 \"Edit\"\n");
  auto* button = static_cast<CButtonCtrl*>(host_.root().FindById(7));
  button->SetFont(20, 400, TRUE);
  const winapi::test::Image drawn = (winapi::test::PumpUntilIdle(), winapi::test::Snapshot());

  // The reference: the same text with DrawTextW in a memory context.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 40);
  SelectObject(dc, bitmap);
  RECT all{0, 0, 100, 40};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  LOGFONTW logfont{};
  logfont.lfHeight = 20;
  logfont.lfWeight = 400;
  std::memcpy(logfont.lfFaceName, u"Tahoma", sizeof u"Tahoma");
  HFONT font = CreateFontIndirectW(&logfont);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, u"Edit", 4, &all, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  const winapi::test::Image reference = winapi::test::ImageOfBitmap(bitmap);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  int dark = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      ASSERT_EQ(drawn.At(origin_.x + 10 + x, origin_.y + 10 + y), reference.At(x, y)) << x << "," << y;
      dark += reference.At(x, y) != kWhite;
    }
  EXPECT_GT(dark, 20);
}

TEST_F(ButtonTest, PressedShiftAndDisabledColour) {
  ArchiveBuilder archive;
  archive.Image("BTN1", kButton, {Solid(100, 40, 0xFFFFFF)});
  archive.Image("BTN2", RECT{10, 60, 110, 100}, {Solid(100, 40, 0xFFFFFF)});
  StartHost(archive, "button 7 BTN1 0 \"IIII\"\nbutton 8 BTN2 0x2 \"IIII\"\n");
  auto darkest_column = [&](int top) {
    const winapi::test::Image screen = (winapi::test::PumpUntilIdle(), winapi::test::Snapshot());
    for (int x = 0; x < 100; ++x)
      for (int y = 0; y < 40; ++y)
        if (screen.At(origin_.x + 10 + x, origin_.y + top + y) != kWhite) return x;
    return -1;
  };
  const int normal = darkest_column(10), normal2 = darkest_column(60);
  ASSERT_GE(normal, 0);
  Down(60, 30);
  EXPECT_EQ(darkest_column(10), normal + 1);  // shifted while pressed
  Up(60, 30);
  Down(60, 80);
  EXPECT_EQ(darkest_column(60), normal2);  // option 0x2: no shift
  Up(60, 80);
  // Disabled texts are grey 0xDCD4CF wherever fully covered.
  host_.Act("disable", 7);
  const winapi::test::Image screen = (winapi::test::PumpUntilIdle(), winapi::test::Snapshot());
  bool grey = false;
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 110; ++x) {
      const COLORREF c = screen.At(origin_.x + x, origin_.y + y);
      EXPECT_GE(GetRValue(c), GetRValue(0xDCD4CF) - 8);  // never darker than the grey
      grey |= c != kWhite;
    }
  EXPECT_TRUE(grey);
}

TEST_F(ButtonTest, TwoLineTextsKeepFirstAndLastLines) {
  ArchiveBuilder archive;
  archive.Image("BTN1", RECT{0, 0, 200, 100}, {Solid(200, 100, 0xFFFFFF)});
  StartHost(archive, "button 7 BTN1 0x2 \"Top\\nmiddle\\nEnd\"\n");
  auto* button = static_cast<CButtonCtrl*>(host_.root().FindById(7));
  button->SetFont(12, 400, FALSE);
  button->SetLineGap(20, FALSE);
  button->SetTextFormat(DT_CENTER | DT_TOP | DT_SINGLELINE, TRUE);
  const winapi::test::Image screen = (winapi::test::PumpUntilIdle(), winapi::test::Snapshot());
  // Margin (100 - 20) / 2 = 40: line 1 in rows 28..40, line 2 in rows 60..72, nothing else.
  std::vector<bool> inked(100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (screen.At(origin_.x + x, origin_.y + y) != kWhite) inked[y] = true;
  for (int y = 0; y < 100; ++y)
    if (inked[y]) {
      EXPECT_TRUE((y >= 28 && y < 40) || (y >= 60 && y < 72)) << y;
    }
  EXPECT_TRUE(inked[33] || inked[34]);
  EXPECT_TRUE(inked[65] || inked[66]);
}

class ContainerTest : public CtlTest {};

TEST_F(ContainerTest, LastAddedGetsThePenFirst) {
  ArchiveBuilder archive = FourStates();
  StartHost(archive, "button 1 BTN1 0 \"\"\nbutton 2 BTN1 0 \"\"\nimage 3 BTN1 0\n");
  Tap(60, 30);  // the picture, added last, swallows the tap
  EXPECT_TRUE(TakeNotifications().empty());
  host_.Act("hide", 3);
  Tap(60, 30);
  EXPECT_EQ(TakeNotifications(),
            (std::vector<std::string>{"notify 2 1 0 0", "notify 2 2 0 0", "notify 2 0 0 0"}));
}

TEST_F(ContainerTest, HiddenContainerDrawsAndPassesNothing) {
  StartHost(FourStates(), "button 1 BTN1 0 \"\"\n");
  EXPECT_EQ(Pixel(105, 45), kRed);
  host_.root().Show(FALSE, FALSE);
  InvalidateRect(host_.GetHwnd(), nullptr, FALSE);
  EXPECT_EQ(Pixel(105, 45), kWhite);
  Tap(60, 30);
  EXPECT_TRUE(TakeNotifications().empty());
}

TEST_F(ContainerTest, FindByIdDoesNotDescend) {
  CDrawTarget target;
  CCtrlContainer root(&target);
  auto* nested = new CCtrlContainer(&target);
  auto* inner = new CButtonCtrl(&target);
  RECT r{0, 0, 10, 10};
  inner->Setup(5, &r, 0, 0x509);
  nested->Setup(6, &r, 0, 0x509);
  ASSERT_TRUE(nested->AddChild(inner, FALSE));
  ASSERT_TRUE(root.AddChild(nested, FALSE));
  EXPECT_FALSE(root.AddChild(nullptr, FALSE));
  EXPECT_EQ(root.FindById(6), nested);
  EXPECT_EQ(root.FindById(5), nullptr);
  EXPECT_EQ(nested->FindById(5), inner);
}

TEST_F(ContainerTest, ReloadReadsTheOtherOrientation) {
  ArchiveBuilder wide = FourStates();
  wide.Rect("SLD1", RECT{0, 100, 200, 120});
  wide.Image("THMB", RECT{0, 0, 10, 20}, {Solid(10, 20, 0x0000FF)});
  StartHost(wide, "button 1 BTN1 0 \"\"\nslider 2 SLD1 - - - THMB 0 0 100 50\n");
  ArchiveBuilder tall;
  tall.Image("BTN1", RECT{20, 20, 60, 60}, {Solid(40, 40, 0x00FF00)});
  tall.Rect("SLD1", RECT{200, 0, 220, 150});
  tall.Image("THMB", RECT{0, 0, 20, 10}, {Solid(20, 10, 0x0000FF)});
  std::string error;
  ASSERT_TRUE(tall.Pack(u"\\tall.ui", &error)) << error;
  ASSERT_TRUE(host_.SwitchArchive(u"\\tall.ui"));
  EXPECT_EQ(host_.root().FindById(1)->rect(), (RECT{20, 20, 60, 60}));
  auto* slider = static_cast<CSliderCtrl*>(host_.root().FindById(2));
  EXPECT_EQ(slider->rect(), (RECT{200, 0, 220, 150}));
  EXPECT_TRUE(slider->options() & CSliderCtrl::kVertical);
  EXPECT_EQ(Pixel(55, 55), kGreen);
}

TEST_F(ContainerTest, MissingRecordsDrawAndHitNothing) {
  ArchiveBuilder archive;
  archive.Rect("ELSE", RECT{0, 0, 1, 1});
  StartHost(archive, "button 1 BTN1 0 \"text\"\nimage 2 PICT 0\n");
  host_.root().Reload(TRUE);
  EXPECT_EQ(host_.root().FindById(1)->rect(), (RECT{}));
  EXPECT_EQ(host_.root().FindById(2)->rect(), (RECT{}));
  Tap(0, 0);
  EXPECT_TRUE(TakeNotifications().empty());
  EXPECT_EQ(Pixel(0, 0), kWhite);
}

TEST(CtrlSetupTest, NeedsTargetAndRectangle) {
  CButtonCtrl orphan(nullptr);
  RECT r{1, 2, 3, 4};
  EXPECT_FALSE(orphan.Setup(9, &r, 0x5, 0x509));
  EXPECT_EQ(orphan.id(), 0u);
  EXPECT_EQ(orphan.style(), kCtrlEnabled | kCtrlVisible);
  CDrawTarget target;
  CButtonCtrl button(&target);
  EXPECT_FALSE(button.Setup(9, nullptr, 0x5, 0x509));
  EXPECT_FALSE(button.SetRect(nullptr, FALSE));
  EXPECT_TRUE(button.Setup(9, &r, 0x10003, 0x509));  // only the low 16 bits count
  EXPECT_EQ(button.style(), kCtrlEnabled | kCtrlVisible | 0x3);
  button.SetText(nullptr, FALSE);
  EXPECT_EQ(button.text(), nullptr);
  button.SetText(u"", FALSE);
  EXPECT_EQ(button.text(), nullptr);
  button.SetSecondText(u"two", FALSE);  // ignored without option 0x4
  EXPECT_EQ(button.second_text(), nullptr);
  EXPECT_FALSE(target.Attach(nullptr, nullptr));
  EXPECT_EQ(target.window, nullptr);
  // Drawing without a window or context draws nothing and reads nothing.
  EXPECT_EQ(button.Draw(nullptr), 0);
  DrawImage(&target, UIPackId("1111"), 0, &r, FALSE, FALSE);
  DrawCtrlText(&target, u"x", &r, 0, 15, 700, 0, 36);
  // Null rectangles and texts change nothing.
  button.SetTextRect(nullptr, FALSE);
  DrawImage(&target, UIPackId("1111"), 0, nullptr, TRUE, TRUE);
  DrawCtrlText(&target, nullptr, &r, 0, 15, 700, 0, 36);
  DrawCtrlText(&target, u"x", nullptr, 0, 15, 700, 0, 36);
  EXPECT_FALSE(GetLayoutRect(&target, UIPackId("1111"), &r));  // no archive
  EXPECT_FALSE(GetLayoutRect(nullptr, UIPackId("1111"), &r));
  EXPECT_FALSE(CtrlPtInRect(nullptr, nullptr));
  EXPECT_FALSE(CtrlRectsIntersect(&r, nullptr));
}

TEST_F(ButtonTest, DestroyedWhileHoldingTheCapture) {
  StartHost(FourStates(), "");
  CDrawTarget target;
  target.window = host_.GetHwnd();
  auto* button = new CButtonCtrl(&target);
  button->Setup(9, &kButton, 0, 0x509);
  EXPECT_EQ(button->PenDown(60, 30), 9u);
  ASSERT_EQ(GetCapture(), host_.GetHwnd());
  delete button;  // a screen torn down mid-press
  EXPECT_EQ(GetCapture(), nullptr);
  Up(60, 30);
  // The press was posted before; no release follows from a button that is gone.
  EXPECT_EQ(TakeNotifications(), std::vector<std::string>{"notify 9 1 0 0"});
}

}  // namespace
}  // namespace ctltest
