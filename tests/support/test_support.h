// Small helpers shared by the unit tests.
#pragma once

#include <cctype>
#include <functional>
#include <string>

#include "services/result.h"
#include "services/run_error.h"

namespace marloven::testing {

// The error number a step fails with; 0 when it does not fail.
// The error number a host call failed with; 0 when it did not fail.
template <typename T> int error_number_of(const Result<T>& r) {
    return r.ok() ? 0 : r.failure().number;
}

inline int error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunError& e) {
        return e.number;
    }
    return 0;
}

// Repeatable pseudo-random numbers for generated test data: next(n) is below n.
class SeededNumbers {
  public:
    explicit SeededNumbers(unsigned seed) : seed_(seed) {}
    unsigned operator()(unsigned n) {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 16) % n;
    }

  private:
    unsigned seed_;
};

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
