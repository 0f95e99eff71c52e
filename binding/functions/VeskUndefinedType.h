#pragma once

namespace vesk::krel {

// The result of a native method that hands JavaScript `undefined`.
struct VeskUndefinedType {};

}  // namespace vesk::krel
