// The reader of dialog templates: the items' ids, rectangles, classes and pictures, each field
// checked against the template's end.
#include "framework/internal/dialog_template.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace framework_internal {
namespace {

constexpr WORD kOrdinal = 0xFFFF;

// The predefined classes a template may name by text instead of atom.
constexpr struct {
  const char16_t* name;
  WORD atom;
} kPredefined[] = {{u"BUTTON", 0x80}, {u"EDIT", 0x81},    {u"STATIC", 0x82},
                   {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};

// Reads the template's bytes; every field is checked against the end.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Word(WORD* out) {
    if (at_ + 2 > size_) return false;
    std::memcpy(out, data_ + at_, 2);
    at_ += 2;
    return true;
  }
  bool Dword(DWORD* out) {
    if (at_ + 4 > size_) return false;
    std::memcpy(out, data_ + at_, 4);
    at_ += 4;
    return true;
  }
  bool Short(int* out) {
    WORD w;
    if (!Word(&w)) return false;
    *out = int16_t(w);
    return true;
  }
  // A terminated text; false when it runs past the end.
  bool SkipText() {
    for (WORD c = 1; c;)
      if (!Word(&c)) return false;
    return true;
  }
  // An ordinal (0xFFFF and a number, given in *number) or a text (*number 0).
  bool OrdinalOrText(WORD* number) {
    WORD first;
    if (!Word(&first)) return false;
    *number = 0;
    if (first == kOrdinal) return Word(number);
    return first == 0 || SkipText();
  }
  bool Skip(size_t bytes) {
    if (bytes > size_ - at_) return false;
    at_ += bytes;
    return true;
  }
  // A class: its atom, or a text naming a predefined class (its atom then), else 0.
  bool ClassAtom(WORD* atom) {
    WORD first;
    if (!Word(&first)) return false;
    *atom = 0;
    if (first == kOrdinal) return Word(atom);
    std::u16string name;
    for (WORD c = first; c;) {
      name += char16_t(c >= u'a' && c <= u'z' ? c - 32 : c);
      if (!Word(&c)) return false;
    }
    for (const auto& known : kPredefined)
      if (name == known.name) *atom = known.atom;
    return true;
  }
  void AlignDword() { at_ = std::min((at_ + 3) & ~size_t{3}, size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

bool ReadTemplate(const uint8_t* data, size_t size, std::vector<TemplateItem>* items) {
  TemplateReader in(data, size);
  DWORD style, exStyle;
  WORD count, ignored;
  int x, y, cx, cy;
  if (!in.Dword(&style) || !in.Dword(&exStyle) || !in.Word(&count) || !in.Short(&x) ||
      !in.Short(&y) || !in.Short(&cx) || !in.Short(&cy) || !in.OrdinalOrText(&ignored) ||
      !in.OrdinalOrText(&ignored) || !in.SkipText())
    return false;
  if (style & DS_SETFONT) {
    WORD points;
    if (!in.Word(&points) || !in.SkipText()) return false;
  }
  for (WORD i = 0; i < count; ++i) {
    in.AlignDword();
    TemplateItem item{};
    WORD id, extra;
    if (!in.Dword(&style) || !in.Dword(&exStyle) || !in.Short(&x) || !in.Short(&y) ||
        !in.Short(&cx) || !in.Short(&cy) || !in.Word(&id))
      return false;
    item.id = id == kOrdinal ? -1 : int(id);
    item.units = RECT{x, y, x + cx, y + cy};
    if (!in.ClassAtom(&item.atom) || !in.OrdinalOrText(&item.picture) || !in.Word(&extra) ||
        !in.Skip(extra))
      return false;
    items->push_back(item);
  }
  return true;
}

}  // namespace framework_internal
