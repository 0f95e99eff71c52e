#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vesk::utils {

class ZavAssertDelegate {
 public:
  virtual ~ZavAssertDelegate() = default;
  virtual void assertMessage(const std::string& message) = 0;
  virtual void showErrorMessage(const std::string& message) = 0;
};

// The reporter's own delegate: error messages become "general" log lines at level Error.
class ZavAssertDelegateImpl : public ZavAssertDelegate {
 public:
  void assertMessage(const std::string& message) override;
  void showErrorMessage(const std::string& message) override;
};

// Process-wide reporter for errors that have no caller to return to.
class ZavAssert {
 public:
  ZavAssert();
  ZavAssert(const ZavAssert&) = delete;
  ZavAssert& operator=(const ZavAssert&) = delete;

  static const std::shared_ptr<ZavAssert>& instance();

  void showErrorMessage(const std::string& message);
  void assertMessage(const std::string& message);

  // Joins the values with single spaces and reports the result.
  template <typename First, typename... Rest>
  void showError(First first, Rest... rest) {
    std::ostringstream stream;
    stream << first;
    ((stream << ' ' << rest), ...);
    showErrorMessage(stream.str());
  }

  void addDelegate(const std::shared_ptr<ZavAssertDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<ZavAssertDelegate>& delegate);

 private:
  std::unique_ptr<ZavAssertDelegate> defaultDelegate_;
};

// Records error messages so tests can inspect what was reported.
class ZavMessageMock : public ZavAssertDelegate {
 public:
  void assertMessage(const std::string& message) override;
  void showErrorMessage(const std::string& message) override;

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// Registers a delegate with the reporter for the scope's lifetime.
class ZavMessageScope {
 public:
  explicit ZavMessageScope(const std::shared_ptr<ZavAssertDelegate>& delegate);
  ~ZavMessageScope();
  ZavMessageScope(const ZavMessageScope&) = delete;
  ZavMessageScope& operator=(const ZavMessageScope&) = delete;

 private:
  std::shared_ptr<ZavAssertDelegate> delegate_;
};

}  // namespace vesk::utils
