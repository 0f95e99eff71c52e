#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vesk::krel {

// Engine start-up settings, read once when the platform is made. The setters
// belong before the first getNAPIPlatform and are not guarded.
class NAPIFlags {
 public:
  static NAPIFlags& instance();

  const std::string& icuDataFilePath() const { return icuDataFilePath_; }
  void setIcuDataFilePath(const std::string& path) { icuDataFilePath_ = path; }
  // 0: no heap limit flag is passed to the engine.
  size_t maxOldSpaceSize() const { return maxOldSpaceSize_; }
  void setMaxOldSpaceSize(size_t size) { maxOldSpaceSize_ = size; }

 private:
  NAPIFlags() = default;

  std::string icuDataFilePath_;
  size_t maxOldSpaceSize_ = 0;
};

// The started engine: the constructor initialises it, the destructor stops it.
class NAPIPlatform {
 public:
  NAPIPlatform(const NAPIPlatform&) = delete;
  NAPIPlatform& operator=(const NAPIPlatform&) = delete;
  ~NAPIPlatform();

  // The flag text handed to the engine for the given heap limit.
  static std::string flagText(size_t maxOldSpaceSize);

 private:
  friend std::shared_ptr<NAPIPlatform> getNAPIPlatform();
  NAPIPlatform();
};

// The process's platform, made on the first call and kept until exit.
std::shared_ptr<NAPIPlatform> getNAPIPlatform();

}  // namespace vesk::krel
