// The settings row of lan_tbl as the administrator edits it: the port, the
// server password (stored encrypted with the settings passphrase) and the
// debug flag, with the rules a value must keep before it is stored. The
// configuration tool's fields and gravixctl apply the same rules; the tool
// refuses characters as they are typed, gravixctl refuses a whole value
// with its reason. Plain functions, no shared state: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/serversettings.h"

namespace gravix {

// The range of ports the administrator may give the server.
inline constexpr int kFirstSettingsPort = 49152;
inline constexpr int kLastSettingsPort = 65535;
// The most characters a server password may have when it is set.
inline constexpr int kPasswordTypingLimit = 20;

// The stored (Base64 cipher) form of the plain password bytes `plain`;
// empty for an empty password, which is stored as "(NULL)".
std::string EncryptServerPassword(std::string_view plain);

// The plain bytes of the stored password `stored`: empty for "" and
// "(NULL)". Throws the cipher's exception when `stored` is not cipher text.
std::string DecryptServerPassword(std::string_view stored);

// Why `text` may not be stored as the port: nullopt when it is the decimal
// number of a port from kFirstSettingsPort to kLastSettingsPort, written
// with digits only.
std::optional<std::string> PortRuleFault(std::string_view text);

// The Windows-1252 bytes a password typed as UTF-8 `utf8` is stored as, or
// nullopt with `fault` set when it is not UTF-8, holds a character that
// Windows-1252 has no byte for, or has more than kPasswordTypingLimit
// characters. An empty text is a valid (empty) password.
std::optional<std::string> PasswordFromUtf8(std::string_view utf8, std::string& fault);

// The settings as read for an administrator: the texts as stored and what
// they mean.
struct LabSettingsView {
  ServerSettings stored;      // the row's texts, as LoadSrvConfigFromDB gives them
  bool defaultsUsed = false;  // the table has no row; the server uses the defaults
  bool passwordSet = false;   // a password other than the empty one is in effect
  // The stored password does not decrypt (the server refuses to start on it);
  // passwordSet is then true.
  bool passwordUnreadable = false;
  bool debugOn = false;
};

// Reads the settings of the database at `dbPath` as the server does.
// Returns nullopt after telling `reporter` when the database is missing or
// SQLite fails.
std::optional<LabSettingsView> ReadLabSettings(const std::string& dbPath,
                                               SettingsReporter& reporter);

}  // namespace gravix
