/*
 * Tests the unit-file text helpers used to install under systemd. ExecStartProgram reads the
 * program of the effective ExecStart= in [Service], and RewriteExecStart replaces only that
 * program, quoting it and adding a read-only bind, plus ProtectHome=tmpfs where needed, when the
 * path would otherwise be hidden. The drop-in helpers write a description marked as the
 * installer's and read the display name back from it. ServiceStateOfUnit maps a unit's active
 * state, sub-state and job type to service states, and the last test runs the rewrite over the
 * packaged unit file.
 */
#include "platform/service/systemdunit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/service/servicemanager.h"
#include "tests/support/filetext.h"

namespace gravix {
namespace {

using gravix::test::ReadFile;

// Holds decoys the parser must ignore: ExecStart= in a comment and ExecStart= in [Unit].
constexpr const char* kUnit =
    "# comment ExecStart=/not/this\n"
    "[Unit]\n"
    "Description=Test\n"
    "ExecStart=/in/the/wrong/section\n"
    "\n"
    "[Service]\n"
    "Type=notify\n"
    "ExecStart=/usr/sbin/gravixsrv\n"
    "ExecReload=/bin/kill -HUP $MAINPID\n"
    "ProtectHome=yes\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

TEST(SystemdUnitTest, ExecStartProgramReadsTheServiceSection) {
  struct Case {
    const char* unit;
    std::optional<std::string> program;
  };
  // The parser strips the - and @ prefixes, allows spaces around =, reads quoted paths with
  // blanks, turns %% into % and undoes backslash escapes, and accepts CRLF line ends;
  // ExecStartPre= and ExecStart= outside [Service] never count.
  const Case cases[] = {
      {kUnit, "/usr/sbin/gravixsrv"},
      {"[Service]\nExecStart=-@/usr/bin/x --flag\n", "/usr/bin/x"},
      {"[Service]\nExecStart = /usr/bin/spaced arg\n", "/usr/bin/spaced"},
      {"[Service]\nExecStart=\"/opt/a b/x\" arg\n", "/opt/a b/x"},
      {"[Service]\nExecStart=\"/opt/100%%/x\"\n", "/opt/100%/x"},
      {"[Service]\nExecStart=\"/opt/q\\\"\\\\/x\"\n", "/opt/q\"\\/x"},
      {"[Service]\r\nExecStart=/usr/bin/crlf\r\n", "/usr/bin/crlf"},
      // An empty ExecStart= resets the list.
      {"[Service]\nExecStart=/usr/bin/a\nExecStart=\n", std::nullopt},
      {"[Service]\nExecStart=\nExecStart=/usr/bin/b\n", "/usr/bin/b"},
      {"[Service]\nExecStartPre=/usr/bin/pre\n", std::nullopt},
      {"[Unit]\nExecStart=/usr/bin/x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(ExecStartProgram(c.unit), c.program);
  }
}

TEST(SystemdUnitTest, RewriteChangesOnlyTheProgramOfExecStart) {
  const std::optional<std::string> rewritten = RewriteExecStart(kUnit, "/opt/gravix/gravixsrv");
  ASSERT_TRUE(rewritten);
  // Only the ExecStart= line changes, and its new program is always quoted.
  std::string expected = kUnit;
  expected.replace(expected.find("ExecStart=/usr/sbin/gravixsrv"),
                   std::string("ExecStart=/usr/sbin/gravixsrv").size(),
                   "ExecStart=\"/opt/gravix/gravixsrv\"");
  EXPECT_EQ(*rewritten, expected);
  EXPECT_EQ(ExecStartProgram(*rewritten), "/opt/gravix/gravixsrv");

  // Prefixes and arguments stay; a text without a final line feed stays so.
  EXPECT_EQ(RewriteExecStart("[Service]\nExecStart=-/usr/bin/old --port 1", "/usr/bin/new"),
            "[Service]\nExecStart=-\"/usr/bin/new\" --port 1");
}

TEST(SystemdUnitTest, ProgramPathsSurviveQuotingThroughTheUnitText) {
  // Paths with a blank, %, a quote, a backslash, $ or bytes outside ASCII must each survive
  // quoting and parse back unchanged.
  const std::string paths[] = {"/usr/sbin/gravixsrv",     "/opt/with blank/gravixsrv",
                               "/opt/100%/gravixsrv",     "/opt/quote\"back\\slash/gravixsrv",
                               "/opt/dollar$x/gravixsrv", "/opt/\xC3\xA9t\xC3\xA9/gravixsrv"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::optional<std::string> rewritten = RewriteExecStart(kUnit, path);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(ExecStartProgram(*rewritten), path);
  }
}

TEST(SystemdUnitTest, RewriteRefusesWhatCannotMakeAUnit) {
  struct Case {
    const char* unit;
    std::string program;
  };
  // Refused: relative, empty, or containing a line feed or a NUL (the explicit length 10 keeps the
  // embedded NUL); also units with no ExecStart= in [Service], or only a reset one.
  const Case cases[] = {
      {kUnit, "relative/gravixsrv"},
      {kUnit, ""},
      {kUnit, "/opt/line\nfeed/gravixsrv"},
      {kUnit, std::string("/opt/nul\0x", 10)},
      {"[Unit]\nDescription=x\n", "/usr/bin/x"},
      {"[Service]\nExecStart=\n", "/usr/bin/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit + std::string(" / ") + c.program);
    EXPECT_EQ(RewriteExecStart(c.unit, c.program), std::nullopt);
  }
}

// A program where ProtectHome= or PrivateTmp= hides it gets its own folder
// bound in, read-only, and nothing else.
TEST(SystemdUnitTest, RelaxationIsOnlyWhatTheProgramsFolderNeeds) {
  struct Case {
    const char* program;
    bool protectHomeTmpfs;
    const char* bound;  // nullptr: nothing added
  };
  // /usr, /opt and /homeless need nothing, so the home prefix matches whole path components only.
  // /root, /home and /run/user get ProtectHome=tmpfs plus a bind; /tmp and /var/tmp get only the
  // bind.
  const Case cases[] = {
      {"/usr/sbin/gravixsrv", false, nullptr},
      {"/usr/local/bin/gravixsrv", false, nullptr},
      {"/opt/gravix/gravixsrv", false, nullptr},
      {"/homeless/gravixsrv", false, nullptr},
      {"/root/work/build/bin/gravixsrv", true, "/root/work/build/bin"},
      {"/home/lab/gravix/gravixsrv", true, "/home/lab/gravix"},
      {"/run/user/1000/gravixsrv", true, "/run/user/1000"},
      {"/tmp/build/gravixsrv", false, "/tmp/build"},
      {"/var/tmp/b/gravixsrv", false, "/var/tmp/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::optional<std::string> unit = RewriteExecStart(kUnit, c.program);
    ASSERT_TRUE(unit);
    const std::size_t begin = unit->find("[Service]");
    const std::string service = unit->substr(begin, unit->find("[Install]") - begin);
    // The last ProtectHome= of [Service] is the one that counts.
    const std::size_t protect = service.rfind("ProtectHome=");
    ASSERT_NE(protect, std::string::npos);
    // 18 is the length of "ProtectHome=tmpfs\n", so the match covers the whole line.
    EXPECT_EQ(service.compare(protect, 18, "ProtectHome=tmpfs\n") == 0, c.protectHomeTmpfs);
    const std::size_t bind = service.find("BindReadOnlyPaths=");
    if (c.bound == nullptr) {
      EXPECT_EQ(bind, std::string::npos);
      // UnitRelaxationFor returns an empty string when the program needs no extra lines.
      EXPECT_EQ(UnitRelaxationFor(c.program), "");
    } else {
      ASSERT_NE(bind, std::string::npos);
      const std::size_t end = service.find('\n', bind);
      EXPECT_EQ(service.substr(bind, end - bind), "BindReadOnlyPaths=" + QuoteUnitWord(c.bound));
    }
    EXPECT_EQ(ExecStartProgram(*unit), c.program);
  }
}

TEST(SystemdUnitTest, DescriptionDropInKeepsTheDisplayName) {
  struct Case {
    const char* display;
    const char* description;
    const char* expectedDescriptionLine;
  };
  // The description line joins the display name and description with " - ", turns the line break
  // into a space and doubles % to %%; DropInDisplayName still recovers the display name alone.
  const Case cases[] = {
      {"Vexalin C Network Server", "", "Description=Vexalin C Network Server\n"},
      {"Vexalin C Network Server", "Quenda Lab Network - Vexalin C Edition:  TCP/IP network server",
       "Description=Vexalin C Network Server - Quenda Lab Network - Vexalin C Edition:  TCP/IP "
       "network "
       "server\n"},
      {"100% Server", "two\nlines", "Description=100%% Server - two lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const std::string text = DescriptionDropIn(c.display, c.description);
    EXPECT_TRUE(WrittenByInstaller(text));
    EXPECT_NE(text.find("\n[Unit]\n"), std::string::npos);
    EXPECT_NE(text.find(c.expectedDescriptionLine), std::string::npos) << text;
    EXPECT_EQ(DropInDisplayName(text), c.display);
  }
}

TEST(SystemdUnitTest, OnlyFilesThatStartWithTheMarkerAreTheInstallers) {
  // The marker must be the whole first line, followed by a line feed or the end of the text; text
  // after it on that line, a marker not first, or an empty text are all rejected.
  const std::string marker(kInstallerMarker);
  EXPECT_TRUE(WrittenByInstaller(marker + "\n[Unit]\n"));
  EXPECT_TRUE(WrittenByInstaller(marker));
  EXPECT_FALSE(WrittenByInstaller("[Unit]\n" + marker + "\n"));
  EXPECT_FALSE(WrittenByInstaller(marker + " and more\n"));
  EXPECT_FALSE(WrittenByInstaller(""));
}

TEST(SystemdUnitTest, UnitStatesMapToServiceStates) {
  struct Case {
    const char* activeState;
    const char* subState;
    const char* jobType;
    std::uint32_t state;
  };
  // A queued job overrides the unit's state; auto-restart with no job reads as stopped; unknown or
  // empty states read as stopped.
  const Case cases[] = {
      {"active", "running", "", SERVICE_RUNNING},
      {"reloading", "reload", "", SERVICE_RUNNING},
      {"activating", "start", "", SERVICE_START_PENDING},
      {"activating", "start-pre", "start", SERVICE_START_PENDING},
      {"deactivating", "stop-sigterm", "", SERVICE_STOP_PENDING},
      {"deactivating", "stop-sigterm", "stop", SERVICE_STOP_PENDING},
      {"inactive", "dead", "", SERVICE_STOPPED},
      {"failed", "failed", "", SERVICE_STOPPED},
      // Waiting to be restarted, no process runs: a controller must not wait.
      {"activating", "auto-restart", "", SERVICE_STOPPED},
      {"activating", "auto-restart", "restart", SERVICE_START_PENDING},
      // A queued job moves the state at once.
      {"inactive", "dead", "start", SERVICE_START_PENDING},
      {"failed", "failed", "restart", SERVICE_START_PENDING},
      {"active", "running", "stop", SERVICE_STOP_PENDING},
      {"maintenance", "", "", SERVICE_STOPPED},
      {"", "", "", SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.activeState) + "/" + c.subState + "/" + c.jobType);
    EXPECT_EQ(ServiceStateOfUnit(c.activeState, c.subState, c.jobType), c.state);
  }
}

// The packaged unit, as the installer rewrites it for a build under /root.
TEST(SystemdUnitTest, PackagedUnitRewritesForABuildFolder) {
  // GRAVIX_SOURCE_DIR is a macro giving the source tree path, so the test reads the unit file that
  // is shipped.
  const std::string unit = ReadFile(GRAVIX_SOURCE_DIR "/packaging/systemd/gravix.service");
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(ExecStartProgram(unit), "/usr/sbin/gravixsrv");
  const std::optional<std::string> rewritten =
      RewriteExecStart(unit, "/root/w/build/bin/gravixsrv");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(ExecStartProgram(*rewritten), "/root/w/build/bin/gravixsrv");
  // Every line of the packaged unit but ExecStart= is still there, in order.
  std::istringstream original(unit);
  // Each search starts after the previous match, so the kept lines must appear in the same order,
  // while lines the rewrite added may fall between them.
  std::size_t at = 0;
  for (std::string line; std::getline(original, line);) {
    if (line.rfind("ExecStart=", 0) == 0) continue;
    const std::size_t found = rewritten->find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size() + 1;
  }
}

}  // namespace
}  // namespace gravix
