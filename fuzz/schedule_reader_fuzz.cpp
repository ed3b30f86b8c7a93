// Any bytes as a schedule file: the pass yields only lines due today with fields inside their
// columns and trimmed, and fails, if at all, only with error 14 for an overlong line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/schedule.h"
#include "services/run_error.h"
#include "support/fake_host.h"

using namespace marloven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing::FakeHost host;
    host.files["C:marloven.cfg"] = std::string(reinterpret_cast<const char*>(data), size);
    Runtime rt(host);
    rt.today_key = "12-31";
    std::size_t due = 0;
    try {
        schedule_pass(rt, [&](const JobFields& f) {
            ++due;
            if (f.date_field != "12-31") std::abort();
            for (const std::string_view* op : {&f.source_spec, &f.target_spec}) {
                if (op->size() > 34) std::abort();
                if (!op->empty() && (op->front() == ' ' || op->back() == ' ')) std::abort();
                if (op->find('\0') != std::string_view::npos ||
                    op->find('\r') != std::string_view::npos ||
                    op->find('\n') != std::string_view::npos ||
                    op->find('\x1a') != std::string_view::npos)
                    std::abort();
            }
        });
    } catch (const RunError& e) {
        if (e.number != kOutOfStringSpace) std::abort();
    }
    // Each due line takes at least its five date bytes.
    if (due * 5 > size) std::abort();
    return 0;
}
