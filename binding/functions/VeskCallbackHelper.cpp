#include "binding/functions/VeskCallbackHelper.h"

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/NAPIScopes.h"
#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/ZavAssert.h"

namespace vesk::krel {

namespace {

// Arguments up to this count are gathered without an allocation.
constexpr size_t kInlineArguments = 8;

// The one engine callback of every function a Context makes. The argument
// probes are unchecked: a failure leaves the slots null and no helper, answered
// like a gone Context, with an undefined that may stay null.
napi_value helperCallback(napi_env env, napi_callback_info info) {
  napi_value inlineArguments[kInlineArguments] = {};
  size_t argc = kInlineArguments;
  napi_value thisValue = nullptr;
  void* data = nullptr;
  unchecked(napi_get_cb_info(env, info, &argc, inlineArguments, &thisValue, &data));
  auto* helper = static_cast<const VeskCallbackHelper*>(data);
  std::shared_ptr<Context> context = helper == nullptr ? nullptr : helper->context.lock();
  // A destroyed Context has no environment left to run in.
  if (context == nullptr || context->destroyed.load()) {
    napi_value undefined = nullptr;
    unchecked(napi_get_undefined(env, &undefined));
    return undefined;
  }

  NAPIEscapableHandleScope scope(context.get());
  std::vector<napi_value> heapArguments;
  const napi_value* argv = argc == 0 ? nullptr : inlineArguments;
  if (argc > kInlineArguments) {
    heapArguments.resize(argc);
    size_t count = argc;
    unchecked(napi_get_cb_info(env, info, &count, heapArguments.data(), nullptr, nullptr));
    argv = heapArguments.data();
  }

  napi_value exception = nullptr;
  napi_value newTarget = nullptr;
  checkNAPIStatus(*context, napi_get_new_target(env, info, &newTarget));
  // The call lends `context` to its call record and hands it back; it is null
  // afterwards only when the Context is gone (the scope needs only the
  // environment it was opened on).
  napi_value result = context->isEmpty(newTarget)
                          ? helper->execute(context, thisValue, argc, argv, &exception)
                          : helper->construct(context, argc, argv, &exception);
  if (context == nullptr) {
    return nullptr;
  }

  // A slot holding JavaScript null means nothing to throw.
  if (!context->isEmpty(exception) && !context->isNull(exception)) {
    checkNAPIStatus(*context, napi_throw(env, scope.escape(exception)));
    return nullptr;
  }
  if (context->isEmpty(result)) {
    return nullptr;
  }
  return scope.escape(result);
}

// The finaliser of a function's reference: the function is gone, and so goes
// its helper. Unchecked: it may run after the helper's Context is gone.
void helperFinalize(napi_env env, void* data, void* /*hint*/) {
  auto* helper = static_cast<VeskCallbackHelper*>(data);
  if (helper == nullptr) {
    return;
  }
  unchecked(napi_delete_reference(env, helper->functionRef));
  delete helper;
}

}  // namespace

BaseVeskCallbackHelper::~BaseVeskCallbackHelper() = default;

VeskCallbackHelper::~VeskCallbackHelper() {
  if (std::shared_ptr<Context> owner = context.lock()) {
    owner->removeHelper(this);
  }
}

napi_value VeskCallbackHelper::executeWith(std::shared_ptr<Context>& /*owner*/,
                                           napi_value thisValue, size_t argc,
                                           const napi_value* argv, napi_value* exception) const {
  return executeImpl(thisValue, argc, argv, exception);
}

napi_value VeskCallbackHelper::constructWith(std::shared_ptr<Context>& /*owner*/, size_t argc,
                                             const napi_value* argv, napi_value* exception) const {
  return constructImpl(argc, argv, exception);
}

napi_value VeskCallbackHelper::execute(napi_value thisValue, size_t argc, const napi_value* argv,
                                       napi_value* exception) const {
  std::shared_ptr<Context> owner = context.lock();
  if (owner == nullptr || owner->destroyed.load()) {
    return nullptr;
  }
  return execute(owner, thisValue, argc, argv, exception);
}

napi_value VeskCallbackHelper::construct(size_t argc, const napi_value* argv,
                                         napi_value* exception) const {
  std::shared_ptr<Context> owner = context.lock();
  if (owner == nullptr || owner->destroyed.load()) {
    return nullptr;
  }
  return construct(owner, argc, argv, exception);
}

bool VeskCallbackHelper::reclaim(std::shared_ptr<Context>& owner) const {
  if (owner == nullptr) {
    owner = context.lock();
  }
  return owner != nullptr;
}

template <typename Call>
napi_value VeskCallbackHelper::guarded(std::shared_ptr<Context>& owner, napi_value* exception,
                                       Call&& call) const {
  try {
    napi_value result = call();
    (void)reclaim(owner);
    return result;
  } catch (...) {
    if (reclaim(owner)) {
      owner->prepareCppException(std::current_exception(), exception);
    }
    return nullptr;
  }
}

napi_value VeskCallbackHelper::execute(std::shared_ptr<Context>& owner, napi_value thisValue,
                                       size_t argc, const napi_value* argv,
                                       napi_value* exception) const {
  return guarded(owner, exception,
                 [&] { return executeWith(owner, thisValue, argc, argv, exception); });
}

napi_value VeskCallbackHelper::construct(std::shared_ptr<Context>& owner, size_t argc,
                                         const napi_value* argv, napi_value* exception) const {
  return guarded(owner, exception, [&] { return constructWith(owner, argc, argv, exception); });
}

void VeskCallbackHelper::releaseFunctionHelper() {}

napi_value Context::makeFunctionWithHelper(std::unique_ptr<VeskCallbackHelper> helper) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  helper->context = shared_from_this();
  return makeFunctionWithHelperBase(std::move(helper));
}

napi_value Context::makeFunctionWithHelperBase(std::unique_ptr<VeskCallbackHelper> helper) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  helper->context = shared_from_this();
  napi_value function = nullptr;
  if (!checkNAPIStatus(
          *this, napi_create_function(env, nullptr, 0, &helperCallback, helper.get(), &function)) ||
      isEmpty(function)) {
    return nullptr;
  }
  // The function calls into its helper from here on, so the helper stays even
  // when no finaliser could be attached.
  VeskCallbackHelper* owned = helper.release();
  checkNAPIStatus(
      *this, napi_create_reference_with_finalize_callback(env, function, 0, owned, &helperFinalize,
                                                          nullptr, &owned->functionRef));
  helpers.insert(owned);
  return function;
}

void Context::removeHelper(VeskCallbackHelper* helper) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  helpers.erase(helper);
}

void Context::prepareCppException(std::exception_ptr exception, napi_value* slot) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (exception == nullptr) {
    return;
  }
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    // The run-time type name as the compiler spells it, not demangled.
    std::string text = std::string(typeid(error).name()) + ": " + error.what();
    utils::ZavAssert::instance()->showError("C++ exception while executing KREL binding:", text);
    if (slot != nullptr) {
      *slot = makeErrorValue(*this, text);
    }
  } catch (...) {
    utils::ZavAssert::instance()->showErrorMessage(
        "Generic C++ exception while executing KREL binding.");
    if (slot != nullptr) {
      *slot = makeErrorValue(*this, "Generic C++ exception.");
    }
  }
}

}  // namespace vesk::krel
