// The subtitle tool in the video edit window on the engine's recording doubles, whose subtitle
// slots here keep what they are given (with the engine's own checks of a text picture): the
// record a marked span writes, the 500 ms rules, one subtitle per item, Remove, the storyboard
// list's text style on the way in and out, and the tool screens' check mark.
#include "app/screens/subtitle_screen.h"

#include <aygshell.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/frame_grab_screen.h"
#include "app/screens/tests/video_edit_fixture.h"
#include "app/screens/text_input.h"
#include "app/screens/trim_screen.h"
#include "app/shell/engine_facade.h"
#include "app/shell/media_list.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/command_bar.h"
#include "framework/item_lists.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/gdi/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/menu_testing.h"
#include "winapi/user/testing.h"

namespace {

using engine_doubles::S;

// ---- The engine's subtitle list, kept ----

struct SubtitleStore {
  std::vector<EffectDescription> records;
  int refused_adds = 0;  // the next adds the engine refuses
};
SubtitleStore& Store() {
  static SubtitleStore store;
  return store;
}

MRESULT CountSubtitles(EngineInterface*, ClipItem*, uint32_t* count) {
  *count = uint32_t(Store().records.size());
  return 0;
}
MRESULT GetSubtitle(EngineInterface*, ClipItem*, int32_t index, EffectEntry* out) {
  if (index < 0 || size_t(index) >= Store().records.size()) return 0x80001;
  const EffectDescription& d = Store().records[size_t(index)];
  *out =
      EffectEntry{nullptr,           0,      d.kind,   d.picture,  d.dataLength, d.rect,    d.alpha,
                  d.useColourEffect, d.mask, d.colour, d.maskWord, d.start,      d.duration};
  return 0;
}
// As the engine checks: data to copy, and a 16-bit picture whose bytes hold its rows.
MRESULT AddSubtitle(EngineInterface*, ClipItem*, const EffectDescription* d, int32_t* index) {
  if (Store().refused_adds > 0) {
    --Store().refused_adds;
    return 0x80004;
  }
  if (!d || !d->data) return 0x80003;
  const auto* picture = static_cast<const ClipPictureRecord*>(d->picture);
  if (d->kind == 1 && (!picture || picture->format != 5 || !picture->pixels ||
                       picture->byteSize < (picture->width * 16 + 31) / 32 * 4 * picture->height))
    return 0x80003;
  Store().records.push_back(*d);
  *index = int32_t(Store().records.size() - 1);
  return 0;
}
MRESULT RemoveSubtitle(EngineInterface*, ClipItem*, int32_t index) {
  if (index < 0 || size_t(index) >= Store().records.size()) return 0x80001;
  Store().records.erase(Store().records.begin() + index);
  return 0;
}

CompCreateFn g_make_editor = nullptr;
MRESULT MakeEditorKeepingSubtitles(CompManager* manager, void** out) {
  const MRESULT result = g_make_editor(manager, out);
  if (result == 0 && *out) {
    EngineSlot* slots = static_cast<EngineInterface*>(*out)->table;
    slots[facade_slots::kSubtitleCount] = reinterpret_cast<EngineSlot>(CountSubtitles);
    slots[facade_slots::kGetSubtitle] = reinterpret_cast<EngineSlot>(GetSubtitle);
    slots[facade_slots::kAddSubtitle] = reinterpret_cast<EngineSlot>(AddSubtitle);
    slots[facade_slots::kRemoveSubtitle] = reinterpret_cast<EngineSlot>(RemoveSubtitle);
  }
  return result;
}

// ---- The text entry, scripted ----

constexpr RECT kTextPlace{10, 20, 47, 33};  // 37 x 13: a 40 x 16 picture
constexpr COLORREF kRed = RGB(255, 0, 0);

struct TextScript {
  bool ok = true;
  const char16_t* text = u"Hello";
  int calls = 0;
  int width = 0, height = 0;
  std::u16string initial;  // the text of the style it started with; "-" for none
};
TextScript& Entry() {
  static TextScript script;
  return script;
}

bool EnterScriptedText(const SubtitleTextRequest& request, SubtitleTextResult* result) {
  TextScript& script = Entry();
  ++script.calls;
  script.width = request.width;
  script.height = request.height;
  script.initial = request.style ? std::u16string(request.style->text) : u"-";
  if (!script.ok) return false;
  std::u16string(script.text).copy(result->style.text, 100);
  result->style.colors[kTextColorWord] = kRed;
  result->style.rect = kTextPlace;
  result->width = 40;
  result->height = 16;
  result->pixels.resize(40 * 16 * 2);
  for (size_t i = 0; i < result->pixels.size(); ++i) result->pixels[i] = uint8_t(i * 7);
  return true;
}

CScreen* MakeStandaloneSubtitle(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  if (requested == kScreenSubtitle) return new CSubtitleScreen(window, window->facade(), true);
  return vetest::MakeLogScreen(window, requested, previous);
}

TextItem Style(const char16_t* text, COLORREF colour) {
  TextItem style{};
  std::u16string(text).copy(style.text, 100);
  style.colors[kTextColorWord] = colour;
  return style;
}

class SubtitleTest : public vetest::DoublesTest {
 protected:
  // The doubles' editor with a subtitle list of its own, made before the editor starts.
  void SetUp() override {
    VideoEditTest::SetUp();
    Store() = SubtitleStore();
    Entry() = TextScript();
    DefaultSubtitleStyle() = TextItem{};
    EngineLink link = app::test::SetEngineLink({});
    g_make_editor = link.createEditor;
    saved_link_ = link;
    link.createEditor = MakeEditorKeepingSubtitles;
    app::test::SetEngineLink(link);
    app::test::SetSubtitleTextEntry(EnterScriptedText);
    StartEditor();
    main_->settings().output.resolution = 2;  // 320 x 240
  }
  void TearDown() override {
    VideoEditTest::TearDown();
    app::test::SetSubtitleTextEntry(nullptr);
    app::test::SetEngineLink(saved_link_);
    list_.RemoveAll();
  }
  // A storyboard clip trimmed to 1000 .. 9000 of 10000 ms, with the storyboard's media list
  // (one entry) and the program's screens; then the subtitle tool.
  void Open(app::test::VideoEditScreenMaker maker = nullptr) {
    const MediaBlock block{nullptr, 0, {0, 0}};
    if (list_.GetCount() == 0) {
      ASSERT_EQ(list_.InsertAt(&block, 0), 0);
    }
    app::test::SetVideoEditScreenMaker(maker);
    ASSERT_EQ(main_->facade()->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);
    S().outs["editor.34"] = {0};
    S().outs["editor.68"] = {1000, 9000};
    S().outs["editor.84"] = {0, 10000};
    window_ = new CVideoEditWnd(main_, nullptr, &list_, 1);
    ASSERT_TRUE(window_->CreateWindowFor(main_->GetHwnd()));
    SendMessageW(window_->GetHwnd(), WM_USER + 0x132, kScreenSubtitle, kScreenTrim);
    winapi::test::PumpUntilIdle();
    tool_ = dynamic_cast<CSubtitleScreen*>(window_->current_screen());
    ASSERT_NE(tool_, nullptr);
    ASSERT_TRUE(tool_->player_open());
  }
  // The player paused at `position` (ms into the clip), then button 250.
  void StartAt(uint32_t position, uint32_t state = 3) {
    S().playerStatus.position = position;
    S().playerStatus.state = state;
    window_->time_bar(kCtrlSubtitleBar)->SetPos(int(position), FALSE);
    Control(250);
  }
  // The thumb at `position`, then button 251.
  void EndAt(uint32_t position) {
    window_->time_bar(kCtrlSubtitleBar)->SetPos(int(position), FALSE);
    Control(251);
  }
  void Control(DWORD id) {
    SendMessageW(window_->GetHwnd(), WM_USER + 0x109, id, 0);
    winapi::test::PumpUntilIdle();
  }
  void Command(UINT id) {
    SendMessageW(window_->GetHwnd(), WM_COMMAND, id, 0);
    winapi::test::PumpUntilIdle();
  }
  std::string MenuTree() {
    auto* tool = dynamic_cast<CVideoToolScreen*>(window_->current_screen());
    if (!tool || !tool->menu_bar()) return "";
    return winapi::test::MenuTree(reinterpret_cast<HMENU>(
        SendMessageW(tool->menu_bar()->GetHwnd(), SHCMBM_GETSUBMENU, 0, 0)));
  }
  bool RemoveEnabled() {
    return MenuTree().find("40054 \"Remove Subtitle\"\n") != std::string::npos;
  }
  const ClipPictureRecord* Picture(size_t i = 0) {
    return static_cast<const ClipPictureRecord*>(Store().records.at(i).picture);
  }
  int PictureBuffers() { return main_->picture_buffers()->count(); }
  const EffectDescription& Only() {
    EXPECT_EQ(Store().records.size(), 1u);
    return Store().records.at(0);
  }

  EngineLink saved_link_{};
  CMediaList list_;
  CSubtitleScreen* tool_ = nullptr;
};

TEST_F(SubtitleTest, AMarkedSpanBecomesOneSubtitleWithItsTextPicture) {
  Open();
  StartAt(2000);
  // The text is asked for over a frame of the output size.
  EXPECT_EQ(Entry().calls, 1);
  EXPECT_EQ(Entry().width, 320);
  EXPECT_EQ(Entry().height, 240);
  EXPECT_EQ(Entry().initial, u"-");  // nothing confirmed yet: the dialog's own style
  // Written at once from the start to the clip's end, and the end awaited.
  const EffectDescription& started = Only();
  EXPECT_EQ(started.start, 3000u);
  EXPECT_EQ(started.duration, 6000u);
  EXPECT_TRUE(tool_->awaiting_end());
  EXPECT_TRUE(window_->FindControl(251)->IsVisible());
  EXPECT_TRUE(RemoveEnabled());
  EXPECT_FALSE(window_->no_unsaved_changes());

  EndAt(5000);
  const EffectDescription& record = Only();
  EXPECT_EQ(record.kind, 1u);
  EXPECT_EQ(record.start, 3000u);
  EXPECT_EQ(record.duration, 3000u);  // to clip start + 5000
  EXPECT_EQ(record.rect.left, kTextPlace.left);
  EXPECT_EQ(record.rect.bottom, kTextPlace.bottom);
  EXPECT_EQ(record.alpha, 100u);
  EXPECT_EQ(record.mask, 1u);
  EXPECT_EQ(record.colour, 0xFF0000u);  // red as the engine reads it
  // The picture: the place's size raised to whole blocks of four, 16-bit, the text's rows.
  const ClipPictureRecord* picture = Picture();
  EXPECT_EQ(picture->width, 40u);
  EXPECT_EQ(picture->height, 16u);
  EXPECT_EQ(picture->format, 5u);
  EXPECT_EQ(picture->pitch, 80u);
  EXPECT_EQ(picture->pixels[80 * 15 + 79], uint8_t((80 * 15 + 79) * 7));
  EXPECT_FALSE(tool_->awaiting_end());
  EXPECT_TRUE(tool_->has_change());
  EXPECT_FALSE(window_->FindControl(251)->IsVisible());
  // The style went to the clip's entry of the storyboard list, and is the next default.
  EXPECT_EQ(std::u16string(list_.GetNameAt(0)->text), u"Hello");
  EXPECT_EQ(std::u16string(DefaultSubtitleStyle().text), u"Hello");
}

TEST_F(SubtitleTest, AStartTooCloseToTheEndIsRefused) {
  Open();
  struct Case {
    const char* what;
    uint32_t position, state;
  } cases[] = {{"499 ms before the end", 7501, 3},
               {"500 ms before the end", 7500, 3},
               {"played to the end", 1000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winapi::test::AnswerMessageBox(IDOK, u"too close to the end");
    StartAt(c.position, c.state);
    EXPECT_EQ(Entry().calls, 0);
    EXPECT_TRUE(Store().records.empty());
    EXPECT_FALSE(tool_->awaiting_end());
  }
  const auto boxes = winapi::test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"Warning");
  // 501 ms before the end is enough.
  StartAt(7499);
  EXPECT_EQ(Entry().calls, 1);
}

TEST_F(SubtitleTest, AnEndUnder500MsAfterTheStartKeepsTheMarkOpenAndDoneWaits) {
  Open();
  StartAt(2000);
  EndAt(2499);
  EXPECT_TRUE(tool_->awaiting_end());
  EXPECT_EQ(Only().duration, 6000u);
  // Done needs the end first: nothing closes, the player stays.
  window_->time_bar(kCtrlSubtitleBar)->SetPos(2400, FALSE);
  Command(kCmdToolDone);
  EXPECT_EQ(window_->current_screen(), tool_);
  EXPECT_TRUE(tool_->player_open());
  for (const auto& message : TakeMainMessages()) EXPECT_NE(message.first, WM_USER + 0x10E);
  // With the thumb further on, Done takes the end there.
  window_->time_bar(kCtrlSubtitleBar)->SetPos(2500, FALSE);
  Command(kCmdToolDone);
  EXPECT_FALSE(tool_->awaiting_end());
  EXPECT_EQ(Only().duration, 500u);
  EXPECT_FALSE(tool_->player_open());
}

TEST_F(SubtitleTest, ASecondSubtitleReplacesTheFirstAfterAskingAndFreesItsPicture) {
  Open();
  StartAt(2000);
  EndAt(4000);
  const void* first = Only().picture;
  const int buffers = PictureBuffers();
  // No: the first stays.
  winapi::test::AnswerMessageBox(IDNO, u"will be overwritten");
  StartAt(5000);
  EXPECT_EQ(Entry().calls, 1);
  EXPECT_EQ(Only().picture, first);
  // Yes: the new one takes its place, and the list holds the new picture only.
  winapi::test::AnswerMessageBox(IDYES, u"will be overwritten");
  Entry().text = u"Second";
  StartAt(5000);
  EXPECT_EQ(Entry().calls, 2);
  EXPECT_EQ(Entry().initial, u"Hello");  // the item's subtitle's style
  EXPECT_EQ(Only().start, 6000u);
  EXPECT_NE(Only().picture, first);
  // A Cancel in the text entry puts the subtitle it replaced back.
  EndAt(7000);
  const void* second = Only().picture;
  winapi::test::AnswerMessageBox(IDYES, u"will be overwritten");
  Entry().ok = false;
  StartAt(1000);
  EXPECT_EQ(Only().picture, second);
  EXPECT_EQ(Only().start, 6000u);
  EXPECT_EQ(Only().duration, 2000u);
  // The first picture is freed once the player that may still draw it is closed.
  EXPECT_EQ(PictureBuffers(), buffers + 2);
  Command(kCmdToolTrim);
  EXPECT_EQ(window_->current_screen_id(), kScreenTrim);
  EXPECT_EQ(PictureBuffers(), buffers);
}

// Markers dragged on the time bar move the span; letting go writes it.
TEST_F(SubtitleTest, DraggedMarkersMoveTheSpanWhenLetGo) {
  Open();
  StartAt(2000);
  EndAt(4000);
  CRangeSlider* bar = window_->time_bar(kCtrlSubtitleBar);
  bar->SetSpan(2000, 6000, FALSE);
  Command(MAKEWPARAM(kCtrlSubtitleBar, 1));
  EXPECT_EQ(tool_->span_end(), 7000u);
  EXPECT_EQ(Only().duration, 2000u);  // not yet written
  Command(MAKEWPARAM(kCtrlSubtitleBar, 3));
  EXPECT_EQ(Only().start, 3000u);
  EXPECT_EQ(Only().duration, 4000u);
}

TEST_F(SubtitleTest, RemoveTakesTheSubtitleAwayAndFreesItsPicture) {
  Open();
  EXPECT_FALSE(RemoveEnabled());
  const int before = PictureBuffers();
  StartAt(2000);
  EndAt(4000);
  EXPECT_EQ(PictureBuffers(), before + 2);  // the picture and its record
  Command(kCmdToolRemove);
  EXPECT_TRUE(Store().records.empty());
  EXPECT_FALSE(tool_->has_change());
  EXPECT_FALSE(RemoveEnabled());
  int start = 0, end = 0;
  window_->time_bar(kCtrlSubtitleBar)->GetSpan(&start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  // Freed once the player is closed.
  Command(kCmdToolPreview);
  EXPECT_EQ(PictureBuffers(), before);
}

// A refused subtitle is reported and frees its picture; the one it was to replace is back.
TEST_F(SubtitleTest, AnEngineThatRefusesTheSubtitleIsReportedAndTheOldOneStays) {
  Open();
  const int before = PictureBuffers();
  Store().refused_adds = 1;
  winapi::test::AnswerMessageBox(IDOK, u"Insert subtitle error!");
  StartAt(2000);
  EXPECT_TRUE(Store().records.empty());
  EXPECT_FALSE(tool_->awaiting_end());
  EXPECT_EQ(PictureBuffers(), before);

  StartAt(2000);
  EndAt(4000);
  const void* first = Only().picture;
  Store().refused_adds = 1;
  winapi::test::AnswerMessageBox(IDYES, u"will be overwritten");
  winapi::test::AnswerMessageBox(IDOK, u"Insert subtitle error!");
  StartAt(5000);
  EXPECT_EQ(Only().picture, first);
  EXPECT_EQ(Only().start, 3000u);
  EXPECT_EQ(PictureBuffers(), before + 2);
}

// A storyboard clip opens with its subtitle and the style its list entry holds; Cancel puts
// both back after the visit replaced them.
TEST_F(SubtitleTest, TheListsStyleComesInAndCancelWritesItBack) {
  ClipPictureRecord* original = NewSubtitlePicture(main_->picture_buffers(), 8, 4);
  ASSERT_NE(original, nullptr);
  Store().records.push_back(EffectDescription{
      1, original, original, sizeof *original, {0, 0, 8, 4}, 100, 1, 1, 0xFF, 0, 2000, 3000});
  const TextItem stored = Style(u"Before", RGB(0, 0, 255));
  const MediaBlock block{nullptr, 0, {0, 0}};
  ASSERT_EQ(list_.InsertAt(&block, 0), 0);
  list_.SetNameAt(&stored, 0);
  Open();
  EXPECT_EQ(std::u16string(static_cast<const TextItem*>(window_->text_style())->text), u"Before");
  EXPECT_TRUE(tool_->has_change());
  EXPECT_EQ(tool_->span_start(), 2000u);
  EXPECT_EQ(tool_->span_end(), 5000u);

  winapi::test::AnswerMessageBox(IDYES, u"will be overwritten");
  StartAt(4000);
  EXPECT_EQ(Entry().initial, u"Before");
  EndAt(6000);
  EXPECT_EQ(std::u16string(list_.GetNameAt(0)->text), u"Hello");
  EXPECT_NE(Only().picture, original);

  const int buffers = PictureBuffers();
  Command(kCmdToolCancel);
  EXPECT_EQ(Only().picture, original);
  EXPECT_EQ(Only().start, 2000u);
  EXPECT_EQ(Only().duration, 3000u);
  EXPECT_EQ(std::u16string(list_.GetNameAt(0)->text), u"Before");
  EXPECT_EQ(PictureBuffers(), buffers - 2);  // the visit's picture is freed, the original kept
}

// Remove on a storyboard clip keeps the picture of the subtitle the clip opened with, which
// Cancel puts back.
TEST_F(SubtitleTest, CancelAfterRemovePutsBackTheOriginalWithItsPicture) {
  ClipPictureRecord* original = NewSubtitlePicture(main_->picture_buffers(), 8, 4);
  ASSERT_NE(original, nullptr);
  Store().records.push_back(EffectDescription{
      1, original, original, sizeof *original, {0, 0, 8, 4}, 100, 1, 1, 0xFF, 0, 2000, 3000});
  Open();
  const int buffers = PictureBuffers();
  Command(kCmdToolRemove);
  EXPECT_TRUE(Store().records.empty());
  EXPECT_EQ(PictureBuffers(), buffers);
  Command(kCmdToolCancel);
  EXPECT_EQ(Only().picture, original);
  EXPECT_EQ(original->width, 8u);
}

TEST_F(SubtitleTest, ASubtitleOutsideTheTrimmedRangeIsNotShown) {
  ClipPictureRecord* picture = NewSubtitlePicture(main_->picture_buffers(), 4, 4);
  ASSERT_NE(picture, nullptr);
  Store().records.push_back(EffectDescription{1,
                                              picture,
                                              picture,
                                              sizeof *picture,
                                              {0, 0, 4, 4},
                                              100,
                                              1,
                                              1,
                                              0,
                                              0,
                                              9000,
                                              500});  // after the clip's end
  Open();
  EXPECT_FALSE(tool_->has_change());
  EXPECT_FALSE(RemoveEnabled());
  int start = -1, end = -1;
  window_->time_bar(kCtrlSubtitleBar)->GetSpan(&start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
}

TEST_F(SubtitleTest, OnItsOwnTheStyleStaysInTheWindow) {
  Open(MakeStandaloneSubtitle);
  EXPECT_TRUE(tool_->standalone());
  EXPECT_NE(MenuTree().find("40054 \"Remove Subtitle\" grayed"), std::string::npos);
  StartAt(2000);
  EndAt(3000);
  EXPECT_EQ(std::u16string(static_cast<const TextItem*>(window_->text_style())->text), u"Hello");
  EXPECT_EQ(std::u16string(list_.GetNameAt(0)->text), u"");
}

// The brightest pixel of the position text that the current tool paints over black, with
// `current` as the device context's text colour.
COLORREF PositionTextColour(CVideoEditWnd* window, COLORREF current) {
  RECT area{};
  EXPECT_TRUE(window->GetLayoutRect(UIPackId("5113"), &area));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right, area.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, area.right, area.bottom};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetTextColor(dc, current);
  PAINTSTRUCT paint{};
  paint.hdc = dc;
  paint.rcPaint = area;
  window->current_screen()->Paint(dc, &paint);
  SelectObject(dc, old);
  const winapi::test::Image image = winapi::test::ImageOfBitmap(bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  COLORREF brightest = 0;
  int best = -1;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const COLORREF c = image.At(x, y);
      const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
      if (sum > best) {
        best = sum;
        brightest = c;
      }
    }
  return brightest;
}

bool IsWhite(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200; }
bool IsGreen(COLORREF c) { return GetRValue(c) < 60 && GetGValue(c) > 200 && GetBValue(c) < 60; }

// The position text is white in portrait; in landscape the subtitle tool keeps the colour the
// text is drawn in, where the other tools draw it white.
TEST_F(SubtitleTest, InLandscapeThePositionTextKeepsTheCurrentColour) {
  Open();
  constexpr COLORREF kGreen = RGB(0, 255, 0);
  EXPECT_TRUE(IsWhite(PositionTextColour(window_, kGreen)));
  ASSERT_TRUE(winapi::test::Rotate(90));
  SendMessageW(window_->GetHwnd(), WM_SETTINGCHANGE, 0x3002, 0);
  const COLORREF landscape = PositionTextColour(window_, kGreen);
  EXPECT_TRUE(IsGreen(landscape)) << std::hex << landscape;
  Command(kCmdToolTrim);
  ASSERT_EQ(window_->current_screen_id(), kScreenTrim);
  EXPECT_TRUE(IsWhite(PositionTextColour(window_, kGreen)));
}

TEST_F(SubtitleTest, EachToolChecksItsOwnMenuItem) {
  Open();
  const struct {
    uint32_t screen;
    const char* item;
  } cases[] = {{kScreenSubtitle, "40111 \"Add Subtitle\""},
               {kScreenTrim, "40108 \"Trim Video\""},  // greyed too: the tool is on
               {kScreenFrameGrab, "40104 \"Frame Grabbing\""}};
  uint32_t previous = kScreenSubtitle;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    if (c.screen != previous) {
      SendMessageW(window_->GetHwnd(), WM_USER + 0x132, c.screen, previous);
      winapi::test::PumpUntilIdle();
    }
    previous = c.screen;
    ASSERT_EQ(window_->current_screen_id(), c.screen);
    const std::string tree = MenuTree();
    const size_t line = tree.find(c.item);
    ASSERT_NE(line, std::string::npos) << tree;
    const std::string item = tree.substr(line, tree.find('\n', line) - line);
    EXPECT_NE(item.find(" checked"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("checked"), tree.rfind("checked")) << tree;  // that one only
  }
}

// On the program's own engine: it takes the record as written, draws from its picture, and
// gives it back.
class SubtitleOnTheEngine : public vetest::VideoEditTest {
 protected:
  void SetUp() override {
    VideoEditTest::SetUp();
    if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    app::test::SetVideoEditScreenMaker(nullptr);
    app::test::SetSubtitleTextEntry(EnterScriptedText);
    Entry() = TextScript();
    DefaultSubtitleStyle() = TextItem{};
  }
  void TearDown() override {
    VideoEditTest::TearDown();
    app::test::SetSubtitleTextEntry(nullptr);
  }
};

TEST_F(SubtitleOnTheEngine, TheEngineKeepsTheSubtitleItsPictureAndItsSpan) {
  std::filesystem::create_directories(root_ + "/My Videos");
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "testsrc=size=176x144:rate=15 -t 2 -c:v mpeg4 -g 15 '" +
                             root_ + "/My Videos/clip.mp4'"),
            0);
  StartEditor();
  main_->settings().output.resolution = 0;  // the clip's own size
  ASSERT_TRUE(main_->OpenVideoEditWindow(u"\\My Videos\\clip.mp4", 1));
  auto* window = static_cast<CVideoEditWnd*>(main_->editing_window());
  SendMessageW(window->GetHwnd(), WM_USER + 0x132, kScreenSubtitle, kScreenTrim);
  winapi::test::PumpUntilIdle();
  auto* tool = dynamic_cast<CSubtitleScreen*>(window->current_screen());
  ASSERT_NE(tool, nullptr);
  ASSERT_TRUE(tool->player_open());
  EXPECT_TRUE(tool->standalone());

  // The tool plays on for the end to be marked, and the subtitle is written under the playing
  // preview.
  tool->MarkStart();
  EXPECT_EQ(Entry().width, 176);
  EXPECT_EQ(Entry().height, 144);
  ASSERT_TRUE(tool->awaiting_end());
  const uint32_t start = tool->span_start();
  window->time_bar(kCtrlSubtitleBar)->SetPos(int(start + 1200), FALSE);
  ASSERT_TRUE(tool->MarkEnd());

  CEngineFacade* engine = main_->facade();
  uint32_t count = 0;
  ASSERT_EQ(engine->GetSubtitleCount(window->item(), &count), 0u);
  ASSERT_EQ(count, 1u);
  EffectEntry kept{};
  ASSERT_EQ(engine->GetSubtitle(window->item(), 0, &kept), 0u);
  EXPECT_EQ(kept.kind, 1u);
  EXPECT_EQ(kept.start, start);
  EXPECT_EQ(kept.duration, 1200u);
  const auto* picture = static_cast<const ClipPictureRecord*>(kept.picture);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 40u);
  EXPECT_EQ(picture->height, 16u);
  EXPECT_EQ(std::u16string(static_cast<const TextItem*>(window->text_style())->text), u"Hello");

  SendMessageW(window->GetHwnd(), WM_COMMAND, kCmdToolRemove, 0);
  winapi::test::PumpUntilIdle();
  ASSERT_EQ(engine->GetSubtitleCount(window->item(), &count), 0u);
  EXPECT_EQ(count, 0u);
}

}  // namespace
