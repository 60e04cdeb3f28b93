#include "server/debuglog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/gravix.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using gravix::test::ReadFile;

// Splits at CR LF; a trailing piece without CR LF is returned as well.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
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
  const std::string cases[] = {"", dir.path() + "/file/GravixDebug.txt",
                               dir.path() + "/missing/x.txt", dir.path()};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WriteLogLine(path, "lost", kDebugTitle), 0);
  }
  EXPECT_EQ(ReadFile(dir.path() + "/file"), "x");
}

TEST(CutDebugMessageTest, CutsAt1024Bytes) {
  struct Case {
    std::size_t length;
    std::size_t keptBytes;
    bool dots;
  };
  const Case cases[] = {
      {0, 0, false},      {1, 1, false},      {1023, 1023, false},
      {1024, 1020, true}, {1025, 1020, true}, {100000, 1020, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message;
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
  void MakeModule(std::optional<std::string> debugFile) {
    module_.reset();
    TGravixOptions options;
    options.debugFileName = std::move(debugFile);
    module_ = std::make_unique<TGravix>(dir_.path() + "/", std::move(options));
    ASSERT_TRUE(module_->SettingsLoadFailed());
  }

  test::TempDir dir_;
  const std::string debugFile_ = dir_.path() + "/GravixDebug.txt";
  std::unique_ptr<TGravix> module_;
};

TEST_F(WriteDebugLogTest, SendsTheWholeMessageToTheDebuggerAndACutOneToTheFile) {
  const std::string message = "Recv: " + std::string(2000, 'q');
  testing::internal::CaptureStderr();
  module_->WriteDebugLog(message);
  module_->WriteDebugLog("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n\n");
  std::vector<std::string> lines = CrLfLines(ReadFile(debugFile_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 1023 + 16), message.substr(0, 1020) + "...->Socket Debug->");
  EXPECT_EQ(lines[1].substr(0, 19), "\?\?\?->Socket Debug->");
}

TEST_F(WriteDebugLogTest, LinesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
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
    ASSERT_EQ(l.size(), 500u + 24u) << l.substr(0, 80);
    EXPECT_EQ(l.substr(0, 500), std::string(500, l[0]));
    EXPECT_TRUE(test::MatchesShape(l.substr(500), "->Socket Debug->dd:dd:dd")) << l.substr(500);
  }
}

TEST_F(WriteDebugLogTest, EmptyFileNameWritesNoFile) {
  MakeModule(std::nullopt);
  ASSERT_EQ(module_->DebugFileName(), "");
  testing::internal::CaptureStderr();
  module_->WriteDebugLog("only to the debugger");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "only to the debugger\n");
  EXPECT_EQ(access((dir_.path() + "/GravixDebug.txt").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace gravix
