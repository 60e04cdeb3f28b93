// Which process listens on a TCP port of this computer, read from /proc:
// how gravixctl tells a port held by the running gravixsrv from one another
// program took. Needs the right to read other processes' descriptors (root)
// to see every holder. Plain functions; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace gravix {

struct PortHolder {
  pid_t pid = 0;
  std::string command;  // the process's name as /proc/PID/comm gives it
};

// A process with a listening TCP socket (IPv4 or IPv6) on `port`, or nullopt
// when no listener is seen or its process cannot be found. A process that
// ends while it is looked at is passed over.
std::optional<PortHolder> FindPortHolder(int port);

}  // namespace gravix
