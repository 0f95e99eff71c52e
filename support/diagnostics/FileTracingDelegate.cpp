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
  if (file_.good()) {
    file_.close();
  }
}

void FileTracingDelegate::didReceiveTracingData(const std::string& data) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_.good()) {
    file_.write(data.data(), static_cast<std::streamsize>(data.size()));
    file_.flush();
  }
}

void FileTracingDelegate::didStartTracing() {
  Logger::logWithLevel(LogLevel::Info, "## FILE TRACING STARTED ##");
}

void FileTracingDelegate::didStopTracing() {
  Logger::logWithLevel(LogLevel::Info, "## FILE TRACING STOPPED ##");
}

}  // namespace vesk::utils
