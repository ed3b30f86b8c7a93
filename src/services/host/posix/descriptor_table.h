// The process's table of file descriptors, made large enough before a second thread runs.
// The kernel grows the table as descriptors are made, and in a process with more than one
// thread each growth waits until no other thread can still be reading the old table (tens of
// milliseconds measured here), which a batch of copies holding a thousand descriptors would
// meet several times over. Grown while the process has one thread, the table costs only its
// memory in the kernel.
#pragma once

#include <cstddef>

namespace marloven {

// The most descriptors the program holds at once: a batch of copies, with its unnamed files,
// their sources and room for the rest; the soft limit a batch raises to, as far as it may.
inline constexpr std::size_t kMostDescriptors = 2 * 1024 + 256;

// Makes the table hold descriptors below kMostDescriptors, or below the hard limit on open
// files when that is lower; the soft limit is as it was. Called before a thread is made.
void grow_descriptor_table();

} // namespace marloven
