// Message accessors for an exception value: where it came from (file, line,
// column, the source line) and its stack trace, read from the error's stack.
//
// Node's vm marks the errors of the scripts it compiles and runs with the
// engine's own message: "file:line", the source line and a caret line under
// the failing range come first in the stack. Errors thrown later, from
// functions those scripts made, show their place only in the first frame; the
// source line then comes from the scripts the host compiled. Lines count from
// 1 and columns from 0; the third detail is the column just past the marked
// range. A value that is no error, or that carries no stack, has no place.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

namespace ostra::host::ext {

namespace {

struct MessageDetails {
  int line = 0;
  int column = 0;
  int endColumn = 0;
  std::string file;
  std::string sourceLine;
  std::string stackTrace;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      return lines;
    }
    start = end + 1;
  }
}

bool isFrame(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && first > 0 && line.compare(first, 3, "at ") == 0;
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Splits "file:number" at its last colon; false unless the number is digits.
bool splitNumber(const std::string& text, std::string* head, int* number) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || !allDigits(text.substr(colon + 1))) {
    return false;
  }
  *head = text.substr(0, colon);
  *number = std::stoi(text.substr(colon + 1));
  return true;
}

bool isCaretLine(const std::string& line) {
  return line.find('^') != std::string::npos && line.find_first_not_of(" \t^") == std::string::npos;
}

// The place of a frame: "at name (place)", "at place" or, for code made by
// eval, "at name (eval at origin (place), place)"; a place is
// "file:line:column".
bool framePlace(const std::string& frame, std::string* file, int* line, int* column) {
  std::string place = frame.substr(frame.find("at ") + 3);
  if (!place.empty() && place.back() == ')') {
    int depth = 0;
    size_t open = std::string::npos;
    for (size_t i = place.size(); i-- > 0;) {
      depth += place[i] == ')' ? 1 : place[i] == '(' ? -1 : 0;
      if (depth == 0) {
        open = i;
        break;
      }
    }
    if (open == std::string::npos) {
      return false;
    }
    place = place.substr(open + 1, place.size() - open - 2);
    size_t evalPlace = place.rfind("), ");
    if (place.starts_with("eval at ") && evalPlace != std::string::npos) {
      place = place.substr(evalPlace + 3);
    }
  }
  std::string rest;
  return splitNumber(place, &rest, column) && splitNumber(rest, file, line) && !file->empty();
}

std::string stackOf(HostEngine* engine, napi_value message) {
  napi_env env = engine->env();
  napi_valuetype type = napi_undefined;
  if (message == nullptr || napi_typeof(env, message, &type) != napi_ok ||
      (type != napi_object && type != napi_function)) {
    return {};
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) {
    // The stack cannot be read now, and the pending exception is not ours.
    return {};
  }
  napi_value stack = nullptr;
  if (napi_get_named_property(env, message, "stack", &stack) != napi_ok) {
    // A throwing accessor must not leave an exception behind.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored = nullptr;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return {};
  }
  if (napi_typeof(env, stack, &type) != napi_ok || type != napi_string) {
    return {};
  }
  return utf8String(env, stack);
}

MessageDetails readMessage(HostEngine* engine, napi_value message) {
  MessageDetails details;
  std::vector<std::string> lines = splitLines(stackOf(engine, message));
  std::vector<std::string> frames;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(frames), isFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    details.stackTrace += (i > 0 ? "\n" : "") + frames[i];
  }

  if (lines.size() >= 4 && lines[3].empty() && isCaretLine(lines[2]) &&
      splitNumber(lines[0], &details.file, &details.line) && !details.file.empty()) {
    details.sourceLine = lines[1];
    details.column = static_cast<int>(lines[2].find('^'));
    details.endColumn = static_cast<int>(lines[2].rfind('^')) + 1;
    return details;
  }
  details.file.clear();
  details.line = 0;
  int column = 0;
  // Frames of built-in functions have no place; the first one with a place is
  // where the script called them.
  auto placed = std::find_if(frames.begin(), frames.end(), [&](const std::string& frame) {
    return framePlace(frame, &details.file, &details.line, &column);
  });
  if (placed != frames.end()) {
    details.column = std::max(column - 1, 0);
    details.endColumn = details.column + 1;
    details.sourceLine = engine->sourceLine(details.file, details.line);
  } else {
    details.file.clear();
    details.line = 0;
  }
  return details;
}

// Copies up to bufsize bytes of text; the NUL follows only when there is room
// within bufsize. Without a buffer, result is the whole length.
napi_status copyText(const std::string& text, char* buf, size_t bufsize, size_t* result) {
  size_t copied = 0;
  if (buf != nullptr) {
    copied = std::min(text.size(), bufsize);
    std::memcpy(buf, text.data(), copied);
    if (copied < bufsize) {
      buf[copied] = '\0';
    }
  }
  if (result != nullptr) {
    *result = buf == nullptr ? text.size() : copied;
  }
  return napi_ok;
}

template <typename Field>
napi_status readText(napi_env env, napi_value message, char* buf, size_t bufsize, size_t* result,
                     Field field) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && (buf != nullptr || result != nullptr));
  MessageDetails details = readMessage(engine, message);
  return engine->finish(copyText(details.*field, buf, bufsize, result));
}

}  // namespace

napi_status napi_get_sourceDetails(napi_env env, napi_value message, int* line, int* column,
                                   int* extra) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr);
  MessageDetails details = readMessage(engine, message);
  if (line != nullptr) {
    *line = details.line;
  }
  if (column != nullptr) {
    *column = details.column;
  }
  if (extra != nullptr) {
    *extra = details.endColumn;
  }
  return engine->finish(napi_ok);
}

napi_status napi_get_sourceLine(napi_env env, napi_value message, char* buf, size_t bufsize,
                                size_t* result) {
  return readText(env, message, buf, bufsize, result, &MessageDetails::sourceLine);
}

napi_status napi_get_sourceFile(napi_env env, napi_value message, char* buf, size_t bufsize,
                                size_t* result) {
  return readText(env, message, buf, bufsize, result, &MessageDetails::file);
}

napi_status napi_get_stackTrace(napi_env env, napi_value message, char* buf, size_t bufsize,
                                size_t* result) {
  return readText(env, message, buf, bufsize, result, &MessageDetails::stackTrace);
}

}  // namespace ostra::host::ext
