// The operations bench/binding_bench.mjs measures, written directly against
// Node-API as a careful hand-written add-on would: the same conversions and
// checks, nothing of the binding library.

#include <node_api.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

struct Point {
  int x = 1;
};

// Set once by ostraTestModuleInit and read through classValue; wrapping and unwrapping both depend
// on it.
napi_ref gClass = nullptr;

// Returns nullptr so that a callback can throw and return in one statement; JavaScript sees the
// pending exception.
napi_value throwError(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

// ToNumber, then truncation toward zero with saturation, as the adapters do.
bool intArgument(napi_env env, napi_value value, int* result) {
  napi_value number = nullptr;
  double d = 0;
  if (napi_coerce_to_number(env, value, &number) != napi_ok ||
      napi_get_value_double(env, number, &d) != napi_ok) {
    return false;
  }
  // 2^31 is exact as a double, while the largest int is one less. So 2147483647.5 passes the bound
  // and truncates to 2147483647, and 2147483648 saturates. NaN is tested first because it fails
  // both comparisons and would reach the cast, which is undefined for it.
  constexpr double kUpper = 2147483648.0;
  *result = std::isnan(d)  ? 0
            : d >= kUpper  ? std::numeric_limits<int>::max()
            : d <= -kUpper ? std::numeric_limits<int>::min()
                           : static_cast<int>(d);
  return true;
}

napi_value add(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  // napi_get_cb_info has replaced argc with the number of arguments actually passed, so add(1)
  // arrives here with 1.
  if (argc < 2) {
    return throwError(env, "expected more arguments");
  }
  int a = 0;
  int b = 0;
  // A failed conversion of the first argument skips the second, and returning nullptr leaves an
  // exception thrown by the coercion, as for a Symbol, to reach the caller.
  if (!intArgument(env, argv[0], &a) || !intArgument(env, argv[1], &b)) {
    return nullptr;
  }
  napi_value result = nullptr;
  // Widening before the addition keeps large sums from overflowing int: 2147483647 + 2147483647
  // gives 4294967294, which a double holds exactly.
  napi_create_double(env, static_cast<double>(static_cast<long long>(a) + b), &result);
  return result;
}

// Returning nothing lets new yield the fresh object; wrapPoint attaches the native pointer
// afterwards.
napi_value construct(napi_env, napi_callback_info) {
  return nullptr;
}

// Frees the wrapper's heap-held shared_ptr, which destroys the Point only if no other owner
// remains.
void finalizePoint(napi_env, void* data, void*) {
  delete static_cast<std::shared_ptr<Point>*>(data);
}

napi_value classValue(napi_env env) {
  napi_value cls = nullptr;
  napi_get_reference_value(env, gClass, &cls);
  return cls;
}

napi_value wrapPoint(napi_env env, const std::shared_ptr<Point>& point) {
  napi_value wrapper = nullptr;
  napi_new_instance(env, classValue(env), 0, nullptr, &wrapper);
  // The wrapper owns its own heap copy of the shared_ptr, so the Point lives at least until the
  // wrapper is finalized.
  napi_wrap(env, wrapper, new std::shared_ptr<Point>(point), finalizePoint, nullptr, nullptr);
  return wrapper;
}

std::shared_ptr<Point> unwrapPoint(napi_env env, napi_value value) {
  bool isInstance = false;
  void* data = nullptr;
  // The class check comes before the unwrap, so the cast below is reached only for instances of
  // Point's class. The caller gets a shared_ptr copy, or an empty one on failure.
  if (napi_instanceof(env, value, classValue(env), &isInstance) != napi_ok || !isInstance ||
      napi_unwrap(env, value, &data) != napi_ok || data == nullptr) {
    return nullptr;
  }
  return *static_cast<std::shared_ptr<Point>*>(data);
}

template <typename Body>
napi_value repeat(napi_env env, napi_callback_info info, Body body) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  // Stays 0 if the argument is missing or not a number, so the loop then runs no passes and the
  // result is 0.
  double count = 0;
  napi_get_value_double(env, argv[0], &count);
  long sum = 0;
  for (long i = 0; i < static_cast<long>(count); ++i) {
    // A scope per pass releases that pass's handles; otherwise they would pile up until the
    // callback returned.
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    // The sum goes back to JavaScript, so the bodies' results are used: wrap(1000) returns 1000.
    sum += body();
    napi_close_handle_scope(env, scope);
  }
  napi_value result = nullptr;
  napi_create_double(env, static_cast<double>(sum), &result);
  return result;
}

napi_value wrap(napi_env env, napi_callback_info info) {
  return repeat(env, info, [&] {
    napi_value wrapper = wrapPoint(env, std::make_shared<Point>());
    return unwrapPoint(env, wrapper)->x;
  });
}

// A live object keeps a weak reference to its wrapper.
napi_value rewrap(napi_env env, napi_callback_info info) {
  static auto* kept = new std::shared_ptr<Point>(std::make_shared<Point>());
  static napi_ref wrapperRef = nullptr;
  // Only the first call creates the reference. Its initial count of 1 makes it strong, so the
  // wrapper outlasts this call and later calls reuse it.
  if (wrapperRef == nullptr) {
    napi_create_reference(env, wrapPoint(env, *kept), 1, &wrapperRef);
  }
  return repeat(env, info, [&] {
    napi_value wrapper = nullptr;
    napi_get_reference_value(env, wrapperRef, &wrapper);
    if (wrapper == nullptr) {
      wrapper = wrapPoint(env, *kept);
    }
    return unwrapPoint(env, wrapper)->x;
  });
}

template <size_t kSize>
napi_value strings(napi_env env, napi_callback_info info) {
  // Each kSize has its own text, built on the first call, so the loop pays only for making the
  // JavaScript string.
  static const std::string text(kSize, 'a');
  return repeat(env, info, [&] {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value != nullptr ? 1 : 0;
  });
}

}  // namespace

// C linkage and default visibility keep the symbol name unmangled and exported, so it can be
// looked up by name.
extern "C" __attribute__((visibility("default"))) napi_value ostraTestModuleInit(
    napi_env env, napi_value exports, void* /*callbacks*/) {
  napi_value cls = nullptr;
  napi_define_class(env, "Point", NAPI_AUTO_LENGTH, construct, nullptr, 0, nullptr, &cls);
  // The cls handle is good only for the current scope; the reference keeps the class alive for
  // later calls of wrap and rewrap.
  napi_create_reference(env, cls, 1, &gClass);
  napi_value api = nullptr;
  napi_create_object(env, &api);
  const struct {
    const char* name;
    napi_callback fn;
  } functions[] = {{"add", add},
                   {"wrap", wrap},
                   {"rewrap", rewrap},
                   {"strings16", strings<16>},
                   {"strings64k", strings<65536>}};
  for (const auto& function : functions) {
    napi_value fn = nullptr;
    napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.fn, nullptr, &fn);
    napi_set_named_property(env, api, function.name, fn);
  }
  napi_set_named_property(env, exports, "api", api);
  return exports;
}
