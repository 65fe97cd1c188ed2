// The control base, its container and the layout lookup.
#include "framework/ctrl_base.h"

#include "platform/layout_archive.h"

BOOL CDrawTarget::Attach(HWND new_window, HDC new_dc) {
  if (!new_window || !new_dc) return 0;
  window = new_window;
  dc = new_dc;
  return 1;
}

BOOL GetLayoutRect(const CDrawTarget* target, DWORD id, RECT* rect) {
  return target ? GetArchiveRect(target->archive, id, rect) : 0;
}

BOOL GetArchiveRect(UIPack* archive, DWORD id, RECT* rect) {
  if (!id || !rect || !archive) return 0;
  uint32_t words[4];
  if (UIPack::GetEntry(archive, id, words) != 0) return 0;
  *rect = RECT{LONG(int32_t(words[0])), LONG(int32_t(words[1])), LONG(int32_t(words[2])),
               LONG(int32_t(words[3]))};
  return 1;
}

BOOL CtrlPtInRect(const RECT* rect, const POINT* point) {
  return rect && point && PtInRect(rect, *point);
}

BOOL CtrlRectsIntersect(const RECT* a, const RECT* b) {
  RECT common;
  return a && b && IntersectRect(&common, a, b);
}

// ---- CCtrlBase ----

BOOL CCtrlBase::Setup(DWORD id, const RECT* rect, DWORD option_bits, UINT notify_message) {
  if (!target_ || !rect) return 0;
  id_ = id;
  rect_ = *rect;
  style_ |= option_bits & 0xFFFF;
  notify_message_ = notify_message;
  return 1;
}

void CCtrlBase::Redraw(BOOL erase) { InvalidateRect(&rect_, erase); }

BOOL CCtrlBase::SetRect(const RECT* rect, BOOL redraw) {
  if (!rect) return 0;
  rect_ = *rect;
  if (redraw) Redraw(FALSE);
  return 1;
}

void CCtrlBase::SetFocus(BOOL on, BOOL redraw) {
  if (!IsVisible() || !IsEnabled()) return;
  style_ = on ? style_ | kCtrlFocused : style_ & ~kCtrlFocused;
  if (redraw) Redraw(FALSE);
}

void CCtrlBase::Enable(BOOL on, BOOL redraw) {
  if (!IsVisible()) return;
  style_ = on ? style_ | kCtrlEnabled : style_ & ~kCtrlEnabled;
  if (redraw) Redraw(FALSE);
}

void CCtrlBase::Show(BOOL on, BOOL redraw) {
  style_ = on ? style_ | kCtrlVisible : style_ & ~kCtrlVisible;
  if (redraw) Redraw(FALSE);
}

void CCtrlBase::SetStyleBits(DWORD bits, BOOL redraw) {
  style_ = (style_ & 0xFFFF0000u) | (bits & 0xFFFF);
  if (redraw) Redraw(FALSE);
}

void CCtrlBase::Notify(WORD event, LPARAM lparam) {
  if (target_ && target_->window)
    PostMessageW(target_->window, notify_message_, MAKEWPARAM(WORD(id_), event), lparam);
}

void CCtrlBase::InvalidateRect(const RECT* rect, BOOL erase) {
  if (target_ && target_->window) ::InvalidateRect(target_->window, rect, erase);
}

void CCtrlBase::CaptureStylus() {
  if (target_ && target_->window) SetCapture(target_->window);
}

void CCtrlBase::ReleaseStylus() {
  // Only the capture this host holds; another window's stays.
  if (target_ && target_->window && GetCapture() == target_->window) ReleaseCapture();
}

// ---- CCtrlContainer ----

CCtrlContainer::~CCtrlContainer() {
  POSITION position = children_.GetHeadPosition();
  while (position) delete static_cast<CCtrlBase*>(children_.GetNextValue(position));
  children_.RemoveAll();
}

void CCtrlContainer::Redraw(BOOL erase) {
  POSITION position = children_.GetHeadPosition();
  while (position) static_cast<CCtrlBase*>(children_.GetNextValue(position))->Redraw(erase);
}

BOOL CCtrlContainer::Reload(BOOL redraw) {
  POSITION position = children_.GetHeadPosition();
  while (position) static_cast<CCtrlBase*>(children_.GetNextValue(position))->Reload(redraw);
  return 1;
}

BOOL CCtrlContainer::Draw(const RECT* clip) {
  if (!IsVisible() || !clip) return 0;
  POSITION position = children_.GetHeadPosition();
  while (position) static_cast<CCtrlBase*>(children_.GetNextValue(position))->Draw(clip);
  return 0;
}

DWORD CCtrlContainer::OfferPen(Pen pen, int x, int y) {
  if (!IsVisible()) return 0;
  for (POSITION position = children_.GetTailNode(); position;) {
    auto* child = static_cast<CCtrlBase*>(children_.GetPrev(position));
    const DWORD taken = pen == Pen::kDown ? child->PenDown(x, y)
                        : pen == Pen::kUp ? child->PenUp(x, y)
                                          : child->PenMove(x, y);
    if (taken) return taken;
  }
  return 0;
}

DWORD CCtrlContainer::PenDown(int x, int y) { return OfferPen(Pen::kDown, x, y); }
DWORD CCtrlContainer::PenUp(int x, int y) { return OfferPen(Pen::kUp, x, y); }
DWORD CCtrlContainer::PenMove(int x, int y) { return OfferPen(Pen::kMove, x, y); }

BOOL CCtrlContainer::AddChild(CCtrlBase* control, BOOL redraw) {
  if (!control || !children_.AddTail(control)) return 0;
  if (redraw) Redraw(FALSE);
  return 1;
}

CCtrlBase* CCtrlContainer::FindById(DWORD id) {
  for (POSITION position = children_.GetHeadPosition(); position;) {
    auto* child = static_cast<CCtrlBase*>(children_.GetNextValue(position));
    if (child->id() == id) return child;
  }
  return nullptr;
}

BOOL PaintControls(CDrawTarget* target, CCtrlContainer* root, HWND window, HDC dc,
                   const RECT* paint, const std::function<void(HDC picture)>& over) {
  RECT client;
  ::GetClientRect(window, &client);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP picture = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
  if (!picture) {
    if (memory) DeleteDC(memory);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, picture);
  FillRect(memory, paint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  target->Attach(window, memory);
  if (root && root->IsVisible()) root->Draw(paint);
  if (over) over(memory);
  BitBlt(dc, paint->left, paint->top, paint->right - paint->left, paint->bottom - paint->top,
         memory, paint->left, paint->top, SRCCOPY);
  target->dc = nullptr;
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  return 1;
}
