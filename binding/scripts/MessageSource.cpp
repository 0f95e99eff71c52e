/*
 * Copies a script position, its source line and stack trace, and gives them as text or as a
 * JavaScript dictionary.
 */
#include "binding/scripts/MessageSource.h"

#include "binding/functions/PropertyDefinition.h"

namespace vesk::krel {

MessageSource::MessageSource(const std::string& sourceLine, const std::string& sourceFile,
                             const std::string& stackTrace, long long line, long long column)
    : sourceLine_(sourceLine),
      sourceFile_(sourceFile),
      stackTrace_(stackTrace),
      line_(line),
      column_(column) {}

std::string MessageSource::toString() const {
  std::string text =
      sourceFile_ + ":" + std::to_string(line_) + ":" + std::to_string(column_) + "\n";
  if (!stackTrace_.empty()) {
    text += stackTrace_ + "\n";
  }
  return text;
}

napi_value MessageSource::toJS(const std::shared_ptr<Context>& context) const {
  return makeDictionary(context, "sourceLine", sourceLine_, "sourceFile", sourceFile_, "stackTrace",
                        stackTrace_, "line", line_, "column", column_);
}

}  // namespace vesk::krel
