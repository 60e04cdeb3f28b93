// The laboratory application beside the experiment database: its program
// file "Sterova.exe", whose presence and version both administration tools
// check before they touch the settings. Pure functions and one check; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

inline constexpr char kLabProgramName[] = "Sterova.exe";

// Pure: the laboratory application's program file, in the folder of
// `databasePath` (the part up to and including its last "/"; none when it
// has none).
std::string LabApplicationPath(const std::string& databasePath);

// Pure: whether `fileVersion` is one of the early releases the tools refuse
// ("1.0.0.0", "1.0.0.1", "1.0.0.2", compared as exact texts).
bool IsRejectedLabVersion(std::string_view fileVersion);

// What the laboratory application beside `databasePath` allows.
enum class LabProgramVerdict {
  kAccepted,
  kMissing,   // no file at LabApplicationPath
  kRejected,  // one of the early releases
};

struct LabProgramCheck {
  LabProgramVerdict verdict = LabProgramVerdict::kAccepted;
  std::string path;     // the program file looked at
  std::string version;  // its file version; empty when missing
};

// Looks at the program file beside `databasePath` and reads its version.
// Throws what reading the version throws (EVersionInfoError, file errors)
// for a file that is there but cannot be read.
LabProgramCheck CheckLabProgram(const std::string& databasePath);

}  // namespace gravix
