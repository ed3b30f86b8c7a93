/*
 * Checks how single-precision values become text: a leading blank or minus sign, no zero before
 * the point, and a limit of seven digits.
 */
#include <gtest/gtest.h>

#include "services/number_text.h"

namespace marloven {
namespace {

TEST(NumberText, PlainExponentAndRounding) {
    const std::pair<float, const char*> cases[] = {
        {10, " 10"},
        {9, " 9"},
        {0, " 0"},
        {-1, "-1"},
        {2.5f, " 2.5"},
        {0.5f, " .5"},
        {1e8f, " 1E+08"},
        {-0.0f, " 0"},
        {1234567, " 1234567"},
        {9999999, " 9999999"},
        {10000000, " 1E+07"},
        {12345678, " 1.234568E+07"},
        {2345678.5f, " 2345679"}, // halves go up
        {0.1f, " .1"},
        {1.0f / 3, " .3333333"},
        {123.456f, " 123.456"},
        {0.099999998f, " .1"},
        {0.0000001f, " .0000001"},
        {0.00000015f, " 1.5E-07"},
        {-2.5e-10f, "-2.5E-10"},
        {3.4e38f, " 3.4E+38"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(number_text(value), text) << value;
}

} // namespace
} // namespace marloven
