#include "binding/objects/PrototypeRef.h"

#include "binding/context/NapiStatus.h"
#include "binding/context/SmallMapFind.h"
#include "binding/functions/VeskCallbackHelper.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

namespace {

// The finaliser record on a class: keeps the class's callback data while the
// class lives.
struct ClassDataHolder {
  std::shared_ptr<detail::ClassCallbackData> data;
  napi_ref reference = nullptr;
};

// Unchecked: a finaliser may run after its Context is gone.
void releaseClassData(napi_env env, void* data, void* /*hint*/) {
  std::unique_ptr<ClassDataHolder> holder(static_cast<ClassDataHolder*>(data));
  if (holder != nullptr && holder->reference != nullptr) {
    unchecked(napi_delete_reference(env, holder->reference));
  }
}

}  // namespace

namespace detail {

napi_value objectOf(Context& context, napi_value value) {
  // Coercing an object to an object gives the object itself.
  return context.isObject(value) ? value : nullptr;
}

napi_value objectOfPresent(Context& context, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (!checkNAPIStatus(context, napi_typeof(context.env, value, &type))) {
    return nullptr;
  }
  return type == napi_object || type == napi_function || type == napi_external ? value : nullptr;
}

// Object-private calls are unchecked: they leave no exception to report, and a
// failed read gives null.
void* privateOf(napi_value object) {
  void* data = nullptr;
  if (object != nullptr) {
    unchecked(napi_get_object_private(object, &data));
  }
  return data;
}

void clearPrivate(napi_value object) {
  if (object != nullptr) {
    unchecked(napi_set_object_private(object, nullptr));
  }
}

}  // namespace detail

void CommonPrototypeRef::dynamicCast(const std::shared_ptr<void>& object, utils::TypeId target,
                                     void* out) const {
  auto found = detail::findInSmallMap(castMap, target);
  if (found != castMap.end()) {
    found->second(object, out);
  }
}

PrototypeRef::PrototypeRef(Context* owner) : CommonPrototypeRef(owner) {}

PrototypeRef::~PrototypeRef() {
  // The class and the wrappers may outlive this: none may reach it any more.
  if (callbackData_ != nullptr) {
    callbackData_->prototype = nullptr;
  }
  for (CommonObjectRef* record : records) {
    record->prototype = nullptr;
  }
  if (!abandoned_) {
    napi_env env = context->env;
    if (classTemplate != nullptr) {
      checkNAPIStatus(*context, napi_destroy_persisted_template(env, classTemplate));
    }
    if (instanceTemplate != nullptr) {
      checkNAPIStatus(*context, napi_destroy_persisted_template(env, instanceTemplate));
    }
    if (classRef != nullptr) {
      checkNAPIStatus(*context, napi_delete_reference(env, classRef));
    }
    if (prototypeRef != nullptr) {
      checkNAPIStatus(*context, napi_delete_reference(env, prototypeRef));
    }
  }
}

void PrototypeRef::abandonEngineHandles() {
  abandoned_ = true;
}

bool PrototypeRef::defineClass(napi_callback constructor, PrototypeRef* parent, bool callable) {
  napi_env env = context->env;
  callbackData_ = std::make_shared<detail::ClassCallbackData>();
  callbackData_->context = context->weak_from_this();
  callbackData_->prototype = this;
  napi_value cls = nullptr;
  // The name is "" with its terminating NUL.
  checkNAPIStatus(
      *context,
      napi_define_class(env, "", 1, constructor, callbackData_.get(), 0, nullptr, callable,
                        callable ? &callAsFunctionCallback : nullptr,
                        parent == nullptr ? nullptr : parent->classTemplate, &classTemplate, &cls));
  if (context->isEmpty(cls)) {
    return false;
  }
  auto holder = std::make_unique<ClassDataHolder>();
  holder->data = callbackData_;
  checkNAPIStatus(*context,
                  napi_create_reference_with_finalize_callback(
                      env, cls, 0, holder.get(), &releaseClassData, nullptr, &holder->reference));
  // The class reads its data on every call: without a finaliser the holder
  // stays rather than leave the class a dangling pointer.
  holder.release();

  checkNAPIStatus(*context, napi_create_reference(env, cls, 1, &classRef));
  checkNAPIStatus(*context, napi_get_instance_template(env, classTemplate, &instanceTemplate));
  napi_value prototype = nullptr;
  checkNAPIStatus(*context, napi_get_named_property(env, cls, "prototype", &prototype));
  checkNAPIStatus(*context, napi_create_reference(env, detail::objectOf(*context, prototype), 1,
                                                  &prototypeRef));
  return true;
}

bool PrototypeRef::create(napi_value* result) {
  *result = nullptr;
  checkNAPIStatus(*context,
                  napi_new_instance_from_template(context->env, instanceTemplate, result));
  return true;
}

bool PrototypeRef::attachRecord(InternalObjectRef* record, napi_value object,
                                napi_finalize finalizer) {
  unchecked(napi_set_object_private(object, record));
  return checkNAPIStatus(
      *context, napi_create_reference_with_finalize_callback(context->env, object, 0, record,
                                                             finalizer, nullptr, &record->jsRef));
}

bool PrototypeRef::isInstanceOfClass(napi_value value) const {
  napi_value cls = getClassObject();
  if (context->isEmpty(cls) || context->isEmpty(value)) {
    return false;
  }
  bool result = false;
  checkNAPIStatus(*context, napi_instanceof(context->env, value, cls, &result));
  return result;
}

bool PrototypeRef::isInstanceOfClassObject(napi_value object) const {
  // A class held by a counted reference is never an empty handle: a failed
  // read leaves it null.
  napi_value cls = getClassObject();
  if (cls == nullptr) {
    return false;
  }
  bool result = false;
  checkNAPIStatus(*context, napi_instanceof(context->env, object, cls, &result));
  return result;
}

napi_value PrototypeRef::getClassObject() const {
  napi_value value = nullptr;
  if (classRef != nullptr) {
    checkNAPIStatus(*context, napi_get_reference_value(context->env, classRef, &value));
  }
  return value;
}

napi_value PrototypeRef::getPrototype() const {
  napi_value value = nullptr;
  if (prototypeRef != nullptr) {
    checkNAPIStatus(*context, napi_get_reference_value(context->env, prototypeRef, &value));
  }
  return value;
}

void PrototypeRef::setCallAsFunctionTarget(const std::shared_ptr<VeskCallbackHelper>& helper) {
  callAsFunctionHelper = helper;
}

bool PrototypeRef::readClassCall(napi_env env, napi_callback_info info, ClassCall* call) {
  // An unchecked probe: failing, it leaves no data, answered as a destroyed
  // Context, whose throw has no Context to report a failure to.
  size_t argc = 0;
  void* data = nullptr;
  unchecked(napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data));
  auto* classData = static_cast<detail::ClassCallbackData*>(data);
  if (classData != nullptr) {
    call->context = classData->context.lock();
    call->prototype = classData->prototype;
  }
  if (call->context == nullptr || call->context->destroyed.load() || call->prototype == nullptr) {
    unchecked(napi_throw_error(env, nullptr, "ZAV Context has been destroyed."));
    return false;
  }
  call->arguments.resize(argc);
  size_t count = argc;
  checkNAPIStatus(*call->context,
                  napi_get_cb_info(env, info, &count, argc == 0 ? nullptr : call->arguments.data(),
                                   &call->thisValue, nullptr));
  return true;
}

napi_value PrototypeRef::finishClassCall(const Context& context, napi_env env, napi_value result,
                                         napi_value exception) {
  // Unchecked: the callback answers null whether the throw took or not.
  if (!context.isEmpty(exception)) {
    unchecked(napi_throw(env, exception));
    return nullptr;
  }
  return context.isEmpty(result) ? nullptr : result;
}

napi_value PrototypeRef::callAsFunctionCallback(napi_env env, napi_callback_info info) {
  ClassCall call;
  if (!readClassCall(env, info, &call)) {
    return nullptr;
  }
  napi_value exception = nullptr;
  napi_value result = nullptr;
  if (call.prototype->callAsFunctionHelper != nullptr) {
    result = call.prototype->callAsFunctionHelper->execute(call.thisValue, call.arguments.size(),
                                                           call.arguments.data(), &exception);
  }
  if (!call.context->isEmpty(exception)) {
    checkNAPIStatus(*call.context, napi_throw(env, exception));
    return nullptr;
  }
  return call.context->isEmpty(result) ? nullptr : result;
}

napi_value Context::liveWrapper(const void* address) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  auto found = wrappedObjects.find(address);
  if (found == wrappedObjects.end()) {
    return nullptr;
  }
  InternalObjectRef* record = found->second;
  napi_value wrapper = record->getLocal();
  if (!isEmpty(wrapper)) {
    void* current = detail::privateOf(detail::objectOfPresent(*this, wrapper));
    auto* currentRecord = static_cast<InternalObjectRef*>(current);
    if (currentRecord != nullptr && currentRecord->object.get() == address) {
      return wrapper;
    }
  }
  // The wrapper was collected and its finaliser has not run yet: the record
  // lets go of the object and waits for its finaliser.
  record->releaseCppValue();
  wrappedObjects.erase(found);
  return nullptr;
}

utils::TypeId Context::getInstanceType(napi_value value) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  for (const auto& [type, prototype] : prototypes) {
    if (prototype->isInstanceOfClass(value)) {
      return type;
    }
  }
  return utils::getTypeId<void*>();
}

utils::TypeId Context::getPrototypeType(const PrototypeRef* prototype) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  for (const auto& [type, registered] : prototypes) {
    if (registered.get() == prototype) {
      return type;
    }
  }
  return utils::getTypeId<void*>();
}

}  // namespace vesk::krel
