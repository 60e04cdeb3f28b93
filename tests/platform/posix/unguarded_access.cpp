// Must NOT compile under clang with -Werror=thread-safety: scripts/test.sh
// compiles it to show that the analysis is on and that the annotations of
// platform/posix/mutex.h reach it. Each function breaks one rule.
#include "platform/posix/mutex.h"

namespace {

class Account {
 public:
  // Writes guarded data without the lock.
  void Unlocked() { balance_ = 1; }
  // Calls a function that needs the lock without holding it.
  void MissingRequirement() { AddLocked(1); }
  // Takes a lock the caller already holds.
  void TakenTwice() {
    gravix::MutexLock outer(mutex_);
    gravix::MutexLock inner(mutex_);
  }

 private:
  void AddLocked(int amount) REQUIRES(mutex_) { balance_ += amount; }

  gravix::Mutex mutex_;
  int balance_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
  Account account;
  account.Unlocked();
  account.MissingRequirement();
  account.TakenTwice();
}
