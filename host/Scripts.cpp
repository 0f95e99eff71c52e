// Scripts of the host's engine: Node's vm.Script, compiled and run in Node's
// main context. The resource name is the script's filename, so it is what
// stack traces and messages show. A compiled script is handed out as the
// handle of its vm.Script object, scoped like any other handle; references
// keep it beyond its handle scope.

#include "host/CodeCache.h"
#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

// Builds compiled scripts and counted references out of plain Node-API calls. Compiling and
// running both go through newScript, which creates the vm.Script and files its source with the
// engine, and runScript, which invokes it. Script handles and script references are Node's own
// handles and references under another type, so they convert by cast alone. String references are
// heap objects registered with the engine, which must still own one before its holder is read.
struct napi_string_reference__ {
  // Node keeps references to objects only: the string lives in a holder.
  napi_ref holder;
};

namespace ostra::host::ext {

namespace {

// The option values napi_compile_script accepts; only kConsumeCodeCache changes what it does.
constexpr int kNoCompileOptions = 0;
constexpr int kConsumeCodeCache = 1;
constexpr int kEagerCompile = 2;

// Answers napi_invalid_arg for an empty handle without asking Node. The type is preset, so callers
// read a definite value even after a failure.
napi_status typeOf(napi_env env, napi_value value, napi_valuetype* type) {
  *type = napi_undefined;
  return value == nullptr ? napi_invalid_arg : napi_typeof(env, value, type);
}

// new vm.Script(source, { filename, cachedData }). The script's source is kept
// by its name for the messages of errors it throws.
napi_status newScript(HostEngine* engine, napi_value source, napi_value resourceName,
                      napi_value cachedData, napi_value* script) {
  napi_env env = engine->env();
  napi_valuetype type = napi_undefined;
  OSTRA_STATUS_CALL(typeOf(env, source, &type));
  if (type != napi_string) {
    return napi_string_expected;
  }
  napi_value options = nullptr;
  OSTRA_STATUS_CALL(napi_create_object(env, &options));
  // This is also the filename vm.Script falls back to, so a source without a name is remembered
  // under the name its stack traces show.
  std::string name = "evalmachine.<anonymous>";
  if (resourceName != nullptr) {
    // An undefined or null name counts as no name and leaves filename unset; a number, say, is
    // refused with napi_string_expected.
    OSTRA_STATUS_CALL(napi_typeof(env, resourceName, &type));
    if (type == napi_string) {
      name = utf8String(env, resourceName);
      OSTRA_STATUS_CALL(napi_set_named_property(env, options, "filename", resourceName));
    } else if (type != napi_undefined && type != napi_null) {
      return napi_string_expected;
    }
  }
  // Node sets cachedDataRejected on the script only when cachedData was supplied, so the option is
  // left out entirely without a cache.
  if (cachedData != nullptr) {
    OSTRA_STATUS_CALL(napi_set_named_property(env, options, "cachedData", cachedData));
  }
  napi_value argv[2] = {source, options};
  // The status is held back rather than returned at once, because the source must be remembered on
  // both outcomes.
  napi_status status = napi_new_instance(env, engine->scriptClass(), 2, argv, script);
  // Kept also when compiling failed: the syntax error's message shows a line.
  engine->rememberSource(name, utf8String(env, source));
  return status;
}

napi_status runScript(HostEngine* engine, napi_value script, napi_value* result) {
  return engine->callMethod(script, "runInThisContext", 0, nullptr, result);
}

}  // namespace

// Here script is source text, not a compiled handle. A source that fails to compile is never run,
// and its status is the answer.
napi_status napi_run_script(napi_env env, napi_value script, napi_value resource_name,
                            napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  napi_value compiled = nullptr;
  napi_status status = newScript(engine, script, resource_name, nullptr, &compiled);
  if (status == napi_ok) {
    status = runScript(engine, compiled, result);
  }
  return engine->finish(status);
}

// A cache passes two checks: its key must match the source, then V8 must accept its data. Failing
// either one is no error: the script is compiled from source and cache->valid tells the caller
// false. With any option but kConsumeCodeCache the cache is ignored and its valid flag stays
// untouched.
napi_status napi_compile_script(napi_env env, napi_value source, napi_value resource_name,
                                int option, napi_code_cache_data* cache_data, napi_script* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(
      engine != nullptr && result != nullptr &&
      (option == kNoCompileOptions || option == kConsumeCodeCache || option == kEagerCompile));
  *result = nullptr;
  // Node's vm compiles lazily whatever the option asks: eager compiling only
  // makes a later cache cover more functions.
  napi_code_cache_data cache =
      option == kConsumeCodeCache && cache_data != nullptr ? *cache_data : nullptr;
  napi_value cachedData = nullptr;
  if (cache != nullptr) {
    std::u16string units;
    napi_valuetype type = napi_undefined;
    // A source that is not a string leaves units empty and the cache invalid; newScript then
    // reports napi_string_expected.
    napi_status status = typeOf(env, source, &type);
    if (status == napi_ok && type == napi_string) {
      status = sourceUnits(env, source, &units);
    }
    if (status != napi_ok) {
      return engine->finish(status);
    }
    cache->valid = type == napi_string && CodeCacheKey(units).matches(cache->bytes);
    if (cache->valid) {
      // The key leads the bytes and means nothing to V8, so only what follows is passed on: kSize
      // + 100 bytes give a buffer of 100. This must come after the key has matched, since with
      // fewer than kSize bytes the unsigned difference would wrap.
      status =
          napi_create_buffer_copy(env, cache->bytes.size() - CodeCacheKey::kSize,
                                  cache->bytes.data() + CodeCacheKey::kSize, nullptr, &cachedData);
      if (status != napi_ok) {
        return engine->finish(status);
      }
    }
  }
  napi_value script = nullptr;
  napi_status status = newScript(engine, source, resource_name, cachedData, &script);
  // V8 can refuse data whose key matched, for instance after a change of its version or flags.
  // wasRejected starts true so that an unreadable answer counts as a refusal.
  if (status == napi_ok && cachedData != nullptr) {
    napi_value rejected = nullptr;
    bool wasRejected = true;
    if (napi_get_named_property(env, script, "cachedDataRejected", &rejected) == napi_ok) {
      napi_get_value_bool(env, rejected, &wasRejected);
    }
    cache->valid = !wasRejected;
  }
  if (status != napi_ok) {
    return engine->finish(status);
  }
  *result = reinterpret_cast<napi_script>(script);
  return engine->finish(napi_ok);
}

napi_status napi_run_compiled_script(napi_env env, napi_script script, napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  auto compiled = reinterpret_cast<napi_value>(script);
  // The cast accepts any handle, so this check keeps runInThisContext from being called on some
  // other object.
  if (!engine->isScript(compiled)) {
    return engine->finish(napi_invalid_arg);
  }
  return engine->finish(runScript(engine, compiled, result));
}

// Only a null handle is empty; whether the handle really is a script is not checked.
napi_status napi_is_script_empty(napi_env env, napi_script script, bool* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  *result = script == nullptr;
  return engine->finish(napi_ok);
}

// The reference points at the vm.Script object itself, which needs no holder. With an initial
// count of 0 it is weak and does not keep the script alive.
napi_status napi_create_script_reference(napi_env env, napi_script script,
                                         uint32_t initial_refcount, napi_script_reference* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  auto compiled = reinterpret_cast<napi_value>(script);
  if (!engine->isScript(compiled)) {
    return engine->finish(napi_invalid_arg);
  }
  // Stays null when creation fails, so the caller then receives a null reference.
  napi_ref ref = nullptr;
  napi_status status = napi_create_reference(env, compiled, initial_refcount, &ref);
  *result = reinterpret_cast<napi_script_reference>(ref);
  return status;
}

napi_status napi_delete_script_reference(napi_env env, napi_script_reference ref) {
  return napi_delete_reference(env, reinterpret_cast<napi_ref>(ref));
}

napi_status napi_script_reference_ref(napi_env env, napi_script_reference ref, uint32_t* result) {
  return napi_reference_ref(env, reinterpret_cast<napi_ref>(ref), result);
}

napi_status napi_script_reference_unref(napi_env env, napi_script_reference ref, uint32_t* result) {
  return napi_reference_unref(env, reinterpret_cast<napi_ref>(ref), result);
}

// Once a weakly referenced script has been collected, this succeeds with a null script, which
// napi_is_script_empty reports as empty.
napi_status napi_get_script_reference_value(napi_env env, napi_script_reference ref,
                                            napi_script* result) {
  napi_value value = nullptr;
  napi_status status = napi_get_reference_value(env, reinterpret_cast<napi_ref>(ref), &value);
  if (status == napi_ok && result != nullptr) {
    *result = reinterpret_cast<napi_script>(value);
  }
  return status;
}

// The status carries through the steps: type check, one-element array, string at index 0,
// reference to the array. The first failure skips the rest, and nothing is allocated on the heap
// until all have succeeded.
napi_status napi_create_string_reference(napi_env env, napi_value value, uint32_t initial_refcount,
                                         napi_string_reference* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  napi_valuetype type = napi_undefined;
  napi_status status = typeOf(env, value, &type);
  if (status == napi_ok && type != napi_string) {
    status = napi_string_expected;
  }
  napi_value holder = nullptr;
  if (status == napi_ok) {
    status = napi_create_array_with_length(env, 1, &holder);
  }
  if (status == napi_ok) {
    status = napi_set_element(env, holder, 0, value);
  }
  napi_ref ref = nullptr;
  if (status == napi_ok) {
    status = napi_create_reference(env, holder, initial_refcount, &ref);
  }
  if (status != napi_ok) {
    return engine->finish(status);
  }
  auto* reference = new napi_string_reference__{ref};
  // The engine gets a deleter for a reference that is still registered; it frees both the Node
  // reference and the struct.
  engine->adopt(reference, [](HostEngine* owner, void* object) {
    auto* stale = static_cast<napi_string_reference>(object);
    napi_delete_reference(owner->env(), stale->holder);
    delete stale;
  });
  *result = reference;
  return engine->finish(napi_ok);
}

namespace {

// Asks the engine about the pointer without reading through it, so a deleted or foreign reference
// is refused before its holder is touched.
bool isStringReference(HostEngine* engine, napi_string_reference ref) {
  return engine != nullptr && engine->owns(ref);
}

}  // namespace

napi_status napi_delete_string_reference(napi_env env, napi_string_reference ref) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(isStringReference(engine, ref));
  // Node's reference goes first: if that fails, the string reference stays owned and usable. It is
  // disowned before it is freed, or the engine's deleter could free it again.
  napi_status status = napi_delete_reference(env, ref->holder);
  if (status == napi_ok) {
    engine->disown(ref);
    delete ref;
  }
  return status;
}

napi_status napi_string_reference_ref(napi_env env, napi_string_reference ref, uint32_t* result) {
  return isStringReference(HostEngine::of(env), ref) ? napi_reference_ref(env, ref->holder, result)
                                                     : napi_invalid_arg;
}

// At a count of 0 the holder is only weakly held and may be collected along with its hold on the
// string.
napi_status napi_string_reference_unref(napi_env env, napi_string_reference ref, uint32_t* result) {
  return isStringReference(HostEngine::of(env), ref)
             ? napi_reference_unref(env, ref->holder, result)
             : napi_invalid_arg;
}

napi_status napi_get_string_reference_value(napi_env env, napi_string_reference ref,
                                            napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(isStringReference(engine, ref) && result != nullptr);
  napi_value holder = nullptr;
  napi_status status = napi_get_reference_value(env, ref->holder, &holder);
  *result = nullptr;
  // A collected holder gives napi_ok with a null result; otherwise the string is read back from
  // index 0.
  if (status == napi_ok && holder != nullptr) {
    status = napi_get_element(env, holder, 0, result);
  }
  return engine->finish(status);
}

napi_status napi_is_code_generation_from_strings_allowed(napi_env env, bool* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  *result = engine->codeGenerationAllowed();
  return engine->finish(napi_ok);
}

// Changes nothing: where code generation is allowed, asking for true succeeds and asking for false
// gives napi_generic_failure.
napi_status napi_allow_code_generation_from_strings(napi_env env, bool allow) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr);
  // Node fixes the policy of its main context at start-up: the host can only
  // confirm it.
  return engine->finish(allow == engine->codeGenerationAllowed() ? napi_ok : napi_generic_failure);
}

}  // namespace ostra::host::ext
