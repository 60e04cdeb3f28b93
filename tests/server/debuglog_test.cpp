/*
 * Tests the debug log. WriteLogLine appends one "message->title->HH:MM:SS" line ending in CR LF.
 * It sets the file to owner-only mode and refuses links, FIFOs and paths it cannot open. Before a
 * line would pass a size limit it renames the file to the name RotatedLogFileName gives.
 * CutDebugMessage and LogFolder are checked on their own. TGravix's WriteDebugLog is tested on a
 * module whose debug file lies in a temporary folder: a cut line goes to the file, and the whole
 * message goes to standard error only when that is a terminal. A last test runs the real server
 * and checks the files it leaves.
 */
#include "server/debuglog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/gravix.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/stderrterminal.h"
#include "tests/support/tempdir.h"
#include "tests/support/unprivilegeduser.h"

namespace gravix {
namespace {

using gravix::test::DebugMessages;
using gravix::test::ReadFile;

// The permission bits of `path`, or -1 when it cannot be examined.
int ModeOf(const std::string& path) {
  struct stat st {};
  // The mask 07777 keeps the set-id and sticky bits as well, so a file left at 02660 does not
  // compare equal to 0600.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Splits at CR LF; a trailing piece without CR LF is returned as well.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only CR LF ends a line. A lone \n stays inside its line, which the "two\nlines" case relies
  // on.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // An unterminated tail is still returned, so a line missing its CR LF shows up in the size
  // checks rather than vanishing.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(WriteLogLineTest, WritesOneCrLfLinePerCall) {
  struct Case {
    std::string message;
    std::string title;
    std::string expectedBeforeClock;
  };
  const Case cases[] = {
      {"CONNECT OK", "Socket Debug", "CONNECT OK->Socket Debug->"},
      {"", "Socket Debug", "\?\?\?->Socket Debug->"},
      {"msg", "", "msg->\?\?\?->"},
      {"", "", "\?\?\?->\?\?\?->"},
      {"a->b", "Socket Debug", "a->b->Socket Debug->"},
      {"two\nlines", "Socket Debug", "two\nlines->Socket Debug->"},
      {std::string("nul\0inside", 10), "Socket Debug",
       std::string("nul\0inside", 10) + "->Socket Debug->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedBeforeClock);
    test::TempDir dir;
    const std::string path = dir.path() + "/GravixDebug.txt";
    ASSERT_EQ(WriteLogLine(path, c.message, c.title), 1);
    const std::string text = ReadFile(path);
    // The file's size is the prefix, plus 8 clock characters, plus 2 for CR LF. For example,
    // "CONNECT OK->Socket Debug->" is 26 bytes, so that file is 36.
    ASSERT_EQ(text.size(), c.expectedBeforeClock.size() + 8 + 2);
    EXPECT_EQ(text.substr(0, c.expectedBeforeClock.size()), c.expectedBeforeClock);
    EXPECT_TRUE(test::MatchesShape(text.substr(c.expectedBeforeClock.size(), 8), "dd:dd:dd"))
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

TEST(WriteLogLineTest, AppendsAndCreatesAgain) {
  test::TempDir dir;
  const std::string path = dir.path() + "/GravixDebug.txt";
  ASSERT_EQ(WriteLogLine(path, "first", kDebugTitle), 1);
  ASSERT_EQ(WriteLogLine(path, "second", kDebugTitle), 1);
  std::vector<std::string> lines = CrLfLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  // 21 is the length of "first->Socket Debug->", so kDebugTitle writes as "Socket Debug".
  EXPECT_EQ(lines[0].substr(0, 21), "first->Socket Debug->");
  EXPECT_EQ(lines[1].substr(0, 22), "second->Socket Debug->");
  // A file removed meanwhile is made again by the next line.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(WriteLogLine(path, "third", kDebugTitle), 1);
  lines = CrLfLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 21), "third->Socket Debug->");
}

TEST(WriteLogLineTest, FileThatCannotBeOpenedWritesNothing) {
  test::TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  ASSERT_EQ(chmod((dir.path() + "/file").c_str(), 0644), 0);
  // A link is not followed (the mode change would reach its target), and a
  // FIFO is refused rather than waited on.
  ASSERT_EQ(symlink((dir.path() + "/file").c_str(), (dir.path() + "/link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.txt").c_str(), 0600), 0);
  // The cases are an empty path, a path under a regular file, a missing folder, a folder itself, a
  // symlink and a FIFO. Each must return 0 without blocking.
  const std::string cases[] = {"",
                               dir.path() + "/file/GravixDebug.txt",
                               dir.path() + "/missing/x.txt",
                               dir.path(),
                               dir.path() + "/link.txt",
                               dir.path() + "/fifo.txt"};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WriteLogLine(path, "lost", kDebugTitle), 0);
  }
  // The link's target keeps both its text and its 0644 mode, so writing through the link neither
  // wrote to the target nor changed its mode.
  EXPECT_EQ(ReadFile(dir.path() + "/file"), "x");
  EXPECT_EQ(ModeOf(dir.path() + "/file"), 0644);
}

TEST(WriteLogLineTest, OpeningMakesTheFileReadableByItsOwnerOnly) {
  const struct {
    const char* what;
    int mode;  // -1: no file before the line
    mode_t umaskValue;
  } cases[] = {
      {"new file, open umask", -1, 0},
      {"new file, strict umask", -1, 0277},
      {"readable by all", 0644, 022},
      {"writable by all", 0666, 0},
      {"group may read", 0640, 0},
      {"read-only", 0400, 0},
      {"no bits", 0000, 0},
      {"set-group-id", 02660, 0},
      {"already right", 0600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.path() + "/GravixDebug.txt";
    if (c.mode >= 0) {
      std::ofstream(path) << "old\r\n";
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    // The umask is restored right after the call so it does not reach later cases. With 0277 a new
    // file would be created without its write bit, yet 0600 is expected, so the mode is set
    // outright rather than left to creation.
    const mode_t saved = umask(c.umaskValue);
    const int written = WriteLogLine(path, "CONNECT OK", kDebugTitle);
    umask(saved);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ModeOf(path), 0600);
    const std::vector<std::string> lines = CrLfLines(ReadFile(path));
    // An existing file keeps its "old" line and gains one line after it. A new file holds just the
    // one line.
    ASSERT_EQ(lines.size(), c.mode >= 0 ? 2u : 1u);
    EXPECT_EQ(lines.back().substr(0, 26), "CONNECT OK->Socket Debug->");
  }
}

TEST(WriteLogLineTest, FileWhoseModeCannotBeSetGetsNoLine) {
  // Only root can leave a file owned by root in a folder that a lesser user can write to.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.path() + "/GravixDebug.txt";
  std::ofstream(path) << "someone else's\r\n";
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int written = -1;
  {
    // Anyone may write the file, but only its owner may change its mode.
    test::UnprivilegedUser nobody;
    ASSERT_TRUE(nobody.ok()) << nobody.error();
    // The call sits inside the scope, so it runs as the unprivileged user. That user may write the
    // 0666 file but cannot chmod it, and then no line is written at all.
    written = WriteLogLine(path, "decrypted value", kDebugTitle);
  }
  EXPECT_EQ(written, 0);
  EXPECT_EQ(ReadFile(path), "someone else's\r\n");
  EXPECT_EQ(ModeOf(path), 0666);
}

TEST(RotatedLogFileNameTest, PutsOneBeforeTheExtension) {
  const struct {
    std::string name;
    std::string rotated;
  } cases[] = {
      {"/var/log/gravix/GravixDebug.txt", "/var/log/gravix/GravixDebug.1.txt"},
      {"GravixDebug.txt", "GravixDebug.1.txt"},
      {"/x/debug", "/x/debug.1"},
      {"/x.d/debug", "/x.d/debug.1"},
      {"/x/.debug", "/x/.debug.1"},
      {"/x/a.b.log", "/x/a.b.1.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RotatedLogFileName(c.name), c.rotated);
  }
}

// The messages of the debug file and of the one it was rotated to.
struct RotatedPair {
  std::vector<std::string> current;
  std::vector<std::string> previous;
};

RotatedPair ReadPair(const std::string& path) {
  return {DebugMessages(ReadFile(path)), DebugMessages(ReadFile(RotatedLogFileName(path)))};
}

TEST(WriteLogLineTest, RotatesBeforeALineWouldPassTheLimit) {
  // "lineN->Socket Debug->HH:MM:SS\r\n" is 31 bytes.
  constexpr std::uint64_t kLine = 31;
  const struct {
    const char* what;
    std::uint64_t limit;
    int lines;
    std::vector<std::string> current;
    std::vector<std::string> previous;
  } cases[] = {
      {"three lines fit exactly", 3 * kLine, 3, {"line1", "line2", "line3"}, {}},
      {"the fourth rotates", 3 * kLine, 4, {"line4"}, {"line1", "line2", "line3"}},
      {"only one previous file is kept", 3 * kLine, 7, {"line7"}, {"line4", "line5", "line6"}},
      {"one byte less holds two", 3 * kLine - 1, 3, {"line3"}, {"line1", "line2"}},
      {"a line larger than the limit still goes into an empty file", 10, 2, {"line2"}, {"line1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.path() + "/GravixDebug.txt";
    for (int i = 1; i <= c.lines; ++i) {
      ASSERT_EQ(WriteLogLine(path, "line" + std::to_string(i), kDebugTitle, c.limit), 1);
    }
    const RotatedPair pair = ReadPair(path);
    EXPECT_EQ(pair.current, c.current);
    EXPECT_EQ(pair.previous, c.previous);
    // The bound is max(limit, kLine), because one line longer than the limit is still written into
    // an empty file.
    EXPECT_LE(ReadFile(path).size(), std::max<std::uint64_t>(c.limit, kLine));
    EXPECT_EQ(ModeOf(path), 0600);
    if (!c.previous.empty()) {
      EXPECT_EQ(ModeOf(RotatedLogFileName(path)), 0600);
    }
  }
}

TEST(WriteLogLineTest, ReplacesAnOldRotatedFileAndEmptiesWhatCannotBeRenamed) {
  test::TempDir dir;
  const std::string path = dir.path() + "/GravixDebug.txt";
  const std::string rotated = dir.path() + "/GravixDebug.1.txt";
  std::ofstream(path) << std::string(100, 'x');
  std::ofstream(rotated) << "older";
  // The 100 bytes plus the 31-byte line would make 131, which is over 120. So the file is renamed
  // over the older ".1" file, whose "older" text is lost.
  ASSERT_EQ(WriteLogLine(path, "after", kDebugTitle, 120), 1);
  EXPECT_EQ(ReadFile(rotated), std::string(100, 'x'));
  EXPECT_EQ(DebugMessages(ReadFile(path)), std::vector<std::string>{"after"});

  // A folder in the rotated file's place: the file cannot be renamed, so it
  // is emptied and stays within the limit.
  ASSERT_EQ(unlink(rotated.c_str()), 0);
  // A non-empty folder at the rotated name makes the rename fail. The current file is then emptied
  // before the line goes in, and the folder's contents stay untouched.
  ASSERT_EQ(mkdir(rotated.c_str(), 0700), 0);
  std::ofstream(rotated + "/keep") << "k";
  std::ofstream(path, std::ios::app) << std::string(100, 'y');
  ASSERT_EQ(WriteLogLine(path, "emptied", kDebugTitle, 120), 1);
  EXPECT_EQ(DebugMessages(ReadFile(path)), std::vector<std::string>{"emptied"});
  EXPECT_EQ(ReadFile(rotated + "/keep"), "k");
}

TEST(CutDebugMessageTest, CutsAt1024Bytes) {
  struct Case {
    std::size_t length;
    std::size_t keptBytes;
    bool dots;
  };
  // Up to 1023 bytes a message is kept whole. From 1024 bytes on, the first 1020 bytes are kept
  // and "..." is added, giving 1023 bytes in all.
  const Case cases[] = {
      {0, 0, false},      {1, 1, false},      {1023, 1023, false},
      {1024, 1020, true}, {1025, 1020, true}, {100000, 1020, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message;
    // The cycling letters make any shift in the kept bytes show up as a mismatch.
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
    const std::string cut = CutDebugMessage(message);
    EXPECT_EQ(cut.substr(0, c.keptBytes), message.substr(0, c.keptBytes));
    EXPECT_EQ(cut.size(), c.keptBytes + (c.dots ? 3 : 0));
    if (c.dots) {
      EXPECT_EQ(cut.substr(c.keptBytes), "...");
    }
  }
}

// Sets LOGS_DIRECTORY (or unsets it for nullopt) for the object's lifetime.
class LogsDirectoryScope {
 public:
  explicit LogsDirectoryScope(const std::optional<std::string>& value) {
    // The old value is copied into a string at once, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    const char* old = getenv("LOGS_DIRECTORY");
    if (old != nullptr) saved_ = old;
    if (value) {
      setenv("LOGS_DIRECTORY", value->c_str(), 1);
    } else {
      unsetenv("LOGS_DIRECTORY");
    }
  }
  ~LogsDirectoryScope() {
    if (saved_) {
      setenv("LOGS_DIRECTORY", saved_->c_str(), 1);
    } else {
      unsetenv("LOGS_DIRECTORY");
    }
  }
  LogsDirectoryScope(const LogsDirectoryScope&) = delete;
  LogsDirectoryScope& operator=(const LogsDirectoryScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(LogFolderTest, SystemdLogsDirectoryWinsOverTheProgramFolder) {
  const struct {
    const char* what;
    std::optional<std::string> logs;
    std::string folder;
  } cases[] = {
      {"unset", std::nullopt, "/opt/gravix/"},
      {"empty", "", "/opt/gravix/"},
      {"one folder", "/var/log/gravix", "/var/log/gravix/"},
      {"trailing slash kept single", "/var/log/gravix/", "/var/log/gravix/"},
      {"first of several", "/var/log/gravix:/var/log/other", "/var/log/gravix/"},
      {"empty first of several", ":/var/log/other", "/opt/gravix/"},
  };
  // An empty LOGS_DIRECTORY, or an empty first entry, falls back to the program folder. Only the
  // part before the first colon counts, and it ends up with exactly one trailing slash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogsDirectoryScope scope(c.logs);
    EXPECT_EQ(LogFolder("/opt/gravix/"), c.folder);
  }
}

TEST(LogFolderTest, ModulePutsBothDiagnosticFilesInTheLogFolder) {
  const struct {
    const char* what;
    bool logsDirectory;
  } cases[] = {{"under systemd", true}, {"beside the program", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::MakeLabDatabase(dir.path());
    const std::string logs = dir.path() + "/logs";
    LogsDirectoryScope scope(c.logsDirectory ? std::optional<std::string>(logs) : std::nullopt);
    {
      TGravix module(dir.path() + "/");
      // Here the lab database is made, so the settings load. WriteDebugLogTest below relies on the
      // opposite.
      ASSERT_FALSE(module.SettingsLoadFailed());
      const std::string expected = c.logsDirectory ? logs + "/" : dir.path() + "/";
      EXPECT_EQ(module.DebugFileName(), expected + "GravixDebug.txt");
      EXPECT_EQ(module.NetExceptionLog1().FileName(), expected + "NetException.txt");
    }
  }
}

// A module created without readable settings, with the debug file pointed
// into a temporary folder: WriteDebugLog itself does not look at DebugOn.
class WriteDebugLogTest : public testing::Test {
 protected:
  void SetUp() override { MakeModule(debugFile_); }
  // Replaces the module; without a file the settings' rule applies, which
  // names none when they cannot be read.
  void MakeModule(std::optional<std::string> debugFile,
                  std::uint64_t rotateSize = ServerLimits{}.debugFileRotateSize) {
    // The old module is destroyed before the new one is built, so two modules never write the same
    // file at once.
    module_.reset();
    TGravixOptions options;
    options.debugFileName = std::move(debugFile);
    options.limits.debugFileRotateSize = rotateSize;
    module_ = std::make_unique<TGravix>(dir_.path() + "/", std::move(options));
    // The folder holds no lab database, so loading the settings must fail. This keeps the debug
    // file name coming only from the options.
    ASSERT_TRUE(module_->SettingsLoadFailed());
  }

  test::TempDir dir_;
  // dir_ is declared above this member, so it already exists when this initializer calls
  // dir_.path().
  const std::string debugFile_ = dir_.path() + "/GravixDebug.txt";
  std::unique_ptr<TGravix> module_;
};

TEST_F(WriteDebugLogTest, SendsTheWholeMessageToTheDebuggerAndACutOneToTheFile) {
  const std::string message = "Recv: " + std::string(2000, 'q');
  {
    test::StderrTerminal terminal;
    module_->WriteDebugLog(message);
    module_->WriteDebugLog("");
    EXPECT_EQ(terminal.Take(message.size() + 2), message + "\n\n");
  }
  std::vector<std::string> lines = CrLfLines(ReadFile(debugFile_));
  ASSERT_EQ(lines.size(), 2u);
  // 1023 + 16 is the cut message (1020 bytes plus "...") followed by "->Socket Debug->".
  EXPECT_EQ(lines[0].substr(0, 1023 + 16), message.substr(0, 1020) + "...->Socket Debug->");
  EXPECT_EQ(lines[1].substr(0, 19), "\?\?\?->Socket Debug->");
}

TEST_F(WriteDebugLogTest, LinesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  // Standard error is captured so the copies do not reach the test output. Capturing also makes it
  // a non-terminal.
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string message(500, static_cast<char>('A' + t));
      for (int i = 0; i < kLines; ++i) module_->WriteDebugLog(message);
    });
  }
  for (std::thread& thread : threads) thread.join();
  testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = CrLfLines(ReadFile(debugFile_));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& l : lines) {
    // Each line must be 524 bytes: 500 for the message, 16 for "->Socket Debug->" and 8 for the
    // clock. If writes from two threads interleaved, a line's length would change or its letters
    // would be mixed.
    ASSERT_EQ(l.size(), 500u + 24u) << l.substr(0, 80);
    EXPECT_EQ(l.substr(0, 500), std::string(500, l[0]));
    EXPECT_TRUE(test::MatchesShape(l.substr(500), "->Socket Debug->dd:dd:dd")) << l.substr(500);
  }
}

TEST_F(WriteDebugLogTest, EmptyFileNameWritesNoFile) {
  MakeModule(std::nullopt);
  // With no file given and settings that cannot be read, the module names no debug file.
  ASSERT_EQ(module_->DebugFileName(), "");
  {
    test::StderrTerminal terminal;
    module_->WriteDebugLog("only to the debugger");
    EXPECT_EQ(terminal.Take(21), "only to the debugger\n");
  }
  // access returning -1 confirms that not even an empty file was created.
  EXPECT_EQ(access((dir_.path() + "/GravixDebug.txt").c_str(), F_OK), -1);
}

TEST_F(WriteDebugLogTest, RotatesAtTheModulesLimit) {
  // "NN->Socket Debug->HH:MM:SS\r\n" is 28 bytes: five lines per file.
  MakeModule(debugFile_, 5 * 28);
  // Twelve 2-byte messages, "10" to "21", make 28-byte lines. The file rotates when "15" and when
  // "20" arrive, so "10" to "14" are overwritten and "15" to "19" stay in the rotated file.
  for (int i = 10; i < 22; ++i) module_->WriteDebugLog(std::to_string(i));
  EXPECT_EQ(DebugMessages(ReadFile(RotatedLogFileName(debugFile_))),
            (std::vector<std::string>{"15", "16", "17", "18", "19"}));
  EXPECT_EQ(DebugMessages(ReadFile(debugFile_)), (std::vector<std::string>{"20", "21"}));
}

TEST_F(WriteDebugLogTest, NoDebuggerCopyWhenStandardErrorIsNoTerminal) {
  testing::internal::CaptureStderr();
  module_->WriteDebugLog("Recv: PASS ID=XP0001");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(DebugMessages(ReadFile(debugFile_)), std::vector<std::string>{"Recv: PASS ID=XP0001"});
}

// The real gravixsrv with debug logging on and a small rotation size: a
// debug file left with a lax mode becomes private, it never passes the size,
// one previous file is kept, and standard error (a pipe here, as under a
// service manager) gets no copy of the trace.
TEST(DebugLogServerTest, RunningServerKeepsItsDebugFilePrivateAndBounded) {
  constexpr std::size_t kRotateSize = 2000;
  test::TempDir dir;
  const int port = test::FindFreePort();
  test::MakeLabDatabase(dir.path(),
                        {"--debug", "--port", std::to_string(port), "--password", "pw"});
  const std::string path = dir.path() + "/GravixDebug.txt";
  const std::string rotated = dir.path() + "/GravixDebug.1.txt";
  // A leftover line in a 0644 file. The server must make the file 0600, and after the rotations
  // this line must be gone from both files.
  std::ofstream(path) << "left from before->Socket Debug->01:02:03\r\n";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  test::ServerOptions options = test::DefaultOptions(dir.path(), port);
  // The small rotation size is passed through the environment. An empty LOGS_DIRECTORY makes the
  // server keep its logs beside the program, in dir.
  options.env["GRAVIX_TEST_LIMITS"] = "debugFileRotateSize=" + std::to_string(kRotateSize);
  options.env["LOGS_DIRECTORY"] = "";
  test::ServerProcess server(options);
  {
    test::RawClient first(port);
    ASSERT_EQ(first.Handshake("pw", "first"), 0);
  }
  // The first connection makes the server write trace, which changes the file's mode. The server
  // writes in its own process, so the test polls for the new mode.
  ASSERT_TRUE(test::WaitUntil([&] { return ModeOf(path) == 0600; }))
      << "mode " << std::oct << ModeOf(path);
  // Each connection leaves about 150 bytes of trace: several rotations.
  for (int i = 0; i < 40; ++i) {
    test::RawClient client(port);
    ASSERT_EQ(client.Handshake("pw", "client " + std::to_string(i)), 0);
  }
  // The test waits until a "DISCONNECT CLIENT" line appears in either file, so the clients' trace
  // is on disk before the server is stopped.
  ASSERT_TRUE(test::WaitUntil([&] {
    return test::CountOf(DebugMessages(ReadFile(path)), "DISCONNECT CLIENT") +
               test::CountOf(DebugMessages(ReadFile(rotated)), "DISCONNECT CLIENT") >
           0;
  }));
  EXPECT_EQ(server.Stop(), 0);

  for (const std::string& file : {path, rotated}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(file);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), kRotateSize);
    EXPECT_EQ(ModeOf(file), 0600);
    for (const std::string& message : DebugMessages(text)) {
      // rfind with position 0 checks only for a prefix, so no message may start with "MALFORMED".
      EXPECT_EQ(message.rfind("MALFORMED", 0), std::string::npos) << message;
      EXPECT_NE(message, "left from before");
    }
  }
  // The newest trace is in the current file: the last client's handshake.
  const std::vector<std::string> newest = DebugMessages(ReadFile(path));
  EXPECT_NE(std::find(newest.begin(), newest.end(), "CONNECT OK"), newest.end());
  // The server's standard error is a pipe, so neither the message nor the file's "->Socket Debug"
  // suffix may appear there.
  EXPECT_EQ(server.StderrText().find("CONNECT OK"), std::string::npos) << server.StderrText();
  EXPECT_EQ(server.StderrText().find("->Socket Debug"), std::string::npos);
}

}  // namespace
}  // namespace gravix
