// What the test plug-ins make: a component that tells which identifier made it.
#pragma once

#include <cstdint>

struct PluginComponent;
struct PluginComponentOps {
  void (*destroy)(PluginComponent* component, uint32_t flags);
  uint32_t (*identifier)(const PluginComponent* component);
};
struct PluginComponent {
  const PluginComponentOps* ops;
  uint32_t id;
};

// The components the good plug-in registers.
constexpr uint32_t kPluginDecoderId = 0x81001102;
constexpr uint32_t kPluginEncoderId = 0x81002102;
