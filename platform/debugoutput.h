// Debugger output of the service's debug trace: each message becomes one
// line on standard error, where a foreground run or the service's journal
// shows it. Safe from any thread; lines of different threads never mix
// because each is a single write(2).
#pragma once

// Writes `text` (a null pointer reads as empty) followed by "\n" to standard
// error in one write. Never throws; a failed write is ignored.
void OutputDebugStringA(const char* text) noexcept;
