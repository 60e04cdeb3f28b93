// The folder that holds the running program, the place beside which the
// program keeps its log files and, by default, looks for its database.
// Safe to call from any thread.
#pragma once

#include <string>

namespace gravix {

// The full path of the running program, read from the kernel's record of the
// executable (symbolic links resolved; any length). Throws std::system_error
// when the kernel cannot tell.
std::string ProgramPath();

// Returns the absolute folder of the running executable with a trailing "/".
// It is read from the kernel's record of the executable (symbolic links
// resolved), so neither the current folder nor the command line affects it,
// and a copy of the program placed elsewhere finds its own folder there.
// Throws std::system_error when the kernel cannot tell.
std::string ProgramFolder();

}  // namespace gravix
