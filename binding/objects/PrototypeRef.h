#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/objects/InternalObjectRef.h"
#include "napi/NapiTypes.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

class Context;
class PrototypeRef;
class VeskCallbackHelper;

// Gives the wrapped object as a shared pointer of another type, sharing
// ownership; target points at a std::shared_ptr of that type.
template <typename Source, typename Target>
void protoCastMethodImpl(const std::shared_ptr<void>& object, void* target) {
  // The aliasing form: one count taken, where a cast through a Source pointer
  // would take and drop one more.
  *static_cast<std::shared_ptr<Target>*>(target) =
      std::shared_ptr<Target>(object, static_cast<Target*>(static_cast<Source*>(object.get())));
}

// What every class of bound objects has: its Context and the native types its
// objects may be read as.
class CommonPrototypeRef {
 public:
  using CastFunction = void (*)(const std::shared_ptr<void>& object, void* target);

  explicit CommonPrototypeRef(Context* owner) : context(owner) { castMap.max_load_factor(1.0f); }
  CommonPrototypeRef(const CommonPrototypeRef&) = delete;
  CommonPrototypeRef& operator=(const CommonPrototypeRef&) = delete;

  // Objects wrapped as Source may be read as Target; the first entry stays.
  template <typename Source, typename Target>
  void prepareCastMap() {
    castMap.emplace(utils::getTypeId<Target>(), &protoCastMethodImpl<Source, Target>);
  }
  // Leaves out untouched when the target type is not in the map.
  void dynamicCast(const std::shared_ptr<void>& object, utils::TypeId target, void* out) const;

  Context* context;
  std::unordered_map<utils::TypeId, CastFunction> castMap;
  // The live records of this class's wrappers; each forgets the class when it goes.
  std::unordered_set<CommonObjectRef*> records;
};

namespace detail {

// What a class's callbacks receive as data. The class may outlive its
// PrototypeRef (a script keeps file.constructor), so the record is shared with
// a finaliser on the class, and the PrototypeRef clears its pointer when it goes.
struct ClassCallbackData {
  std::weak_ptr<Context> context;
  PrototypeRef* prototype = nullptr;
};

}  // namespace detail

// The JavaScript class of one bound native class in one Context. Made only by
// Context::getProtoypeRef and owned by the Context's prototypes registry.
class PrototypeRef : public CommonPrototypeRef {
 public:
  explicit PrototypeRef(Context* owner);
  // Releases the class and its templates (see abandonEngineHandles).
  ~PrototypeRef();

  // Defines the class; false when the engine could not make it.
  template <typename T, typename Constructor, typename Finalizer>
  bool init(PrototypeRef* parent, bool callable) {
    return defineClass(&constructorCallback<Constructor>, parent, callable);
  }
  // A new instance from the instance template (out null on failure).
  bool create(napi_value* result);
  // Makes the record the object's private native pointer and gives it its
  // weak, finalising reference; false when no reference could be made.
  template <typename Finalizer>
  bool setupInternalRef(InternalObjectRef* record, napi_value object) {
    return attachRecord(record, object, &finalizerCallback<Finalizer>);
  }
  bool isInstanceOfClass(napi_value value) const;
  // The same for a value already known to be an object (not null, not empty).
  bool isInstanceOfClassObject(napi_value object) const;
  napi_value getClassObject() const;
  napi_value getPrototype() const;
  void setCallAsFunctionTarget(const std::shared_ptr<VeskCallbackHelper>& helper);

  // The class's constructor; "ZAV Context has been destroyed." once its
  // Context is destroyed or gone.
  template <typename Constructor>
  static napi_value constructorCallback(napi_env env, napi_callback_info info);
  // An instance of a callable class called as a function.
  static napi_value callAsFunctionCallback(napi_env env, napi_callback_info info);

  // For a Context freed without destroy: its engine may be gone, so the
  // destructor leaves the engine handles alone.
  void abandonEngineHandles();

  napi_ref classRef = nullptr;
  napi_ref prototypeRef = nullptr;
  napi_template classTemplate = nullptr;
  napi_template instanceTemplate = nullptr;
  std::shared_ptr<VeskCallbackHelper> callAsFunctionHelper;

 private:
  // One call of a class callback, read once its class is known to be alive.
  struct ClassCall {
    std::shared_ptr<Context> context;
    PrototypeRef* prototype = nullptr;
    napi_value thisValue = nullptr;
    std::vector<napi_value> arguments;
  };
  // False, with the Error thrown, when the class's Context is destroyed or gone.
  static bool readClassCall(napi_env env, napi_callback_info info, ClassCall* call);
  // Throws what the slot holds, else gives the result.
  static napi_value finishClassCall(const Context& context, napi_env env, napi_value result,
                                    napi_value exception);

  template <typename Finalizer>
  static void finalizerCallback(napi_env env, void* data, void* /*hint*/) {
    Finalizer::finalize(env, static_cast<InternalObjectRef*>(data));
  }

  bool defineClass(napi_callback constructor, PrototypeRef* parent, bool callable);
  bool attachRecord(InternalObjectRef* record, napi_value object, napi_finalize finalizer);

  std::shared_ptr<detail::ClassCallbackData> callbackData_;
  bool abandoned_ = false;
};

namespace detail {

// The value as an object (an object, a function or an external); null, with
// no engine call, for a null or empty handle and for anything else.
napi_value objectOf(Context& context, napi_value value);
// The same for a handle already known to be neither null nor empty.
napi_value objectOfPresent(Context& context, napi_value value);
// The object's private native pointer; null when it has none.
void* privateOf(napi_value object);
void clearPrivate(napi_value object);

struct CastHelper {
  // The record's object as a T, empty when its class does not list T.
  template <typename T>
  static std::shared_ptr<T> dynamicPtrCast(void* data) {
    auto* record = static_cast<InternalObjectRef*>(data);
    std::shared_ptr<T> result;
    // The cast takes its own count: the record's needs no copy.
    if (record->prototype != nullptr) {
      record->prototype->dynamicCast(record->object, utils::getTypeId<T>(), &result);
    }
    return result;
  }
};

}  // namespace detail

template <typename Constructor>
napi_value PrototypeRef::constructorCallback(napi_env env, napi_callback_info info) {
  ClassCall call;
  if (!readClassCall(env, info, &call)) {
    return nullptr;
  }
  napi_value exception = nullptr;
  napi_value result = Constructor::create(call.context.get(), call.thisValue, call.arguments.size(),
                                          call.arguments.data(), &exception);
  return finishClassCall(*call.context, env, result, exception);
}

}  // namespace vesk::krel

// Context's wrapping templates, defined over this class.
#include "binding/context/Context.h"  // IWYU pragma: export
