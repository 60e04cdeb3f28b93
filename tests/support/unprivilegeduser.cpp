#include "tests/support/unprivilegeduser.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gravix::test {

namespace {
constexpr uid_t kNobody = 65534;
}

UnprivilegedUser::UnprivilegedUser() {
  if (::geteuid() != 0) {
    ok_ = true;
    return;
  }
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    groups_.resize(static_cast<std::size_t>(count));
    groups_.resize(static_cast<std::size_t>(::getgroups(count, groups_.data())));
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, 0) != 0 ||
      ::setresuid(kNobody, kNobody, 0) != 0) {
    error_ = std::string("cannot become nobody: ") + std::strerror(errno);
    if (!BecomeRootAgain()) error_ += ", nor root again";
    return;
  }
  switched_ = true;
  ok_ = true;
}

UnprivilegedUser::~UnprivilegedUser() {
  // A test process left as nobody would fail every later test in ways
  // far from the cause: better to stop here.
  if (switched_ && !BecomeRootAgain()) std::abort();
}

bool UnprivilegedUser::BecomeRootAgain() {
  // The saved user id is still root: take it back as the effective one
  // first, which then may set the rest.
  return ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 &&
         ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0 &&
         ::setgroups(groups_.size(), groups_.data()) == 0;
}

}  // namespace gravix::test
