// One running configuration tool per user. The first instance holds an
// exclusive lock on the file "QUENDANETSRVCFG.MUTEX" (flock, so the kernel
// releases it when the holder dies, however it ends) and listens on a local
// socket named after the application title; a later start finds the lock
// taken, asks the first instance through that socket to restore its window
// and ends. Both live in $XDG_RUNTIME_DIR, or in the temporary folder with
// the user id in their names when it is unset. User-interface thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QWidget;

namespace gravix {

// Where the lock file and the socket are.
std::string InstanceLockPath();
QString InstanceSocketName();

class SingleInstance {
 public:
  SingleInstance();
  // Releases the lock and stops listening.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock without waiting. Returns true when this process is the
  // first instance (or already held it), false when another process holds
  // it. Throws std::system_error when the lock file cannot be opened.
  bool Acquire();

  // REQUIRES: Acquire() returned true. Listens for restore requests and calls
  // `onRestore` for each, from the event loop. A socket left behind by a
  // crashed instance is replaced. Returns false when it cannot listen.
  bool Listen(std::function<void()> onRestore);

 private:
  int fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onRestore_;
};

// What the first instance does when asked: brings `window` back from the
// task bar (or shows it) and raises it.
void RestoreWindow(QWidget* window);

// Asks the running instance to restore its window. Returns whether it was
// reached within `timeoutMs` milliseconds.
bool RequestRestore(int timeoutMs);

}  // namespace gravix
