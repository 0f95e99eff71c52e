#include "binding/ExceptionLog.h"

#include <exception>

#include "binding/MessageSource.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/ZavAssert.h"

namespace vesk::krel {

using utils::Logger;
using utils::LogLevel;

namespace {

void reportComposeFailure() {
  utils::ZavAssert::instance()->showErrorMessage("Error while writing to stringstream");
}

}  // namespace

void writeUncaughtExceptionLog(const std::string* sourceText, const std::string& sourceLine,
                               int64_t column) {
  std::string detail;
  try {
    if (sourceText != nullptr) {
      detail = "\n" + *sourceText + "\n";
      if (!sourceLine.empty()) {
        // The log joins "\n" and this with a blank, so the line starts one
        // character in and column + 1 blanks put the caret under the column.
        std::string caret =
            sourceLine + "\n" + std::string(static_cast<size_t>(column + 1), ' ') + "^\n";
        Logger::logWithLevel(LogLevel::Debug, "\n", caret);
      }
    }
  } catch (...) {
    reportComposeFailure();
    return;
  }
  Logger::logWithLevel(LogLevel::Error, "Uncaught JS Exception:", detail);
}

void writeUncaughtExceptionLog(const MessageSource* source) {
  if (source == nullptr) {
    writeUncaughtExceptionLog(nullptr, std::string(), 0);
    return;
  }
  std::string text;
  try {
    text = source->toString();
  } catch (...) {
    reportComposeFailure();
    return;
  }
  writeUncaughtExceptionLog(&text, source->sourceLine(), source->column());
}

}  // namespace vesk::krel
