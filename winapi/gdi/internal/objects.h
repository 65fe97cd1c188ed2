// GDI objects behind their handles: bitmaps, brushes, pens, fonts and device contexts.
//
// Handles are numbers from one table, never reused within a run, so a deleted object's handle
// is refused. Making and deleting objects take the table's short lock, looking them up none;
// objects themselves belong to their user and take none. A window DC is the exception: its pixels belong to the window system, and every
// draw call resolves them under the window system's lock (see DrawTarget).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "winapi/gdi/internal/surface.h"

namespace winapi::gdi {

// The handle table's lock: held for a few dozen instructions at a time, by the thread that
// makes or deletes an object, so a waiter spins rather than sleeps.
class TableMutex {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

enum class ObjectKind { kBitmap, kBrush, kPen, kFont, kDc };

struct GdiObject {
  explicit GdiObject(ObjectKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const ObjectKind kind;
  HGDIOBJ handle = nullptr;
  bool stock = false;     // never deleted, may be selected anywhere
  int selected_in = 0;    // DCs holding it selected, stock objects aside; the table lock guards it
};

struct Bitmap : GdiObject {
  Bitmap() : GdiObject(ObjectKind::kBitmap) {}
  OwnedSurface pixels;
  // Compatible and monochrome bitmaps hold their pixels here instead, made without clearing:
  // they read as zero all the same, cleared when first drawn on or looked at, unless a fill
  // that covers the whole bitmap comes first (as every paint through a memory bitmap starts).
  std::unique_ptr<uint8_t[]> unset_pixels;
  bool clear_pending = false;
  bool dib = false;  // a DIB section: its pixel pointer was handed out
  BITMAPINFOHEADER header{};  // a DIB section's, as it was made
  DWORD masks[3] = {};        // with BI_BITFIELDS
};

struct Brush : GdiObject {
  Brush() : GdiObject(ObjectKind::kBrush) {}
  COLORREF color = 0;
  bool hollow = false;
};

struct Pen : GdiObject {
  Pen() : GdiObject(ObjectKind::kPen) {}
  COLORREF color = 0;
  int width = 1;
  bool hollow = false;
};

struct Font : GdiObject {
  Font() : GdiObject(ObjectKind::kFont) {}
  LOGFONTW logfont{};
};

// Where a DC's drawing lands right now: a surface, the place of the DC's (0, 0) on it, and
// the rectangles that may be touched, in surface coordinates.
struct Drawable {
  Surface surface;
  int origin_x = 0;
  int origin_y = 0;
  ClipList clip;
};

// The pixels of a window DC, resolved afresh for every call because windows move and resize
// under the DC. Resolve runs with Mutex() held, which keeps the surface alive and still.
class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  virtual std::mutex& Mutex() = 0;
  // False when the window is gone.
  virtual bool Resolve(Drawable* out) = 0;
};

enum class DcKind { kMemory, kWindow, kScreen };

// An object selected into a DC. Stock objects live for the whole run and are held by their
// address alone; others are also owned, so that deleting their handle cannot free them while
// selected. Making and dropping DCs, many to a paint, then costs no reference counting.
template <typename T>
class Held {
 public:
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  T& operator*() const { return *raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // Holds `object` (owned by `owner`, empty for a stock object); returns the previous owner,
  // to be dropped once no lock is held.
  std::shared_ptr<GdiObject> Set(T* object, std::shared_ptr<GdiObject> owner) {
    raw_ = object;
    owner_.swap(owner);
    return owner;
  }

 private:
  T* raw_ = nullptr;
  std::shared_ptr<GdiObject> owner_;
};

struct Dc : GdiObject {
  Dc() : GdiObject(ObjectKind::kDc) {}
  DcKind dc_kind = DcKind::kMemory;
  Held<Bitmap> bitmap;  // memory DCs
  Held<Brush> brush;
  Held<Pen> pen;
  Held<Font> font;
  int bk_mode = OPAQUE;
  COLORREF bk_color = RGB(255, 255, 255);
  COLORREF text_color = RGB(0, 0, 0);
  std::shared_ptr<DrawTarget> target;  // window DCs
};

// ---- The handle table ----
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
// Null, with ERROR_INVALID_HANDLE, for an unknown or deleted handle or another kind. The
// pointer stays valid until the handle is deleted (by the object's user, on its own thread).
GdiObject* LookupObject(HGDIOBJ handle);
Dc* LookupDc(HDC hdc);
Bitmap* LookupBitmap(HBITMAP bitmap);
// A brush handle, or a system colour index + 1 in its place.
const Brush* LookupBrush(HBRUSH brush);
// The owning pointer of a live object, for selecting it; the table lock is held.
std::shared_ptr<GdiObject> ShareObjectLocked(HGDIOBJ handle);
bool RemoveObject(HGDIOBJ handle);
// The same with the table lock held; the object is handed to `dropped`, to be destroyed once
// the lock is released.
bool RemoveLocked(HGDIOBJ handle, std::shared_ptr<GdiObject>* dropped);
TableMutex& TableLock();

// Clears a bitmap made without clearing, before anything reads or draws on its pixels.
void SettlePixels(Bitmap& bitmap);

// The 1x1 bitmap a fresh memory DC holds; drawing into it draws nothing.
// The only stock bitmap.
const std::shared_ptr<Bitmap>& DefaultBitmap();
Brush* StockBrush(int index);
Pen* StockPen(int index);
Font* StockFont();

// The surface format of the screen as currently set.
PixelFormat ScreenFormat();
// The format a DC draws in: its bitmap's, or the screen's for window DCs and fresh memory DCs.
PixelFormat FormatOf(const Dc& dc);

// ---- Drawing sessions ----
// Resolves one or two DCs for a draw call, holding the window system's lock for as long as the
// session lives when either is a window DC. `ok` is false (with the error set) when a DC cannot
// be drawn on.
struct DrawSession {
  bool ok = false;
  Drawable dst;
  Drawable src;
  std::unique_lock<std::mutex> lock;
};
void OpenSession(Dc& dst, Dc* src, DrawSession* session);

// For the window system: a DC whose pixels the target resolves.
HDC CreateTargetDc(std::shared_ptr<DrawTarget> target);
// The screen DC, for GetDC(NULL): queries and compatible objects, no drawing.
HDC ScreenDc();
// Releases a window or screen DC (DeleteDC refuses those, as ReleaseDC is their pair).
BOOL ReleaseTargetDc(HDC hdc);

}  // namespace winapi::gdi
