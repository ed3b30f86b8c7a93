#include "run/line_skip.h"

#include "run/date_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MARLOVEN_HAVE_AVX2_SKIP 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace marloven {

namespace {
constexpr char kCtrlZ = 26;

// What a 64-byte block holds: one bit for each place where the key's first three bytes
// begin (they may reach past the block) or that holds a "*", and whether it holds a NUL or
// a Ctrl-Z. The "*" is looked for on its own: a block without one, the common case, costs
// one compare more and no other work.
struct BlockBits {
    std::uint64_t begins;
    bool bad;
};

struct PortableBlock {
    static BlockBits of(const char* at, const char* prefix) {
        BlockBits b{0, false};
        for (int i = 0; i < 64; ++i) {
            if ((at[i] == prefix[0] && at[i + 1] == prefix[1] && at[i + 2] == prefix[2]) ||
                at[i] == '*')
                b.begins |= std::uint64_t{1} << i;
            if (at[i] == 0 || at[i] == kCtrlZ) b.bad = true;
        }
        return b;
    }
};

// A block with nothing of interest, the most common by far, is told by one test.
#if defined(__SSE2__)
struct Sse2Block {
    [[gnu::always_inline]] static BlockBits of(const char* at, const char* prefix) {
        const __m128i one = _mm_set1_epi8(prefix[0]), two = _mm_set1_epi8(prefix[1]),
                      three = _mm_set1_epi8(prefix[2]), nul = _mm_setzero_si128(),
                      ctrl_z = _mm_set1_epi8(kCtrlZ), star = _mm_set1_epi8('*');
        __m128i begins[4], bad = nul, any;
        for (int i = 0; i < 4; ++i) {
            auto load = [&](int k) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i + k));
            };
            const __m128i v = load(0);
            begins[i] = _mm_or_si128(
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, one), _mm_cmpeq_epi8(load(1), two)),
                              _mm_cmpeq_epi8(load(2), three)),
                _mm_cmpeq_epi8(v, star));
            bad =
                _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
        }
        any = _mm_or_si128(_mm_or_si128(begins[0], begins[1]), _mm_or_si128(begins[2], begins[3]));
        if (_mm_movemask_epi8(_mm_or_si128(any, bad)) == 0) return {0, false};
        BlockBits b{0, _mm_movemask_epi8(bad) != 0};
        for (int i = 0; i < 4; ++i)
            b.begins |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(begins[i]))}
                        << 16 * i;
        return b;
    }
};
#endif

#if defined(MARLOVEN_HAVE_AVX2_SKIP)
struct Avx2Block {
    [[gnu::target("avx2")]] static BlockBits of(const char* at, const char* prefix) {
        const __m256i one = _mm256_set1_epi8(prefix[0]), two = _mm256_set1_epi8(prefix[1]),
                      three = _mm256_set1_epi8(prefix[2]), star = _mm256_set1_epi8('*');
        // A byte equals its entry here, found by its low four bits, only when it is a NUL or
        // a Ctrl-Z; a byte with the top bit set finds 0.
        const __m256i bad_bytes =
            _mm256_setr_epi8(0, -127, -126, -125, -124, -123, -122, -121, -120, -119, kCtrlZ, -117,
                             -116, -115, -114, -113, 0, -127, -126, -125, -124, -123, -122, -121,
                             -120, -119, kCtrlZ, -117, -116, -115, -114, -113);
        __m256i begins[2], bad[2];
        for (int i = 0; i < 2; ++i) {
            auto load = [&](int k) __attribute__((target("avx2"))) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * i + k));
            };
            const __m256i v = load(0);
            begins[i] =
                _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, one),
                                                                  _mm256_cmpeq_epi8(load(1), two)),
                                                 _mm256_cmpeq_epi8(load(2), three)),
                                _mm256_cmpeq_epi8(v, star));
            bad[i] = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(bad_bytes, v), v);
        }
        const __m256i any_bad = _mm256_or_si256(bad[0], bad[1]);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(begins[0], begins[1]), any_bad);
        if (_mm256_testz_si256(any, any)) return {0, false};
        auto bits = [](__m256i m) __attribute__((target("avx2"))) {
            return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))};
        };
        return {bits(begins[0]) | bits(begins[1]) << 32, !_mm256_testz_si256(any_bad, any_bad)};
    }
};
#endif

#if defined(MARLOVEN_HAVE_AVX2_SKIP)
// A whole block in one register, each test a mask of its 64 places; the masks are anded as
// they are made.
struct Avx512Block {
    [[gnu::target("avx512bw")]] static BlockBits of(const char* at, const char* prefix) {
        const __m512i v = _mm512_loadu_si512(at);
        __mmask64 begins = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(prefix[0]));
        begins = _mm512_mask_cmpeq_epi8_mask(begins, _mm512_loadu_si512(at + 1),
                                             _mm512_set1_epi8(prefix[1]));
        begins = _mm512_mask_cmpeq_epi8_mask(begins, _mm512_loadu_si512(at + 2),
                                             _mm512_set1_epi8(prefix[2]));
        begins |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('*'));
        const __mmask64 bad = _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCtrlZ));
        return {begins, bad != 0};
    }
};
#endif

// The start of the line that holds the byte before at, looking back no further than from
// (a line start): after the last CR or LF before at, or after the LF of a CR LF that at
// itself may hold; from when there is none.
const char* line_start_before(const char* from, const char* at) {
    for (const char* p = at; p > from;) {
        --p;
        if (*p == '\n') return p + 1;
        if (*p == '\r') return p + (p[1] == '\n' ? 2 : 1);
    }
    return from;
}

// Only a place that holds the key's first three bytes or a "*" and follows a CR or LF is a
// line start worth comparing with the date forms: the line feed of a CR LF begins neither. Line
// ends are looked for only when the pass stops, and where the line in progress could grow past the
// longest a line may be, once in some 32 KiB.
template <class Block>
inline const char* skip_lines_with(const char* line, const char* end, std::string_view key) {
    constexpr std::size_t n = 5; // a date form's length
    if (key.size() != n || key[2] != '-') return line;
    for (unsigned char c : key)
        if (c < 32 || c == '*') return line;
    const char* prefix = key.data();
    // A block is looked at only with the bytes that a date form may reach after it.
    const std::size_t size = static_cast<std::size_t>(end - line);
    if (size <= 64 + n || due_on(line, prefix)) return line;
    const std::size_t blocks_end = size - (64 + n); // a block may begin before this
    std::size_t at = 0;
    std::size_t begun = 0; // the line in progress begins here or later
    for (;;) {
        // The lines that end in a block are no longer than from begun to the block's end.
        const std::size_t stop = std::min(blocks_end, begun + (kLongestText - 64) + 1);
        for (; at < stop; at += 64) {
            const BlockBits b = Block::of(line + at, prefix);
            if (b.bad) return line_start_before(line, line + at);
            for (std::uint64_t maybe = b.begins; maybe; maybe &= maybe - 1) {
                const char* start = line + at + __builtin_ctzll(maybe);
                if (start == line || (start[-1] != '\n' && start[-1] != '\r')) continue;
                // Compared inline rather than by a call, which would cost the block's
                // constants their registers.
                if (due_on(start, prefix)) return start;
            }
        }
        if (at >= blocks_end) break;
        const std::size_t later =
            static_cast<std::size_t>(line_start_before(line, line + at) - line);
        if (later <= begun) break; // a line this long goes the usual way
        begun = later;
    }
    return line_start_before(line, line + at);
}
} // namespace

namespace line_skip {
const Skip portable = [](const char* line, const char* end, std::string_view key) {
    return skip_lines_with<PortableBlock>(line, end, key);
};
#if defined(__SSE2__)
[[gnu::flatten]] const char* skip_sse2(const char* line, const char* end, std::string_view key) {
    return skip_lines_with<Sse2Block>(line, end, key);
}
const Skip sse2 = skip_sse2;
#else
const Skip sse2 = nullptr;
#endif
#if defined(MARLOVEN_HAVE_AVX2_SKIP)
[[gnu::flatten, gnu::target("avx2")]] const char* skip_avx2(const char* line, const char* end,
                                                            std::string_view key) {
    return skip_lines_with<Avx2Block>(line, end, key);
}
const Skip avx2 = skip_avx2;

namespace {
// What the processor runs and the system saves the registers of: asked once, when a pass
// first needs it, rather than by the compiler's own check, which fills a table of every
// feature at the start of every run (each question a trap to the hypervisor on a virtual
// machine).
struct VectorSupport {
    bool avx2 = false, avx512 = false;
};
VectorSupport vector_support() {
    static const VectorSupport support = [] {
        VectorSupport v;
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_max(0, nullptr) < 7) return v;
        __cpuid(1, a, b, c, d);
        if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return v;
        unsigned saved = 0, high = 0; // the register state the system saves (XCR0)
        __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
        __cpuid_count(7, 0, a, b, c, d);
        v.avx2 = (saved & 0x6) == 0x6 && (b & bit_AVX2);
        v.avx512 = (saved & 0xE6) == 0xE6 && (b & bit_AVX512F) && (b & bit_AVX512BW);
        return v;
    }();
    return support;
}
} // namespace

bool processor_has_avx2() {
    return vector_support().avx2;
}
[[gnu::flatten, gnu::target("avx512bw")]] const char* skip_avx512(const char* line, const char* end,
                                                                  std::string_view key) {
    return skip_lines_with<Avx512Block>(line, end, key);
}
const Skip avx512 = skip_avx512;
bool processor_has_avx512() {
    return vector_support().avx512;
}
#else
const Skip avx2 = nullptr;
bool processor_has_avx2() {
    return false;
}
const Skip avx512 = nullptr;
bool processor_has_avx512() {
    return false;
}
#endif
} // namespace line_skip

const char* skip_lines(const char* line, const char* end, std::string_view key) {
    static const line_skip::Skip fastest = [] {
#if defined(MARLOVEN_HAVE_AVX2_SKIP)
        if (line_skip::processor_has_avx512()) return line_skip::skip_avx512;
        if (line_skip::processor_has_avx2()) return line_skip::skip_avx2;
#endif
#if defined(__SSE2__)
        return line_skip::skip_sse2;
#else
        return line_skip::portable;
#endif
    }();
    return fastest(line, end, key);
}

} // namespace marloven
