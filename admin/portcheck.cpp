#include "admin/portcheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace gravix {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class State { kPending, kConnected, kFailed };

struct Attempt {
  Socket socket;
  State state = State::kFailed;
  int error = 0;
  Clock::time_point deadline;
};

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string ErrorText(int port, int error) {
  return "Socket error on port " + std::to_string(port) + ": " + std::strerror(error) + " (" +
         std::to_string(error) + ")";
}

unsigned int ParseHost(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    throw std::invalid_argument("not a dotted IPv4 address: " + host);
  }
  return address.s_addr;
}

// Drops a connection without the closing handshake, so that no TIME_WAIT
// entry is left to hold the temporary port.
void Abort(const Socket& socket) {
  const linger hard{1, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Starts nonblocking connects to ports first..first+count-1 one after the
// other without waiting, then waits until each has an answer or `limit` has
// passed since its own connect began, and classifies every attempt. An
// attempt is looked at at least once after its connect, however long the
// batch took to start. All sockets are closed on return.
std::vector<PortOutcome> TryPorts(unsigned int address, int first, int count,
                                  std::chrono::milliseconds limit) {
  std::vector<Attempt> attempts(count);
  for (int i = 0; i < count; ++i) {
    Attempt& a = attempts[i];
    a.deadline = Clock::now() + limit;
    a.socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (a.socket.get() < 0) {
      a.error = errno;
      continue;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(first + i));
    peer.sin_addr.s_addr = address;
    if (::connect(a.socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      a.state = State::kConnected;
    } else if (errno == EINPROGRESS || errno == EINTR) {
      // An interrupted connect goes on in the background, like one in progress.
      a.state = State::kPending;
    } else {
      a.error = errno;
    }
  }

  std::vector<pollfd> fds;
  std::vector<int> which;
  for (;;) {
    fds.clear();
    which.clear();
    Clock::time_point first_deadline = Clock::time_point::max();
    for (int i = 0; i < count; ++i) {
      if (attempts[i].state == State::kPending) {
        fds.push_back({attempts[i].socket.get(), POLLOUT, 0});
        which.push_back(i);
        first_deadline = std::min(first_deadline, attempts[i].deadline);
      }
    }
    if (fds.empty()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - Clock::now());
    const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      for (int i : which) {
        attempts[i].state = State::kFailed;
        attempts[i].error = error;
      }
      break;
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t k = 0; k < fds.size(); ++k) {
      Attempt& a = attempts[which[k]];
      if (fds[k].revents == 0) {
        if (a.deadline <= now) {
          a.state = State::kFailed;
          a.error = ETIMEDOUT;
        }
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(a.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
      if (error == 0) {
        a.state = State::kConnected;
      } else {
        a.state = State::kFailed;
        a.error = error;
      }
    }
  }

  // Local endpoints of the connected sockets: a connection whose peer is
  // one of them never reached a listener.
  std::vector<sockaddr_in> locals;
  for (const Attempt& a : attempts) {
    if (a.state != State::kConnected) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(a.socket.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      locals.push_back(local);
    }
  }

  std::vector<PortOutcome> outcomes(count);
  for (int i = 0; i < count; ++i) {
    const Attempt& a = attempts[i];
    PortOutcome& o = outcomes[i];
    switch (a.state) {
      case State::kPending:  // not left by the wait above
      case State::kFailed:
        o.verdict = PortVerdict::kFree;
        if (!IsFreePortError(a.error)) o.error = a.error;
        break;
      case State::kConnected: {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(a.socket.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
          // Torn down again already; it was still accepted by someone.
          peer.sin_port = htons(static_cast<uint16_t>(first + i));
          peer.sin_addr.s_addr = address;
        }
        const bool own = std::any_of(locals.begin(), locals.end(),
                                     [&](const sockaddr_in& l) { return SameEndpoint(l, peer); });
        if (own) Abort(a.socket);
        o.verdict = own ? PortVerdict::kFree : PortVerdict::kAllocated;
        break;
      }
    }
  }
  return outcomes;
}

void CheckPortNumber(int port) {
  if (port < 1 || port > 65535) {
    throw std::invalid_argument("port out of range 1-65535: " + std::to_string(port));
  }
}

// Every attempt of a batch holds a descriptor; a batch must leave the rest
// of the process room below its descriptor limit.
std::size_t BatchLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t room = std::max<std::size_t>(1, limit.rlim_cur / 4);
    return std::min(wanted, room);
  }
  return wanted;
}

}  // namespace

PortCheckError::PortCheckError(int port, int error)
    : std::runtime_error(ErrorText(port, error)), port_(port), error_(error) {}

bool IsFreePortError(int error) {
  switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EISCONN:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

PortVerdict CheckPort(const std::string& host, int port, std::chrono::milliseconds limit) {
  CheckPortNumber(port);
  PortScanner one(host, port, port, limit, 1);
  return one.Next();
}

int BindError(int port) {
  CheckPortNumber(port);
  const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return errno;
  const int one = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return errno;
  return 0;
}

PortVerdict CheckServerPort(int port, std::chrono::milliseconds limit) {
  if (CheckPort(kLoopbackHost, port, limit) == PortVerdict::kAllocated)
    return PortVerdict::kAllocated;
  return BindError(port) == EADDRINUSE ? PortVerdict::kAllocated : PortVerdict::kFree;
}

int ScanProgress(int port) {
  return static_cast<int>(static_cast<double>(port - kFirstPrivatePort) * 100.0 /
                          static_cast<double>(kLastPrivatePort - kFirstPrivatePort));
}

PortScanner::PortScanner(const std::string& host, int first, int last,
                         std::chrono::milliseconds limit, std::size_t batch)
    : address_(ParseHost(host)),
      next_(first),
      last_(last),
      limit_(limit),
      batch_(BatchLimit(batch)) {
  CheckPortNumber(first);
  CheckPortNumber(last);
  if (first > last) throw std::invalid_argument("first port after last port");
  if (batch == 0) throw std::invalid_argument("batch size 0");
}

PortScanner::~PortScanner() = default;

void PortScanner::RunBatch() {
  const int count =
      static_cast<int>(std::min<std::size_t>(batch_, static_cast<std::size_t>(last_ - next_ + 1)));
  outcomes_ = TryPorts(address_, next_, count, limit_);
  batch_first_ = next_;
}

PortVerdict PortScanner::Next() {
  if (Done()) throw std::logic_error("PortScanner::Next after the last port");
  if (outcomes_.empty() || next_ - batch_first_ >= static_cast<int>(outcomes_.size())) {
    RunBatch();
  }
  const PortOutcome& o = outcomes_[static_cast<std::size_t>(next_ - batch_first_)];
  if (o.error != 0) throw PortCheckError(next_, o.error);
  ++next_;
  return o.verdict;
}

}  // namespace gravix
