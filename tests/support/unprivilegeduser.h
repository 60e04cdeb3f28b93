// Runs a stretch of a test as the unprivileged user "nobody" (65534), so
// that permission checks apply to it even when the tests run as root.
// The whole process changes identity (every thread) until the object is
// destroyed. Only one at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gravix::test {

class UnprivilegedUser {
 public:
  // As root: becomes user and group 65534 without supplementary groups,
  // keeping root as the saved user id to return to. As any other user:
  // nothing changes (that user is unprivileged already). ok() is false when
  // the change failed.
  UnprivilegedUser();
  // Returns to root when the constructor left it.
  ~UnprivilegedUser();

  UnprivilegedUser(const UnprivilegedUser&) = delete;
  UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  // Takes back root as every user and group id, and the groups; false when
  // any step failed.
  bool BecomeRootAgain();

  bool switched_ = false;
  bool ok_ = false;
  std::string error_;
  std::vector<gid_t> groups_;
};

}  // namespace gravix::test
