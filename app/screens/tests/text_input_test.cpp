// The text input dialog over the running program: its defaults in both modes, the character
// limit, the style lists, moving the text, and the pictures it renders on confirmation.
#include "app/screens/text_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/tests/running_editor.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

// Every test shares this picture size, and it fixes the expected edges of the text rectangle. A
// 24-bit row of 320 pixels takes 960 bytes, already a multiple of four, so the frame needs no
// padding at the end of its rows.
constexpr int kWidth = 320, kHeight = 240;

// Holds one dialog at a time over the running editor. Make only constructs it, for a modal run or
// to set a style first; Open also creates the window, so a test can type, tap and read the state
// between steps.
class TextInputTest : public RunningEditorTest {
 protected:
  void SetUp() override {
    RunningEditorTest::SetUp();
    // A grey video frame, 24-bit rows.
    frame_.assign(size_t(kWidth) * 3 * kHeight, 0x80);
  }
  // The dialog was built on the main window's archive and may still have a window under it, so it
  // goes before the base class takes the program down.
  void TearDown() override {
    dialog_.reset();
    RunningEditorTest::TearDown();
  }
  // A null picture is what puts the dialog in text card mode; otherwise it gets the grey frame.
  // The 7 and 9 are marker values that StartsWithTheDefaultsOfItsMode reads back through value()
  // and flag().
  CTextInputDlg* Make(bool card, const TextItem* style = nullptr) {
    dialog_ = std::make_unique<CTextInputDlg>(7, main_->archive(), card ? nullptr : frame_.data(),
                                              kWidth, kHeight, 9);
    // The style is handed over before a window exists, so the buttons and lists are set up from it
    // when the window is created.
    if (style) dialog_->SetInitialStyle(style);
    return dialog_.get();
  }
  // The dialog as a modeless window, to look at while it runs.
  CTextInputDlg* Open(bool card, const TextItem* style = nullptr) {
    Make(card, style);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(dialog_->Create(CResourceLib::GetInstance()->module(), main_->GetHwnd(),
                                CTextInputDlg::kTemplate));
    winapi::test::PumpUntilIdle();
    return dialog_.get();
  }
  HWND Edit() { return GetDlgItem(dialog_->GetHwnd(), CTextInputDlg::kEditId); }
  // Types into the edit control and lets the dialog's poll see it.
  void Enter(const char16_t* text) {
    // Replaces the whole text at once without key strokes, so it does not exercise the typing
    // limit; that test uses Type.
    SetWindowTextW(Edit(), text);
    winapi::test::Advance(300);
    // Painting is what measures the text, so without this forced paint text_rect() and lines()
    // could still describe the text before.
    UpdateWindow(dialog_->GetHwnd());
  }
  void Command(WORD id) {
    // Sent, so the handler has finished on return; the pump then handles whatever it posted.
    SendMessageW(dialog_->GetHwnd(), WM_COMMAND, id, 0);
    winapi::test::PumpUntilIdle();
  }
  // Takes a hidden window as an ended dialog. The object lives on in dialog_, so the rendered
  // picture and the result can still be read.
  bool Ended() { return !IsWindowVisible(dialog_->GetHwnd()); }
  // Gives null for an id the layout does not hold in this mode, which the check on control 255
  // relies on.
  CCtrlBase* Control(DWORD id) { return dialog_->container()->FindById(id); }
  POINT ScreenPoint(POINT client) {
    ClientToScreen(dialog_->GetHwnd(), &client);
    return client;
  }
  // Control and cell rectangles are in client coordinates while taps are given in screen
  // coordinates, hence the conversion.
  POINT Centre(const RECT& r) { return ScreenPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}); }
  uint16_t OutputPixel(int x, int y) {
    // Two bytes a pixel, rows packed without padding, low byte first: the bytes 34 and 12 (hex)
    // give 0x1234. The dialog must have rendered its picture, as the pointer is not checked.
    const uint8_t* p = dialog_->output_picture() + (size_t(y) * dialog_->output_width() + x) * 2;
    return uint16_t(p[0] | p[1] << 8);
  }
  int CountOutput(uint16_t value) {
    int n = 0;
    for (int y = 0; y < dialog_->output_height(); ++y)
      for (int x = 0; x < dialog_->output_width(); ++x) n += OutputPixel(x, y) == value;
    return n;
  }

  // The dialog keeps a raw pointer into this buffer. Being declared before dialog_, it is also
  // destroyed after it.
  std::vector<uint8_t> frame_;
  std::unique_ptr<CTextInputDlg> dialog_;
};

TEST_F(TextInputTest, StartsWithTheDefaultsOfItsMode) {
  struct Case {
    bool card;
    int text_color;
  } cases[] = {{true, 8}, {false, 0}};  // black on a text card, white on a picture
  for (const Case& c : cases) {
    // Names the failing mode in the message, as both rounds run the same checks.
    SCOPED_TRACE(c.card);
    CTextInputDlg* dialog = Open(c.card);
    EXPECT_EQ(dialog->text_card(), c.card);
    EXPECT_EQ(dialog->text_color_index(), c.text_color);
    if (c.card) {
      EXPECT_EQ(dialog->background_index(), 0);  // white
    }
    EXPECT_EQ(dialog->style(), CTextInputDlg::kPlain);
    EXPECT_EQ(dialog->size_index(), CTextInputDlg::kSmall);
    EXPECT_EQ(dialog->value(), 7u);
    EXPECT_EQ(dialog->flag(), 9u);
    // The buttons of the current style and size show; the other choices' buttons wait.
    EXPECT_TRUE(Control(252)->IsVisible());
    EXPECT_FALSE(Control(256)->IsVisible());
    EXPECT_FALSE(Control(257)->IsVisible());
    EXPECT_TRUE(Control(253)->IsVisible());
    EXPECT_FALSE(Control(258)->IsVisible());
    // The control is absent on a picture, not just hidden, so the test is for null and not for
    // IsVisible.
    EXPECT_EQ(Control(255) != nullptr, c.card);  // the background colour only for a card
    // The text starts on one line at the top left.
    EXPECT_EQ(dialog->text_rect().left, 0);
    EXPECT_EQ(dialog->text_rect().top, 0);
    EXPECT_EQ(dialog->lines(), 1);
    EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Done", u"Cancel"}));
    // The first round's window has to be gone before the next mode opens its own.
    dialog_.reset();
  }
}

// The colors array carries the size and the style as well as the two colours, each at its own
// index.
TEST_F(TextInputTest, InitialStyleWithAColourNotInTheTableKeepsTheDefaultIndex) {
  TextItem style{};
  style.colors[kTextSizeWord] = CTextInputDlg::kBig;
  style.colors[kTextStyleWord] = CTextInputDlg::kBold;
  // Not one of the swatches, so the index stays at 8, the card's default, instead of failing or
  // moving to the nearest colour.
  style.colors[kTextColorWord] = 0x123456;
  // Red, with the red byte lowest as in a COLORREF. It is found at index 14, the same swatch the
  // colour list test taps.
  style.colors[kTextBackgroundWord] = 0x0000FF;
  CTextInputDlg* dialog = Open(true, &style);
  EXPECT_EQ(dialog->size_index(), CTextInputDlg::kBig);
  EXPECT_EQ(dialog->style(), CTextInputDlg::kBold);
  EXPECT_EQ(dialog->text_color_index(), 8);
  EXPECT_EQ(dialog->background_index(), 14);
  EXPECT_TRUE(Control(256)->IsVisible());
  EXPECT_TRUE(Control(259)->IsVisible());
  EXPECT_FALSE(Control(252)->IsVisible());
}

// A setting outside the range is pulled to the nearer end: 0 becomes 1 and 500 becomes 99, while 5
// and 99 pass unchanged.
TEST_F(TextInputTest, TheCharacterLimitStaysBetween1And99) {
  struct Case {
    uint32_t setting;
    int limit;
  } cases[] = {{0, 1}, {5, 5}, {99, 99}, {500, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Written before Open, so the dialog starts with the limit under test.
    main_->settings().subtitle.maxTextCount = c.setting;
    CTextInputDlg* dialog = Open(true);
    EXPECT_EQ(dialog->max_chars(), c.limit);
    dialog_.reset();
  }
  // Typing past the limit: the edit control refuses and the dialog says why.
  main_->settings().subtitle.maxTextCount = 5;
  Open(true);
  SetFocus(Edit());
  winapi::test::PumpUntilIdle();
  // The answer is queued before typing, because the box comes up while the sixth character is
  // being handled.
  winapi::test::AnswerMessageBox(IDOK, u"The maximum number of characters is 5.");
  // One character more than the limit of 5: "abcde" stays and the "f" is refused.
  winapi::test::Type(u"abcdef");
  winapi::test::PumpUntilIdle();
  WCHAR text[16] = {};
  GetWindowTextW(Edit(), text, 16);
  EXPECT_EQ(std::u16string(text), u"abcde");
}

TEST_F(TextInputTest, AnEmptyTextIsOneLineAndIsNotConfirmed) {
  CTextInputDlg* dialog = Open(false);
  UpdateWindow(dialog->GetHwnd());  // measures the empty text
  EXPECT_EQ(dialog->lines(), 1);
  EXPECT_FALSE(dialog->multi_line());
  // Queued before the command, since the box opens inside the handling of it.
  winapi::test::AnswerMessageBox(IDOK, u"Please enter some words.");
  Command(IDOK);
  EXPECT_FALSE(Ended());
  // A refused confirmation leaves the dialog open and renders nothing, so the pointer is still
  // null.
  EXPECT_EQ(dialog->output_picture(), nullptr);
  // Typed, then cleared again: back to a one-line square.
  Enter(u"Some words");
  EXPECT_GT(dialog->text_rect().right - dialog->text_rect().left, 30);
  Command(40121);
  EXPECT_EQ(dialog->text()[0], 0);
  UpdateWindow(dialog->GetHwnd());
  EXPECT_EQ(dialog->lines(), 1);
}

TEST_F(TextInputTest, ATextCardIsRenderedWholeInSixteenBits) {
  CTextInputDlg* dialog = Open(true);
  Enter(u"Hello card");
  Command(40114);  // Done
  EXPECT_TRUE(Ended());
  ASSERT_NE(dialog->output_picture(), nullptr);
  EXPECT_EQ(dialog->output_width(), kWidth);
  EXPECT_EQ(dialog->output_height(), kHeight);
  // White card, black text inside the text's rectangle only.
  const RECT text = dialog->text_rect();
  // The corner farthest from the text, which starts at the top left. All sixteen bits set is
  // white.
  EXPECT_EQ(OutputPixel(kWidth - 1, kHeight - 1), 0xFFFF);
  int inside = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Only pure black counts as text. Each such pixel is sorted by whether it lies in the text's
      // rectangle, with right and bottom exclusive as usual for a RECT.
      if (OutputPixel(x, y) != 0x0000) continue;
      (x >= text.left && x < text.right && y >= text.top && y < text.bottom ? inside : outside)++;
    }
  // A loose lower bound, so the check does not depend on the exact glyph shapes; the count outside
  // must be exactly zero.
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  TextItem result{};
  dialog->GetResult(&result);
  EXPECT_EQ(std::u16string(result.text), u"Hello card");
  EXPECT_EQ(result.colors[kTextColorWord], 0x000000u);
  EXPECT_EQ(result.colors[kTextBackgroundWord], 0xFFFFFFu);
  EXPECT_EQ(result.rect.right, text.right);
}

TEST_F(TextInputTest, ALongTextWrapsDownwardsInsideThePicture) {
  CTextInputDlg* dialog = Open(true);
  Enter(u"A text far too long for one line of the card goes on to the next ones");
  ASSERT_TRUE(dialog->multi_line());
  const RECT text = dialog->text_rect();
  EXPECT_GE(text.left, 0);
  EXPECT_GE(text.top, 0);
  EXPECT_LE(text.right, kWidth);
  EXPECT_LE(text.bottom, kHeight);
  // The rectangle is a whole number of line heights, so a height of 90 over 3 lines gives 30 a
  // line.
  const int line = (text.bottom - text.top) / dialog->lines();
  Command(IDOK);
  ASSERT_TRUE(Ended());
  // Every line is drawn: the last one too.
  int last = 0;
  // Looks only at the lowest line's band, so a text cut off after its first lines would fail even
  // though the picture holds plenty of black.
  for (int y = text.bottom - line; y < text.bottom; ++y)
    for (int x = text.left; x < text.right; ++x) last += OutputPixel(x, y) == 0x0000;
  EXPECT_GT(last, 10);
}

TEST_F(TextInputTest, OnAPictureOnlyTheTextIsRenderedWhiteOnBlack) {
  CTextInputDlg* dialog = Open(false);
  Enter(u"Hi there");
  Command(IDOK);
  ASSERT_TRUE(Ended());
  const RECT text = dialog->text_rect();
  // Both sides are rounded up to a multiple of four: a text 45 wide gives (45 + 3) & ~3 = 48, and
  // one 48 wide stays 48.
  EXPECT_EQ(dialog->output_width(), ((text.right - text.left) + 3) & ~3);
  EXPECT_EQ(dialog->output_height(), ((text.bottom - text.top) + 3) & ~3);
  EXPECT_EQ(dialog->output_width() % 4, 0);
  EXPECT_GT(CountOutput(0xFFFF), 20);
  // The letters cover less than their background, so more white than black would mean the colours
  // are swapped.
  EXPECT_GT(CountOutput(0x0000), CountOutput(0xFFFF));
  TextItem result{};
  dialog->GetResult(&result);
  // A picture has no background choice, and the result reports black, matching what was rendered.
  EXPECT_EQ(result.colors[kTextBackgroundWord], 0u);
  EXPECT_EQ(result.colors[kTextColorWord], 0xFFFFFFu);
}

TEST_F(TextInputTest, TheStyleListSetsTheStyle) {
  CTextInputDlg* dialog = Open(true);
  // Control 252 is the button shown for the plain style. After the choice its place is taken by
  // 256, the button for bold.
  const POINT button = Centre(Control(252)->rect());
  winapi::test::Tap(button.x, button.y);
  winapi::test::PumpUntilIdle();
  ASSERT_NE(dialog->popup(), nullptr);
  EXPECT_EQ(dialog->popup()->count(), 3);
  RECT bold;
  // The cell's rectangle is asked from the open list, so the tap follows the layout instead of
  // fixed coordinates.
  ASSERT_TRUE(dialog->popup()->CellRect(1, &bold));
  const POINT item = Centre(bold);
  winapi::test::Tap(item.x, item.y);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->popup(), nullptr);
  EXPECT_EQ(dialog->style(), CTextInputDlg::kBold);
  EXPECT_TRUE(Control(256)->IsVisible());
  EXPECT_FALSE(Control(252)->IsVisible());

  // The text colour list: 16 swatches; a tap outside the cells closes it unchanged.
  const POINT colours = Centre(Control(254)->rect());
  winapi::test::Tap(colours.x, colours.y);
  winapi::test::PumpUntilIdle();
  ASSERT_NE(dialog->popup(), nullptr);
  EXPECT_EQ(dialog->popup()->count(), 16);
  RECT red;
  ASSERT_TRUE(dialog->popup()->CellRect(14, &red));
  const POINT swatch = Centre(red);
  winapi::test::Tap(swatch.x, swatch.y);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->text_color_index(), 14);

  Enter(u"Bold");
  Command(IDOK);
  TextItem result{};
  dialog->GetResult(&result);
  EXPECT_EQ(result.colors[kTextStyleWord], DWORD(CTextInputDlg::kBold));
  // Index 14 comes back as its colour value and not as the index, so the result can be used
  // without the table.
  EXPECT_EQ(result.colors[kTextColorWord], 0x0000FFu);
}

// The four styles differ in one property each: 400 and 700 are the normal and bold weights, and
// italic and underline keep the normal weight.
TEST_F(TextInputTest, StylesMakeTheirFonts) {
  struct Case {
    int style;
    LONG weight;
    bool italic, underline;
  } cases[] = {{0, 400, false, false}, {1, 700, false, false}, {2, 400, true, false},
               {3, 400, false, true}};
  for (const Case& c : cases) {
    LOGFONTW font{};
    CTextInputDlg::StyleFont(c.style, 40, &font);
    EXPECT_EQ(font.lfWeight, c.weight) << c.style;
    EXPECT_EQ(font.lfItalic != 0, c.italic) << c.style;
    EXPECT_EQ(font.lfUnderline != 0, c.underline) << c.style;
    EXPECT_EQ(std::u16string(font.lfFaceName), u"Tahoma");
  }
}

TEST_F(TextInputTest, KeysAndThePenMoveTheTextInsideThePicture) {
  CTextInputDlg* dialog = Open(true);
  Enter(u"Move me");
  const RECT start = dialog->text_rect();
  // The text starts at the top left corner, so right and down have room and each key moves it by
  // its full 5 pixels.
  SendMessageW(dialog->GetHwnd(), WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(dialog->GetHwnd(), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(dialog->text_rect().left, start.left + 5);
  EXPECT_EQ(dialog->text_rect().top, start.top + 5);

  // Drag the text by its middle far past the bottom right corner of the preview.
  RECT area;
  const RECT text = dialog->text_rect();
  UIPack* archive = main_->archive();
  CDrawTarget target;
  target.archive = archive;
  ASSERT_TRUE(GetLayoutRect(&target, UIPackId("1104"), &area));
  // The picture is scaled into the preview area keeping its aspect, centred.
  RECT place{0, 0, kWidth, kHeight};
  int32_t scale = 0;
  // Shrinks or grows place into the preview area and gives the scale in thousandths. At a scale of
  // 500, a text middle 100 pixels into the picture lies 50 pixels from place.left.
  ASSERT_GT(FitRectKeepAspect(&area, &place, &scale), 0);
  const POINT from = ScreenPoint(POINT{
      place.left + LONG(int64_t(text.left + text.right) / 2 * scale / 1000),
      place.top + LONG(int64_t(text.top + text.bottom) / 2 * scale / 1000)});
  winapi::test::Drag(from.x, from.y, from.x + 400, from.y + 400, 8, 80);
  winapi::test::PumpUntilIdle();
  // The move stops at the edges and the size is kept, so the text is pushed back whole and not
  // clipped.
  EXPECT_EQ(dialog->text_rect().right, kWidth);
  EXPECT_EQ(dialog->text_rect().bottom, kHeight);
  EXPECT_EQ(dialog->text_rect().right - dialog->text_rect().left, text.right - text.left);
  // And back past the top left corner.
  const RECT moved = dialog->text_rect();
  // The text now lies in the opposite corner, so the point to grab is worked out again from its
  // new rectangle; the old one would miss it.
  const POINT again = ScreenPoint(POINT{
      place.left + LONG(int64_t(moved.left + moved.right) / 2 * scale / 1000),
      place.top + LONG(int64_t(moved.top + moved.bottom) / 2 * scale / 1000)});
  winapi::test::Drag(again.x, again.y, again.x - 400, again.y - 400, 8, 80);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->text_rect().left, 0);
  EXPECT_EQ(dialog->text_rect().top, 0);
}

TEST_F(TextInputTest, RunsModallyUntilDoneOrCancelled) {
  struct Case {
    const char* what;
    std::vector<std::string> script;
    INT_PTR result;
  } cases[] = {
      {"back key", {"key BACK"}, 2},
      {"cancel key", {"softkey right"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Make and not Open, because DoModal creates the window itself.
    Make(true);
    // DoModal does not return until the dialog ends, so the input that ends it has to be set up
    // beforehand.
    ASSERT_TRUE(winapi::test::RunScript(c.script));
    // Both ways out give 2, the value of IDCANCEL, and leave no picture behind.
    EXPECT_EQ(dialog_->DoModal(CResourceLib::GetInstance()->module(), CTextInputDlg::kTemplate,
                               main_->GetHwnd()),
              c.result);
    EXPECT_EQ(dialog_->output_picture(), nullptr);
    dialog_.reset();
  }
}

}  // namespace
