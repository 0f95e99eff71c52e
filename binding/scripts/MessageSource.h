#pragma once

#include <memory>
#include <string>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

// Where in the source an exception arose, as the engine reports it. Never
// changes once made.
class MessageSource {
 public:
  MessageSource(const std::string& sourceLine, const std::string& sourceFile,
                const std::string& stackTrace, long long line, long long column);

  const std::string& sourceLine() const { return sourceLine_; }
  const std::string& sourceFile() const { return sourceFile_; }
  const std::string& stackTrace() const { return stackTrace_; }
  long long line() const { return line_; }
  long long column() const { return column_; }

  // "file:line:column" and a line feed, then the stack trace and a line feed
  // when there is one; the source line is not part of it.
  std::string toString() const;
  // { sourceLine, sourceFile, stackTrace, line, column }.
  napi_value toJS(const std::shared_ptr<Context>& context) const;

 private:
  std::string sourceLine_;
  std::string sourceFile_;
  std::string stackTrace_;
  long long line_;
  long long column_;
};

}  // namespace vesk::krel
