// The text print_number writes for a single-precision value: a sign position, then up to
// seven significant digits (rounded, halves up), in plain or exponent form.
#pragma once

#include <string>

namespace marloven {

std::string number_text(float value);

} // namespace marloven
