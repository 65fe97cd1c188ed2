// Where the typed text stands on its picture: one line or several, the italic overhang, the
// moves of keys and pen, always inside the picture.
#include "app/screens/text_input_placement.h"

#include <gtest/gtest.h>

namespace {

bool Inside(const CTextPlacement& p) {
  const RECT& r = p.rect();
  return r.left >= 0 && r.top >= 0 && r.right <= p.width() && r.bottom <= p.height() &&
         r.left < r.right && r.top < r.bottom;
}

TEST(TextPlacement, FitsTheMeasuredTextOnLinesInsideThePicture) {
  struct Case {
    const char* what;
    RECT start;
    int measured, line;
    bool italic;
    RECT rect;
    int lines;
  } cases[] = {
      // An empty text has no width yet still takes one line.
      {"empty text", {0, 0, 30, 30}, 0, 30, false, {0, 0, 1, 30}, 1},
      {"short text", {10, 20, 40, 50}, 100, 30, false, {10, 20, 110, 50}, 1},
      {"italic overhang", {10, 20, 40, 50}, 100, 30, true, {10, 20, 115, 50}, 1},
      // Wider than the rest of the row: the lines grow downwards.
      {"wraps", {120, 0, 150, 30}, 500, 30, false, {120, 0, 320, 90}, 3},
      // Near the bottom the rectangle moves up to keep its lines.
      {"wraps at the bottom", {120, 200, 150, 230}, 500, 30, false, {120, 150, 320, 240}, 3},
      // More lines than the picture holds: the picture's height and no more.
      {"overfull", {300, 0, 320, 30}, 10000, 30, false, {300, 0, 320, 240}, 500},
      {"below the picture", {0, 230, 30, 260}, 50, 30, false, {0, 210, 50, 240}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTextPlacement p;
    p.SetPicture(320, 240);
    p.set_rect(c.start);
    p.Fit(c.measured, c.line, c.italic);
    const RECT& r = p.rect();
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
    EXPECT_EQ(p.lines(), c.lines);
    EXPECT_EQ(p.multi_line(), c.lines > 1);
    EXPECT_TRUE(Inside(p));
  }
}

TEST(TextPlacement, AWrappedTextKeepsItsWidthGainingOrLosingOnlyTheOverhang) {
  CTextPlacement p;
  p.SetPicture(320, 240);
  p.set_rect(RECT{100, 0, 130, 30});
  p.Fit(600, 30, false);
  ASSERT_TRUE(p.multi_line());
  EXPECT_EQ(p.rect().right - p.rect().left, 220);
  p.Fit(600, 30, true);  // italic chosen
  EXPECT_EQ(p.rect().right - p.rect().left, 225);
  p.Fit(600, 30, true);  // and kept: no second overhang
  EXPECT_EQ(p.rect().right - p.rect().left, 225);
  p.Fit(600, 30, false);  // left again
  EXPECT_EQ(p.rect().right - p.rect().left, 220);
  // Shortened to one line, the text takes its own width again.
  p.Fit(90, 30, false);
  EXPECT_FALSE(p.multi_line());
  p.Fit(90, 30, false);
  EXPECT_EQ(p.rect().right - p.rect().left, 90);
}

TEST(TextPlacement, MovesStopAtThePicturesEdges) {
  struct Case {
    int dx, dy;
    POINT moved;
    RECT rect;
  } cases[] = {
      {5, 0, {5, 0}, {105, 100, 155, 130}},       {-5, 5, {-5, 5}, {95, 105, 145, 135}},
      {-500, 0, {-100, 0}, {0, 100, 50, 130}},    {500, 0, {170, 0}, {270, 100, 320, 130}},
      {0, -500, {0, -100}, {100, 0, 150, 30}},    {0, 500, {0, 110}, {100, 210, 150, 240}},
      {0, 0, {0, 0}, {100, 100, 150, 130}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    CTextPlacement p;
    p.SetPicture(320, 240);
    p.set_rect(RECT{100, 100, 150, 130});
    const POINT moved = p.MoveBy(c.dx, c.dy);
    EXPECT_EQ(moved.x, c.moved.x);
    EXPECT_EQ(moved.y, c.moved.y);
    EXPECT_EQ(p.rect().left, c.rect.left);
    EXPECT_EQ(p.rect().top, c.rect.top);
    EXPECT_EQ(p.rect().right, c.rect.right);
    EXPECT_EQ(p.rect().bottom, c.rect.bottom);
  }
}

TEST(TextPlacement, ResetsToTheSizesSquare) {
  CTextPlacement p;
  p.SetPicture(320, 240);
  p.Reset(40);
  EXPECT_EQ(p.rect().right, 40);
  EXPECT_EQ(p.rect().bottom, 40);
  p.set_rect(RECT{300, 230, 320, 240});
  p.ResetAtCorner(50);  // from its corner, pulled back inside
  EXPECT_EQ(p.rect().left, 270);
  EXPECT_EQ(p.rect().top, 190);
  EXPECT_TRUE(Inside(p));
  CTextPlacement tiny;
  tiny.SetPicture(20, 10);
  tiny.Reset(50);
  EXPECT_TRUE(Inside(tiny));
}

}  // namespace
