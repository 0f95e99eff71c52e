#pragma once

#include <cstdint>
#include <string>

namespace vesk::krel {

class MessageSource;

// The log lines of an uncaught exception nobody claimed. With a message source
// (its text form, its source line and column) the error line carries the text
// and, for a non-empty source line, a debug line shows the line with a caret
// under the column. A failure while composing is reported once, and then the
// error line is not written.
void writeUncaughtExceptionLog(const std::string* sourceText, const std::string& sourceLine,
                               int64_t column);
// The same for a message source, or for none.
void writeUncaughtExceptionLog(const MessageSource* source);

}  // namespace vesk::krel
