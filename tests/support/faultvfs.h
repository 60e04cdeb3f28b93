// An SQLite VFS for tests that forwards every call to the default VFS and
// fails writes or syncs of main database files on demand, the way storage
// that fails mid-commit would. Only one FaultVfs may exist at a time.
//
// Threading: the switches are atomic and may be flipped from any thread.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace gravix::test {

class FaultVfs {
 public:
  // Registers the VFS under the name "gravix-fault", wrapping the VFS that
  // is the default now. With makeDefault, connections opened while this
  // object lives use it without naming it.
  explicit FaultVfs(bool makeDefault);
  // Restores the previous default VFS and unregisters this one. Every
  // connection that uses it must be closed first.
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  static constexpr const char* kName = "gravix-fault";

  // While set, writes to main database files fail with SQLITE_IOERR_WRITE.
  void FailMainDbWrites(bool on) { failWrites_ = on; }
  // While set, syncs of main database files fail with SQLITE_IOERR_FSYNC.
  void FailMainDbSyncs(bool on) { failSyncs_ = on; }
  // How many calls have been failed so far.
  int FaultsInjected() const { return faults_; }

  // Used by the forwarding functions.
  sqlite3_vfs* real() const { return real_; }
  bool ShouldFailWrite() { return Inject(failWrites_); }
  bool ShouldFailSync() { return Inject(failSyncs_); }

 private:
  bool Inject(const std::atomic<bool>& on) {
    if (!on) return false;
    ++faults_;
    return true;
  }

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  bool madeDefault_;
  std::atomic<bool> failWrites_{false};
  std::atomic<bool> failSyncs_{false};
  std::atomic<int> faults_{0};
};

}  // namespace gravix::test
