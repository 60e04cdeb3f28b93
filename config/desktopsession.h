// Whether gravixcfg has a desktop session to open its window on, decided
// before the application object exists: without one the window system
// would abort the program instead of saying what is missing. Pure
// functions apart from ReadDisplayEnvironment; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace gravix {

// The environment variables the window system chooses its platform and
// display by; an unset variable reads as empty.
struct DisplayEnvironment {
  std::string qpaPlatform;     // QT_QPA_PLATFORM
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
};

// Reads the variables of DisplayEnvironment from the process environment.
DisplayEnvironment ReadDisplayEnvironment();

// True when the window system could find a display for the platform that
// `args` (the program's arguments, argv[0] excluded) and `env` ask for: the
// last "-platform NAME" (or "--platform NAME") given, else QT_QPA_PLATFORM,
// else the default. "xcb" needs DISPLAY or a "-display NAME" argument; a
// "wayland" platform needs WAYLAND_DISPLAY; the default needs either. Any
// other platform (offscreen, minimal, vnc, ...) needs no desktop and counts
// as available. Of a list "a;b", the window system takes the first that
// works, so one available entry is enough; ":options" after a name are
// ignored.
bool DesktopSessionAvailable(const std::vector<std::string>& args, const DisplayEnvironment& env);

}  // namespace gravix
