#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vesk::krel {

// Names a script in a Context's compiled-script store and in the embedder's
// code cache.
class ScriptCacheKey {
 public:
  ScriptCacheKey() = default;
  ScriptCacheKey(const std::string& scope, const std::string& name) : scope_(scope), name_(name) {}

  const std::string& scope() const { return scope_; }
  const std::string& name() const { return name_; }
  // Neither half is empty.
  bool isValid() const { return !scope_.empty() && !name_.empty(); }
  // "scope/name".
  std::string toString() const { return scope_ + "/" + name_; }

  bool operator==(const ScriptCacheKey& other) const = default;

 private:
  std::string scope_;
  std::string name_;
};

}  // namespace vesk::krel

template <>
struct std::hash<vesk::krel::ScriptCacheKey> {
  size_t operator()(const vesk::krel::ScriptCacheKey& key) const {
    return std::hash<std::string>()(key.scope()) ^ (std::hash<std::string>()(key.name()) << 1);
  }
};
