// A native test module for the text-encoding object: the module's Context makes it the way
// the add-on's entry point does.

#include "modules/textencoding/TextEncoding.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

// textEncoding(): a new TextEncoding object.
napi_value textEncoding(napi_env, napi_callback_info) {
  return vesk::platformjs::TextEncoding::exportAPI(ModuleContext::get());
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"textEncoding", textEncoding}})
