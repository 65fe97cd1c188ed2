// The items of an in-memory dialog template (the classic layout: header, menu, class, title,
// optional font, then DWORD-aligned items).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framework_internal {

// An item: id (-1 for 0xFFFF), rectangle in dialog units, class atom (also for a predefined
// class given by name; 0 for any other named class) and the number of its picture when its
// text names one.
struct TemplateItem {
  int id;
  RECT units;
  WORD atom;
  WORD picture;
};

// False when a field runs past the end of the template.
bool ReadTemplate(const uint8_t* data, size_t size, std::vector<TemplateItem>* items);

}  // namespace framework_internal
