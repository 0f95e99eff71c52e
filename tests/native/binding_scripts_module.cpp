// A native test module for script running: the four runScript forms with
// options and a recording code-cache delegate, the callAsFunction forms and
// the uncaught-exception event in JavaScript form.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "binding/context/Context.h"
#include "binding/functions/NumberConversion.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/BaseProtectedValue.h"
#include "binding/scripts/CodeCacheDelegate.h"
#include "binding/scripts/CodeCacheSessionContext.h"
#include "binding/scripts/MessageSource.h"
#include "binding/scripts/RunScriptOptions.h"
#include "binding/scripts/TryCatchResult.h"
#include "support/text/StringConversion.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::BaseProtectedValue;
using vesk::krel::CodeCacheData;
using vesk::krel::CodeCacheDelegate;
using vesk::krel::CodeCacheSessionContext;
using vesk::krel::Context;
using vesk::krel::RunScriptOptions;
using vesk::krel::ScriptCacheKey;
using vesk::krel::TryCatchResult;
using vesk::krel::UncaughtExceptionEvent;

// Bytes of the test's own, handed to the engine as code cache.
class TestBytes : public vesk::utils::Buffer {
 public:
  explicit TestBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const uint8_t* data() const override { return bytes_.data(); }
  size_t size() const override { return bytes_.size(); }
  std::string mimeType() const override { return {}; }

 private:
  std::vector<uint8_t> bytes_;
};

// Answers what the test asked for and records what it is told.
class RecordingDelegate : public CodeCacheDelegate {
 public:
  // The answer comes from the fields that optionsOf filled in. The offered bytes are handed over
  // whatever the mode is, so a test can pair a mode with bytes that do not suit it, or with none.
  int32_t requestCodeCache(const ScriptCacheKey& key,
                           std::shared_ptr<vesk::utils::Buffer>& bytes) override {
    requests.push_back(key.toString());
    bytes = offered;
    return mode;
  }
  // A call without data is still listed in stores, but it leaves stored alone, so stored holds the
  // last real bytes even when a later store brings null.
  void storeCodeCache(const ScriptCacheKey& key,
                      const std::shared_ptr<CodeCacheData>& data) override {
    stores.push_back({key.toString(), data});
    if (data != nullptr) {
      stored = data;
    }
  }
  int32_t compileModeForCodeCache() override { return compileMode; }

  // The settings stay from one call to the next: a run whose options name no delegate leaves mode,
  // compileMode and offered as they were.
  int32_t mode = kNoCodeCache;
  int32_t compileMode = 0;
  std::shared_ptr<vesk::utils::Buffer> offered;
  // Outlives delegateRecord, which empties just the two lists. That lets a later run offer these
  // bytes again, and lets storedBytes copy them.
  std::shared_ptr<CodeCacheData> stored;
  std::vector<std::string> requests;
  std::vector<std::pair<std::string, std::shared_ptr<CodeCacheData>>> stores;
};

// One delegate for the whole module, made on first use and never deleted, so the raw pointers
// handed to options and sessions stay valid for the life of the process.
RecordingDelegate& delegate() {
  static auto* d = new RecordingDelegate();
  return *d;
}

// Gives nullptr when the object is not one, whatever the lookup answered. The callers pass that
// nullptr on to isObject, isString or a Node-API read.
napi_value property(const std::shared_ptr<Context>& context, napi_value object, const char* name) {
  napi_value value = context->getProperty(object, name);
  return context->isObject(object) ? value : nullptr;
}

bool flag(const std::shared_ptr<Context>& context, napi_value object, const char* name) {
  napi_value value = property(context, object, name);
  // Stays false when the read fails. napi_get_value_bool does not convert, so a missing property,
  // or a 1 in place of true, counts as false.
  bool result = false;
  napi_get_value_bool(context->env, value, &result);
  return result;
}

// Options from { logCompile, logRuntime, keep, key: [scope, name], delegate:
// { mode, bytes: ArrayBuffer | 'stored', compileMode } }.
RunScriptOptions optionsOf(const std::shared_ptr<Context>& context, napi_value object) {
  RunScriptOptions options;
  // Without an options object the run gets the default options, and the shared delegate is not
  // touched.
  if (!context->isObject(object)) {
    return options;
  }
  options.logCompileExceptions = flag(context, object, "logCompile");
  options.logRuntimeExceptions = flag(context, object, "logRuntime");
  options.keepCompiledScript = flag(context, object, "keep");
  napi_value key = property(context, object, "key");
  if (context->isObject(key)) {
    // The key is a JavaScript array read by its indexes: ["a", "b"] gives the scope "a" and the
    // name "b".
    options.cacheKey = ScriptCacheKey(context->valueToString(context->getProperty(key, "0")),
                                      context->valueToString(context->getProperty(key, "1")));
  }
  napi_value requested = property(context, object, "delegate");
  if (context->isObject(requested)) {
    RecordingDelegate& d = delegate();
    d.mode = vesk::krel::numberToInteger<int32_t>(
        context->valueToDouble(property(context, requested, "mode")));
    d.compileMode = vesk::krel::numberToInteger<int32_t>(
        context->valueToDouble(property(context, requested, "compileMode")));
    napi_value bytes = property(context, requested, "bytes");
    // Any string selects the stored bytes; the text itself is not compared. If nothing has been
    // stored yet, offered becomes null.
    if (context->isString(bytes)) {
      d.offered = d.stored;
    } else {
      auto view = context->convertToBufferView<unsigned char>(bytes);
      // The bytes are copied, so the offered buffer does not depend on the ArrayBuffer, which
      // JavaScript may change or let go after this call.
      d.offered =
          std::make_shared<TestBytes>(std::vector<uint8_t>(view.data, view.data + view.size));
    }
    options.codeCacheDelegate = &d;
  }
  return options;
}

// Reports what the delegate was told since the last report and then forgets it, so calling this
// twice in a row gives empty lists the second time.
napi_value delegateRecord(const std::shared_ptr<Context>& context) {
  RecordingDelegate& d = delegate();
  std::vector<napi_value> stores;
  for (const auto& [key, data] : d.stores) {
    // Null data shows as a null size, which a test can tell apart from data of size 0.
    stores.push_back(context->makeDictionary(
        "key", key, "size",
        data == nullptr ? vesk::krel::makeNullValue(*context) : context->toJS(data->size())));
  }
  napi_value record = context->makeDictionary("requests", context->vectorToJS(d.requests), "stores",
                                              context->makeArrayRef(stores.size(), stores.data()));
  // Cleared after the record is built, since the record is made from these lists.
  d.requests.clear();
  d.stores.clear();
  return record;
}

// run(source, resourceName, options): the four-argument form; { record, delegate }.
napi_value run(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 3);
  const auto& context = ModuleContext::get();
  RunScriptOptions options = optionsOf(context, argv[2]);
  TryCatchResult record;
  // The outcome is read from the record, not from the return value. The run has to end before
  // delegateRecord collects what the delegate was told.
  context->runScript(argv[0], argv[1], options, record);
  return context->makeDictionary("record", record.toJS(context), "delegate",
                                 delegateRecord(context));
}

// reuse(first, second): two runs into one record.
napi_value reuse(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  const auto& context = ModuleContext::get();
  TryCatchResult record;
  napi_value name = context->makeStringValue("reuse.js");
  context->runScript(argv[0], name, RunScriptOptions(), record);
  // The record is not reset in between, so the result shows what the second run makes of a record
  // that the first has already filled.
  context->runScript(argv[1], name, RunScriptOptions(), record);
  return record.toJS(context);
}

napi_value newRecord(napi_env, napi_callback_info) {
  // A record that no run has touched, to show its initial state.
  return TryCatchResult().toJS(ModuleContext::get());
}

// runValues(source, resourceName): the form over JavaScript values.
napi_value runValues(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  return ModuleContext::get()->runScript(argv[0], argv[1]);
}

// runText(source, resourceName, wide): the std::string or std::wstring form.
napi_value runText(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 3);
  std::string source = stringArg(argv[0]);
  std::string name = stringArg(argv[1]);
  // A missing or non-boolean third argument leaves this false, which picks the std::string form.
  bool wide = false;
  napi_get_value_bool(env, argv[2], &wide);
  const auto& context = ModuleContext::get();
  if (wide) {
    return context->runScript(vesk::utils::castToUtf16String(source),
                              vesk::utils::castToUtf16String(name));
  }
  return context->runScript(source, name);
}

// call(kind, fn, thisValue, ...args): a callAsFunction form; "plain", "slot",
// "slotLog", "record" or "enable".
napi_value call(napi_env env, napi_callback_info info) {
  CallArguments argv(env, info, 16);
  // The count may be larger than the number of values held, so it is capped before the pointer
  // arithmetic below. With 18 arguments passed and 16 held, argc is 16 and 13 of them go on to the
  // function.
  size_t argc = std::min<size_t>(argv.count, argv.values.size());
  const auto& context = ModuleContext::get();
  std::string kind = stringArg(argv[0]);
  napi_value fn = argv[1];
  // JavaScript cannot pass a native null pointer, so a null function argument stands for one.
  if (context->isNull(fn)) {
    fn = nullptr;
  }
  // The arguments for the function start at index 3, after kind, fn and thisValue. Five arguments
  // give a count of 2; three or fewer give a null pointer and a count of 0.
  const napi_value* rest = argc > 3 ? argv.values.data() + 3 : nullptr;
  size_t count = argc > 3 ? argc - 3 : 0;
  if (kind == "plain") {
    return context->callAsFunction(fn, argv[2], count, rest);
  }
  if (kind == "record") {
    TryCatchResult record;
    context->callAsFunction(record, fn, argv[2], count, rest);
    return record.toJS(context);
  }
  // The slot starts with a marker. If the marker comes back, the call left the slot alone; a slot
  // set to null comes back as undefined.
  napi_value exception = context->makeStringValue("not cleared");
  // Kinds not handled above end here. "enable" uses neither thisValue nor the further arguments,
  // and the last flag is true for "slotLog" alone.
  napi_value result = kind == "enable" ? context->enableScriptCompilation(fn, &exception)
                                       : context->callAsFunction(fn, argv[2], count, rest,
                                                                 &exception, kind == "slotLog");
  return context->makeDictionary("result", result, "exception",
                                 exception == nullptr ? jsUndefined() : exception);
}

// storedBytes(): a copy of the last bytes the delegate was handed, to damage.
napi_value storedBytes(napi_env env, napi_callback_info) {
  // Needs an earlier call in which the delegate was given data, as stored is read directly.
  const auto& stored = delegate().stored;
  void* data = nullptr;
  napi_value buffer = nullptr;
  napi_create_arraybuffer(env, stored->size(), &data, &buffer);
  std::copy(stored->data(), stored->data() + stored->size(), static_cast<uint8_t*>(data));
  return buffer;
}

// session(kind): "start", "stop" or "stopNull" (no delegate) on the module's
// Context; { count, delegate }.
napi_value session(napi_env env, napi_callback_info info) {
  std::string kind = stringArg(CallArguments(env, info, 1)[0]);
  const auto& context = ModuleContext::get();
  // Any kind but "start" stops the session, and any but "stop" does so without a delegate. The
  // count is taken first, so the record below includes what stopping told the delegate.
  uint32_t count = kind == "start"
                       ? context->startCodeCacheSession()
                       : context->stopCodeCacheSession(kind == "stop" ? &delegate() : nullptr);
  return context->makeDictionary("count", count, "delegate", delegateRecord(context));
}

// inSession(fn): calls fn inside a scoped session; what the delegate was told
// when it closed.
napi_value inSession(napi_env env, napi_callback_info info) {
  napi_value fn = CallArguments(env, info, 1)[0];
  const auto& context = ModuleContext::get();
  {
    // The inner block ends the session before delegateRecord runs; in the same scope as the
    // return, the record would be built while the session was still open.
    CodeCacheSessionContext open(context.get(), &delegate());
    context->callAsFunction(fn, jsUndefined(), 0, nullptr);
  }
  return delegateRecord(context);
}

// Empty until "fork" fills it, and replaced by the next "fork". The holder is never freed, so the
// child is not destroyed during static destruction at exit.
std::shared_ptr<Context>& virtualChild() {
  static auto* child = new std::shared_ptr<Context>();
  return *child;
}

// child(kind, ...): the store operations of a virtual child of the module's
// Context. "fork"; "start"; "stop"; "has" (key); "keep" (key kept by the
// parent, new key): the parent's script kept again through the child;
// "queue" (key kept by the parent, new key, source); "parentless".
napi_value child(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 6);
  std::string kind = stringArg(argv[0]);
  const auto& context = ModuleContext::get();
  std::shared_ptr<Context>& c = virtualChild();
  // A key takes two arguments in a row. With the parent's key at 1 and 2 and the new key at 3 and
  // 4, the source for "queue" is at 5, hence six arguments in all.
  auto keyAt = [&argv](size_t at) {
    return ScriptCacheKey(stringArg(argv[at]), stringArg(argv[at + 1]));
  };
  // Has to come before the other kinds, which work through the child made here.
  if (kind == "fork") {
    c = context->forkVirtualContext("child");
    return jsUndefined();
  }
  if (kind == "start") {
    return jsNumber(c->startCodeCacheSession());
  }
  if (kind == "stop") {
    return jsNumber(c->stopCodeCacheSession(&delegate()));
  }
  if (kind == "has") {
    return jsBool(c->getCachedScript(keyAt(1)) != nullptr);
  }
  if (kind == "keep") {
    // The script is looked up in the parent under the first key and kept through the child under
    // the second.
    c->cacheUnboundScript(keyAt(3), context->getCachedScript(keyAt(1)));
    return jsUndefined();
  }
  if (kind == "queue") {
    return jsBool(
        c->addPendingScriptForCodeCache(keyAt(3), context->getCachedScript(keyAt(1)), argv[5]));
  }
  // Reached by "parentless" and by any kind not named above.
  return jsBool(c->parent == nullptr);
}

struct Listening {
  // Has a meaning while active is true; it names the listener that unlisten removes.
  uint64_t id = 0;
  bool active = false;
  // Held as protected values because a plain napi_value does not outlast the native call that got
  // it, and these are read in a later one.
  std::vector<BaseProtectedValue> events;
};

Listening& listening() {
  static auto* l = new Listening();
  return *l;
}

// listen(claim): keeps each uncaught-exception event in JavaScript form.
napi_value listen(napi_env env, napi_callback_info info) {
  bool claim = false;
  napi_get_value_bool(env, CallArguments(env, info, 1)[0], &claim);
  Listening& l = listening();
  // The id of one listener is kept, so unlisten comes before the next listen. The claim is
  // captured by copy because the listener outlives this call.
  l.id = ModuleContext::get()->onUncaughtExceptionEvent().addListener(
      [claim](UncaughtExceptionEvent& event) {
        // Converted while the event is being delivered, since the event is passed by reference and
        // is not kept.
        listening().events.emplace_back(event.context(), event.toJS(event.context()));
        event.handled = claim;
      });
  l.active = true;
  return jsUndefined();
}

// unlisten(): the events seen, in order.
napi_value unlisten(napi_env, napi_callback_info) {
  Listening& l = listening();
  const auto& context = ModuleContext::get();
  // Without a listener there is nothing to remove, and the result is simply an array of the events
  // still kept, which may be empty.
  if (l.active) {
    context->onUncaughtExceptionEvent().removeListener(l.id);
    l.active = false;
  }
  std::vector<napi_value> events;
  for (const auto& event : l.events) {
    events.push_back(event.get());
  }
  napi_value array = context->makeArrayRef(events.size(), events.data());
  // The handles are dropped once the array holds the values, so the next listen starts with an
  // empty list.
  l.events.clear();
  return array;
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"run", run},
                   {"reuse", reuse},
                   {"newRecord", newRecord},
                   {"runValues", runValues},
                   {"runText", runText},
                   {"call", call},
                   {"storedBytes", storedBytes},
                   {"session", session},
                   {"inSession", inSession},
                   {"child", child},
                   {"listen", listen},
                   {"unlisten", unlisten}})
