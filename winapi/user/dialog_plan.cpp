// The walk of a dialog template before any window exists: the template read within its
// resource's bytes, its classes resolved, its font's dialog units measured and every
// rectangle turned into pixels. A template that fails here makes no window at all.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "winapi/gdi/internal/fonts.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/user/internal/dialog_template.h"
#include "winapi/user/internal/dialogs.h"

namespace winapi::user {
namespace {

// A font larger than this in a template is taken for damage, not a design.
constexpr uint16_t kLargestPointSize = 96;

// The predefined control classes a template names by atom.
const char16_t* ClassOfAtom(uint16_t atom) {
  switch (atom) {
    case 0x80:
      return u"BUTTON";
    case 0x81:
      return u"EDIT";
    case 0x82:
      return u"STATIC";
    case 0x83:
      return u"LISTBOX";
    case 0x85:
      return u"COMBOBOX";
    default:
      return nullptr;  // scroll bars are not provided
  }
}

// a * b / c rounded half away from zero, as the platform scales dialog units.
LONG MulDivRound(LONG a, LONG b, LONG c) {
  const int64_t product = int64_t(a) * b;
  const int64_t half = c / 2;
  return LONG(product >= 0 ? (product + half) / c : (product - half) / c);
}

bool IsPresent(const NameOrOrdinal& name) { return name.is_ordinal || !name.text.empty(); }

}  // namespace

void DebugNote(const std::string& text) {
  if (std::getenv("CLIPSMITH_DEBUG")) std::fprintf(stderr, "winapi: %s\n", text.c_str());
}

RECT DialogUnitsToPixels(const DialogUnits& units, const RECT& rect) {
  return RECT{MulDivRound(rect.left, units.base_x, 4), MulDivRound(rect.top, units.base_y, 8),
              MulDivRound(rect.right, units.base_x, 4), MulDivRound(rect.bottom, units.base_y, 8)};
}

DialogUnits UnitsOfFont(const LOGFONTW& font) {
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const gdi::ResolvedFont resolved = gdi::ResolveFont(font);
  std::vector<int> advances;
  gdi::Advances(resolved, kLetters, 52, &advances);
  int sum = 0;
  for (int advance : advances) sum += advance;
  DialogUnits units;
  units.base_x = (sum + 26) / 52;
  units.base_y = resolved.line_height;
  // Without any face file nothing is measured; the platform's usual units keep layouts sane.
  if (units.base_x < 1 || units.base_y < 1) units = DialogUnits{6, 13};
  return units;
}

bool PlanDialog(const uint8_t* data, size_t size, DialogPlan* plan, std::string* why) {
  *plan = DialogPlan();
  DialogTemplate tmpl;
  if (!ParseDialogTemplate(data, size, &tmpl)) {
    *why = "the dialog template is cut short, has more items than data, or a text without its end";
    return false;
  }
  if (IsPresent(tmpl.menu) || IsPresent(tmpl.window_class)) {
    Unsupported("dialog templates naming a menu or a window class");
    *why = "the dialog template names a menu or a window class";
    return false;
  }
  plan->style = tmpl.style;
  plan->ex_style = tmpl.ex_style;
  plan->title = tmpl.title;
  if (tmpl.has_font && tmpl.point_size > kLargestPointSize) {
    *why = "the dialog template's font of " + std::to_string(tmpl.point_size) + " points";
    return false;
  }
  plan->font.lfWeight = FW_NORMAL;
  plan->font.lfCharSet = DEFAULT_CHARSET;
  if (tmpl.has_font && tmpl.point_size > 0) {
    plan->font.lfHeight = -MulDivRound(tmpl.point_size, CurrentScreen().dpi, 72);
    const size_t n = std::min<size_t>(tmpl.face.size(), LF_FACESIZE - 1);
    for (size_t i = 0; i < n; ++i) plan->font.lfFaceName[i] = tmpl.face[i];
  }
  plan->units = UnitsOfFont(plan->font);
  plan->rect = DialogUnitsToPixels(
      plan->units, RECT{tmpl.x, tmpl.y, LONG(tmpl.x) + tmpl.cx, LONG(tmpl.y) + tmpl.cy});
  plan->controls.reserve(tmpl.items.size());
  for (const DialogItemTemplate& item : tmpl.items) {
    PlannedControl control;
    if (item.window_class.is_ordinal) {
      const char16_t* name = ClassOfAtom(item.window_class.ordinal);
      if (!name) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", item.window_class.ordinal);
        *why = std::string("the dialog template names the unknown class atom ") + hex;
        return false;
      }
      control.class_name = name;
    } else {
      control.class_name = item.window_class.text;
    }
    if (item.text.is_ordinal)
      control.bitmap_id = item.text.ordinal;
    else
      control.text = item.text.text;
    control.style = item.style | WS_CHILD;
    control.ex_style = item.ex_style;
    control.id = item.id;
    control.rect = DialogUnitsToPixels(
        plan->units, RECT{item.x, item.y, LONG(item.x) + item.cx, LONG(item.y) + item.cy});
    plan->controls.push_back(std::move(control));
  }
  return true;
}

}  // namespace winapi::user
