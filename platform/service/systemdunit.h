// Unit file texts of the systemd service backend, and how a unit's state
// reads as a service state. Pure functions of their arguments: no file, no
// bus; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gravix {

// The first line of every file the installer writes into /etc/systemd. The
// uninstaller removes a file only when it starts with this line, so that a
// unit or drop-in of the administrator's own is never deleted.
inline constexpr std::string_view kInstallerMarker =
    "# Written by the service installer; removed when the service is uninstalled.";

// True when `text` starts with kInstallerMarker.
bool WrittenByInstaller(std::string_view text);

// `word` as one quoted word of a unit file setting: a backslash, a double
// quote and a control character are escaped, "%" (systemd's specifier sign)
// is doubled. systemd reads it back as exactly `word`.
std::string QuoteUnitWord(std::string_view word);

// The program that the [Service] section's ExecStart= runs (its first word,
// unquoted, without the "-@:+!" prefixes), or nullopt when the unit has no
// non-empty ExecStart=. Continuation lines (a trailing backslash) are not
// joined: ExecStart= of a service unit that the installer handles is one line.
std::optional<std::string> ExecStartProgram(std::string_view unitText);

// Returns `unitText` with the program of every non-empty ExecStart= of the
// [Service] section replaced by `program` (quoted), its prefixes and
// arguments kept, and every other byte unchanged; after the last setting of
// [Service] it adds the lines that `program`'s folder needs
// (UnitRelaxationFor), where they override the unit's own.
// nullopt when there is no such ExecStart= or `program` is not an absolute
// path free of control characters.
std::optional<std::string> RewriteExecStart(std::string_view unitText, std::string_view program);

// The settings that a service unit hardened with ProtectHome= and
// PrivateTmp= needs so that the user it runs as can reach and run `program`,
// as lines for the [Service] section; empty when the program lies where
// those settings leave it visible (/usr, /opt, /srv, ...).
//
// A program under /home, /root or /run/user is hidden by ProtectHome=, and
// /root (0700) or a home folder (0700 on Debian) would keep the service's
// own user out even without it. ProtectHome=tmpfs puts an empty read-only
// tmpfs (0755) over those three folders, and BindReadOnlyPaths= makes just
// the program's folder appear inside it, read-only; the service's user then
// reaches the program without rights to any home folder, and nothing else of
// any home folder is visible. Under /tmp or /var/tmp, PrivateTmp= hides the
// program, so its folder is bound in the same way; ProtectHome= stays as it
// is then.
std::string UnitRelaxationFor(std::string_view program);

// The text of the installer's description drop-in: Description= of the
// unit, built from the display name and the description ("display -
// description", or just the display name when the description is empty),
// with the display name kept in X-DisplayName= so that a later description
// can be set beside it.
std::string DescriptionDropIn(std::string_view displayName, std::string_view description);
// The display name kept in a drop-in written by DescriptionDropIn, or empty.
std::string DropInDisplayName(std::string_view dropInText);

// A unit's state as a service state (SERVICE_STOPPED, ...):
// active and reloading (the service keeps serving) -> running, activating
// -> start pending, deactivating -> stop pending, inactive and failed ->
// stopped. A unit that waits to be restarted after its process failed
// (activating with `subState` auto-restart) runs no process and may wait
// for good: it reads stopped, so that a controller following check points
// does not wait through systemd's restarts. A unit that is inactive or failed while a
// job of `jobType` "start" (or "restart") waits for it reads start pending,
// and an active one with a "stop" job stop pending, so that the state moves
// at once after a start or stop request. An unknown state reads stopped.
std::uint32_t ServiceStateOfUnit(std::string_view activeState, std::string_view subState,
                                 std::string_view jobType);

}  // namespace gravix
