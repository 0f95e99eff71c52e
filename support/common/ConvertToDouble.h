#pragma once

#include <string>

namespace vesk::utils {

// The number at the start of the text (the system's atof); 0 when there is none.
double convertToDouble(const std::string& text);

}  // namespace vesk::utils
