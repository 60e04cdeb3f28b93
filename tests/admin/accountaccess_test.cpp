// Whether the service's user may write the lab database, seen by root.
#include "admin/accountaccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// Needs root because chown to another owner does; the "nobody" account is judged against each
// case's owner, group and mode.
TEST(WriteAccessTest, AnotherAccountIsJudgedByOwnerGroupAndOtherBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts";
  const std::optional<Account> nobody = LookUpAccount("nobody");
  ASSERT_TRUE(nobody.has_value());
  test::TempDir dir;
  const std::string file = dir.path() + "/Vennor.sqb";
  // The file needs content only so that it exists for chown and chmod.
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool writable;
  };
  // In "its group's 0640" the group bits are 4 (read only), so nobody, whose gid is the file's
  // group, may not write.
  const Case cases[] = {
      {"root's 0644", 0, 0, 0644, false},
      {"root's 0666", 0, 0, 0666, true},
      {"its own 0644", nobody->uid, 0, 0644, true},
      {"its own 0444", nobody->uid, 0, 0444, false},
      {"its group's 0660", 0, nobody->gid, 0660, true},
      {"its group's 0640", 0, nobody->gid, 0640, false},
      // The owner's bits decide for the owner, even when others may write.
      {"its own 0466", nobody->uid, 0, 0466, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets both owner and mode, so nothing is carried over from the case before.
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::optional<std::string> fault = WriteAccessFault(file, *nobody);
    // No fault means writable; on a mismatch the fault text is printed.
    EXPECT_EQ(!fault.has_value(), c.writable) << fault.value_or("");
    if (fault) {
      // A fault must name both the file and the account as "user nobody".
      EXPECT_NE(fault->find(file), std::string::npos) << *fault;
      EXPECT_NE(fault->find("user nobody"), std::string::npos) << *fault;
    }
  }
  // Root and the process's own account are never refused by mode bits.
  EXPECT_FALSE(WriteAccessFault(file, CurrentAccount()).has_value());
  // A path that does not exist gives a fault rather than passing as writable.
  EXPECT_TRUE(WriteAccessFault(dir.path() + "/none", *nobody).has_value());
}

// Needs no root: the current account matches the effective uid and has at least one group, root
// has uid 0, and an unknown name gives nothing.
TEST(WriteAccessTest, AccountsAreLookedUpWithTheirGroups) {
  const Account self = CurrentAccount();
  EXPECT_EQ(self.uid, ::geteuid());
  EXPECT_FALSE(self.groups.empty());
  const std::optional<Account> root = LookUpAccount("root");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->uid, 0u);
  EXPECT_FALSE(LookUpAccount("no-such-user-of-gravix").has_value());
}

}  // namespace
}  // namespace gravix
