/*
 * Keeps one tool per user. Acquire opens the lock file and flocks it without waiting, keeping the
 * descriptor in fd_ so the lock lasts as long as the object. Listen, called only after that,
 * serves a user-only local socket and runs the stored callback for each restore line a client
 * sends. A later process calls RequestRestore instead, which connects, writes that line and
 * disconnects. The lock file and the socket are both placed by InstancePath.
 */
#include "config/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "config/netserverconfigform.h"

namespace gravix {
namespace {

constexpr char kMutexName[] = "QUENDANETSRVCFG.MUTEX";
// The newline ends the request, so the server's line reading sees it whole. RequestRestore writes
// these same bytes.
constexpr char kRestoreRequest[] = "restore\n";

// $XDG_RUNTIME_DIR is private to the user; elsewhere the user id keeps
// users apart.
QString InstancePath(const QString& name) {
  const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
  if (!runtime.isEmpty()) return runtime + u'/' + name;
  // For example, with user id 1000 a name N becomes <temp folder>/N.1000.
  return QDir::tempPath() + u'/' + name + u'.' + QString::number(getuid());
}

}  // namespace

std::string InstanceLockPath() {
  return InstancePath(QString::fromLatin1(kMutexName)).toStdString();
}

QString InstanceSocketName() { return InstancePath(QString::fromLatin1(kApplicationTitle)); }

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (fd_ >= 0) close(fd_);
}

bool SingleInstance::Acquire() {
  // Keeps the descriptor already held rather than opening a second one, whose flock would conflict
  // with this one.
  if (fd_ >= 0) return true;
  const std::string path = InstanceLockPath();
  // O_CLOEXEC keeps programs this process runs from inheriting the descriptor, and with it the
  // lock.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    // Only EWOULDBLOCK means another process holds the lock. Any other failure is thrown, after
    // the descriptor is closed.
    if (error == EWOULDBLOCK) return false;
    throw std::system_error(error, std::generic_category(), "cannot lock " + path);
  }
  // Set only once the lock is held, so a failed attempt leaves the object free to try again.
  fd_ = fd;
  return true;
}

bool SingleInstance::Listen(std::function<void()> onRestore) {
  onRestore_ = std::move(onRestore);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = InstanceSocketName();
  if (!server_->listen(name)) {
    // Only the lock holder listens, so a socket already there is a dead
    // instance's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) return false;
  }
  // With server_ as the context object, the handler goes away together with the server.
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        while (socket->canReadLine()) {
          // readLine keeps the newline, so only an exact restore line calls onRestore_, and only
          // once a callback was given.
          if (socket->readLine() == kRestoreRequest && onRestore_) onRestore_();
        }
        // Anything else is not ours; a client that talks without ending its
        // line is cut off before it can pile up memory.
        if (socket->bytesAvailable() > 64) socket->abort();
      });
    }
  });
  return true;
}

void RestoreWindow(QWidget* window) {
  // A minimized window needs showNormal; show alone would leave it in the task bar.
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

bool RequestRestore(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(InstanceSocketName());
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kRestoreRequest);
  // Tells only whether the bytes left, not whether the instance acted on them.
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  // Waits only when the disconnect did not finish at once.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return written;
}

}  // namespace gravix
