/*
 * Computes where a text stands on a picture, as a rectangle in picture pixels plus a line count. A
 * reset gives a one-line square cut to the picture, Fit then derives width and lines from the
 * measured text, and GrowTo adds lines if more are needed. Both leave the height to PlaceLines,
 * which moves the text up when it would cross the bottom.
 */
#include "app/screens/text_input_placement.h"

#include <algorithm>
#include <cstdint>

void CTextPlacement::Reset(int side) {
  rect_ = RECT{0, 0, std::min(side, width_), std::min(side, height_)};
  lines_ = 1;
  italic_widened_ = false;
}

void CTextPlacement::ResetAtCorner(int side) {
  const LONG left = std::clamp<LONG>(rect_.left, 0, std::max(0, width_ - side));
  const LONG top = std::clamp<LONG>(rect_.top, 0, std::max(0, height_ - side));
  rect_ = RECT{left, top, std::min<LONG>(left + side, width_), std::min<LONG>(top + side, height_)};
  lines_ = 1;
  italic_widened_ = false;
}

void CTextPlacement::Fit(int measured, int line_height, bool italic) {
  if (width_ <= 0 || height_ <= 0) return;
  const int h = std::max(line_height, 1);
  const int overhang = h / 6;
  int w;
  if (lines_ <= 1) {
    w = std::min<int>(measured, width_ - rect_.left) + (italic ? overhang : 0);
    italic_widened_ = italic;
  } else {
    w = rect_.right - rect_.left;
    // The flag ensures that the slant's extra width is added once, not at each fit.
    if (italic && !italic_widened_) w += overhang;
    if (!italic && italic_widened_) w -= overhang;
    italic_widened_ = italic;
  }
  // An empty text still takes one line: the width never reaches 0.
  w = std::clamp(w, 1, width_);
  rect_.right = std::min<LONG>(rect_.left + w, width_);
  rect_.left = std::max<LONG>(rect_.right - w, 0);
  // Rounds up: 100 measured pixels in a width of 20 give (100 + 19) / 20 = 5 lines.
  lines_ = std::max(1, (measured + w - 1) / w);
  PlaceLines(h);
}

void CTextPlacement::GrowTo(int lines, int line_height) {
  if (lines <= lines_) return;
  lines_ = lines;
  PlaceLines(std::max(line_height, 1));
}

void CTextPlacement::PlaceLines(int line_height) {
  const int tall = int(std::min<int64_t>(int64_t(line_height) * lines_, height_));
  if (rect_.top + tall > height_) rect_.top = height_ - tall;
  rect_.top = std::max<LONG>(rect_.top, 0);
  rect_.bottom = rect_.top + tall;
}

// Keeps the size and returns the distance really moved: from left 3, a dx of -5 returns -3.
POINT CTextPlacement::MoveBy(int dx, int dy) {
  const RECT before = rect_;
  const LONG w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
  if (dx < 1) {
    rect_.left = std::max<LONG>(rect_.left + dx, 0);
    rect_.right = rect_.left + w;
  } else {
    rect_.right = std::min<LONG>(rect_.right + dx, width_);
    rect_.left = rect_.right - w;
  }
  if (dy < 1) {
    rect_.top = std::max<LONG>(rect_.top + dy, 0);
    rect_.bottom = rect_.top + h;
  } else {
    rect_.bottom = std::min<LONG>(rect_.bottom + dy, height_);
    rect_.top = rect_.bottom - h;
  }
  return POINT{rect_.left - before.left, rect_.top - before.top};
}
