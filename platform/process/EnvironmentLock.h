#pragma once

#include <shared_mutex>

namespace platform {

// A child started by this process gets a copy of the whole environment table, which some libraries rewrite
// with setenv while the program runs (the web engine does when it starts). Starts hold this lock shared and
// such writes hold it alone, so that no start copies the table while it is being reallocated.
std::shared_mutex& environmentLock();

} // namespace platform
