#include "protocol/replycodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace gravix {
namespace {

// The numbers are what every deployed client and server exchange: a renamed
// constant must keep its number, and each code keeps a meaning of its own.
TEST(ReplyCodesTest, NamedCodesKeepTheirWireValuesAndMeanings) {
  const struct {
    std::int32_t named;
    std::int32_t wire;
  } cases[] = {
      {kReplyAccepted, 0},
      {kReplySettingsUnreadable, -101},
      {kReplyPasswordMismatch, -102},
      {kReplyUnknownCommand, -103},
      {kReplyDatabaseFailed, -201},
      {kReplyUnknownKind, -202},
      {kReplyMissingParameter, -203},
      {kReplyServeFailed, -204},
      {kReplyEmptyText, -205},
  };
  std::set<std::string> meanings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(c.named, c.wire);
    const std::string meaning(ReplyCodeMeaning(c.named));
    EXPECT_NE(meaning, "unknown reply code");
    EXPECT_TRUE(meanings.insert(meaning).second) << "shared meaning: " << meaning;
    EXPECT_EQ(DescribeReplyCode(c.named), std::to_string(c.wire) + ": " + meaning);
  }
}

TEST(ReplyCodesTest, CodesOutsideTheProtocolAreUnknown) {
  for (const std::int32_t code : {-1, -100, -104, -200, -206, 1, 101, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ReplyCodeMeaning(code), "unknown reply code");
  }
}

}  // namespace
}  // namespace gravix
