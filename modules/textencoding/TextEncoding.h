#pragma once

#include <memory>
#include <string>

#include "binding/functions/StringValue.h"
#include "binding/functions/VeskCallbackInfo.h"
#include "binding/objects/GenericVeskBuffer.h"
#include "binding/objects/VeskBufferView.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {
class Context;
}

namespace vesk::platformjs {

// The "TextEncoding" object: text to and from the bytes of a character set named by an IANA
// name or alias (matched without regard to ASCII case). Conversions never substitute and never
// throw: a failure gives undefined (encoding) or the empty string (decoding). U+0000 is carried
// both ways like any other character. Static functions only; no state.
class TextEncoding {
 public:
  TextEncoding() = delete;

  // A plain object with "encodeBuffer" and "decodeBuffer", in that order.
  static napi_value exportAPI(const std::shared_ptr<krel::Context>& context);

  // "encodeBuffer"(text, encoding): an ArrayBuffer of the encoded bytes, or undefined. The text
  // is converted to a string before the name, as the arguments stand. Both are taken as the
  // engine's strings and read once, in the form the conversion wants.
  static napi_value encodeBuffer(krel::VeskCallbackInfo& info, krel::StringValue text,
                                 krel::StringValue encoding);
  // "decodeBuffer"(bytes, encoding): the decoded text, or "". The bytes are viewed after the
  // name is converted (the adapter's rule), so a name whose conversion runs script cannot pull
  // them away from under the view.
  static napi_value decodeBuffer(krel::VeskCallbackInfo& info,
                                 krel::VeskBufferView<unsigned char> bytes,
                                 krel::StringValue encoding);

  // The conversions on UTF-8 text: empty on failure (a null pointer, or the empty string).
  static std::shared_ptr<krel::GenericVeskBuffer<unsigned char>> encodeBufferImpl(
      const std::string& text, const std::string& encoding);
  static std::string decodeBufferImpl(krel::VeskBufferView<unsigned char>&& bytes,
                                      const std::string& encoding);
};

}  // namespace vesk::platformjs
