#pragma once

#include <cstdint>
#include <string>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;
class MessageSource;

// The log lines of an uncaught exception nobody claimed. The error line
// carries the exception's own text when there is one, then, with a message
// source, the source's text form; for a non-empty source line a debug line
// shows the line with a caret under the column. A failure while composing is
// reported once, and then the error line is not written.
void writeUncaughtExceptionLog(const std::string& message, const std::string* sourceText,
                               const std::string& sourceLine, int64_t column);
// The same without the exception's text.
void writeUncaughtExceptionLog(const std::string* sourceText, const std::string& sourceLine,
                               int64_t column);
// The same for a message source, or for none.
void writeUncaughtExceptionLog(const std::string& message, const MessageSource* source);

// The text of an exception value for the log: for an object with a string
// message, its name and message as an Error shows them (else its stack, when
// that is a string); a primitive's string form; nothing for undefined or for
// what cannot be read. Reading may run JavaScript (getters);
// what it throws is dropped, and no text is looked for while composing
// another one on this thread.
std::string exceptionText(const Context& context, napi_value exception);

}  // namespace vesk::krel
