// The process's environment on Windows, read through the wide interface. Environment names
// are not case-sensitive there ("ComSpec" is the usual spelling of COMSPEC).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marloven {

std::optional<std::string> environment_value(std::string_view name);

} // namespace marloven
