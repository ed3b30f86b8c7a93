// The user's terminal device: standard input when that is the terminal, otherwise
// /dev/tty when standard output is one. Its settings are saved and the terminal taken into
// non-canonical, no-echo mode with signals kept, no flush on a signal key, and flow control
// off (keys announced by SIGIO); they are given back at every end, also from signal handlers
// (SIGTERM, SIGHUP, Ctrl+Z), so the state lives in plain static storage, and give_back() and take()
// are async-signal-safe. The screen sequences that take and give back the screen (cursor, scroll
// region, colours) are kept beside the settings for the same reason.
#pragma once

#include <cstddef>
#include <string_view>

#include "services/host/host.h"

namespace marloven::tty {

// Finds the terminal (keyboard: standard input is the terminal; screen: standard output
// is), saves its settings and takes it. Without a terminal nothing is taken.
void open(bool keyboard, bool screen);
// Gives everything back and closes /dev/tty when it was opened.
void close();
// The terminal's descriptor; -1 when there is none.
int fd();
// Standard output's size; 80 x 25 when it cannot be told.
ScreenSize size();

// The sequences that take the screen (written by take) and give it back (by give_back).
void set_screen_sequences(std::string_view take_screen, std::string_view give_back_screen);

// What is taken now: the settings, and the screen with its cursor hidden (not lent).
struct Held {
    bool settings = false, screen = false;
};
Held held();
// Whether the terminal's foreground is this program's process group (or there is no job
// control). Async-signal-safe.
bool in_foreground();
// Takes the settings and/or the screen. Async-signal-safe. A program in the background (bg
// after Ctrl+Z) may not change the terminal: what it would take waits for take_deferred.
void take(bool settings, bool screen);
// Takes what take() left for when the program is in the foreground again, if it is now
// (after SIGCONT). Async-signal-safe.
void take_deferred();
// Gives back whatever is taken, settings and screen. Async-signal-safe.
void give_back();
// Marks nothing as taken (after give_back).
void forget_taken();
// Lends the terminal to a command, which has the cursor shown (by the caller) and, with
// settings, the user's settings: a Ctrl+Z meanwhile takes back only what stays held. The
// print area may still stand, so an end still gives the screen back. take() ends the loan.
void lend(bool settings);

// Reads what the terminal has sent within timeout_ms: the count of bytes, 0 when nothing
// came, kInterruptedRead when a signal ended the wait, kTerminalGone when the terminal has
// been hung up (closed, its line dropped: it will never send another byte). waiting is set
// to the count of bytes in the terminal's input queue just before the read (0 when nothing
// came, -1 when that cannot be told).
inline constexpr long kInterruptedRead = -1, kTerminalGone = -2;
long read_some(char* buffer, std::size_t size, int timeout_ms, long& waiting);
// Puts bytes back into the terminal's input queue, after the user's settings are given back,
// as if typed again: keys the program read but did not take. False when the system does not
// allow it (TIOCSTI refused).
bool give_back_input(std::string_view bytes);
// How many bytes wait in the terminal's input queue; -1 when that cannot be told.
long queued();

} // namespace marloven::tty
