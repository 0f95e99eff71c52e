#include "support/diagnostics/FileTracingDelegate.h"

#include "support/diagnostics/Logger.h"

namespace vesk::utils {

FileTracingDelegate::FileTracingDelegate(const std::string& path)
    : file_(path, std::ios::out | std::ios::trunc) {
  if (!file_.good()) {
    logPlatformMessage(LogLevel::Error, "Failed to open tracing file for writing.");
    return;
  }
  file_ << "[\n";
  file_.flush();
}

FileTracingDelegate::~FileTracingDelegate() {
  std::lock_guard<std::mutex> guard(lock_);
  closeArrayLocked();
  if (file_.good()) {
    file_.close();
  }
}

void FileTracingDelegate::didReceiveTracingData(const std::string& data) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_.good() || data.empty()) {
    return;
  }
  reopenArrayLocked();
  file_.write(data.data(), static_cast<std::streamsize>(data.size()));
  file_.flush();
  endsWithComma_ = data.back() == ',';
}

void FileTracingDelegate::didStartTracing() {
  Logger::logWithLevel(LogLevel::Info, "## FILE TRACING STARTED ##");
}

void FileTracingDelegate::didStopTracing() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closeArrayLocked();
  }
  Logger::logWithLevel(LogLevel::Info, "## FILE TRACING STOPPED ##");
}

void FileTracingDelegate::closeArrayLocked() {
  if (!file_.good() || closed_) {
    return;
  }
  const std::streampos end = file_.tellp();
  // A file that cannot seek (a pipe) keeps the open form: it could not be reopened.
  if (end == std::streampos(-1) || (endsWithComma_ && end < std::streampos(1))) {
    return;
  }
  // Strict JSON allows no comma before the closing bracket: overwrite it.
  closedOverComma_ = endsWithComma_;
  closedAt_ = closedOverComma_ ? end - std::streamoff(1) : end;
  file_.seekp(closedAt_);
  file_ << (closedOverComma_ ? "\n]" : "]");
  file_.flush();
  closed_ = true;
}

void FileTracingDelegate::reopenArrayLocked() {
  if (!closed_) {
    return;
  }
  // The text written next is at least as long as the closing text it overwrites.
  file_.seekp(closedAt_);
  if (closedOverComma_) {
    file_ << ',';
  }
  closed_ = false;
}

}  // namespace vesk::utils
