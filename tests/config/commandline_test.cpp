// The configuration tool's programs answer --help and --version on a console
// without any display, and gravixcfg says what it needs there instead of
// aborting: they are run here as a user would run them, with no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM in their environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/versionmarker.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs the program `name` of the build with `args` (fixed words, no quoting
// needed) in `folder`, without a display; `variables` ("NAME=value ...")
// are set for it.
ProgramRun RunWithoutDisplay(const std::string& folder, const std::string& name,
                             const std::string& args, const std::string& variables = "") {
  const std::string command =
      "cd '" + folder + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + variables +
      " '" + GRAVIX_BIN_DIR + std::string("/") + name + "' " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(CommandLineTest, HelpAndVersionWithoutADisplay) {
  struct Case {
    const char* program;
    const char* args;
    const char* expected;  // a line that must be in the output
  };
  const std::string version = std::string(" ") + GRAVIX_FILE_VERSION + "\n";
  const Case cases[] = {
      {"gravixcfg", "--help", "-V, --version"},
      {"gravixcfg", "-h", "-h, --help"},
      {"gravixcfg", "--version", "gravixcfg"},
      {"gravixcfg", "-V", "gravixcfg"},
      {"gravixcfg", "-platform offscreen --version", "gravixcfg"},
      {"gravixcfg", "-stylesheet x.qss --help", "Usage:"},
      {"gravixcfg-screenshots", "--help", "FOLDER"},
      {"gravixcfg-screenshots", "-h", "Usage:"},
      {"gravixcfg-screenshots", "--version", "gravixcfg-screenshots"},
      {"gravixcfg-screenshots", "-V", "gravixcfg-screenshots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    test::TempDir cwd;
    const ProgramRun run = RunWithoutDisplay(cwd.path(), c.program, c.args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    const bool versionAsked = std::string(c.args).find("-V") != std::string::npos ||
                              std::string(c.args).find("--version") != std::string::npos;
    if (versionAsked) {
      EXPECT_EQ(run.output, c.program + version);
    }
    // Nothing else was done: no picture folder, no log, no lock.
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "files left in the working folder";
  }
}

TEST(CommandLineTest, GravixcfgWithoutADisplaySaysWhatItNeeds) {
  struct Case {
    const char* args;
    const char* variables;
  };
  const Case cases[] = {
      {"", ""},
      {"", "QT_QPA_PLATFORM=xcb"},
      {"-platform xcb", ""},
      {"--platform xcb", "QT_QPA_PLATFORM=offscreen"},
      {"", "QT_QPA_PLATFORM=wayland"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variables) + " gravixcfg " + c.args);
    test::TempDir cwd;
    const ProgramRun run = RunWithoutDisplay(cwd.path(), "gravixcfg", c.args, c.variables);
    // Exit 1 with one line, not the window system's abort (134).
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "gravixcfg: needs a desktop session (or ssh -X); gravixctl does the same from a "
              "shell\n");
    // Nothing else was done: no log, no lock.
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "files left in the working folder";
  }
}

TEST(CommandLineTest, WithoutTheOptionsTheWindowNeedsADisplay) {
  // The same program without --help does want its window: proof that the
  // answers above came before the window system was asked for.
  test::TempDir cwd;
  const ProgramRun run = RunWithoutDisplay(cwd.path(), "gravixcfg-screenshots", "pictures");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Usage:"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace gravix
