// Passing over the schedule lines that are not due without cutting them: the lines in a
// read buffer are looked at 64 bytes at a time, and only a place that holds the start of
// the due date, or a "*" (the start of an every-month form), is looked at more closely.
#pragma once

#include <cstddef>
#include <string_view>

namespace marloven {

constexpr std::size_t kLongestText = 32767;

// Passes over the whole lines from line (a line start) that are not due on key (a day's
// "MM-DD", date_forms.h): each must end at a CR or LF (a CR LF is one line end) with a byte
// after its end before end, hold no NUL or Ctrl-Z and be at most kLongestText bytes.
// Returns the start of a line not passed over: the first one, or an earlier one that the
// caller then reads the usual way. A key of another shape passes over nothing.
const char* skip_lines(const char* line, const char* end, std::string_view key);

// The same, each by one way of looking at a block: plain C++, SSE2, AVX2 and AVX-512BW
// (the last three null where the compiler has none). skip_lines uses the fastest the
// processor runs.
namespace line_skip {
using Skip = const char* (*)(const char*, const char*, std::string_view);
extern const Skip portable, sse2, avx2, avx512;
bool processor_has_avx2();
bool processor_has_avx512();
} // namespace line_skip

} // namespace marloven
