/*
 * Parses with atof, so the decimal point follows the C locale.
 */
#include "support/common/ConvertToDouble.h"

#include <cstdlib>

namespace vesk::utils {

double convertToDouble(const std::string& text) {
  return std::atof(text.c_str());
}

}  // namespace vesk::utils
