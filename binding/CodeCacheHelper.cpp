#include "binding/CodeCacheHelper.h"

namespace vesk::krel {

CodeCacheHelper::CodeCacheHelper(const std::shared_ptr<Context>& context) : context_(context) {}

CodeCacheHelper::~CodeCacheHelper() = default;

}  // namespace vesk::krel
