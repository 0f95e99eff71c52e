#pragma once

#include <memory>

namespace vesk::utils {

// Base for data a host attaches to the framework's objects.
class ZavHostData : public std::enable_shared_from_this<ZavHostData> {
 public:
  virtual ~ZavHostData() = default;
};

}  // namespace vesk::utils
