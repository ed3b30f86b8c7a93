// Small helpers shared by the unit tests.
#pragma once

#include <cctype>
#include <functional>
#include <string>

#include "services/run_error.h"

namespace marloven::testing {

// The error number a step fails with; 0 when it does not fail.
inline int error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunError& e) {
        return e.number;
    }
    return 0;
}

// A parameterised test's name from its case's name field: letters and digits kept.
struct NameOfCase {
    template <typename Info> std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};

} // namespace marloven::testing
