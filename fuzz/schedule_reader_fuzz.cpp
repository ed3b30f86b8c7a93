// Any bytes as a schedule file: the pass yields only lines due today (by any date form) with
// fields inside their columns and trimmed, exactly the lines a plain reading of every line
// finds due, and fails, if at all, only with error 14 for an overlong line; the same when
// the file's pieces come with the notes of the reading threads' looks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/schedule.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

using namespace marloven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing::FakeHost host;
    host.files["C:marloven.cfg"] = std::string(reinterpret_cast<const char*>(data), size);
    Runtime rt(host);
    rt.today_key = "12-31";
    std::size_t due = 0;
    std::vector<std::string> passed, read;
    int pass_error = 0, read_error = 0;
    try {
        schedule_pass(rt, [&](const JobFields& f) {
            ++due;
            passed.push_back(std::string(f.source_spec) + '|' + std::string(f.target_spec));
            if (!testing::form_covers(f.date_field, "12-31")) std::abort();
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
        pass_error = e.number;
    }
    rt.channels.close_all();
    try {
        JobFields f;
        read_schedule(rt, [&](std::string_view line) {
            if (is_comment_line(line)) return;
            cut_fields(line, f);
            if (testing::form_covers(f.date_field, "12-31"))
                read.push_back(std::string(f.source_spec) + '|' + std::string(f.target_spec));
        });
    } catch (const RunError& e) {
        read_error = e.number;
    }
    if (passed != read || pass_error != read_error) std::abort();
    // The same pass over pieces that come with the notes of a look at each, as the chunks
    // read ahead on threads do: the same lines, the same error.
    {
        testing::FakeHost looked;
        looked.files = host.files;
        looked.read_size = 200;
        looked.chunk_looks = true;
        Runtime looked_rt(looked);
        looked_rt.today_key = "12-31";
        std::vector<std::string> found;
        int error = 0;
        try {
            schedule_pass(looked_rt, [&](const JobFields& f) {
                found.push_back(std::string(f.source_spec) + '|' + std::string(f.target_spec));
            });
        } catch (const RunError& e) {
            error = e.number;
        }
        if (found != passed || error != pass_error) std::abort();
    }
    // Each due line takes at least its five date bytes.
    if (due * 5 > size) std::abort();
    return 0;
}
