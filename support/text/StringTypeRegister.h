#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "support/common/TypeId.h"

namespace vesk::utils {

// Turns values of one native type into text and back. The value is passed
// type-erased; the registry key says which type it points to.
class StringMarshallingInterface {
 public:
  virtual ~StringMarshallingInterface() = default;
  virtual std::string toString(const void* value) const = 0;
  // Answers false when the text does not describe a value of the type.
  virtual bool fromString(const std::string& text, void* value) const = 0;
};

// Per-type string-marshalling interfaces. Has no lock: register before other
// threads look types up.
class StringTypeRegister {
 public:
  static StringTypeRegister& instance();

  StringTypeRegister();
  StringTypeRegister(const StringTypeRegister&) = delete;
  StringTypeRegister& operator=(const StringTypeRegister&) = delete;

  // Replaces (and destroys) any interface registered before for the type.
  void registerType(TypeId type, std::unique_ptr<StringMarshallingInterface>&& interface);
  // Null when nothing is registered for the type.
  StringMarshallingInterface* getTypeInterface(TypeId type) const;

 private:
  std::unordered_map<TypeId, std::unique_ptr<StringMarshallingInterface>> interfaces_;
};

}  // namespace vesk::utils
