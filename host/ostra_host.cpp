// The stand-in host: a Node addon that plays the host application. It loads
// libostra.so, hands it Node's own Node-API functions by name, the host
// engine's extensions built on them, and two posting callbacks that run work on
// Node's main thread, and calls PreInit. Native modules loaded beside the
// add-on (the tests' and the benchmarks') are handed the same callbacks.

#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/HostTypes.h"
#include "host/MainThreadPoster.h"
#include "host/ModuleCallbacks.h"
#include "host/NapiHelpers.h"
#include "napi/NapiFunctionList.h"

namespace {

using ostra::host::arguments;
using ostra::host::boolValue;
using ostra::host::CallbackTable;
using ostra::host::firstArgument;
using ostra::host::kModuleCallbackCount;
using ostra::host::MainThreadPoster;
using ostra::host::NapiTable;
using ostra::host::numberValue;
using ostra::host::objectValue;
using ostra::host::postToMainThread;
using ostra::host::postToMainThreadAfter;
using ostra::host::stringValue;
using ostra::host::TableEntry;
using ostra::host::throwError;
using ostra::host::undefinedValue;
using ostra::host::utf8String;
using PreInitFunction = bool (*)(NapiTable*, CallbackTable*);

constexpr uint32_t kAddonFunctionCount = 196;

// Names whose standard Node-API form the add-on expects. Host-form names and
// engine extensions are not Node's to give.
std::vector<const char*> standardNames() {
  std::vector<const char*> names;
#define OSTRA_HOST_NAME_STD(name) names.push_back(#name);
#define OSTRA_HOST_NAME_HOST(name)
#define OSTRA_HOST_NAME_EXT(name)
#define OSTRA_HOST_NAME_C(kind, name, params) OSTRA_HOST_NAME_##kind(name)
#define OSTRA_HOST_NAME_CXX(kind, name, symbol, params) OSTRA_HOST_NAME_##kind(name)
  OSTRA_NAPI_FUNCTIONS(OSTRA_HOST_NAME_C, OSTRA_HOST_NAME_CXX)
#undef OSTRA_HOST_NAME_C
#undef OSTRA_HOST_NAME_CXX
#undef OSTRA_HOST_NAME_STD
#undef OSTRA_HOST_NAME_HOST
#undef OSTRA_HOST_NAME_EXT
  return names;
}

// The loaded add-on. One per process, as the real host has.
struct Addon {
  void* handle = nullptr;
  bool preInitAnswer = false;
  uint32_t supplied = 0;
};
Addon gAddon;

void* addonSymbol(const char* name) {
  return gAddon.handle == nullptr ? nullptr : dlsym(gAddon.handle, name);
}

// The host's callbacks in the order of host/ModuleCallbacks.h; the add-on is
// handed the first two, as PreInit expects.
void* gCallbacks[kModuleCallbackCount] = {reinterpret_cast<void*>(&postToMainThread),
                                          reinterpret_cast<void*>(&postToMainThreadAfter),
                                          reinterpret_cast<void*>(&addonSymbol)};

// load(path): loads the add-on and calls PreInit with Node's functions.
napi_value load(napi_env env, napi_callback_info info) {
  napi_value pathValue = firstArgument(env, info);
  if (pathValue == nullptr) {
    return throwError(env, "load: the path of libostra.so is required");
  }
  if (gAddon.handle != nullptr) {
    return throwError(env, "load: the add-on is already loaded");
  }
  std::string path = utf8String(env, pathValue);
  if (MainThreadPoster::install(env) != napi_ok) {
    return throwError(env, "load: cannot reach Node's event loop");
  }
  if (ostra::host::HostEngine::install(env) != napi_ok) {
    return throwError(env, "load: cannot reach Node's engine");
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return throwError(env, std::string("load: ") + dlerror());
  }
  auto preInit = reinterpret_cast<PreInitFunction>(dlsym(handle, "PreInit"));
  if (preInit == nullptr) {
    dlclose(handle);
    return throwError(env, "load: the library has no PreInit");
  }
  gAddon.handle = handle;

  // Node's own functions, found in the process's global scope. The add-on was
  // loaded with RTLD_LOCAL, so its forwarders of the same names are not there.
  std::vector<TableEntry> entries;
  for (const char* name : standardNames()) {
    if (void* function = dlsym(RTLD_DEFAULT, name)) {
      entries.push_back({name, function});
    }
  }
  // The extensions, and the host forms that replace Node's standard ones.
  for (const TableEntry& entry : ostra::host::hostExtensionEntries()) {
    entries.push_back(entry);
  }
  gAddon.supplied = static_cast<uint32_t>(entries.size());
  NapiTable table{entries.size(), entries.data()};
  CallbackTable callbackTable{2, gCallbacks};
  gAddon.preInitAnswer = preInit(&table, &callbackTable);

  napi_value result = objectValue(env);
  napi_set_named_property(env, result, "preInit", boolValue(env, gAddon.preInitAnswer));
  napi_set_named_property(env, result, "supplied", numberValue(env, gAddon.supplied));
  napi_set_named_property(env, result, "total", numberValue(env, kAddonFunctionCount));
  // Which libuv the add-on runs, for the main job's report: its own, not Node's.
  using UvVersion = const char* (*)();
  if (auto uvVersion = reinterpret_cast<UvVersion>(dlsym(handle, "uv_version_string"))) {
    napi_set_named_property(env, result, "uvVersion", stringValue(env, uvVersion()));
  }
  return result;
}

// init(): calls the add-on's Init on a new exports object, as the host
// application does once PreInit has answered, and returns that object.
using InitFunction = napi_value (*)(napi_env env, napi_value exports);

napi_value init(napi_env env, napi_callback_info) {
  auto initAddon = reinterpret_cast<InitFunction>(addonSymbol("Init"));
  if (initAddon == nullptr || !gAddon.preInitAnswer) {
    return throwError(env, "init: load the add-on first (its PreInit must answer true)");
  }
  napi_value exports = nullptr;
  napi_create_object(env, &exports);
  return initAddon(env, exports);
}

// drainPosted(): runs work that was posted but not yet run; for beforeExit.
napi_value drainPosted(napi_env env, napi_callback_info) {
  if (std::shared_ptr<MainThreadPoster> poster = MainThreadPoster::current()) {
    poster->drain();
  }
  return undefinedValue(env);
}

// loadModule(path, entry): loads a native module beside the add-on (a shared
// object that may link against it) and returns what its entry point
// entry(env, exports, callbacks) publishes on a new object. The module is
// handed the add-on's posting callbacks and a lookup of the add-on's own
// symbols (host/ModuleCallbacks.h), so it can build what Init builds and
// reach the add-on's functions where Node has functions of the same names.
using ModuleInit = napi_value (*)(napi_env env, napi_value exports, CallbackTable* callbacks);

napi_value loadModule(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  napi_valuetype pathType = napi_undefined;
  napi_valuetype entryType = napi_undefined;
  napi_typeof(env, argv[0], &pathType);
  napi_typeof(env, argv[1], &entryType);
  if (pathType != napi_string || entryType != napi_string || gAddon.handle == nullptr) {
    return throwError(env,
                      "loadModule: load the add-on first, then pass the module's path and entry");
  }
  std::string path = utf8String(env, argv[0]);
  std::string entryName = utf8String(env, argv[1]);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return throwError(env, std::string("loadModule: ") + dlerror());
  }
  auto entry = reinterpret_cast<ModuleInit>(dlsym(handle, entryName.c_str()));
  if (entry == nullptr) {
    return throwError(env, "loadModule: the module has no " + entryName);
  }
  CallbackTable callbackTable{kModuleCallbackCount, gCallbacks};
  napi_value exports = objectValue(env);
  return entry(env, exports, &callbackTable);
}

napi_value initHost(napi_env env, napi_value exports) {
  ostra::host::defineMethods(env, exports,
                             {
                                 {"load", load},
                                 {"init", init},
                                 {"drainPosted", drainPosted},
                                 {"loadModule", loadModule},
                             });
  return exports;
}

}  // namespace

NAPI_MODULE_INIT() {
  return initHost(env, exports);
}
