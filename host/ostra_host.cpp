// The stand-in host: a Node addon that plays the host application. It loads
// libostra.so, hands it Node's own Node-API functions by name, the host
// engine's extensions built on them, and two posting callbacks that run work on
// Node's main thread, and calls PreInit.

#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry/NapiFunctionList.h"
#include "host/AddonProbes.h"
#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/HostTypes.h"
#include "host/MainThreadPoster.h"
#include "host/NodeValues.h"
#include "host/PostingProbes.h"

namespace {

using ostra::host::boolValue;
using ostra::host::CallbackTable;
using ostra::host::firstArgument;
using ostra::host::MainThreadPoster;
using ostra::host::NapiTable;
using ostra::host::numberValue;
using ostra::host::postToMainThread;
using ostra::host::postToMainThreadAfter;
using ostra::host::TableEntry;
using ostra::host::throwError;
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
  void* callbacks[2] = {reinterpret_cast<void*>(&postToMainThread),
                        reinterpret_cast<void*>(&postToMainThreadAfter)};
  CallbackTable callbackTable{2, callbacks};
  gAddon.preInitAnswer = preInit(&table, &callbackTable);

  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "preInit", boolValue(env, gAddon.preInitAnswer));
  napi_set_named_property(env, result, "supplied", numberValue(env, gAddon.supplied));
  napi_set_named_property(env, result, "total", numberValue(env, kAddonFunctionCount));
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
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

// addonCreateObject(): an object made by calling the add-on's own exported
// napi_create_object, which must reach Node's.
napi_value addonCreateObject(napi_env env, napi_callback_info) {
  using Fn = napi_status (*)(napi_env, napi_value*);
  auto fn = reinterpret_cast<Fn>(addonSymbol("napi_create_object"));
  if (fn == nullptr) {
    return throwError(env, "the add-on is not loaded");
  }
  napi_value object = nullptr;
  napi_status status = fn(env, &object);
  if (status != napi_ok) {
    return throwError(env, "napi_create_object through the add-on answered " +
                               std::to_string(static_cast<int>(status)));
  }
  return object;
}

// addonUvVersion(): the version of the libuv inside the add-on.
napi_value addonUvVersion(napi_env env, napi_callback_info) {
  using Fn = const char* (*)();
  auto fn = reinterpret_cast<Fn>(addonSymbol("uv_version_string"));
  if (fn == nullptr) {
    return throwError(env, "the add-on is not loaded");
  }
  napi_value text = nullptr;
  napi_create_string_utf8(env, fn(), NAPI_AUTO_LENGTH, &text);
  return text;
}

// loadTestModule(path): loads a native test module (a shared object linked
// against the add-on) and returns what its entry point publishes. The module is
// handed the same posting callbacks as the add-on, so it can build what Init
// builds.
using TestModuleInit = napi_value (*)(napi_env env, napi_value exports, CallbackTable* callbacks);

napi_value loadTestModule(napi_env env, napi_callback_info info) {
  napi_value pathValue = firstArgument(env, info);
  if (pathValue == nullptr || gAddon.handle == nullptr) {
    return throwError(env, "loadTestModule: load the add-on first, then pass the module's path");
  }
  std::string path = utf8String(env, pathValue);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return throwError(env, std::string("loadTestModule: ") + dlerror());
  }
  auto entry = reinterpret_cast<TestModuleInit>(dlsym(handle, "ostraTestModuleInit"));
  if (entry == nullptr) {
    return throwError(env, "loadTestModule: the module has no ostraTestModuleInit");
  }
  static void* callbacks[2] = {reinterpret_cast<void*>(&postToMainThread),
                               reinterpret_cast<void*>(&postToMainThreadAfter)};
  static CallbackTable callbackTable{2, callbacks};
  napi_value exports = nullptr;
  napi_create_object(env, &exports);
  return entry(env, exports, &callbackTable);
}

napi_value initHost(napi_env env, napi_value exports) {
  ostra::host::defineMethods(env, exports,
                             {
                                 {"load", load},
                                 {"init", init},
                                 {"drainPosted", drainPosted},
                                 {"addonCreateObject", addonCreateObject},
                                 {"addonUvVersion", addonUvVersion},
                                 {"loadTestModule", loadTestModule},
                             });
  ostra::host::defineAddonProbes(env, exports, &addonSymbol);
  ostra::host::definePostingProbes(env, exports);
  return exports;
}

}  // namespace

NAPI_MODULE_INIT() {
  return initHost(env, exports);
}
