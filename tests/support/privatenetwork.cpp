/*
 * Moves the calling thread into a fresh network namespace and back. The constructor keeps a
 * descriptor of the current namespace, unshares, brings up lo and optionally writes the port
 * range; the destructor returns through setns with that descriptor. error_ holds the first
 * failure.
 */
#include "tests/support/privatenetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace gravix::test {
namespace {

std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Brings the namespace's "lo" up; a new namespace starts with it down.
bool LoopbackUp(std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Why("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Flags are read first and written back with the up and running bits added, so lo's other flags
  // keep their values.
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!done) error = Why("bringing lo up");
  ::close(fd);
  return done;
}

}  // namespace

PrivateNetwork::PrivateNetwork(const std::string& port_range) {
  // thread-self, because unshare moves only the calling thread and the descriptor must name that
  // thread's namespace.
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) {
    error_ = Why("open /proc/thread-self/ns/net");
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    error_ = Why("unshare(CLONE_NEWNET)");
    ::close(previous_);
    previous_ = -1;
    return;
  }
  ok_ = LoopbackUp(error_);
  if (ok_ && !port_range.empty()) {
    // This setting belongs to the current namespace, so the range changes only inside it.
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << port_range << '\n';
    range.flush();
    if (!range) {
      ok_ = false;
      error_ = "cannot set ip_local_port_range to " + port_range;
    }
  }
}

PrivateNetwork::~PrivateNetwork() {
  if (previous_ >= 0) {
    ::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
  }
}

}  // namespace gravix::test
