/*
 * Decides from the arguments and three environment variables whether a display is reachable for
 * the requested Qt platform. LastOption scans the arguments, Lower normalises platform names, and
 * DesktopSessionAvailable walks the semicolon-separated platform list, returning at the first
 * entry whose display requirement holds.
 */
#include "config/desktopsession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace gravix {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The value of the last option `name` in `args`, written with one dash or
// two, as the window system reads it.
std::optional<std::string> LastOption(const std::vector<std::string>& args, std::string_view name) {
  std::optional<std::string> value;
  // The bound i + 1 < size leaves room for a value, so a trailing option without one is ignored; a
  // later match overwrites an earlier one, so the last wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    std::string_view arg = args[i];
    // Dropping one dash of "--" lets both spellings reach the same one-dash comparison below.
    if (arg.rfind("--", 0) == 0) arg.remove_prefix(1);
    if (arg.size() == name.size() + 1 && arg[0] == '-' && arg.substr(1) == name) value = args[++i];
  }
  return value;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

DisplayEnvironment ReadDisplayEnvironment() {
  return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")};
}

bool DesktopSessionAvailable(const std::vector<std::string>& args, const DisplayEnvironment& env) {
  const std::string platforms = LastOption(args, "platform").value_or(env.qpaPlatform);
  const bool x11 = !env.display.empty() || LastOption(args, "display").has_value();
  const bool wayland = !env.waylandDisplay.empty();
  bool named = false;
  // With start = end + 1 and <=, a trailing ';' yields one empty entry that is skipped; an empty
  // list gives a single empty entry, so named stays false and the default rule applies.
  for (std::size_t start = 0; start <= platforms.size();) {
    std::size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    const std::string entry = platforms.substr(start, end - start);
    const std::string name = Lower(entry.substr(0, entry.find(':')));
    start = end + 1;
    if (name.empty()) continue;
    named = true;
    // Example: "xcb:opt;offscreen" without DISPLAY fails on xcb, then returns true on offscreen.
    if (name == "xcb" ? x11 : name.rfind("wayland", 0) == 0 ? wayland : true) return true;
  }
  // No platform named: the default one, on X11 or Wayland.
  return !named && (x11 || wayland);
}

}  // namespace gravix
