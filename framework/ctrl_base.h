// Owner-drawn controls: objects with a rectangle in their host window's client area, drawn into
// the host's off-screen context and fed the host's pen messages. Not windows.
//
// Host protocol: build a CDrawTarget (layout archive from the application state), construct
// the controls with it, Setup each and AddChild them into one root CCtrlContainer (Reload the
// root whenever the archive changes); on WM_PAINT draw the root into a memory context attached
// to the target and blit it; pass WM_LBUTTONDOWN, WM_MOUSEMOVE and WM_LBUTTONUP to the root's
// PenDown, PenMove and PenUp; handle the notify message the controls post.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "platform/list.h"

class UIPack;

// What the controls of one host draw through: the layout archive, the host window and the
// context being painted.
class CDrawTarget {
 public:
  CDrawTarget() = default;
  virtual ~CDrawTarget() = default;

  // Stores window and context; 0, changing nothing, when either is null.
  BOOL Attach(HWND window, HDC dc);

  UIPack* archive = nullptr;
  HWND window = nullptr;
  HDC dc = nullptr;
};

// Style bits above the kind's options.
constexpr DWORD kCtrlEnabled = 0x10000;
constexpr DWORD kCtrlVisible = 0x20000;
constexpr DWORD kCtrlFocused = 0x40000;

// Event codes the controls post, in the high word of wParam.
enum CtrlEvent : WORD {
  kCtrlClicked = 0,   // buttons: lifted inside; sliders: drag ended
  kCtrlPressed = 1,   // buttons: pen down; sliders: position changed
  kCtrlReleased = 2,  // buttons: capture released; sliders: pen down
  kCtrlSpanChanged = 3,
  kCtrlTapEnded = 4,
};

class CCtrlBase {
 public:
  explicit CCtrlBase(CDrawTarget* target) : target_(target) {}
  virtual ~CCtrlBase() = default;
  CCtrlBase(const CCtrlBase&) = delete;
  CCtrlBase& operator=(const CCtrlBase&) = delete;

  // Invalidates the control's rectangle in the host window.
  virtual void Redraw(BOOL erase);
  virtual void SetNotifyMessage(UINT message) { notify_message_ = message; }
  // 0 for a null rectangle.
  virtual BOOL SetRect(const RECT* rect, BOOL redraw);
  virtual void SetFocus(BOOL on, BOOL redraw);
  virtual void Enable(BOOL on, BOOL redraw);
  virtual void Show(BOOL on, BOOL redraw);
  // Replaces the kind's option bits (the low 16).
  virtual void SetStyleBits(DWORD bits, BOOL redraw);
  // Re-reads the geometry after the layout archive changed.
  virtual BOOL Reload(BOOL redraw) { return 1; }
  // Pen operations answer the control's id when it took the event, else 0.
  virtual BOOL Draw(const RECT* clip) { return 0; }
  virtual DWORD PenDown(int x, int y) { return 0; }
  virtual DWORD PenUp(int x, int y) { return 0; }
  virtual DWORD PenMove(int x, int y) { return 0; }

  // Once after construction: 0, changing nothing, without a draw target or rectangle.
  BOOL Setup(DWORD id, const RECT* rect, DWORD option_bits, UINT notify_message);

  DWORD id() const { return id_; }
  DWORD style() const { return style_; }
  const RECT& rect() const { return rect_; }
  UINT notify_message() const { return notify_message_; }
  CDrawTarget* target() const { return target_; }
  bool IsVisible() const { return style_ & kCtrlVisible; }
  bool IsEnabled() const { return style_ & kCtrlEnabled; }
  bool IsFocused() const { return style_ & kCtrlFocused; }
  DWORD options() const { return style_ & 0xFFFF; }

 protected:
  // Thin wrappers over the target's window.
  void Notify(WORD event, LPARAM lparam);
  void InvalidateRect(const RECT* rect, BOOL erase);
  void CaptureStylus();
  void ReleaseStylus();

  DWORD id_ = 0;
  UINT notify_message_ = 0;
  DWORD style_ = kCtrlEnabled | kCtrlVisible;
  RECT rect_{};
  CDrawTarget* target_;
};

// A list of child controls, which it owns. Later children draw over earlier ones and get the
// pen first.
class CCtrlContainer : public CCtrlBase {
 public:
  explicit CCtrlContainer(CDrawTarget* target) : CCtrlBase(target) {}
  ~CCtrlContainer() override;

  void Redraw(BOOL erase) override;
  BOOL Reload(BOOL redraw) override;
  BOOL Draw(const RECT* clip) override;
  DWORD PenDown(int x, int y) override;
  DWORD PenUp(int x, int y) override;
  DWORD PenMove(int x, int y) override;
  // 0 for a null control or when the list cannot grow; the container then does not own it.
  virtual BOOL AddChild(CCtrlBase* control, BOOL redraw);

  // The first direct child with that id; nested containers are not searched.
  CCtrlBase* FindById(DWORD id);
  int GetCount() const { return children_.GetCount(); }

 private:
  enum class Pen { kDown, kUp, kMove };
  DWORD OfferPen(Pen pen, int x, int y);

  CList children_;
};

// The host's WM_PAINT: the paint rectangle filled white in an off-screen picture of the
// window's client size, the root drawn into it when visible, then copied to the window. 0 when
// the picture cannot be made. `over`, when given, draws on the picture after the root.
BOOL PaintControls(CDrawTarget* target, CCtrlContainer* root, HWND window, HDC dc,
                   const RECT* paint, const std::function<void(HDC picture)>& over = nullptr);

// The four words of layout record id (left, top, right, bottom): 1, or 0 for a zero id, a
// null output, no archive or no such record.
BOOL GetLayoutRect(const CDrawTarget* target, DWORD id, RECT* rect);
// The same, read from an archive directly.
BOOL GetArchiveRect(UIPack* archive, DWORD id, RECT* rect);
// 0 when either pointer is null.
BOOL CtrlPtInRect(const RECT* rect, const POINT* point);
BOOL CtrlRectsIntersect(const RECT* a, const RECT* b);
