// Which rows of the console's screen buffer the program takes as its screen. The console
// shows a window of a buffer that may be far taller; the window moves by itself to show the
// cursor after output, and the user moves it with the scroll bar, neither of which is
// reported. So the program's screen is not the window as it reads at some moment: it stays
// where it was and moves only as far as the console's cursor makes it, the least way that
// holds the cursor, as the window follows the cursor after output. Where the user has
// scrolled back, the program still writes beside its cursor, and setting the cursor there
// brings the window back to it. Rows are 0-based buffer rows. Written portably (no platform
// header).
#pragma once

namespace marloven {

// The top row of the program's screen of `rows` rows, which stood at view_top, once the
// console's cursor stands on cursor_row.
int view_top_for_cursor(int view_top, int rows, int cursor_row);

} // namespace marloven
