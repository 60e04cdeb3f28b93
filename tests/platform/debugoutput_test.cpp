/*
 * OutputDebugStringA writes each message to standard error as one line ending in a newline. A null
 * pointer prints like an empty message, and a 100000-character message arrives whole.
 */
#include "platform/debugoutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DebugOutputTest, EachMessageIsOneLineOnStandardError) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"CONNECT OK", "CONNECT OK\n"},
      {"", "\n"},
      {nullptr, "\n"},
      {"Recv: GET x", "Recv: GET x\n"},
  };
  // Capturing separately for each case keeps one message's output out of the next comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStderr();
    OutputDebugStringA(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(DebugOutputTest, LongMessageIsWrittenWhole) {
  const std::string text(100000, 'm');
  testing::internal::CaptureStderr();
  OutputDebugStringA(text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
}

}  // namespace
