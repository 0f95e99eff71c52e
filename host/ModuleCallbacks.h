// The callback table the host hands a native module it loads beside the
// add-on: the add-on's two posting callbacks, then a lookup of the add-on's
// own symbols, which Node's functions of the same names would otherwise
// shadow in the module. Plain C types only, so that modules built on the
// add-on's declarations can read it as well as those built on Node's.
#pragma once

#include <cstdint>

#include "napi/EntryTables.h"

namespace ostra::host {

// A symbol of the loaded add-on; null for a name it does not export.
using AddonSymbolLookup = void* (*)(const char* name);

enum ModuleCallback : uint64_t {
  kPostCallback,
  kPostAfterCallback,
  kAddonSymbolCallback,
  kModuleCallbackCount
};

struct ModuleCallbacks {
  PostMainThreadCallback post = nullptr;
  PostMainThreadAfterCallback postAfter = nullptr;
  AddonSymbolLookup addonSymbol = nullptr;
};

// The callbacks in table; those it does not carry stay null.
inline ModuleCallbacks readModuleCallbacks(const callback_table* table) {
  ModuleCallbacks callbacks;
  uint64_t count = table == nullptr ? 0 : table->count;
  if (count > kPostCallback) {
    callbacks.post = reinterpret_cast<PostMainThreadCallback>(table->items[kPostCallback]);
  }
  if (count > kPostAfterCallback) {
    callbacks.postAfter =
        reinterpret_cast<PostMainThreadAfterCallback>(table->items[kPostAfterCallback]);
  }
  if (count > kAddonSymbolCallback) {
    callbacks.addonSymbol = reinterpret_cast<AddonSymbolLookup>(table->items[kAddonSymbolCallback]);
  }
  return callbacks;
}

}  // namespace ostra::host
