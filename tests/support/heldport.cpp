/*
 * The socket is made in the initializer, then configured, bound and, if asked, put to listening.
 * Any failure closes it so ok() is false. getsockname then reads back the bound port, which turns
 * a requested 0 into the port the system chose.
 */
#include "tests/support/heldport.h"

#include <sys/socket.h>

#include <cstdint>

namespace gravix::test {

HeldPort::HeldPort(int port, in_addr_t address, bool listening, int backlog)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_.get() < 0) return;
  const int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = address;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      (listening && ::listen(fd_.get(), backlog) != 0)) {
    // Closing here leaves port_ at 0 and fd() at -1.
    fd_.Reset();
    return;
  }
  socklen_t length = sizeof where;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&where), &length) == 0)
    port_ = ntohs(where.sin_port);
}

}  // namespace gravix::test
