// The password file of gravix-client: a file of the user's whose first line
// is the server password, so that scripts need neither the environment nor
// a terminal. A file that group or others may access in any way is not
// trusted with a secret and is ignored, with a warning. Pure functions apart
// from reading the file; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace gravix {

// The file's name when the user gave none.
inline constexpr char kDefaultPasswordFileName[] = ".gravixpass";

// The password file to read: `passfile` (GRAVIX_PASSFILE) when set and not
// empty, else `home` + "/.gravixpass" when `home` is set and not empty, else
// nothing.
std::optional<std::string> PasswordFilePath(const char* passfile, const char* home);

// What reading a password file gave: the password, or a warning saying why
// the file was ignored, or neither (no file, or an empty one).
struct PasswordFileResult {
  std::optional<std::string> password;
  std::optional<std::string> warning;
};

// Reads the first line of the file at `path` (up to the first LF, one CR
// before it removed; every other byte kept) as the password. A missing file
// or an empty one gives neither password nor warning. A file that is not a
// regular file, that group or others have any permission on, or that cannot
// be read gives a one-line warning naming the path and no password. Never
// blocks on a FIFO or device.
PasswordFileResult ReadPasswordFile(const std::string& path);

}  // namespace gravix
