// The handle table, stock objects, device contexts and the selection of objects into them.
#include "winapi/gdi/internal/objects.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/screen.h"

namespace winapi::gdi {
namespace {

TableMutex g_table_lock;

// Handles are a slot of the table and the slot's generation. A deleted object's slot is used
// again with the next generation, so a handle value never comes back within a run, while a
// lookup stays an index and a compare.
//
// Lookups take no lock: every draw call makes several, and GDI objects belong to their user,
// so no other thread deletes an object while its user draws with it. Slots live in chunks that
// are never moved or freed; a slot's generation and object pointer are atomics that writers
// (holding the table lock) publish, so a lookup racing a deletion on another thread sees either
// the old object or none, never another object.
constexpr int kIndexBits = 24;
constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;
constexpr int kChunkBits = 12;
constexpr size_t kChunkSize = size_t(1) << kChunkBits;
constexpr size_t kChunkCount = size_t(1) << (kIndexBits - kChunkBits);
struct Slot {
  std::atomic<uintptr_t> live_generation{0};  // 0 while the slot is empty
  std::atomic<GdiObject*> object{nullptr};
  std::shared_ptr<GdiObject> owner;  // the table lock guards these two
  uintptr_t last_generation = 0;
};
struct HandleTable {
  std::atomic<Slot*> chunks[kChunkCount] = {};
  uint32_t slots_made = 0;  // the table lock guards these two
  std::vector<uint32_t> free_slots;
};
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

Slot* SlotAt(uintptr_t index) {
  Slot* chunk = Table().chunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

// The object a handle names while it lives; null otherwise.
GdiObject* Find(HGDIOBJ handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t generation = value >> kIndexBits;
  if (generation == 0) return nullptr;
  Slot* slot = SlotAt(value & kIndexMask);
  if (!slot || slot->live_generation.load(std::memory_order_acquire) != generation)
    return nullptr;
  GdiObject* object = slot->object.load(std::memory_order_acquire);
  // Deleted (and perhaps made again) between the two reads: the handle is gone.
  if (slot->live_generation.load(std::memory_order_acquire) != generation) return nullptr;
  return object;
}

// The slot a handle names while its object lives; null otherwise. The table lock is held.
Slot* SlotOfLocked(HGDIOBJ handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t generation = value >> kIndexBits;
  Slot* slot = generation ? SlotAt(value & kIndexMask) : nullptr;
  if (!slot || !slot->owner || slot->last_generation != generation) return nullptr;
  return slot;
}

// The fixed table of system colours: a light phone theme.
COLORREF SystemColor(int index, bool* known) {
  static const COLORREF kColors[] = {
      RGB(0xD6, 0xD3, 0xCE),  // scroll bar
      RGB(0x00, 0x00, 0x00),  // background
      RGB(0x08, 0x24, 0x6B),  // active caption
      RGB(0x80, 0x80, 0x80),  // inactive caption
      RGB(0xFF, 0xFF, 0xFF),  // menu
      RGB(0xFF, 0xFF, 0xFF),  // window
      RGB(0x00, 0x00, 0x00),  // window frame
      RGB(0x00, 0x00, 0x00),  // menu text
      RGB(0x00, 0x00, 0x00),  // window text
      RGB(0xFF, 0xFF, 0xFF),  // caption text
      RGB(0xD6, 0xD3, 0xCE),  // active border
      RGB(0xD6, 0xD3, 0xCE),  // inactive border
      RGB(0x80, 0x80, 0x80),  // application workspace
      RGB(0x31, 0x6A, 0xC5),  // highlight
      RGB(0xFF, 0xFF, 0xFF),  // highlight text
      RGB(0xD6, 0xD3, 0xCE),  // button face
      RGB(0x84, 0x82, 0x84),  // button shadow
      RGB(0x84, 0x82, 0x84),  // grey text
      RGB(0x00, 0x00, 0x00),  // button text
      RGB(0xD6, 0xD3, 0xCE),  // inactive caption text
      RGB(0xFF, 0xFF, 0xFF),  // button highlight
      RGB(0x42, 0x41, 0x42),  // 3D dark shadow
      RGB(0xD6, 0xD3, 0xCE),  // 3D light
      RGB(0x00, 0x00, 0x00),  // info text
      RGB(0xFF, 0xFF, 0xE1),  // info background
      RGB(0xD6, 0xD3, 0xCE),  // static
      RGB(0x00, 0x00, 0x00),  // static text
  };
  *known = index >= 0 && index < int(sizeof(kColors) / sizeof(kColors[0]));
  return *known ? kColors[index] : 0;
}

// Stock objects live in the table like any other, flagged so they are never deleted.
template <typename T>
std::shared_ptr<T> MakeStock(std::shared_ptr<T> object) {
  object->stock = true;
  AddObject(object);
  return object;
}

// A fresh DC holds stock objects only, which keep no count of the DCs holding them.
std::shared_ptr<Dc> NewDc(DcKind kind) {
  auto dc = std::make_shared<Dc>();
  dc->dc_kind = kind;
  dc->brush.Set(StockBrush(WHITE_BRUSH), nullptr);
  dc->pen.Set(StockPen(BLACK_PEN), nullptr);
  dc->font.Set(StockFont(), nullptr);
  if (kind == DcKind::kMemory) dc->bitmap.Set(DefaultBitmap().get(), nullptr);
  return dc;
}

// Drops a DC's hold on its objects; the table lock is held.
void ReleaseSelectionsLocked(Dc& dc) {
  for (GdiObject* held : {static_cast<GdiObject*>(dc.brush.get()),
                          static_cast<GdiObject*>(dc.pen.get()),
                          static_cast<GdiObject*>(dc.font.get()),
                          static_cast<GdiObject*>(dc.bitmap.get())})
    if (held && !held->stock) --held->selected_in;
}

bool DeleteDcOfKind(HDC hdc, bool window_or_screen) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return false;
  if ((dc->dc_kind != DcKind::kMemory) != window_or_screen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::shared_ptr<GdiObject> dropped;  // destroyed once the lock is released
  std::lock_guard<TableMutex> guard(g_table_lock);
  ReleaseSelectionsLocked(*dc);
  return RemoveLocked(reinterpret_cast<HGDIOBJ>(hdc), &dropped);
}

}  // namespace

TableMutex& TableLock() { return g_table_lock; }

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  std::lock_guard<TableMutex> guard(g_table_lock);
  HandleTable& table = Table();
  uint32_t index;
  if (!table.free_slots.empty()) {
    index = table.free_slots.back();
    table.free_slots.pop_back();
  } else if (table.slots_made <= kIndexMask) {
    index = table.slots_made;
    std::atomic<Slot*>& chunk = table.chunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) {
      Slot* made = new (std::nothrow) Slot[kChunkSize];
      if (!made) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      chunk.store(made, std::memory_order_release);
    }
    ++table.slots_made;
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // sixteen million live objects
    return nullptr;
  }
  Slot& slot = *SlotAt(index);
  ++slot.last_generation;  // from 1: no handle is below 1 << 24, clear of the system colours
  const uintptr_t number = slot.last_generation << kIndexBits | index;
  object->handle = reinterpret_cast<HGDIOBJ>(number);
  slot.object.store(object.get(), std::memory_order_release);
  slot.live_generation.store(slot.last_generation, std::memory_order_release);
  slot.owner = std::move(object);
  return reinterpret_cast<HGDIOBJ>(number);
}

GdiObject* LookupObject(HGDIOBJ handle) {
  GdiObject* object = Find(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<GdiObject> ShareObjectLocked(HGDIOBJ handle) {
  Slot* slot = SlotOfLocked(handle);
  if (!slot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return slot->owner;
}

template <typename T>
static T* LookupKind(HGDIOBJ handle, ObjectKind kind) {
  GdiObject* object = Find(handle);
  if (!object || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(object);
}

Dc* LookupDc(HDC hdc) { return LookupKind<Dc>(reinterpret_cast<HGDIOBJ>(hdc), ObjectKind::kDc); }
Bitmap* LookupBitmap(HBITMAP bitmap) {
  return LookupKind<Bitmap>(reinterpret_cast<HGDIOBJ>(bitmap), ObjectKind::kBitmap);
}

const Brush* LookupBrush(HBRUSH brush) {
  uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= 64) {  // COLOR_x + 1, as class backgrounds and FillRect take it
    static const Brush* system = [] {
      static Brush made[64];
      for (int i = 0; i < 64; ++i) {
        bool known = false;
        made[i].color = SystemColor(i, &known);
        made[i].stock = known;  // marks the colours the table has
      }
      return made;
    }();
    const Brush& chosen = system[value - 1];
    if (!chosen.stock) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return &chosen;
  }
  return LookupKind<Brush>(reinterpret_cast<HGDIOBJ>(brush), ObjectKind::kBrush);
}

bool RemoveLocked(HGDIOBJ handle, std::shared_ptr<GdiObject>* dropped) {
  Slot* slot = SlotOfLocked(handle);
  if (!slot) return false;
  slot->live_generation.store(0, std::memory_order_release);
  slot->object.store(nullptr, std::memory_order_release);
  *dropped = std::move(slot->owner);
  Table().free_slots.push_back(uint32_t(reinterpret_cast<uintptr_t>(handle) & kIndexMask));
  return true;
}

bool RemoveObject(HGDIOBJ handle) {
  std::shared_ptr<GdiObject> dropped;  // destroyed once the lock is released
  std::lock_guard<TableMutex> guard(g_table_lock);
  return RemoveLocked(handle, &dropped);
}

const std::shared_ptr<Bitmap>& DefaultBitmap() {
  static const std::shared_ptr<Bitmap> bitmap = [] {
    auto b = std::make_shared<Bitmap>();
    MakeSurface(1, 1, PixelFormat::kRgb565, &b->pixels);
    return MakeStock(b);
  }();
  return bitmap;
}

Brush* StockBrush(int index) {
  static std::shared_ptr<Brush>* brushes = [] {
    static std::shared_ptr<Brush> made[6];
    const COLORREF colors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                RGB(64, 64, 64), RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i) {
      auto b = std::make_shared<Brush>();
      if (i < 5)
        b->color = colors[i];
      else
        b->hollow = true;
      made[i] = MakeStock(b);
    }
    return made;
  }();
  return index >= WHITE_BRUSH && index <= NULL_BRUSH ? brushes[index].get() : nullptr;
}

Pen* StockPen(int index) {
  static std::shared_ptr<Pen>* pens = [] {
    static std::shared_ptr<Pen> made[3];
    for (int i = 0; i < 3; ++i) {
      auto p = std::make_shared<Pen>();
      p->color = i == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0);
      p->hollow = i == 2;
      made[i] = MakeStock(p);
    }
    return made;
  }();
  return index >= WHITE_PEN && index <= NULL_PEN ? pens[index - WHITE_PEN].get() : nullptr;
}

Font* StockFont() {
  static const std::shared_ptr<Font> font = [] {
    auto f = std::make_shared<Font>();
    f->logfont.lfHeight = 0;  // the default face at 13 px
    f->logfont.lfWeight = FW_NORMAL;
    return MakeStock(f);
  }();
  return font.get();
}

PixelFormat ScreenFormat() {
  switch (CurrentScreen().bits_per_pixel) {
    case 24:
      return PixelFormat::kBgr24;
    case 32:
      return PixelFormat::kBgrx32;
    default:
      return PixelFormat::kRgb565;
  }
}

PixelFormat FormatOf(const Dc& dc) {
  if (dc.dc_kind == DcKind::kMemory && dc.bitmap && !dc.bitmap->stock)  // not the 1x1 default
    return dc.bitmap->pixels.surface.format;
  return ScreenFormat();
}

void OpenSession(Dc& dst, Dc* src, DrawSession* session) {
  session->ok = false;
  Dc* dcs[2] = {&dst, src};
  Drawable* outs[2] = {&session->dst, &session->src};
  for (Dc* dc : dcs) {
    if (dc && dc->dc_kind == DcKind::kScreen) {
      Unsupported("drawing on the screen DC");
      SetLastError(ERROR_INVALID_PARAMETER);
      return;
    }
  }
  // One window system, one lock: take it once for either or both window DCs.
  for (Dc* dc : dcs) {
    if (dc && dc->dc_kind == DcKind::kWindow && !session->lock.owns_lock()) {
      session->lock = std::unique_lock<std::mutex>(dc->target->Mutex());
    }
  }
  for (int i = 0; i < 2; ++i) {
    Dc* dc = dcs[i];
    if (!dc) continue;
    Drawable& out = *outs[i];
    if (dc->dc_kind == DcKind::kWindow) {
      if (!dc->target->Resolve(&out)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return;
      }
      continue;
    }
    SettlePixels(*dc->bitmap);
    out.surface = dc->bitmap->pixels.surface;
    out.origin_x = out.origin_y = 0;
    out.clip.clear();
    if (!dc->bitmap->stock)  // not the 1x1 default
      out.clip.push_back(RECT{0, 0, out.surface.width, out.surface.height});
  }
  session->ok = true;
}

HDC CreateTargetDc(std::shared_ptr<DrawTarget> target) {
  std::shared_ptr<Dc> dc = NewDc(DcKind::kWindow);
  dc->target = std::move(target);
  return reinterpret_cast<HDC>(AddObject(dc));
}

HDC ScreenDc() { return reinterpret_cast<HDC>(AddObject(NewDc(DcKind::kScreen))); }

BOOL ReleaseTargetDc(HDC hdc) { return DeleteDcOfKind(hdc, true) ? TRUE : FALSE; }

}  // namespace winapi::gdi

using namespace winapi;
using namespace winapi::gdi;

extern "C" {

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !LookupDc(hdc)) return nullptr;
  return reinterpret_cast<HDC>(AddObject(NewDc(DcKind::kMemory)));
}

BOOL DeleteDC(HDC hdc) { return DeleteDcOfKind(hdc, false) ? TRUE : FALSE; }

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return nullptr;
  GdiObject* object = LookupObject(handle);
  if (!object) return nullptr;
  std::shared_ptr<GdiObject> released;  // dropped once the lock is released
  std::lock_guard<TableMutex> guard(g_table_lock);
  std::shared_ptr<GdiObject> owner;
  if (!object->stock) {
    owner = ShareObjectLocked(handle);  // deleted on another thread meanwhile: refused
    if (!owner) return nullptr;
  }
  GdiObject* previous = nullptr;
  switch (object->kind) {
    case ObjectKind::kBitmap: {
      if (dc->dc_kind != DcKind::kMemory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      if (dc->bitmap.get() == object) return handle;
      // A bitmap draws through one DC at a time.
      if (!object->stock && object->selected_in > 0) {
        SetLastError(ERROR_BUSY);
        return nullptr;
      }
      previous = dc->bitmap.get();
      released = dc->bitmap.Set(static_cast<Bitmap*>(object), std::move(owner));
      break;
    }
    case ObjectKind::kBrush:
      previous = dc->brush.get();
      released = dc->brush.Set(static_cast<Brush*>(object), std::move(owner));
      break;
    case ObjectKind::kPen:
      previous = dc->pen.get();
      released = dc->pen.Set(static_cast<Pen*>(object), std::move(owner));
      break;
    case ObjectKind::kFont:
      previous = dc->font.get();
      released = dc->font.Set(static_cast<Font*>(object), std::move(owner));
      break;
    case ObjectKind::kDc:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
  if (!object->stock) ++object->selected_in;
  if (!previous->stock) --previous->selected_in;
  return previous->handle;
}

BOOL DeleteObject(HGDIOBJ handle) {
  GdiObject* object = LookupObject(handle);
  if (!object) return FALSE;
  if (object->kind == ObjectKind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  std::shared_ptr<GdiObject> dropped;  // destroyed once the lock is released
  std::lock_guard<TableMutex> guard(g_table_lock);
  if (object->selected_in > 0) {  // still drawing through a DC: select it out first
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  return RemoveLocked(handle, &dropped) ? TRUE : FALSE;
}

HGDIOBJ GetStockObject(int index) {
  GdiObject* object = nullptr;
  if (index >= WHITE_BRUSH && index <= NULL_BRUSH)
    object = StockBrush(index);
  else if (index >= WHITE_PEN && index <= NULL_PEN)
    object = StockPen(index);
  else if (index == SYSTEM_FONT)
    object = StockFont();
  if (!object) {
    Unsupported("GetStockObject index");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object->handle;
}

DWORD GetObjectType(HGDIOBJ handle) {
  GdiObject* object = LookupObject(handle);
  if (!object) return 0;
  switch (object->kind) {
    case ObjectKind::kBitmap:
      return OBJ_BITMAP;
    case ObjectKind::kBrush:
      return OBJ_BRUSH;
    case ObjectKind::kPen:
      return OBJ_PEN;
    case ObjectKind::kFont:
      return OBJ_FONT;
    case ObjectKind::kDc:
      return static_cast<Dc&>(*object).dc_kind == DcKind::kMemory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
  GdiObject* object = LookupObject(handle);
  if (!object) return 0;
  if (object->kind == ObjectKind::kFont) {
    // The logical font as it was made: what the framework's fonts are checked by.
    if (!out) return int(sizeof(LOGFONTW));
    if (size < int(sizeof(LOGFONTW))) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    *static_cast<LOGFONTW*>(out) = static_cast<Font&>(*object).logfont;
    return int(sizeof(LOGFONTW));
  }
  if (object->kind != ObjectKind::kBitmap) {
    Unsupported("GetObjectW of anything but a bitmap or a font");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!out) return int(sizeof(BITMAP));
  if (size < int(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const Bitmap& bitmap = static_cast<Bitmap&>(*object);
  const Surface& s = bitmap.pixels.surface;
  BITMAP info{};
  info.bmWidth = s.width;
  info.bmHeight = s.height;
  info.bmWidthBytes = LONG(RowBytes(s.width, BitsPerPixel(s.format)));
  info.bmPlanes = 1;
  info.bmBitsPixel = WORD(BitsPerPixel(s.format));
  info.bmBits = bitmap.dib ? const_cast<uint8_t*>(bitmap.pixels.storage.data()) : nullptr;
  if (bitmap.dib && size >= int(sizeof(DIBSECTION))) {
    DIBSECTION section{};
    section.dsBm = info;
    section.dsBmih = bitmap.header;
    std::memcpy(section.dsBitfields, bitmap.masks, sizeof(section.dsBitfields));
    *static_cast<DIBSECTION*>(out) = section;
    return int(sizeof(DIBSECTION));
  }
  *static_cast<BITMAP*>(out) = info;
  return int(sizeof(BITMAP));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  if (color & 0xFF000000u) {
    Unsupported("CreateSolidBrush with a palette colour");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto brush = std::make_shared<Brush>();
  brush->color = color;
  return reinterpret_cast<HBRUSH>(AddObject(brush));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) {
    Unsupported("CreatePen style other than solid or null");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width < 0 || width > 1024 || (color & 0xFF000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pen = std::make_shared<Pen>();
  pen->color = color;
  pen->width = width ? width : 1;
  pen->hollow = style == PS_NULL;
  return reinterpret_cast<HPEN>(AddObject(pen));
}

int SetBkMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

int GetBkMode(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  return dc ? dc->bk_mode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_color;
  dc->bk_color = color & 0xFFFFFF;
  return old;
}

COLORREF GetBkColor(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  return dc ? dc->bk_color : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_color;
  dc->text_color = color & 0xFFFFFF;
  return old;
}

COLORREF GetTextColor(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  return dc ? dc->text_color : CLR_INVALID;
}

DWORD GetSysColor(int index) {
  bool known = false;
  COLORREF color = SystemColor(index, &known);
  if (!known) Unsupported("GetSysColor index");
  return color;
}

HBRUSH GetSysColorBrush(int index) {
  static std::mutex lock;
  static std::map<int, HBRUSH> brushes;  // one stock brush per colour, made on first use
  bool known = false;
  COLORREF color = SystemColor(index, &known);
  if (!known) {
    Unsupported("GetSysColorBrush index");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock);
  HBRUSH& slot = brushes[index];
  if (!slot) {
    auto brush = std::make_shared<Brush>();
    brush->color = color;
    slot = reinterpret_cast<HBRUSH>(MakeStock(brush)->handle);
  }
  return slot;
}

}  // extern "C"
