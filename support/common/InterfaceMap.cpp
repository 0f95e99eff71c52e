/*
 * Defines how the type-keyed table is built, copied, moved and emptied; clear() drops only this
 * table's shares, so a provider also held elsewhere lives on.
 */
#include "support/common/InterfaceMap.h"

#include <utility>

namespace vesk::utils {

InterfaceMap::InterfaceMap() {
  providers_.max_load_factor(1.0f);
}

InterfaceMap::InterfaceMap(const InterfaceMap& other) = default;

InterfaceMap::InterfaceMap(InterfaceMap&& other) noexcept = default;

InterfaceMap& InterfaceMap::operator=(const InterfaceMap& other) = default;

InterfaceMap& InterfaceMap::operator=(InterfaceMap&& other) noexcept = default;

InterfaceMap::~InterfaceMap() = default;

void InterfaceMap::clear() {
  providers_.clear();
}

}  // namespace vesk::utils
