// Plug-ins for the component manager's tests, one source for three kinds: one that registers
// two components, one whose registration fails, and one without the export. They register
// through the manager that the test program carries.
#include <cstdlib>

#include "platform/compmgr.h"
#include "platform/tests/plugin/test_plugin.h"

#if PLUGIN_KIND != 1
namespace {

void Destroy(PluginComponent* component, uint32_t flags) {
  if (flags & 1) std::free(component);
}
uint32_t Identifier(const PluginComponent* component) {
  return component->id;
}
const PluginComponentOps kOps = {Destroy, Identifier};

template <uint32_t kId>
MRESULT Make(CompManager*, void** out) {
  auto* component = static_cast<PluginComponent*>(std::malloc(sizeof(PluginComponent)));
  if (!component) return MR_NO_MEMORY;
  *component = PluginComponent{&kOps, kId};
  *out = component;
  return MR_OK;
}

}  // namespace
#endif

#if PLUGIN_KIND == 0
extern "C" __attribute__((visibility("default"))) MRESULT KPL_RegisterComponents(
    CompManager* manager) {
  MRESULT a = CompMgr::RegisterComponent(manager, kPluginDecoderId, 0x1000000, 2, 3,
                                         Make<kPluginDecoderId>);
  MRESULT b = CompMgr::RegisterComponent(manager, kPluginEncoderId, 0x2000000, 2, 3,
                                         Make<kPluginEncoderId>);
  return a ? a : b;
}
#elif PLUGIN_KIND == 1
extern "C" __attribute__((visibility("default"))) MRESULT KPL_RegisterComponents(CompManager*) {
  return MR_IN_USE;
}
#else
extern "C" __attribute__((visibility("default"))) MRESULT RegisterSomethingElse(
    CompManager* manager) {
  return CompMgr::RegisterComponent(manager, kPluginDecoderId, 0, 0, 0, Make<kPluginDecoderId>);
}
#endif
