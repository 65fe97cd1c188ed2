// The type codes under which the player's tests look up components.
#pragma once

#include <cstdint>

#include "platform/component.h"

inline constexpr uint32_t kSplt = MakeTypeCode("splt");
inline constexpr uint32_t kDecd = MakeTypeCode("decd");
