/*
 * Keeps at most one marshaller per type id in a hash map that owns it: registration moves the
 * marshaller in, and lookup lends a raw pointer that stays valid until that type is registered
 * again.
 */
#include "support/text/StringTypeRegister.h"

#include <utility>

namespace vesk::utils {

StringTypeRegister& StringTypeRegister::instance() {
  // Built once, on the first call, even if several threads arrive here together.
  static const std::unique_ptr<StringTypeRegister> registry =
      std::make_unique<StringTypeRegister>();
  return *registry;
}

StringTypeRegister::StringTypeRegister() {
  interfaces_.max_load_factor(1.0f);
}

void StringTypeRegister::registerType(TypeId type,
                                      std::unique_ptr<StringMarshallingInterface>&& interface) {
  interfaces_[type] = std::move(interface);
}

StringMarshallingInterface* StringTypeRegister::getTypeInterface(TypeId type) const {
  const auto it = interfaces_.find(type);
  return it == interfaces_.end() ? nullptr : it->second.get();
}

}  // namespace vesk::utils
