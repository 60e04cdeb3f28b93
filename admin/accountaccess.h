// Whether a user account may write a file or folder: how an administrator,
// usually root, sees what the service's own user will be allowed to do.
// Plain functions; any thread (the account database lookups use the
// reentrant calls).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace gravix {

// A user account with every group it belongs to.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the primary group and the supplementary ones
};

// The account named `name`, or nullopt when there is none.
std::optional<Account> LookUpAccount(const std::string& name);

// The account this process runs as (its effective user).
Account CurrentAccount();

// Why `account` may not write `path`, or nullopt when it may. For the
// process's own effective user the kernel's answer (access(2) with the
// effective ids) decides; for another account the owner, group and other
// write bits of the mode do (root may write anything). A file system
// mounted read-only is a fault for every account.
std::optional<std::string> WriteAccessFault(const std::string& path, const Account& account);

}  // namespace gravix
