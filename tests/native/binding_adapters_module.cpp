// A native test module for the binding adapters: a bound class whose methods
// and accessors are published with toMethod, toSyncMethod, setProperties and
// defineProperties, plain functions in a dictionary, and a stand-in promise
// type whose blocking wait settles at once.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/context/Context.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/functions/VeskUndefinedType.h"
#include "binding/objects/VeskBufferView.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;
using vesk::krel::makeErrorValue;
using vesk::krel::MethodDefinition;
using vesk::krel::PropertyDefinition;
using vesk::krel::PropertyDescriptor;
using vesk::krel::toMethod;
using vesk::krel::toSyncMethod;
using vesk::krel::VeskBufferView;
using vesk::krel::VeskCallbackInfo;
using vesk::krel::VeskUndefinedType;

// A settled promise in the shape the adapters expect of one.
class SettledPromise {
 public:
  enum class Outcome { Resolve, Reject, RejectWithoutValue };
  SettledPromise(Outcome outcome, double value) : outcome_(outcome), value_(value) {}

  static napi_value toJS(const std::shared_ptr<Context>& context,
                         const std::shared_ptr<SettledPromise>& promise) {
    return context->makeDictionary("promiseOf", promise->value_);
  }

  static napi_value toJSWithSyncWait(VeskCallbackInfo& info,
                                     const std::shared_ptr<SettledPromise>& promise) {
    const auto& context = info.context;
    if (promise == nullptr) {
      info.hasException = true;
      *info.exception = makeErrorValue(*context, "no promise");
      return vesk::krel::makeUndefinedValue(*context);
    }
    if (promise->outcome_ == Outcome::Resolve) {
      return context->toJS(promise->value_);
    }
    // A rejection value that could not be made leaves a null slot.
    info.hasException = true;
    *info.exception =
        promise->outcome_ == Outcome::Reject ? context->toJS(promise->value_) : nullptr;
    return vesk::krel::makeUndefinedValue(*context);
  }

 private:
  Outcome outcome_;
  double value_;
};

using Promise = std::shared_ptr<SettledPromise>;

int gResets = 0;
int gCalls = 0;

// The view's bytes from `from` on, as hex, then "/" and the view's size.
std::string hex(const VeskBufferView<unsigned char>& view, size_t from) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = from; i < view.size; ++i) {
    text += kDigits[view.data[i] >> 4];
    text += kDigits[view.data[i] & 0xf];
  }
  return text + "/" + std::to_string(view.size);
}

class Counter {
 public:
  long long add(VeskCallbackInfo&, int a, int b) {
    total_ += a + b;
    return total_;
  }
  std::string label(const VeskCallbackInfo&, const std::string& text) const {
    return "counter:" + text;
  }
  void reset(VeskCallbackInfo&) {
    total_ = 0;
    ++gResets;
  }
  unsigned long long sum(VeskCallbackInfo&, VeskBufferView<char>&& view) {
    unsigned long long total = 0;
    for (size_t i = 0; i < view.size; ++i) {
      total += static_cast<unsigned char>(view.data[i]);
    }
    return total;
  }
  napi_value same(VeskCallbackInfo&, const napi_value& value) { return value; }
  Promise later(VeskCallbackInfo&, int value) {
    return std::make_shared<SettledPromise>(SettledPromise::Outcome::Resolve, value);
  }
  unsigned long long total() const { return static_cast<unsigned long long>(total_); }
  bool active() const { return total_ != 0; }

  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value,
                             napi_value prototype) {
    context->setProperties(prototype, MethodDefinition{"add", toMethod(&Counter::add)},
                           MethodDefinition{"label", toMethod(&Counter::label)},
                           MethodDefinition{"reset", toMethod(&Counter::reset)},
                           MethodDefinition{"sum", toMethod(&Counter::sum)},
                           MethodDefinition{"same", toMethod(&Counter::same)},
                           MethodDefinition{"later", toMethod(&Counter::later)},
                           MethodDefinition{"laterSync", toSyncMethod(&Counter::later)}, "kind",
                           "counter");
    context->defineProperties(
        prototype, PropertyDefinition{"total", toMethod(&Counter::total), VeskUndefinedType{}},
        PropertyDefinition{"active", toMethod(&Counter::active), VeskUndefinedType{}});
  }

 private:
  long long total_ = 0;
};

// A bound class whose method takes bytes and then a number.
struct Reader {
  // The bytes from index `from` on, as hex.
  std::string from(VeskCallbackInfo&, VeskBufferView<unsigned char> view, int start) {
    return hex(view, static_cast<size_t>(start < 0 ? 0 : start));
  }
  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value,
                             napi_value prototype) {
    context->setProperties(prototype, MethodDefinition{"from", toMethod(&Reader::from)});
  }
};

// Another bound class, for methods called on the wrong kind of object.
struct Other {
  static void buildPrototype(const std::shared_ptr<Context>&, napi_value, napi_value) {}
};

napi_value newCounter(VeskCallbackInfo& info) {
  return info.context->makeSharedPtr(std::make_shared<Counter>());
}
napi_value newReader(VeskCallbackInfo& info) {
  return info.context->makeSharedPtr(std::make_shared<Reader>());
}
napi_value newOther(VeskCallbackInfo& info) {
  return info.context->makeSharedPtr(std::make_shared<Other>());
}
std::string concat(VeskCallbackInfo&, std::string a, const std::string& b) {
  return a + "|" + b;
}
long long asInt(VeskCallbackInfo&, int value) {
  return value;
}
long long asLongLong(VeskCallbackInfo&, long long value) {
  return value;
}
// Decimal, since 2^64 - 1 has no exact JavaScript number.
std::string asSize(VeskCallbackInfo&, size_t value) {
  return std::to_string(value);
}
unsigned long long viewSize(VeskCallbackInfo&, VeskBufferView<unsigned char> view) {
  return view.data == nullptr ? 0 : view.size;
}
// bytesThen(bytes, text, number): the bytes as hex, the text and the number, with the bytes
// viewed after the two conversions.
std::string bytesThen(VeskCallbackInfo&, VeskBufferView<unsigned char>&& view,
                      const std::string& text, int number) {
  ++gCalls;
  return hex(view, 0) + "|" + text + "|" + std::to_string(number);
}
// Calls of bytesThen so far: a call whose conversion threw is no call.
int calls(VeskCallbackInfo&) {
  return gCalls;
}
Promise noPromise(VeskCallbackInfo&) {
  return nullptr;
}
Promise resolved(VeskCallbackInfo&, int value) {
  return std::make_shared<SettledPromise>(SettledPromise::Outcome::Resolve, value);
}
Promise rejected(VeskCallbackInfo&, int value) {
  return std::make_shared<SettledPromise>(SettledPromise::Outcome::Reject, value);
}
Promise rejectedWithoutValue(VeskCallbackInfo&) {
  return std::make_shared<SettledPromise>(SettledPromise::Outcome::RejectWithoutValue, 0);
}
// Reports a failure without a value to throw.
void failSilently(VeskCallbackInfo& info) {
  info.hasException = true;
}
int resets(VeskCallbackInfo&) {
  return gResets;
}
// renewing(value): destroys the call's Context and drops the module's owner,
// so the call holds the last one; then doubles the value, or throws for a
// negative one.
long long renewing(VeskCallbackInfo&, int value) {
  ++gCalls;
  ModuleContext::renew();
  if (value < 0) {
    throw std::runtime_error("renewed");
  }
  return 2LL * value;
}

// setAll(target): every kind of entry, in order.
void setAll(VeskCallbackInfo& info, napi_value target) {
  napi_value own = info.context->makeStringValue("own");
  info.context->setProperties(target, "a", 1, "b", true, "c", 3LL, "d", "literal", "e",
                              std::string("std\0string", 10), "f", own,
                              MethodDefinition{"g", toMethod(&concat)});
}

// defineValue(target): a read-only enumerable data property "fixed".
void defineValue(VeskCallbackInfo& info, napi_value target) {
  info.context->definePropertyValue(target, "fixed", info.context->toJS(7),
                                    PropertyDescriptor{true, false});
}

napi_value exportAPI(const std::shared_ptr<Context>& context) {
  return context->makeDictionary(
      MethodDefinition{"newCounter", toMethod(&newCounter)},
      MethodDefinition{"newOther", toMethod(&newOther)},
      MethodDefinition{"concat", toMethod(&concat)}, MethodDefinition{"asInt", toMethod(&asInt)},
      MethodDefinition{"asLongLong", toMethod(&asLongLong)},
      MethodDefinition{"asSize", toMethod(&asSize)},
      MethodDefinition{"viewSize", toMethod(&viewSize)},
      MethodDefinition{"bytesThen", toMethod(&bytesThen)},
      MethodDefinition{"newReader", toMethod(&newReader)},
      MethodDefinition{"calls", toMethod(&calls)},
      MethodDefinition{"noPromise", toMethod(&noPromise)},
      MethodDefinition{"resolved", toMethod(&resolved)},
      MethodDefinition{"resolvedSync", toSyncMethod(&resolved)},
      MethodDefinition{"rejectedSync", toSyncMethod(&rejected)},
      MethodDefinition{"rejectedWithoutValueSync", toSyncMethod(&rejectedWithoutValue)},
      MethodDefinition{"noPromiseSync", toSyncMethod(&noPromise)},
      MethodDefinition{"failSilently", toMethod(&failSilently)},
      MethodDefinition{"resets", toMethod(&resets)},
      MethodDefinition{"renewing", toMethod(&renewing)},
      MethodDefinition{"setAll", toMethod(&setAll)},
      MethodDefinition{"defineValue", toMethod(&defineValue)}, "version", 1);
}

// api(): the module's functions, made in the live Context.
napi_value api(napi_env, napi_callback_info) {
  return exportAPI(ModuleContext::get());
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"api", api}})
