// Debugger output of the service's debug trace: each message becomes one
// line on standard error while standard error is a terminal (a foreground
// run). Under a service manager standard error is the system journal, which
// must not receive the trace: it carries decrypted values. Safe from any
// thread; lines of different threads never mix because each is a single
// write(2).
#pragma once

namespace gravix {

// Writes `text` (a null pointer reads as empty) followed by "\n" to standard
// error in one write when standard error is a terminal at the time of the
// call; does nothing otherwise. Never throws; a failed write is ignored.
void WriteDebugOutput(const char* text) noexcept;

}  // namespace gravix
