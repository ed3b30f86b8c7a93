// Standard input when it is not the terminal: each byte is one keystroke, read without
// waiting; the end of the input (or a descriptor that cannot be read) is told apart from
// no byte yet.
#pragma once

#include <string>

#include "services/host/host.h"

namespace marloven {

KeyPoll poll_redirected_key(std::string& key);
// Waits at most timeout_ms for standard input to become readable (or a signal).
void wait_for_redirected_input(int timeout_ms);

} // namespace marloven
