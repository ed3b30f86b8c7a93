// What every call below the run level that can fail gives back: its value, or a Failure
// saying what went wrong, never both. A caller tests ok() before it takes value(); taking
// the value of a failure (or the failure of a success) is a fault of the program and stops
// it at once rather than reading a value that was never made.
#pragma once

#include <concepts>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "services/error_table.h"

namespace marloven {

// Why a call failed. An error has its number in the error table, the system's own error
// code where there is one (errno, GetLastError) and what was being done; "interrupted" is
// a wait that a signal or the end of a short slice cut short (the caller makes its break
// check and asks again), or a copy that Ctrl+C ended.
struct Failure {
    enum class Kind { error, interrupted };

    Kind kind = Kind::error;
    ErrorNumber number = kNoError; // kNoError only for an interruption
    int system_error = 0;          // errno or GetLastError; 0 when there is none
    std::string doing;             // what was being done, or the name it was done to

    static Failure error(ErrorNumber number, int system_error = 0, std::string doing = {}) {
        return {Kind::error, number, system_error, std::move(doing)};
    }
    static Failure interruption(std::string doing = {}) {
        return {Kind::interrupted, kNoError, 0, std::move(doing)};
    }
    bool interrupted() const { return kind == Kind::interrupted; }
};

// Stops the program: a result was read the wrong way round.
[[noreturn]] inline void result_misread() {
    std::abort();
}

template <typename T = void> class [[nodiscard]] Result {
  public:
    // Not from an error number (an int to the language): a failure is a Failure.
    template <typename U = T>
    requires(std::constructible_from<T, U&&> &&
             !std::same_as<std::remove_cvref_t<U>, ErrorNumber> &&
             !std::same_as<std::remove_cvref_t<U>, Failure>) Result(U&& v)
        : state_(std::in_place_index<0>, std::forward<U>(v)) {}
    Result(Failure f) : state_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return state_.index() == 0; }
    bool interrupted() const { return !ok() && failure().interrupted(); }

    const T& value() const& {
        if (!ok()) result_misread();
        return std::get<0>(state_);
    }
    T& value() & {
        if (!ok()) result_misread();
        return std::get<0>(state_);
    }
    T&& value() && { return std::move(value()); }
    const Failure& failure() const {
        if (ok()) result_misread();
        return std::get<1>(state_);
    }

  private:
    std::variant<T, Failure> state_;
};

// A call that gives nothing back but may fail.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure f) : failure_(std::move(f)), failed_(true) {}

    bool ok() const { return !failed_; }
    bool interrupted() const { return failed_ && failure_.interrupted(); }
    const Failure& failure() const {
        if (!failed_) result_misread();
        return failure_;
    }

  private:
    Failure failure_;
    bool failed_ = false;
};

} // namespace marloven
