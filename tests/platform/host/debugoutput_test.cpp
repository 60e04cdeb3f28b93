/*
 * Tests WriteDebugOutput. When standard error is a terminal, each message is written whole with
 * one newline added, including null, empty and multi-line messages. When standard error is not a
 * terminal, nothing is written.
 */
#include "platform/host/debugoutput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/stderrterminal.h"

namespace {

using gravix::test::StderrTerminal;

TEST(DebugOutputTest, EachMessageIsOneLineOnATerminal) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"CONNECT OK", "CONNECT OK\n"}, {"", "\n"}, {nullptr, "\n"}, {"Recv: GET x", "Recv: GET x\n"},
      {"two\nlines", "two\nlines\n"},
  };
  StderrTerminal terminal;
  ASSERT_EQ(isatty(STDERR_FILENO), 1);
  // Take reads back exactly the expected size for each case, so any extra or missing byte from one
  // case would show up as a mismatch in that case or the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    gravix::WriteDebugOutput(c.text);
    EXPECT_EQ(terminal.Take(c.expected.size()), c.expected);
  }
}

TEST(DebugOutputTest, LongMessageIsWrittenWhole) {
  // A 100000-byte message checks that the output is complete rather than cut short at some buffer
  // size.
  const std::string text(100000, 'm');
  StderrTerminal terminal;
  gravix::WriteDebugOutput(text.c_str());
  EXPECT_EQ(terminal.Take(text.size() + 1), text + "\n");
}

// Under a service manager standard error is a pipe or the journal's socket:
// the trace (it carries decrypted values) must not go there.
TEST(DebugOutputTest, NothingGoesToAStandardErrorThatIsNoTerminal) {
  // CaptureStderr sends standard error to something that is not a terminal, so both calls must
  // write nothing, the empty message included.
  testing::internal::CaptureStderr();
  gravix::WriteDebugOutput("decrypted: secret");
  gravix::WriteDebugOutput("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipeFds[1], STDERR_FILENO), STDERR_FILENO);
  gravix::WriteDebugOutput("decrypted: secret");
  // The marker written after the call shows the pipe works; reading back only "end" shows
  // WriteDebugOutput put nothing before it.
  ASSERT_EQ(write(STDERR_FILENO, "end", 3), 3);
  // Standard error is restored and both write-side descriptors are closed before reading, so the
  // pipe has no writer left when it is read.
  ASSERT_EQ(dup2(saved, STDERR_FILENO), STDERR_FILENO);
  close(saved);
  close(pipeFds[1]);
  char buffer[64];
  const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
  close(pipeFds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "end");
}

}  // namespace
