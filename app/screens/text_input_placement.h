// Where a typed text stands on a picture: its rectangle in picture coordinates, grown to the
// lines the text needs, moved by keys and the pen, and always inside the picture.
#pragma once

#include <windows.h>

class CTextPlacement {
 public:
  void SetPicture(int width, int height) {
    width_ = width;
    height_ = height;
  }
  // A single line of that side at the top left corner, or at the rectangle's own corner.
  void Reset(int side);
  void ResetAtCorner(int side);
  // The rectangle for a text `measured` pixels wide on one line of `line_height` pixels.
  // `italic`: the style slants, and its overhang (a sixth of the line height) is added to the
  // width; a wrapped text keeps its width, gaining or losing only the overhang.
  void Fit(int measured, int line_height, bool italic);
  // More lines than the measure gave, when the drawn text breaks them so.
  void GrowTo(int lines, int line_height);
  // Keeps the size; the rectangle stops at the picture's edges. The move made.
  POINT MoveBy(int dx, int dy);

  const RECT& rect() const { return rect_; }
  void set_rect(const RECT& rect) { rect_ = rect; }
  int lines() const { return lines_; }
  bool multi_line() const { return lines_ > 1; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // The lines grow downwards; at the bottom the rectangle moves up, never past the top.
  void PlaceLines(int line_height);

  RECT rect_{};
  int width_ = 0, height_ = 0;
  int lines_ = 1;
  bool italic_widened_ = false;
};
