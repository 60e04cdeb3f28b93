// Which window system requests gravixcfg can serve: the platform the
// arguments or QT_QPA_PLATFORM name, against the displays the environment
// offers.
#include "config/desktopsession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gravix {
namespace {

// Each row gives command-line arguments and the three environment values, with whether a session
// can be served. Together the rows show the rules. A named platform needs its own display
// variable: DISPLAY for xcb, WAYLAND_DISPLAY for wayland. Offscreen, minimal and vnc need none. A
// semicolon list is served when one of its entries can be. The last -platform or --platform
// argument wins over earlier ones and over the variable. -display supplies the X server.
TEST(DesktopSessionTest, PlatformAgainstDisplays) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    DisplayEnvironment env;  // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY
    bool available;
  };
  // A lone "-platform" has no value and leaves nothing to serve, and "platform" without its dashes
  // is not read as the option, so neither case reaches offscreen.
  const Case cases[] = {
      {"console", {}, {"", "", ""}, false},
      {"X11 session", {}, {"", ":0", ""}, true},
      {"Wayland session", {}, {"", "", "wayland-0"}, true},
      {"ssh -X", {"--some-window-option"}, {"", "localhost:10.0", ""}, true},
      {"xcb without DISPLAY", {}, {"xcb", "", ""}, false},
      {"xcb with only Wayland", {}, {"xcb", "", "wayland-0"}, false},
      {"xcb with options", {}, {"xcb:nodri", ":1", ""}, true},
      {"upper case", {}, {"XCB", "", ""}, false},
      {"wayland without WAYLAND_DISPLAY", {}, {"wayland", ":0", ""}, false},
      {"wayland-egl", {}, {"wayland-egl", "", "wayland-1"}, true},
      {"offscreen", {}, {"offscreen", "", ""}, true},
      {"minimal", {}, {"minimal", "", ""}, true},
      {"vnc", {}, {"vnc:size=800x600", "", ""}, true},
      {"list with a fallback", {}, {"xcb;offscreen", "", ""}, true},
      {"list of desktop platforms", {}, {"wayland;xcb", "", ""}, false},
      {"empty entries", {}, {";", "", ""}, false},
      {"-platform xcb", {"-platform", "xcb"}, {"", "", ""}, false},
      {"--platform xcb", {"--platform", "xcb"}, {"", "", ""}, false},
      {"argument beats the variable", {"-platform", "xcb"}, {"offscreen", "", ""}, false},
      {"the last argument counts",
       {"-platform", "xcb", "-platform", "offscreen"},
       {"", "", ""},
       true},
      {"-platform offscreen", {"-platform", "offscreen"}, {"xcb", "", ""}, true},
      {"-platform without a value", {"-platform"}, {"", "", ""}, false},
      {"-display names the X server", {"-platform", "xcb", "-display", ":3"}, {"", "", ""}, true},
      {"a window argument that is no option", {"platform", "offscreen"}, {"", "", ""}, false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the case name into any failure message; EXPECT_EQ does not stop the loop,
    // so one run reports every failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DesktopSessionAvailable(c.args, c.env), c.available);
  }
}

}  // namespace
}  // namespace gravix
