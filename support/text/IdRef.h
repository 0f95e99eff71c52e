/*
 * Ties a platform object's retain to the lifetime of a C++ value, so holders need no release
 * calls.
 */
#pragma once

#include "platform/ObjectRuntime.h"

namespace vesk::utils {

// An owning (retained) reference to a platform object, possibly nil.
class IdRef {
 public:
  using objc_object = ostra::platform::objc_object;

  IdRef() = default;
  IdRef(objc_object* object);
  IdRef(const IdRef& other);
  IdRef(IdRef&& other) noexcept;
  ~IdRef();

  IdRef& operator=(objc_object* object);
  IdRef& operator=(const IdRef& other);
  IdRef& operator=(IdRef&& other) noexcept;

  // Lent without a retain: the pointer is only sure to stay valid while a reference holds the
  // object.
  objc_object* get() const { return object_; }

  bool operator==(const IdRef& other) const { return object_ == other.object_; }
  bool operator==(const objc_object* object) const { return object_ == object; }

 private:
  objc_object* object_ = nullptr;
};

}  // namespace vesk::utils
