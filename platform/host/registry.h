// Read-only access to the machine registry, which on this platform is one
// text file in the registry export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\...\App Paths\Sterova.exe]
//   "Path"="/srv/quenda/"
//
// The program names the file (RegistryFilePath picks it from the program's
// environment variable and default path). It may be UTF-16LE with a
// byte-order mark (as export tools write it) or UTF-8/ASCII, with CR LF or LF
// line ends; texts come back as UTF-8. Key paths and value names match
// without regard to ASCII letter case.
//
// Threading: every function may be called from any thread; a RegistryKey is a
// snapshot of its values taken when it was opened.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gravix {

// The registry's error: a file that cannot be read or parsed, or a value
// read in a form it does not have.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RegistryHive { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// One value as the file states it.
struct RegistryValue {
  enum class Type { String, Other };
  Type type = Type::String;
  // A string's text with its escapes resolved; for other forms the text after
  // "=" as written (e.g. "dword:00000001"), continuation lines joined.
  std::string data;
};

// Values of one key, by case-folded name; the default value ("@") has the
// empty name.
using RegistryValues = std::map<std::string, RegistryValue>;

// A parsed registry file: keys by case-folded full path
// ("hkey_local_machine\software\..."), without surrounding backslashes.
struct RegistryFile {
  std::map<std::string, RegistryValues> keys;
};

// Parses the bytes of a registry file (with or without a byte-order mark).
// Sections that name the same key are merged; a later value of the same name
// wins. Throws ERegistryException on anything that is not well formed: a
// missing header, a broken line, an unknown escape, odd UTF-16 data.
RegistryFile ParseRegistryFile(std::string_view bytes);

// ASCII lower case, as used for the keys of RegistryFile.
std::string RegistryFoldCase(std::string_view text);

// The registry file's path: the value of the environment variable
// `variable` when it is set (even empty), else `defaultPath`.
std::string RegistryFilePath(const std::string& variable, std::string_view defaultPath);

class RegistryKey {
 public:
  // Opens hive\path read-only from the registry file at `file`. Returns
  // nullopt when the file does not exist or holds no such key. Throws
  // ERegistryException when the file exists but cannot be read or parsed.
  static std::optional<RegistryKey> OpenReadOnly(const std::string& file, RegistryHive hive,
                                                 std::string_view path);

  // True when the key has a value of that name (any form).
  bool ValueExists(std::string_view name) const;
  // The value's text; nullopt when there is no such value. Throws
  // ERegistryException when the value is not in the quoted string form.
  std::optional<std::string> ReadString(std::string_view name) const;

 private:
  explicit RegistryKey(RegistryValues values) : values_(std::move(values)) {}
  RegistryValues values_;
};

}  // namespace gravix
