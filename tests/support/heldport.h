// A TCP socket that holds a port of this computer for as long as it lives:
// bound to an address and the port and, unless told otherwise, listening.
// SO_REUSEADDR is set, so a port left in TIME_WAIT by an earlier test can be
// held again. Not shared between threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

class HeldPort {
 public:
  // Binds `address` (network byte order) and `port` (0: any free port) and,
  // when `listening`, listens with `backlog`. Never throws: ok() tells
  // whether the socket could be made, bound and listened on.
  explicit HeldPort(int port, in_addr_t address = htonl(INADDR_LOOPBACK), bool listening = true,
                    int backlog = 16);

  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool ok() const { return fd_.get() >= 0; }
  // The socket, or -1 when it could not be made or is closed.
  int fd() const { return fd_.get(); }
  // The port bound (the one chosen by the system for port 0), 0 when none.
  int port() const { return port_; }
  // Lets the port go before the end of the object's life.
  void Close() { fd_.Reset(); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace gravix::test
