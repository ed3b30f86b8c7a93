#include "services/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace marloven {

namespace {
constexpr int kDigits = 7;
}

std::string number_text(float value) {
    std::string text = std::signbit(value) && value != 0 ? "-" : " ";
    if (!std::isfinite(value)) return text + (std::isnan(value) ? "NaN" : "Inf");
    if (value == 0) return text + "0";

    // The exact decimal expansion of the float (a float widened to double is exact, and
    // 120 digits hold every float exactly), then rounded by hand so that halves go up.
    char exact[160];
    std::snprintf(exact, sizeof exact, "%.120e", std::fabs(static_cast<double>(value)));
    std::string mantissa;
    const char* p = exact;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mantissa += *p;
    int exponent = std::atoi(p + 1);

    std::string digits = mantissa.substr(0, kDigits);
    if (mantissa[kDigits] >= '5') {
        int i = kDigits - 1;
        for (; i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.pop_back(); // all nines: 1 and the zeros
            digits.insert(digits.begin(), '1');
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int count = static_cast<int>(digits.size());

    // Plain form: whole numbers of up to seven digits, and fractions whose digits after the
    // point number at most seven; everything else takes the exponent form.
    if (exponent >= 0 && exponent < kDigits) {
        if (count <= exponent + 1) return text + digits + std::string(exponent + 1 - count, '0');
        return text + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    }
    if (exponent < 0 && (-exponent - 1) + count <= kDigits)
        return text + "." + std::string(-exponent - 1, '0') + digits;

    text += digits.substr(0, 1);
    if (count > 1) text.append(".").append(digits, 1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return text + exp_text;
}

} // namespace marloven
