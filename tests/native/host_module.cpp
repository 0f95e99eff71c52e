// A native test module that reaches the host's extensions the way the add-on
// does: through the add-on's own exported forwarders, found with the lookup
// the host hands over, since Node's functions of the same names would shadow
// them here. It calls Node's own functions for everything else.

#include <node_api.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/HostExtensions.h"
#include "host/ModuleCallbacks.h"
#include "host/NapiHelpers.h"

namespace {

namespace ext = ostra::host::ext;
using ostra::host::arguments;
using ostra::host::boolValue;
using ostra::host::isNullish;
using ostra::host::methodRow;
using ostra::host::nullValue;
using ostra::host::numberValue;
using ostra::host::objectValue;
using ostra::host::stringValue;
using ostra::host::throwError;
using ostra::host::undefinedValue;
using ostra::host::utf8String;

ostra::host::AddonSymbolLookup gLookup = nullptr;

// The symbol under which the add-on exports a name's forwarder.
const char* exportedSymbol(const char* name) {
#define OSTRA_PROBE_SYMBOL_C(kind, fn, params) \
  if (std::strcmp(name, #fn) == 0)             \
    return #fn;
#define OSTRA_PROBE_SYMBOL_CXX(kind, fn, symbol, params) \
  if (std::strcmp(name, #fn) == 0)                       \
    return symbol;
  OSTRA_NAPI_FUNCTIONS(OSTRA_PROBE_SYMBOL_C, OSTRA_PROBE_SYMBOL_CXX)
#undef OSTRA_PROBE_SYMBOL_C
#undef OSTRA_PROBE_SYMBOL_CXX
  return name;
}

template <typename F>
F forwarder(const char* name) {
  return reinterpret_cast<F>(gLookup != nullptr ? gLookup(exportedSymbol(name)) : nullptr);
}

// The add-on's forwarder of an extension, typed by the extension's declaration.
#define ADDON(name) forwarder<decltype(&ext::name)>(#name)
// The add-on's forwarder of a standard name, typed by Node's declaration.
#define ADDON_STD(name) forwarder<decltype(&::name)>(#name)

napi_value throwStatus(napi_env env, const char* what, napi_status status) {
  return throwError(env, std::string(what) + " answered " + std::to_string(status));
}

void put(napi_env env, napi_value object, const char* name, napi_value value) {
  napi_set_named_property(env, object, name, value);
}

napi_value option(napi_env env, napi_value options, const char* name) {
  napi_value value = nullptr;
  if (isNullish(env, options) || napi_get_named_property(env, options, name, &value) != napi_ok) {
    return undefinedValue(env);
  }
  return value;
}

// --- The add-on itself ---------------------------------------------------

// addonCreateObject(): an object made by calling the add-on's own exported
// napi_create_object, which must reach Node's.
napi_value addonCreateObject(napi_env env, napi_callback_info) {
  auto fn = ADDON_STD(napi_create_object);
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
  auto fn = reinterpret_cast<Fn>(gLookup != nullptr ? gLookup("uv_version_string") : nullptr);
  if (fn == nullptr) {
    return throwError(env, "the add-on is not loaded");
  }
  return stringValue(env, fn());
}

// --- Scripts -------------------------------------------------------------

// addonRunScript(source, resourceName): the host's four-argument run.
napi_value addonRunScript(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  napi_value result = nullptr;
  napi_status status = ADDON(napi_run_script)(env, argv[0], argv[1], &result);
  if (status == napi_pending_exception) {
    return nullptr;  // the script's exception goes on to the caller
  }
  return status == napi_ok ? result : throwStatus(env, "napi_run_script", status);
}

// addonCompile(source, resourceName, { option, cache, byReference, makeCache }):
// compiles (consuming cache bytes when given), runs the compiled script, the
// one kept by reference when byReference is set, and reads a new cache when
// makeCache is set. Gives { result, empty, cacheAccepted, cache, counts }.
napi_value addonCompile(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 3);
  napi_value out = objectValue(env);

  int32_t compileOption = 0;
  napi_value optionValue = option(env, argv[2], "option");
  if (!isNullish(env, optionValue)) {
    napi_get_value_int32(env, optionValue, &compileOption);
  }
  napi_code_cache_data data = nullptr;
  napi_value cache = option(env, argv[2], "cache");
  if (!isNullish(env, cache)) {
    void* bytes = nullptr;
    size_t length = 0;
    napi_typedarray_type type;
    napi_value buffer = nullptr;
    size_t offset = 0;
    ::napi_get_typedarray_info(env, cache, &type, &length, &bytes, &buffer, &offset);
    napi_status status = ADDON(napi_create_code_cache_data_from_buffer)(
        static_cast<const uint8_t*>(bytes), length, &data);
    if (status != napi_ok) {
      return throwStatus(env, "napi_create_code_cache_data_from_buffer", status);
    }
  }
  napi_script script = nullptr;
  napi_status status =
      ADDON(napi_compile_script)(env, argv[0], argv[1], compileOption, &data, &script);
  if (data != nullptr) {
    bool valid = true;
    ADDON(napi_code_cache_data_is_valid)(data, &valid);
    put(env, out, "cacheAccepted", boolValue(env, valid));
    ADDON(napi_destory_code_cache_data)(data);
  }
  if (status == napi_pending_exception) {
    return nullptr;
  }
  if (status != napi_ok) {
    return throwStatus(env, "napi_compile_script", status);
  }
  bool empty = true;
  ADDON(napi_is_script_empty)(env, script, &empty);
  put(env, out, "empty", boolValue(env, empty));

  bool byReference = false;
  napi_get_value_bool(env, option(env, argv[2], "byReference"), &byReference);
  if (byReference) {
    napi_script_reference ref = nullptr;
    status = ADDON(napi_create_script_reference)(env, script, 1, &ref);
    if (status != napi_ok) {
      return throwStatus(env, "napi_create_script_reference", status);
    }
    uint32_t up = 0;
    uint32_t down = 0;
    ADDON(napi_script_reference_ref)(env, ref, &up);
    ADDON(napi_script_reference_unref)(env, ref, &down);
    napi_value counts = nullptr;
    napi_create_array_with_length(env, 2, &counts);
    napi_set_element(env, counts, 0, numberValue(env, up));
    napi_set_element(env, counts, 1, numberValue(env, down));
    put(env, out, "counts", counts);
    script = nullptr;
    ADDON(napi_get_script_reference_value)(env, ref, &script);
    ADDON(napi_delete_script_reference)(env, ref);
  }
  napi_value result = nullptr;
  status = ADDON(napi_run_compiled_script)(env, script, &result);
  if (status == napi_pending_exception) {
    return nullptr;
  }
  if (status != napi_ok) {
    return throwStatus(env, "napi_run_compiled_script", status);
  }
  put(env, out, "result", result);

  bool makeCache = false;
  napi_get_value_bool(env, option(env, argv[2], "makeCache"), &makeCache);
  if (makeCache) {
    napi_code_cache_data made = nullptr;
    status = ADDON(napi_create_code_cache_data)(script, argv[0], &made);
    if (status != napi_ok) {
      return throwStatus(env, "napi_create_code_cache_data", status);
    }
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    ADDON(napi_get_value_code_cache)(made, &bytes, &length);
    napi_value copy = nullptr;
    napi_create_buffer_copy(env, length, bytes, nullptr, &copy);
    put(env, out, "cache", copy);
    ADDON(napi_destory_code_cache_data)(made);
  }
  return out;
}

// addonMessage(value): the message details of an exception value, read the
// way the add-on reads them (length first, then exactly that many bytes).
napi_value addonMessage(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 1);
  int line = 0;
  int column = 0;
  int extra = 0;
  ADDON(napi_get_sourceDetails)(env, argv[0], &line, &column, &extra);
  napi_value out = objectValue(env);
  put(env, out, "line", numberValue(env, line));
  put(env, out, "column", numberValue(env, column));
  put(env, out, "endColumn", numberValue(env, extra));
  using Reader = decltype(&ext::napi_get_sourceLine);
  const std::pair<const char*, Reader> readers[] = {
      {"sourceLine", ADDON(napi_get_sourceLine)},
      {"sourceFile", ADDON(napi_get_sourceFile)},
      {"stackTrace", ADDON(napi_get_stackTrace)},
  };
  for (const auto& [key, read] : readers) {
    size_t length = 0;
    read(env, argv[0], nullptr, 0, &length);
    std::string value(length, '\0');
    read(env, argv[0], value.data(), length, nullptr);
    put(env, out, key, stringValue(env, value));
  }
  return out;
}

// --- Classes -------------------------------------------------------------

// The templates of a class made by addonDefineClass, released at teardown.
struct ClassRecord {
  napi_template classTemplate = nullptr;
  napi_template instanceTemplate = nullptr;
};
std::vector<std::unique_ptr<ClassRecord>> gClasses;

void releaseClasses(void* arg) {
  auto env = static_cast<napi_env>(arg);
  for (auto& record : gClasses) {
    ADDON(napi_destroy_persisted_template)(env, record->instanceTemplate);
    ADDON(napi_destroy_persisted_template)(env, record->classTemplate);
  }
  gClasses.clear();
}

napi_value refuseConstruction(napi_env env, napi_callback_info) {
  napi_throw_error(env, nullptr, "not constructible");
  return nullptr;
}

// Instance method: the private pointer of this, as a number, or null.
napi_value privateOf(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  arguments(env, info, 0, &self);
  void* data = nullptr;
  ADDON(napi_get_object_private)(self, &data);
  if (data == nullptr) {
    return nullValue(env);
  }
  return numberValue(env, static_cast<double>(reinterpret_cast<uintptr_t>(data)));
}

// Static method make(id): an instance from the class's instance template whose
// private pointer is id.
napi_value make(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  auto argv = arguments(env, info, 1, nullptr, &data);
  auto* record = static_cast<ClassRecord*>(data);
  napi_value instance = nullptr;
  napi_status status =
      ADDON(napi_new_instance_from_template)(env, record->instanceTemplate, &instance);
  if (status != napi_ok) {
    return throwStatus(env, "napi_new_instance_from_template", status);
  }
  uint32_t id = 0;
  napi_get_value_uint32(env, argv[0], &id);
  ADDON(napi_set_object_private)(instance, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  return instance;
}

// An instance of a callable class called as a function: { argc, sameData }.
napi_value callInstance(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  void* data = nullptr;
  napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data);
  napi_value out = objectValue(env);
  put(env, out, "argc", numberValue(env, static_cast<double>(argc)));
  bool known = false;
  for (auto& record : gClasses) {
    known = known || record.get() == data;
  }
  put(env, out, "sameData", boolValue(env, known));
  return out;
}

// addonDefineClass(name, parentClass, callable): a class through the host's
// twelve-argument form, with the instance method privateOf and the static
// method make. The class's own private pointer leads to its templates, so that
// it can be given as a parent.
napi_value addonDefineClass(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 3);
  std::string name = utf8String(env, argv[0]);
  ClassRecord* parent = nullptr;
  if (!isNullish(env, argv[1])) {
    void* data = nullptr;
    ADDON(napi_get_object_private)(argv[1], &data);
    parent = static_cast<ClassRecord*>(data);
  }
  bool callable = false;
  napi_get_value_bool(env, argv[2], &callable);

  if (gClasses.empty()) {
    napi_add_env_cleanup_hook(env, &releaseClasses, env);
  }
  auto record = std::make_unique<ClassRecord>();
  napi_property_descriptor properties[] = {
      methodRow("privateOf", privateOf),
      methodRow("make", make, napi_static, record.get()),
  };
  napi_value cls = nullptr;
  // The length counts the terminating NUL, as the add-on passes it.
  napi_status status = ADDON(napi_define_class)(
      env, name.c_str(), name.size() + 1, refuseConstruction, record.get(), 2, properties, callable,
      callable ? callInstance : nullptr, parent != nullptr ? parent->classTemplate : nullptr,
      &record->classTemplate, &cls);
  if (status != napi_ok) {
    return throwStatus(env, "napi_define_class", status);
  }
  status = ADDON(napi_get_instance_template)(env, record->classTemplate, &record->instanceTemplate);
  if (status != napi_ok) {
    return throwStatus(env, "napi_get_instance_template", status);
  }
  ADDON(napi_set_object_private)(cls, record.get());
  gClasses.push_back(std::move(record));
  return cls;
}

// addonPrivate(object[, id]): sets the private pointer to id (null clears it)
// when id is given; gives { status, value } of reading it back.
napi_value addonPrivate(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  napi_status status = napi_ok;
  if (argc > 1) {
    uint32_t id = 0;
    if (!isNullish(env, argv[1])) {
      napi_get_value_uint32(env, argv[1], &id);
    }
    status = ADDON(napi_set_object_private)(argv[0], reinterpret_cast<void*>(uintptr_t{id}));
  }
  void* data = nullptr;
  if (status == napi_ok) {
    status = ADDON(napi_get_object_private)(argv[0], &data);
  }
  napi_value out = objectValue(env);
  put(env, out, "status", numberValue(env, status));
  put(env, out, "value",
      data == nullptr ? nullValue(env)
                      : numberValue(env, static_cast<double>(reinterpret_cast<uintptr_t>(data))));
  return out;
}

// --- Engine, groups and values -------------------------------------------

uint32_t gFinalized = 0;

struct Watch {
  napi_ref ref = nullptr;
};

void watchFinalized(napi_env env, void* data, void*) {
  auto* watch = static_cast<Watch*>(data);
  ++gFinalized;
  napi_delete_reference(env, watch->ref);
  delete watch;
}

// addonWatch(value, count): a reference with a finaliser, of that count.
napi_value addonWatch(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  uint32_t count = 0;
  napi_get_value_uint32(env, argv[1], &count);
  auto* watch = new Watch;
  napi_status status = ADDON(napi_create_reference_with_finalize_callback)(
      env, argv[0], count, watch, watchFinalized, nullptr, &watch->ref);
  if (status != napi_ok) {
    delete watch;
    return throwStatus(env, "napi_create_reference_with_finalize_callback", status);
  }
  return undefinedValue(env);
}

// addonCollect(): a low-memory notification on the environment's group; gives
// how many watched values have been finalised so far.
napi_value addonCollect(napi_env env, napi_callback_info) {
  napi_context_group group = nullptr;
  ADDON(napi_create_context_group_from_context)(env, &group);
  napi_status status = ADDON(napi_low_memory_notification)(group);
  ADDON(napi_destroy_context_group)(group);
  if (status != napi_ok) {
    return throwStatus(env, "napi_low_memory_notification", status);
  }
  return numberValue(env, gFinalized);
}

// addonScopes(): opens and closes the host's scopes around Node's own, out of
// order where the engine must refuse; gives each step's status by name.
napi_value addonScopes(napi_env env, napi_callback_info) {
  napi_value out = objectValue(env);
  auto record = [&](const char* step, napi_status status) {
    put(env, out, step, numberValue(env, status));
  };
  napi_context_group group = nullptr;
  record("group", ADDON(napi_create_context_group_from_context)(env, &group));
  napi_context_group_scope groupScope = nullptr;
  record("groupScope", ADDON(napi_create_context_group_scope)(group, &groupScope));
  napi_context_scope contextScope = nullptr;
  record("contextScope", ADDON(napi_create_context_scope)(env, &contextScope));

  napi_context_group_handle_scope outer = nullptr;
  record("openOuter", ADDON(napi_open_context_group_handle_scope)(group, &outer));
  napi_handle_scope nodeScope = nullptr;
  record("openNode", ADDON_STD(napi_open_handle_scope)(env, &nodeScope));
  napi_value inside = nullptr;
  record("valueInNode", napi_create_object(env, &inside));
  record("closeNode", ADDON_STD(napi_close_handle_scope)(env, nodeScope));
  napi_context_group_handle_scope inner = nullptr;
  record("openInner", ADDON(napi_open_context_group_handle_scope)(group, &inner));
  napi_context_handle_scope contextHandles = nullptr;
  record("openContextHandles", ADDON(napi_create_context_handle_scope)(env, &contextHandles));
  record("closeOuterTooEarly", ADDON(napi_close_context_group_handle_scope)(group, outer));
  record("closeInnerTooEarly", ADDON(napi_close_context_group_handle_scope)(group, inner));
  record("closeContextHandles", ADDON(napi_destroy_context_handle_scope)(env, contextHandles));
  record("closeInnerOtherGroup", ADDON(napi_close_context_group_handle_scope)(nullptr, inner));
  record("closeInner", ADDON(napi_close_context_group_handle_scope)(group, inner));
  record("closeOuter", ADDON(napi_close_context_group_handle_scope)(group, outer));

  record("destroyContextScope", ADDON(napi_destroy_context_scope)(contextScope));
  record("destroyGroupScope", ADDON(napi_destroy_context_group_scope)(groupScope));
  record("lowMemory", ADDON(napi_low_memory_notification)(group));
  record("destroyGroup", ADDON(napi_destroy_context_group)(group));
  record("destroyGroupAgain", ADDON(napi_destroy_context_group)(group));
  napi_context_group_scope late = nullptr;
  record("scopeOfDestroyedGroup", ADDON(napi_create_context_group_scope)(group, &late));
  return out;
}

// addonEngineAnswers(): what the engine-level extensions answer, by name.
napi_value addonEngineAnswers(napi_env env, napi_callback_info) {
  napi_value out = objectValue(env);
  auto record = [&](const char* step, napi_status status) {
    put(env, out, step, numberValue(env, status));
  };
  record("initialize", ADDON(napi_initialize)("", ""));
  record("destroy", ADDON(napi_destroy)());
  record("setPlatformAsInitialized", ADDON(napi_set_platform_as_initialized)());
  napi_context_group group = reinterpret_cast<napi_context_group>(&out);
  record("createContextGroup", ADDON(napi_create_context_group)(&group));
  put(env, out, "createdGroupIsNull", boolValue(env, group == nullptr));
  napi_env made = env;
  record("createContext", ADDON(napi_create_context)(nullptr, &made));
  put(env, out, "createdEnvIsNull", boolValue(env, made == nullptr));
  record("destroyContext", ADDON(napi_destroy_context)(env));
  record("copySecurityTokenToSelf", ADDON(napi_copy_security_token)(env, env));
  record("copySecurityTokenToOther", ADDON(napi_copy_security_token)(env, nullptr));
  made = env;
  record("envFromSharedContext", ADDON(napi_create_env_from_shared_context)(env, &made));
  record("releaseEnv", ADDON(napi_release_env)(env));
  record("garbageCollectionForTesting", ADDON(napi_request_garbage_collection_for_testing)(env));
  bool pumped = true;
  record("pumpMessageLoop", ADDON(napi_pump_message_loop)(env, &pumped));
  record("setFlags", ADDON(napi_set_flags_from_string)("--stack-trace-limit=10", 22));
  record("setFlagsNegativeLength", ADDON(napi_set_flags_from_string)("", -1));

  napi_debugger_session_* session = reinterpret_cast<napi_debugger_session_*>(&out);
  record("createDebuggerSession",
         ADDON(napi_create_debugger_session)(9229, "s", 1, false, nullptr, nullptr, &session));
  put(env, out, "createdSessionIsNull", boolValue(env, session == nullptr));
  record("retainDebuggerSession", ADDON(napi_retain_debugger_session)(nullptr));
  record("releaseDebuggerSession", ADDON(napi_release_debugger_session)(nullptr));
  record("debuggerAddContext", ADDON(napi_debugger_session_add_context)(nullptr, env, "c", 1));
  record("debuggerRemoveContext", ADDON(napi_debugger_session_remove_context)(nullptr, env));
  record("executeWorkItem", ADDON(napi_execute_work_item)(nullptr));

  bool supported = false;
  record("codeCachingSupported", ADDON(napi_is_code_caching_supported)(&supported));
  put(env, out, "codeCaching", boolValue(env, supported));
  bool allowed = false;
  record("codeGenerationAllowed",
         ADDON(napi_is_code_generation_from_strings_allowed)(env, &allowed));
  put(env, out, "codeGeneration", boolValue(env, allowed));
  record("allowAsIs", ADDON(napi_allow_code_generation_from_strings)(env, allowed));
  record("allowOtherwise", ADDON(napi_allow_code_generation_from_strings)(env, !allowed));

  int marker = 0;
  record("setExternalData", ADDON(napi_env_set_external_data)(env, &marker));
  void* back = nullptr;
  record("getExternalData", ADDON(napi_env_get_external_data)(env, &back));
  put(env, out, "externalDataKept", boolValue(env, back == &marker));
  ADDON(napi_env_set_external_data)(env, nullptr);
  return out;
}

// addonValues(value[, target]): booleans, empty handles and scripts, the data property
// "value" made on target (a new object by default), a persisted template of
// the value and a string reference, through the host's extensions.
napi_value addonValues(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 2);
  napi_value out = objectValue(env);
  napi_value yes = nullptr;
  napi_value no = nullptr;
  ADDON(napi_create_boolean)(env, true, &yes);
  ADDON(napi_create_boolean)(env, false, &no);
  put(env, out, "yes", yes);
  put(env, out, "no", no);
  bool empty = false;
  ADDON(napi_is_empty)(env, nullptr, &empty);
  put(env, out, "nullHandleEmpty", boolValue(env, empty));
  empty = true;
  ADDON(napi_is_empty)(env, argv[0], &empty);
  put(env, out, "valueEmpty", boolValue(env, empty));
  // A script handle that holds nothing, as a missing cached script is.
  empty = false;
  ADDON(napi_is_script_empty)(env, nullptr, &empty);
  put(env, out, "nullScriptEmpty", boolValue(env, empty));

  napi_value property = argv[1];
  if (isNullish(env, property)) {
    napi_create_object(env, &property);
  }
  put(env, out, "propertyStatus",
      numberValue(env, ADDON(napi_create_property)(env, property, "value", argv[0])));
  put(env, out, "property", property);

  napi_template persisted = nullptr;
  napi_status status = ADDON(napi_create_persisted_template)(env, argv[0], &persisted);
  put(env, out, "templateStatus", numberValue(env, status));
  if (status == napi_ok) {
    napi_value back = nullptr;
    ADDON(napi_get_template)(env, persisted, &back);
    bool same = false;
    napi_strict_equals(env, back, argv[0], &same);
    put(env, out, "templateKeepsValue", boolValue(env, same));
    put(env, out, "templateDestroyed",
        numberValue(env, ADDON(napi_destroy_persisted_template)(env, persisted)));
    put(env, out, "templateDestroyedAgain",
        numberValue(env, ADDON(napi_destroy_persisted_template)(env, persisted)));
  }

  napi_string_reference ref = nullptr;
  status = ADDON(napi_create_string_reference)(env, argv[0], 1, &ref);
  put(env, out, "stringReferenceStatus", numberValue(env, status));
  if (status == napi_ok) {
    uint32_t up = 0;
    uint32_t down = 0;
    ADDON(napi_string_reference_ref)(env, ref, &up);
    ADDON(napi_string_reference_unref)(env, ref, &down);
    napi_value back = nullptr;
    ADDON(napi_get_string_reference_value)(env, ref, &back);
    put(env, out, "stringBack", back);
    put(env, out, "stringCounts", numberValue(env, up * 10 + down));
    ADDON(napi_delete_string_reference)(env, ref);
  }
  return out;
}

// addonTypedArrayInfo(view): the host's eight-argument typed-array query.
napi_value addonTypedArrayInfo(napi_env env, napi_callback_info info) {
  auto argv = arguments(env, info, 1);
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  napi_value buffer = nullptr;
  size_t offset = 0;
  size_t byteLength = 0;
  napi_status status = ADDON(napi_get_typedarray_info)(env, argv[0], &type, &length, &data, &buffer,
                                                       &offset, &byteLength);
  if (status != napi_ok) {
    return throwStatus(env, "napi_get_typedarray_info", status);
  }
  void* base = nullptr;
  size_t bufferLength = 0;
  napi_get_arraybuffer_info(env, buffer, &base, &bufferLength);
  napi_value out = objectValue(env);
  put(env, out, "type", numberValue(env, type));
  put(env, out, "length", numberValue(env, static_cast<double>(length)));
  put(env, out, "byteOffset", numberValue(env, static_cast<double>(offset)));
  put(env, out, "byteLength", numberValue(env, static_cast<double>(byteLength)));
  put(env, out, "buffer", buffer);
  put(env, out, "dataAtOffset", boolValue(env, static_cast<char*>(base) + offset == data));
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value ostraTestModuleInit(
    napi_env env, napi_value exports, callback_table* callbacks) {
  // Every function below reaches the add-on, so the module needs it loaded.
  gLookup = ostra::host::readModuleCallbacks(callbacks).addonSymbol;
  if (gLookup == nullptr || gLookup("napi_create_object") == nullptr) {
    return throwError(env, "addon module: the add-on is not loaded");
  }
  ostra::host::defineMethods(env, exports,
                             {
                                 {"addonCreateObject", addonCreateObject},
                                 {"addonUvVersion", addonUvVersion},
                                 {"addonRunScript", addonRunScript},
                                 {"addonCompile", addonCompile},
                                 {"addonMessage", addonMessage},
                                 {"addonDefineClass", addonDefineClass},
                                 {"addonPrivate", addonPrivate},
                                 {"addonWatch", addonWatch},
                                 {"addonCollect", addonCollect},
                                 {"addonScopes", addonScopes},
                                 {"addonEngineAnswers", addonEngineAnswers},
                                 {"addonValues", addonValues},
                                 {"addonTypedArrayInfo", addonTypedArrayInfo},
                             });
  return exports;
}
