/*
 * Keeps an unowned pointer to the registered resource module, which must outlive its use, and
 * looks up dialogs in it.
 */
#include "platform/resource_types.h"

namespace platform {

namespace {
const ResourceModule* g_module = nullptr;
}

void SetResourceModule(const ResourceModule* module) { g_module = module; }
const ResourceModule* GetResourceModule() { return g_module; }

// Null before registration or for an unknown id; among duplicate ids the first wins.
const DialogTemplate* FindDialogTemplate(UINT id) {
  if (!g_module) return nullptr;
  for (const auto& dialog : g_module->dialogs) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

}  // namespace platform
