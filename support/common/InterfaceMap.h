#pragma once

#include <memory>
#include <unordered_map>

#include "support/common/TypeId.h"

namespace vesk::utils {

// For each interface type, the object that provides it. Copies share the
// provider objects. No lock: set up before other threads read it.
class InterfaceMap {
 public:
  InterfaceMap();
  InterfaceMap(const InterfaceMap& other);
  InterfaceMap(InterfaceMap&& other) noexcept;
  InterfaceMap& operator=(const InterfaceMap& other);
  InterfaceMap& operator=(InterfaceMap&& other) noexcept;
  ~InterfaceMap();

  // Replaces any provider stored before for T; null removes it.
  template <typename T>
  void setInterface(std::shared_ptr<T> provider) {
    if (provider) {
      providers_[getTypeId<T>()] = std::move(provider);
    } else {
      providers_.erase(getTypeId<T>());
    }
  }

  // The provider of T, or null.
  template <typename T>
  std::shared_ptr<T> getInterface() const {
    const auto it = providers_.find(getTypeId<T>());
    return it == providers_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  size_t size() const { return providers_.size(); }
  void clear();

 private:
  std::unordered_map<TypeId, std::shared_ptr<void>> providers_;
};

}  // namespace vesk::utils
