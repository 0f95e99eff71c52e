/*
 * Keeps one retain on the held object for as long as the reference holds it: copies take a retain
 * of their own, moves hand the existing one over.
 */
#include "support/text/IdRef.h"

#include <utility>

namespace vesk::utils {

using ostra::platform::objc_release;
using ostra::platform::objc_retain;

IdRef::IdRef(objc_object* object) : object_(objc_retain(object)) {}

IdRef::IdRef(const IdRef& other) : object_(objc_retain(other.object_)) {}

IdRef::IdRef(IdRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

IdRef::~IdRef() {
  objc_release(object_);
}

IdRef& IdRef::operator=(objc_object* object) {
  // Retain first: the new object may be kept alive only by the old one.
  objc_object* old = std::exchange(object_, objc_retain(object));
  objc_release(old);
  return *this;
}

IdRef& IdRef::operator=(const IdRef& other) {
  // The pointer assignment retains before it releases, so self-assignment cannot drop the object's
  // last retain.
  return *this = other.object_;
}

IdRef& IdRef::operator=(IdRef&& other) noexcept {
  if (this != &other) {
    objc_object* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    objc_release(old);
  }
  return *this;
}

}  // namespace vesk::utils
