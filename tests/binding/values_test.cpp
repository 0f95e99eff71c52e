// Value conversions that must not reach the engine, and the byte buffer's own
// rules. Conversions of real values are tested inside Node.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/objects/GenericVeskBuffer.h"
#include "entry/OSTRAInit.h"
#include "napi/NapiFunctions.h"

namespace {

using vesk::krel::Context;
using vesk::krel::GenericVeskBuffer;

// Only the address matters: it gives a non-null handle that can't equal any other object's
// address.
char emptyHandleTag;
// A handle the engine calls empty.
const auto kEmpty = reinterpret_cast<napi_value>(&emptyHandleTag);

// Every value function of this table refuses a null or empty handle: reaching
// one is the fault under test.
napi_status refuse(const char* name, napi_value value) {
  // Returns an error status in either case, so the calling code takes its failure path and the
  // test runs on to report further calls.
  if (value == nullptr || value == kEmpty) {
    // ADD_FAILURE is non-fatal and may be used in a function that returns a value, which FAIL may
    // not.
    ADD_FAILURE() << name << " was handed a null or empty handle";
  }
  return napi_invalid_arg;
}

// Unlike the value functions, this one may be handed any handle. It answers false for null, so a
// null handle counts as empty only if the Context decides that itself.
napi_status isEmpty(napi_env, napi_value value, bool* result) {
  *result = value == kEmpty;
  return napi_ok;
}
napi_status typeOf(napi_env, napi_value value, napi_valuetype*) {
  return refuse("napi_typeof", value);
}
napi_status coerceToString(napi_env, napi_value value, napi_value*) {
  return refuse("napi_coerce_to_string", value);
}
napi_status coerceToNumber(napi_env, napi_value value, napi_value*) {
  return refuse("napi_coerce_to_number", value);
}
napi_status stringUtf8(napi_env, napi_value value, char*, size_t, size_t*) {
  return refuse("napi_get_value_string_utf8", value);
}
napi_status stringUtf16(napi_env, napi_value value, char16_t*, size_t, size_t*) {
  return refuse("napi_get_value_string_utf16", value);
}
napi_status isArrayBuffer(napi_env, napi_value value, bool*) {
  return refuse("napi_is_arraybuffer", value);
}
napi_status isTypedArray(napi_env, napi_value value, bool*) {
  return refuse("napi_is_typedarray", value);
}
// The struct is static because the caller reads it through the pointer after this function has
// returned.
napi_status lastErrorInfo(napi_env, const napi_extended_error_info** result) {
  static napi_extended_error_info info{};
  *result = &info;
  return napi_ok;
}
napi_status exceptionPending(napi_env, bool* result) {
  *result = false;
  return napi_ok;
}

// Both post functions drop the task and report false, so no work ever runs later in these tests.
bool postNothing(HostTaskFunction, void*) {
  return false;
}
bool postNothingAfter(HostTaskFunction, void*, int64_t) {
  return false;
}

class NullHandleTest : public testing::Test {
 protected:
  // Entries and callbacks are static so that pointers to them stay valid after SetUp returns; the
  // table that wraps the entries lives only for the call. If PreInit fails, the fatal assertion
  // keeps the test body from running.
  void SetUp() override {
    static napi_table_entry entries[] = {
        {"napi_is_empty", reinterpret_cast<void*>(&isEmpty)},
        {"napi_typeof", reinterpret_cast<void*>(&typeOf)},
        {"napi_coerce_to_string", reinterpret_cast<void*>(&coerceToString)},
        {"napi_coerce_to_number", reinterpret_cast<void*>(&coerceToNumber)},
        {"napi_get_value_string_utf8", reinterpret_cast<void*>(&stringUtf8)},
        {"napi_get_value_string_utf16", reinterpret_cast<void*>(&stringUtf16)},
        {"napi_is_arraybuffer", reinterpret_cast<void*>(&isArrayBuffer)},
        {"napi_is_typedarray", reinterpret_cast<void*>(&isTypedArray)},
        {"napi_get_last_error_info", reinterpret_cast<void*>(&lastErrorInfo)},
        {"napi_is_exception_pending", reinterpret_cast<void*>(&exceptionPending)},
    };
    // Order matters: the plain post goes first and the delayed one second, as the slots are told
    // apart by index alone.
    static void* callbackItems[2] = {reinterpret_cast<void*>(&postNothing),
                                     reinterpret_cast<void*>(&postNothingAfter)};
    static callback_table callbacks{2, callbackItems};
    napi_table table{std::size(entries), entries};
    ASSERT_TRUE(PreInit(&table, &callbacks));
    context = std::make_shared<Context>();
    // A non-null environment that differs from kEmpty. It points at no real object, which works
    // because the functions in the table ignore their environment argument.
    context->env = reinterpret_cast<napi_env>(&emptyHandleTag + 1);
  }

  std::shared_ptr<Context> context;
};

// Fails in two ways: a conversion gives something other than its fallback value, or refuse records
// that a value function was reached.
TEST_F(NullHandleTest, ConversionsOfNullAndEmptyHandlesCallNoValueFunction) {
  for (napi_value handle : {static_cast<napi_value>(nullptr), kEmpty}) {
    // Names the handle in every failure message of this pass, including those raised inside
    // refuse.
    SCOPED_TRACE(handle == nullptr ? "null handle" : "empty handle");
    EXPECT_EQ(context->valueToString(handle), "");
    EXPECT_EQ(context->stringRefToString(handle), "");
    EXPECT_EQ(context->valueToU16String(handle), u"");
    EXPECT_EQ(context->valueToDouble(handle), 0);
    EXPECT_FALSE(context->isObject(handle));
    EXPECT_FALSE(context->isString(handle));
    EXPECT_FALSE(context->isNull(handle));
    EXPECT_FALSE(context->isUndefined(handle));
    EXPECT_TRUE(context->isEmpty(handle));
    // Two element types, because the view is a template and each type is compiled separately.
    EXPECT_EQ(context->convertToBufferView<char>(handle).data, nullptr);
    EXPECT_EQ(context->convertToBufferView<unsigned char>(handle).size, 0u);
  }
}

TEST(GenericVeskBufferTest, IsZeroFilledAndResizesWithinOrBeyondItsCapacity) {
  GenericVeskBuffer<char> buffer(4);
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_EQ(buffer.size(), 4u);
  EXPECT_EQ(std::string(buffer.data(), 4), std::string(4, '\0'));
  std::copy_n("abcd", 4, buffer.data());
  // Kept to show that a resize within the capacity does not move the bytes.
  const char* before = buffer.data();

  buffer.resize(2);
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_EQ(buffer.size(), 2u);
  EXPECT_EQ(buffer.data(), before);
  // Growing back inside the capacity brings the old bytes into view: "cd" was hidden by resize(2),
  // not erased.
  buffer.resize(4);
  EXPECT_EQ(std::string(buffer.data(), 4), "abcd");

  // Beyond the capacity the 4 used bytes are carried over and bytes 4 to 7 are zero; the capacity
  // becomes exactly the size asked for.
  buffer.resize(8);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer.size(), 8u);
  // The explicit length is needed, since a string built from the literal alone would stop at the
  // first zero byte.
  EXPECT_EQ(std::string(buffer.data(), 8), std::string("abcd\0\0\0\0", 8));

  GenericVeskBuffer<unsigned char> none(0);
  EXPECT_EQ(none.size(), 0u);
  none.resize(0);
  EXPECT_EQ(none.capacity(), 0u);
}

// The test writes bytes before it reads them and makes no claim about what a fresh ForOverwrite
// buffer holds.
TEST(GenericVeskBufferTest, ForOverwriteHasItsSizeAndShrinksToWhatWasWritten) {
  using Buffer = GenericVeskBuffer<char>;
  Buffer buffer(8, Buffer::ForOverwrite{});
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer.size(), 8u);
  std::copy_n("abc", 3, buffer.data());
  // Shrinking only lowers the size, so the 8 bytes of capacity remain.
  buffer.resize(3);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abc");
  // Growing past the capacity zero-fills as for any buffer.
  buffer.resize(10);
  // From size 3 and capacity 8 to size 10: "abc" is carried over and bytes 3 to 9 are zero. That
  // includes bytes 3 to 7, which lay inside the old capacity but were never written here.
  EXPECT_EQ(std::string(buffer.data(), 10), std::string("abc\0\0\0\0\0\0\0", 10));

  Buffer none(0, Buffer::ForOverwrite{});
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
