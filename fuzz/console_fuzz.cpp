// Any bytes through print_text on the virtual screen: the print position stays on the
// screen, and the screen's last row is never written unless the program placed itself there.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/runtime.h"
#include "support/fake_host.h"

using namespace marloven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int cols = (data[0] & 1) ? 40 : 80;
    const int rows = 2 + data[0] % 24;
    const int start_row = 1 + data[1] % rows; // the terminal's cursor may be on the last row
    testing::FakeHost host({cols, rows}, {start_row, 1 + data[1] % cols});
    bool last_row_written = false;
    host.on_put = [&](int row, int, std::uint8_t) { last_row_written |= row == rows; };
    Runtime rt(host);
    // The rest in pieces: a header byte picks print_text, print_line or print_number and the
    // length of the piece, so the fit rule is exercised between items as well.
    std::size_t i = 2;
    while (i < size) {
        std::size_t n = 1 + data[i] % 64;
        std::string item(reinterpret_cast<const char*>(data) + i + 1, std::min(n, size - i - 1));
        switch (data[i] % 3) {
        case 0: rt.console.print_text(item); break;
        case 1: rt.console.print_line(item); break;
        default: rt.console.print_number(static_cast<float>(data[i]) - 100.5f); break;
        }
        rt.console.set_text_color(data[i] % 32);
        i += 1 + n;
        int row = rt.console.cursor_row(), col = rt.console.column();
        if (row < 1 || row > rows - 1 || col < 1 || col > cols + 1) std::abort();
    }
    if (last_row_written) std::abort();
    return 0;
}
