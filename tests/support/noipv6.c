// Loaded with LD_PRELOAD into a program under test, it makes the machine
// look as if it had no IPv6: creating an IPv6 socket fails with
// EAFNOSUPPORT, as on a kernel started with ipv6.disable=1. Every other
// socket is made as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>

int socket(int domain, int type, int protocol) {
  if (domain == AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int (*next)(int, int, int) = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  if (next == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return next(domain, type, protocol);
}
