// The configuration tool's programs answer --help and --version on a console
// without any display, and gravixcfg says what it needs there instead of
// aborting: they are run here as a user would run them, with no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM in their environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/versionmarker.h"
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
      // The usage line names the program, not the path it was started by.
      {"gravixcfg", "--help", "Usage: gravixcfg [options]\n"},
      {"gravixcfg", "-style fusion -reverse --version", "gravixcfg"},
      {"gravixcfg", "--style=fusion -qwindowtitle 'Lab config' --version", "gravixcfg"},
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

TEST(CommandLineTest, UnknownOptionIsAnErrorBeforeAnyWindow) {
  struct Case {
    const char* program;
    const char* args;
    const char* unknown;
  };
  const Case cases[] = {
      {"gravixcfg", "--bogus", "bogus"},
      {"gravixcfg", "-x", "x"},
      {"gravixcfg", "-platform offscreen --no-such-option", "no-such-option"},
      {"gravixcfg", "-style fusion -verbose", "verbose"},
      {"gravixcfg-screenshots", "--bogus pictures", "bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    test::TempDir cwd;
    // With a display that would let the window open: the option stops it first.
    const ProgramRun run =
        RunWithoutDisplay(cwd.path(), c.program, c.args, "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output, std::string(c.program) + ": unknown option '" + c.unknown + "'; '" +
                              c.program + " --help' lists the options\n");
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "files left in the working folder";
  }
}

// The text between `from` and the next line starting with `until` in `text`.
std::string Section(const std::string& text, const std::string& from, const std::string& until) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(until, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(GRAVIX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CommandLineTest, ManualListsTheEnvironmentAndAgreesWithTheHelp) {
  const std::string manual = ReadSource("packaging/man/gravixcfg.1");
  ASSERT_FALSE(manual.empty());
  const std::string environment = Section(manual, ".SH ENVIRONMENT", "\n.SH ");
  // Every variable the tool, its service control and its lab checks read.
  for (const char* variable :
       {"GRAVIX_REGISTRY", "GRAVIX_SCM_ROOT", "GRAVIX_EVENT_LOG", "XDG_STATE_HOME", "HOME",
        "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    EXPECT_NE(environment.find(std::string(".B ") + variable + "\n"), std::string::npos)
        << variable;
  }
  // Where the packaged service writes its debug log, said alike in both.
  const std::string help = ReadSource("config/Gravixcfg.html");
  ASSERT_FALSE(help.empty());
  EXPECT_NE(manual.find("/var/log/gravix/GravixDebug.txt"), std::string::npos);
  EXPECT_NE(help.find("/var/log/gravix/GravixDebug.txt"), std::string::npos);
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
