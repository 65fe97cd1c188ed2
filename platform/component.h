// The component model and the factory of the built-in components.
//
// A component is a record whose first word points at its table of operations; slot 0 of
// every table destroys the component when called with the flag 1. The factory creates a
// component from a type code and a sub-type code and exists while the engine has users:
// every engine entry calls CompFactory::Init first and CompFactory::Release last.
#pragma once

#include <cstdint>

#include "platform/basics.h"

// Four characters as a big-endian 32-bit code: "plyr" is 0x706C7972.
constexpr uint32_t MakeTypeCode(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

typedef void (*ComponentDestroy)(void* component, uint32_t flags);

// What every table of operations starts with.
struct ComponentOps {
  ComponentDestroy destroy;
};

// What every component record starts with.
struct Component {
  const ComponentOps* ops;
};

namespace CompFactory {
// Engine enter: makes the factory object on first use and counts the user. 0, or 3 when the
// object cannot be made (the count is raised all the same).
MRESULT Init();
// Engine leave: frees the factory object with its last user. Always 0.
MRESULT Release();
// 2 while no engine is entered; otherwise as CreateComponent / ReleaseComponent below.
MRESULT CreateComponent(uint32_t type, uint32_t subType, void** out);
MRESULT ReleaseComponent(uint32_t type, uint32_t subType, void* component);

template <typename T>
MRESULT Create(uint32_t type, uint32_t subType, T** out) {
  void* made = nullptr;
  MRESULT result = CreateComponent(type, subType, out ? &made : nullptr);
  if (out) *out = static_cast<T*>(made);
  return result;
}
}  // namespace CompFactory

// With a factory object: 2 for a null out pointer, 4 for a type not in the table, else the
// creator's result (4 for a sub-type it does not serve), the component in *out (0 on failure).
MRESULT CreateComponent(void* factory, uint32_t type, uint32_t subType, void** out);
// For the eight component types: calls slot 0 with the flag 1 (a null component is fine).
// Any other type gives 4 and touches nothing.
MRESULT ReleaseComponent(void* factory, uint32_t type, uint32_t subType, void* component);

// The creators, one per component type.
MRESULT CreatePlayerComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateDisplayComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateMopsComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateMipsComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateSplitterComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateMuxerComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateEncoderComponent(void* factory, uint32_t type, uint32_t subType, void** out);
MRESULT CreateDecoderComponent(void* factory, uint32_t type, uint32_t subType, void** out);
