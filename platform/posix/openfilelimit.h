// The process's limit on open file descriptors. Safe from any thread, but
// meant for start-up, before descriptors are opened in numbers.
#pragma once

#include <cstdint>

namespace gravix {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard
// limit, which an unprivileged process may always do, and returns the soft
// limit in force afterwards: the raised one, or the old one when the raise
// failed. An unlimited limit reads as UINT64_MAX.
std::uint64_t RaiseOpenFileLimit();

}  // namespace gravix
