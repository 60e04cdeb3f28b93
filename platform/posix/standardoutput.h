// Whether a command-line program's output reached its file. For the main
// thread, once the program has written what it prints; not for concurrent
// use with other writers of standard output.
#pragma once

namespace gravix {

// Flushes stdout and returns 0 when everything written to it so far (through
// stdio, or through std::cout, which writes through stdio while synchronised
// with it, the default) reached its file; otherwise an errno value that says
// why, for a message such as "cannot write standard output: No space left
// on device". stdio keeps only the fact that an earlier write failed, not
// its reason: for that case the errno left by the failed write is returned,
// so call this right after the last write; EIO when errno holds nothing.
// The stream stays open, so that C++ streams may still flush at exit.
int FlushStandardOutput();

}  // namespace gravix
