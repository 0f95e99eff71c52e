#pragma once

#include <memory>

namespace vesk::krel {

class Context;

// The per-Context store of compiled scripts, made on first use.
class CodeCacheHelper {
 public:
  explicit CodeCacheHelper(const std::shared_ptr<Context>& context);
  CodeCacheHelper(const CodeCacheHelper&) = delete;
  CodeCacheHelper& operator=(const CodeCacheHelper&) = delete;
  ~CodeCacheHelper();

 private:
  std::weak_ptr<Context> context_;
};

}  // namespace vesk::krel
