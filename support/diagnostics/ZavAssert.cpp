#include "support/diagnostics/ZavAssert.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "support/diagnostics/Logger.h"

namespace vesk::utils {
namespace {

struct ZavMessageData {
  ZavMessageData() { delegates.max_load_factor(1.0f); }

  std::mutex mutex;
  std::unordered_set<std::shared_ptr<ZavAssertDelegate>> delegates;
};

// Trivially destructible, so it can still be read after the registry is gone at exit.
constinit std::atomic<bool> registryGone{false};

struct ZavMessageHolder {
  ~ZavMessageHolder() {
    // Mark the registry gone before its delegates are released, so that a report made
    // from a delegate's destructor is dropped instead of reaching a dying set.
    registryGone.store(true);
    data.reset();
  }

  std::unique_ptr<ZavMessageData> data = std::make_unique<ZavMessageData>();
};

ZavMessageData* getInstance() {
  if (registryGone.load()) {
    return nullptr;
  }
  static ZavMessageHolder holder;
  return holder.data.get();
}

// The fallback is reached only after the registry is known to live: at exit the reporter is
// destroyed after the registry, and a late report must not read the reporter's fields.
template <typename Call>
void dispatch(const std::unique_ptr<ZavAssertDelegate>& fallback, const std::string& message,
              Call call) {
  ZavMessageData* data = getInstance();
  if (data == nullptr) {
    return;
  }
  std::unique_lock<std::mutex> lock(data->mutex);
  if (data->delegates.empty()) {
    lock.unlock();
    call(*fallback, message);
    return;
  }
  for (const auto& delegate : data->delegates) {
    call(*delegate, message);
  }
}

template <typename Change>
void changeDelegates(Change change) {
  ZavMessageData* data = getInstance();
  if (data == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(data->mutex);
  change(data->delegates);
}

}  // namespace

void ZavAssertDelegateImpl::assertMessage(const std::string& message) {
  if (message.empty()) {
    return;
  }
  showErrorMessage(message);
}

void ZavAssertDelegateImpl::showErrorMessage(const std::string& message) {
  Logger::logWithLevel(LogLevel::Error, "ZAV Runtime error:", message);
}

ZavAssert::ZavAssert() : defaultDelegate_(std::make_unique<ZavAssertDelegateImpl>()) {}

const std::shared_ptr<ZavAssert>& ZavAssert::instance() {
  static const std::shared_ptr<ZavAssert> reporter = std::make_shared<ZavAssert>();
  return reporter;
}

void ZavAssert::showErrorMessage(const std::string& message) {
  dispatch(defaultDelegate_, message, [](ZavAssertDelegate& delegate, const std::string& text) {
    delegate.showErrorMessage(text);
  });
}

void ZavAssert::assertMessage(const std::string& message) {
  dispatch(defaultDelegate_, message, [](ZavAssertDelegate& delegate, const std::string& text) {
    delegate.assertMessage(text);
  });
}

void ZavAssert::addDelegate(const std::shared_ptr<ZavAssertDelegate>& delegate) {
  changeDelegates([&](auto& delegates) { delegates.insert(delegate); });
}

void ZavAssert::removeDelegate(const std::shared_ptr<ZavAssertDelegate>& delegate) {
  changeDelegates([&](auto& delegates) { delegates.erase(delegate); });
}

void ZavMessageMock::assertMessage(const std::string&) {}

void ZavMessageMock::showErrorMessage(const std::string& message) {
  messages_.push_back(message);
}

ZavMessageScope::ZavMessageScope(const std::shared_ptr<ZavAssertDelegate>& delegate)
    : delegate_(delegate) {
  ZavAssert::instance()->addDelegate(delegate_);
}

ZavMessageScope::~ZavMessageScope() {
  ZavAssert::instance()->removeDelegate(delegate_);
}

}  // namespace vesk::utils
