#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/Context.h"
#include "binding/InternalObjectRef.h"
#include "napi/NapiTypes.h"
#include "support/common/TypeId.h"

namespace vesk::krel {

class VeskCallbackHelper;

// Gives the wrapped object as a shared pointer of another type, sharing
// ownership; target points at a std::shared_ptr of that type.
template <typename Source, typename Target>
void protoCastMethodImpl(const std::shared_ptr<void>& object, void* target) {
  *static_cast<std::shared_ptr<Target>*>(target) =
      std::static_pointer_cast<Target>(std::static_pointer_cast<Source>(object));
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
// The object's private native pointer; null when it has none.
void* privateOf(napi_value object);
void clearPrivate(napi_value object);

// A bound class may supply its own constructor for JavaScript's new.
template <typename T>
concept HasStaticCreate = requires(Context* context, napi_value value, size_t argc,
                                   const napi_value* argv, napi_value* exception) {
  { T::create(context, value, argc, argv, exception) } -> std::same_as<napi_value>;
};

template <typename T, bool hasCreate = HasStaticCreate<T>>
struct ConstructorAdapter {
  static napi_value run(Context* context, napi_value /*thisValue*/, size_t /*argc*/,
                        const napi_value* /*argv*/, napi_value* exception) {
    if (exception != nullptr) {
      *exception = makeErrorValue(
          *context, "The ::create static method has not been implemented for this class.");
    }
    return nullptr;
  }
};

template <typename T>
struct ConstructorAdapter<T, true> {
  static napi_value run(Context* context, napi_value thisValue, size_t argc, const napi_value* argv,
                        napi_value* exception) {
    return T::create(context, thisValue, argc, argv, exception);
  }
};

// T's constructor policy: JavaScript's new runs ConstructorAdapter; a native
// exception becomes an Error in the slot.
template <typename T>
struct InternalObjectConstructor {
  static napi_value create(NAPIBaseContext* base, napi_value thisValue, size_t argc,
                           const napi_value* argv, napi_value* exception) {
    auto* context = static_cast<Context*>(base);
    try {
      return ConstructorAdapter<T>::run(context, thisValue, argc, argv, exception);
    } catch (...) {
      context->prepareCppException(std::current_exception(), exception);
      return nullptr;
    }
  }
};

// T's finaliser policy: the record goes with its wrapper.
template <typename T>
struct InternalObjectFinalizer {
  static void finalize(napi_env env, InternalObjectRef* record) {
    InternalObjectRef::finalize(env, record);
  }
};

struct CastHelper {
  // The record's object as a T, empty when its class does not list T.
  template <typename T>
  static std::shared_ptr<T> dynamicPtrCast(void* data) {
    auto* record = static_cast<InternalObjectRef*>(data);
    std::shared_ptr<void> object = record->object;
    std::shared_ptr<T> result;
    if (record->prototype != nullptr) {
      record->prototype->dynamicCast(object, utils::getTypeId<T>(), &result);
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

template <typename T>
PrototypeRef* Context::getProtoypeRef() {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  const utils::TypeId type = utils::getTypeId<T>();
  if (auto found = prototypes.find(type); found != prototypes.end()) {
    return found->second.get();
  }
  // Freed with its class if building the prototype throws.
  auto prototype = std::make_unique<PrototypeRef>(this);
  if (!prototype->init<T, detail::InternalObjectConstructor<T>, detail::InternalObjectFinalizer<T>>(
          nullptr, false)) {
    return nullptr;
  }
  prototype->prepareCastMap<T, T>();
  std::shared_ptr<Context> self = shared_from_this();
  T::buildPrototype(self, prototype->getClassObject(), prototype->getPrototype());
  PrototypeRef* built = prototype.get();
  prototypes[type] = std::move(prototype);
  return built;
}

template <typename T>
std::shared_ptr<T> Context::lookupSharedPtr(const napi_value& value) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value object = detail::objectOf(*this, value);
  if (object == nullptr) {
    return nullptr;
  }
  PrototypeRef* prototype = getProtoypeRef<T>();
  // Instances of another Context's class of T fail here.
  if (prototype == nullptr || !prototype->isInstanceOfClass(value)) {
    return nullptr;
  }
  void* record = detail::privateOf(object);
  if (record == nullptr) {
    return nullptr;
  }
  return detail::CastHelper::dynamicPtrCast<T>(record);
}

template <typename T>
napi_value Context::makeSharedPtr(std::shared_ptr<T> object) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (object == nullptr) {
    return makeNullValue(*this);
  }
  const void* address = static_cast<const void*>(object.get());
  if (auto found = wrappedObjects.find(address); found != wrappedObjects.end()) {
    InternalObjectRef* record = found->second;
    napi_value wrapper = record->getLocal();
    if (!isEmpty(wrapper)) {
      void* current = detail::privateOf(detail::objectOf(*this, wrapper));
      auto* currentRecord = static_cast<InternalObjectRef*>(current);
      if (currentRecord != nullptr && currentRecord->object.get() == address) {
        return wrapper;
      }
    }
    // The wrapper was collected and its finaliser has not run yet: the record
    // lets go of the object and waits for its finaliser.
    record->releaseCppValue();
    wrappedObjects.erase(found);
  }
  return allocateSharedPtr(std::move(object));
}

template <typename T>
napi_value Context::allocateSharedPtr(std::shared_ptr<T> object) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  PrototypeRef* prototype = getProtoypeRef<T>();
  if (prototype == nullptr) {
    return makeNullValue(*this);
  }
  napi_value wrapper = nullptr;
  prototype->create(&wrapper);
  if (isEmpty(wrapper)) {
    return makeNullValue(*this);
  }
  const void* address = static_cast<const void*>(object.get());
  auto record = std::make_unique<InternalObjectRef>(prototype, std::move(object));
  if (!prototype->setupInternalRef<detail::InternalObjectFinalizer<T>>(record.get(), wrapper)) {
    // Without its finaliser nothing would ever free the record.
    detail::clearPrivate(wrapper);
    return makeNullValue(*this);
  }
  wrappedObjects[address] = record.release();
  return wrapper;
}

}  // namespace vesk::krel
