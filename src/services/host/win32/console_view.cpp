/*
 * A stateless calculation that shifts the old top row just enough to keep the cursor's row in
 * view.
 */
#include "services/host/win32/console_view.h"

namespace marloven {

int view_top_for_cursor(int view_top, int rows, int cursor_row) {
    if (cursor_row < view_top) return cursor_row;
    // From top 10 with 25 rows, cursor row 40 gives top 16, and row 40 becomes the last.
    if (cursor_row > view_top + rows - 1) return cursor_row - rows + 1;
    return view_top;
}

} // namespace marloven
