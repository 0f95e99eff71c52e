// A native test module for a Context's values, strings and byte buffers.

#include <memory>
#include <string>
#include <vector>

#include "binding/context/Context.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::GenericVeskBuffer;
using vesk::krel::VeskBufferView;
using vesk::krel::VeskUndefinedType;
using Buffer = GenericVeskBuffer<char>;

const std::shared_ptr<vesk::krel::Context>& ctx() {
  return ModuleContext::get();
}

// Buffers handed to JavaScript, watched without being kept.
std::vector<std::weak_ptr<Buffer>>& watched() {
  static auto* buffers = new std::vector<std::weak_ptr<Buffer>>();
  return *buffers;
}

std::vector<double> numbersOf(napi_env env, napi_value array) {
  uint32_t length = 0;
  napi_get_array_length(env, array, &length);
  std::vector<double> numbers;
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    napi_get_element(env, array, i, &element);
    numbers.push_back(numberArg(element));
  }
  return numbers;
}

template <typename Number>
napi_value arrayOfNumbers(napi_env env, const Number* values, size_t count) {
  napi_value array = nullptr;
  napi_create_array_with_length(env, count, &array);
  for (size_t i = 0; i < count; ++i) {
    napi_set_element(env, array, static_cast<uint32_t>(i),
                     jsNumber(static_cast<double>(values[i])));
  }
  return array;
}

// toStringOf(value): valueToString.
napi_value toStringOf(napi_env env, napi_callback_info info) {
  return jsString(ctx()->valueToString(CallArguments(env, info, 1)[0]));
}

// toU16Of(value): the UTF-16 units of valueToU16String.
napi_value toU16Of(napi_env env, napi_callback_info info) {
  std::u16string units = ctx()->valueToU16String(CallArguments(env, info, 1)[0]);
  return arrayOfNumbers(env, units.data(), units.size());
}

// numberOf(value): valueToDouble.
napi_value numberOf(napi_env env, napi_callback_info info) {
  return jsNumber(ctx()->valueToDouble(CallArguments(env, info, 1)[0]));
}

napi_value typesOf(const std::shared_ptr<vesk::krel::Context>& context, napi_value value) {
  return jsObject({{"object", jsBool(context->isObject(value))},
                   {"string", jsBool(context->isString(value))},
                   {"null", jsBool(context->isNull(value))},
                   {"undefined", jsBool(context->isUndefined(value))}});
}

// typesOf(value): the four type tests.
napi_value typesOfValue(napi_env env, napi_callback_info info) {
  return typesOf(ctx(), CallArguments(env, info, 1)[0]);
}

// nullHandle(): each conversion of a null handle.
napi_value nullHandle(napi_env, napi_callback_info) {
  const auto& context = ctx();
  return jsObject(
      {{"valueToString", jsString(context->valueToString(nullptr))},
       {"stringRefToString", jsString(context->stringRefToString(nullptr))},
       {"valueToU16String",
        jsNumber(static_cast<double>(context->valueToU16String(nullptr).size()))},
       {"valueToDouble", jsNumber(context->valueToDouble(nullptr))},
       {"types", typesOf(context, nullptr)},
       {"convertToBufferView",
        jsNumber(static_cast<double>(context->convertToBufferView<char>(nullptr).size))}});
}

// makeString(bytes, count): makeStringValue of the bytes with that count (-1:
// up to the NUL).
napi_value makeString(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  std::string bytes;
  for (double byte : numbersOf(env, argv[0])) {
    // Through an unsigned byte: 128 to 255 are not chars.
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
  }
  double count = numberArg(argv[1]);
  return ctx()->makeStringValue(
      bytes.c_str(), count < 0 ? vesk::krel::Context::kAutoLength : static_cast<size_t>(count));
}

// makeWide(units, count): the wide forms; without a count, the std::wstring one.
napi_value makeWide(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  std::wstring text;
  for (double unit : numbersOf(env, argv[0])) {
    text.push_back(static_cast<wchar_t>(unit));
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env, argv[1], &type);
  if (type != napi_number) {
    return ctx()->makeStringValue(text);
  }
  double count = numberArg(argv[1]);
  return ctx()->makeStringValue(
      text.c_str(), count < 0 ? vesk::krel::Context::kAutoLength : static_cast<size_t>(count));
}

// makeU16(units): makeU16StringValue.
napi_value makeU16(napi_env env, napi_callback_info info) {
  std::u16string units;
  for (double unit : numbersOf(env, CallArguments(env, info, 1)[0])) {
    units.push_back(static_cast<char16_t>(unit));
  }
  return ctx()->makeU16StringValue(units);
}

// listOf(values): vectorToJS of their texts; listOf() gives makeArrayRef of none.
napi_value listOf(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 1);
  if (argv[0] == nullptr) {
    return ctx()->makeArrayRef(0, nullptr);
  }
  std::vector<std::string> texts;
  uint32_t length = 0;
  napi_get_array_length(env, argv[0], &length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    napi_get_element(env, argv[0], i, &element);
    texts.push_back(ctx()->valueToString(element));
  }
  return ctx()->vectorToJS(texts);
}

// nativeValues(): toJS of each native kind.
napi_value nativeValues(napi_env, napi_callback_info) {
  const auto& context = ctx();
  return jsObject({{"int", context->toJS(-7)},
                   {"unsignedLong", context->toJS(static_cast<unsigned long>((1ULL << 53) + 1))},
                   {"literal", context->toJS("lit")},
                   {"text", context->toJS(std::string("a\0b", 3))},
                   {"bool", context->toJS(true)},
                   {"undefined", context->toJS(VeskUndefinedType{})},
                   {"nullBuffer", context->toJS(std::shared_ptr<Buffer>())}});
}

// viewOf(value, unsigned): convertToBufferView; { size, bytes }.
napi_value viewOf(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  bool asUnsigned = false;
  napi_get_value_bool(env, argv[1], &asUnsigned);
  if (asUnsigned) {
    VeskBufferView<unsigned char> view = ctx()->convertToBufferView<unsigned char>(argv[0]);
    return jsObject({{"size", jsNumber(static_cast<double>(view.size))},
                     {"bytes", arrayOfNumbers(env, view.data, view.size)}});
  }
  VeskBufferView<char> view = ctx()->convertToBufferView<char>(argv[0]);
  std::vector<unsigned char> bytes(view.data, view.data + view.size);
  return jsObject({{"size", jsNumber(static_cast<double>(view.size))},
                   {"bytes", arrayOfNumbers(env, bytes.data(), bytes.size())}});
}

// viewFill(value, byte): writes the byte through the view.
napi_value viewFill(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  VeskBufferView<char> view = ctx()->convertToBufferView<char>(argv[0]);
  for (size_t i = 0; i < view.size; ++i) {
    view.data[i] = static_cast<char>(static_cast<unsigned char>(numberArg(argv[1])));
  }
  return jsUndefined();
}

std::shared_ptr<Buffer> newBuffer(size_t size) {
  auto buffer = std::make_shared<Buffer>(size);
  for (size_t i = 0; i < size; ++i) {
    buffer->data()[i] = static_cast<char>(i + 1);
  }
  watched().push_back(buffer);
  return buffer;
}

// external(size, withPendingException): an ArrayBuffer over a new native
// buffer of bytes 1, 2, 3 ...; with a pending exception the engine refuses to
// make an external one.
napi_value external(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  std::shared_ptr<Buffer> buffer = newBuffer(static_cast<size_t>(numberArg(argv[0])));
  bool pending = false;
  napi_get_value_bool(env, argv[1], &pending);
  if (pending) {
    napi_throw_error(env, nullptr, "refuse the external buffer");
  }
  return ctx()->makeGenericByteArray(buffer);
}

// externalTwice(size): two ArrayBuffers over one native buffer.
napi_value externalTwice(napi_env env, napi_callback_info info) {
  std::shared_ptr<Buffer> buffer =
      newBuffer(static_cast<size_t>(numberArg(CallArguments(env, info, 1)[0])));
  napi_value pair[2] = {ctx()->makeGenericByteArray(buffer), ctx()->makeGenericByteArray(buffer)};
  return ctx()->makeArrayRef(2, pair);
}

// resized(size, newSize): a buffer resized before it is handed over; { buffer, capacity }.
napi_value resized(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  std::shared_ptr<Buffer> buffer = newBuffer(static_cast<size_t>(numberArg(argv[0])));
  buffer->resize(static_cast<size_t>(numberArg(argv[1])));
  return jsObject({{"buffer", ctx()->toJS(buffer)},
                   {"capacity", jsNumber(static_cast<double>(buffer->capacity()))}});
}

// nativeByte(index, offset): a byte of a watched buffer; -1 once it is freed.
napi_value nativeByte(napi_env env, napi_callback_info info) {
  auto argv = CallArguments(env, info, 2);
  auto index = static_cast<size_t>(numberArg(argv[0]));
  std::shared_ptr<Buffer> buffer = index < watched().size() ? watched()[index].lock() : nullptr;
  if (buffer == nullptr) {
    return jsNumber(-1);
  }
  return jsNumber(buffer->data()[static_cast<size_t>(numberArg(argv[1]))]);
}

// watchedBuffers(): { count, live } of the buffers handed out so far.
napi_value watchedBuffers(napi_env, napi_callback_info) {
  size_t live = 0;
  for (const auto& buffer : watched()) {
    live += buffer.expired() ? 0 : 1;
  }
  return jsObject({{"count", jsNumber(static_cast<double>(watched().size()))},
                   {"live", jsNumber(static_cast<double>(live))}});
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"toStringOf", toStringOf},
                   {"toU16Of", toU16Of},
                   {"numberOf", numberOf},
                   {"typesOf", typesOfValue},
                   {"nullHandle", nullHandle},
                   {"makeString", makeString},
                   {"makeWide", makeWide},
                   {"makeU16", makeU16},
                   {"listOf", listOf},
                   {"nativeValues", nativeValues},
                   {"viewOf", viewOf},
                   {"viewFill", viewFill},
                   {"external", external},
                   {"externalTwice", externalTwice},
                   {"resized", resized},
                   {"nativeByte", nativeByte},
                   {"watchedBuffers", watchedBuffers}})
