// The text input dialog: the user types a short text, picks its style, size and colours and
// drags it into place on a preview. Without a picture it makes a text card (the text on a
// plain background filling the picture); with the caller's picture (a video frame) only the
// text's own rectangle is rendered. On confirmation the result is a 16-bit picture for the
// engine and a text-style record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/screens/text_input_placement.h"
#include "framework/ctrl_base.h"
#include "framework/dialog.h"
#include "framework/draw_util.h"

class CChoiceGrid;
class CCommandBar;
class UIPack;

// The text-style record of callers (TextItem): the text, and in its colour words the size
// index, the style index, the text colour, the background colour and a spare word; its
// rectangle is the text's rectangle on the picture and `extra` is 1 for a wrapped text.
enum TextStyleWord { kTextSizeWord = 0, kTextStyleWord, kTextColorWord, kTextBackgroundWord };

class CTextInputDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 194;
  static constexpr int kEditId = 1025;
  static constexpr UINT_PTR kPollTimer = 4;
  static constexpr int kColors = 16;
  static const COLORREF kColorTable[kColors];
  // Style and size lists, and their buttons.
  enum Style { kPlain = 0, kBold = 1, kItalic = 2, kUnderline = 3 };
  enum Size { kSmall = 0, kNormal = 1, kBig = 2 };
  enum List : DWORD { kStyleList = 252, kSizeList = 253, kTextColorList = 254,
                      kBackgroundList = 255 };

  // `picture`: 24-bit rows (blue, green, red; padded to 4 bytes) of width x height, not owned;
  // null for a text card. `value` and `flag` are kept for the caller.
  CTextInputDlg(uintptr_t value, UIPack* archive, const uint8_t* picture, int width, int height,
                uint32_t flag);
  ~CTextInputDlg() override;

  // Initial style, size and colours from a caller's record; the text starts empty.
  void SetInitialStyle(const TextItem* style);
  // The text and the result into the caller's record.
  void GetResult(TextItem* style) const;

  // Valid after confirmation until the dialog object goes: 16-bit 5-6-5 pixels of
  // output_width() x output_height() (multiples of 4), rows of output_width() x 2 bytes.
  const uint8_t* output_picture() const { return output_.empty() ? nullptr : output_.data(); }
  int output_width() const { return output_width_; }
  int output_height() const { return output_height_; }
  const RECT& text_rect() const { return placement_.rect(); }
  bool multi_line() const { return placement_.multi_line(); }
  int lines() const { return placement_.lines(); }
  bool text_card() const { return text_card_; }
  uintptr_t value() const { return value_; }
  uint32_t flag() const { return flag_; }
  int style() const { return style_; }
  int size_index() const { return size_; }
  int text_color_index() const { return text_color_; }
  int background_index() const { return background_; }
  int max_chars() const { return max_chars_; }
  const WCHAR* text() const { return text_; }
  CCtrlContainer* container() const { return root_; }
  CChoiceGrid* popup() const { return popup_; }

  // The style's font at the size index's height.
  static void StyleFont(int style, int height, LOGFONTW* font);
  // A colour's index in the table; `fallback` for a colour not in it.
  static int ColorIndex(COLORREF color, int fallback);

  const MsgMap* GetMessageMap() const override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT OnSettingChange(WPARAM wparam, LPARAM lparam) override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;

  static const MsgMap kMessageMap;

 private:
  static const MsgEntry kEntries[];

  // ---- Messages (text_input.cpp) ----
  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnButton(WPARAM control, LPARAM);
  LRESULT OnEraseBackground(WPARAM, LPARAM) { return 1; }
  LRESULT OnClose(WPARAM, LPARAM result);
  LRESULT OnCancelMode(WPARAM, LPARAM);
  LRESULT Ignore(WPARAM, LPARAM) { return 0; }
  LRESULT OnTimer(WPARAM id, LPARAM);
  void OnKey(WPARAM key);
  void Confirm();
  // The chosen size, style and colours into the result's colour words.
  void StoreChoices();
  void ClearText();
  void LowerInputPanel();
  void PlaceEdit();
  void ReadLayout();
  bool BuildControls();
  void ShowChoiceButtons();
  void OpenList(DWORD list);
  void ClosePopup();
  int PointSize(int size_index) const;

  // ---- Geometry and pictures (text_input_render.cpp) ----
  // The point in picture coordinates; false outside the picture's place in the preview.
  bool MapToPicture(int x, int y, POINT* point) const;
  // Where the picture is drawn in the preview area, and its scale in thousandths.
  RECT PicturePlace(int32_t* scale) const;
  void Measure(HDC dc);
  // Draws the text into a 24-bit picture of the DC's bitmap at the rectangle.
  void DrawTextInto(HDC dc, const RECT& rect, COLORREF color) const;
  bool Render();
  void PaintPreview(HDC dc);
  void InvalidatePreview();

  uintptr_t value_;
  UIPack* archive_;
  const uint8_t* picture_;
  int width_, height_;
  uint32_t flag_;
  bool text_card_;
  std::vector<uint8_t> output_;
  int output_width_ = 0, output_height_ = 0;

  CCommandBar* menu_bar_ = nullptr;
  CDrawTarget target_;
  CCtrlContainer* root_ = nullptr;
  CChoiceGrid* popup_ = nullptr;
  RECT area_{};
  RECT list_rects_[4] = {};

  WCHAR text_[101] = {};
  CTextPlacement placement_;
  TextItem result_{};
  int style_ = kPlain, size_ = kSmall, text_color_ = 0, background_ = 0;
  bool initial_values_ = false;
  bool measure_needed_ = true;
  bool dragging_ = false;
  POINT last_{};
  int orientation_ = 0;
  bool rotation_pending_ = false;
  int max_chars_ = 99;
};
