/*
 * Parses the text files a running gravixsrv writes and provides polling and port helpers for
 * tests. EventEntries and DebugMessages both check each line's fixed-width time stamp with
 * MatchesShape. Lines that fail are kept with a "MALFORMED: " prefix, so a test comparing entries
 * fails visibly instead of losing them. WaitUntil is the polling primitive, and DefaultPortGuard
 * uses it together with PortIsFree.
 */
#include "tests/support/servicelogs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string_view>
#include <thread>

namespace gravix::test {

bool MatchesShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // For example, "1234" fits "dddd" but "12a4" does not. Pattern characters other than 'd' must
    // match exactly.
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::vector<std::string> EventEntries(const std::string& eventLogText) {
  std::vector<std::string> entries;
  std::istringstream in(eventLogText);
  std::string line;
  while (std::getline(in, line)) {
    // The first 20 characters must be the stamp and one space. The rest must start with "ERROR "
    // or "WARNING ".
    const bool stamped = line.size() >= 20 &&
                         MatchesShape(std::string_view(line).substr(0, 20), "dddd-dd-dd dd:dd:dd ");
    const std::string rest = stamped ? line.substr(20) : std::string();
    const bool typed = rest.rfind("ERROR ", 0) == 0 || rest.rfind("WARNING ", 0) == 0;
    // A line that fails either check is kept whole, stamp included, behind the prefix.
    entries.push_back(stamped && typed ? rest : "MALFORMED: " + line);
  }
  return entries;
}

int CountOf(const std::vector<std::string>& entries, const std::string& entry) {
  int count = 0;
  for (const std::string& e : entries) count += e == entry ? 1 : 0;
  return count;
}

std::vector<std::string> DebugMessages(const std::string& debugLogText) {
  // The suffix is 16 fixed characters followed by an 8-character clock, 24 in all.
  constexpr std::size_t kSuffixLength = 24;  // "->Socket Debug->HH:MM:SS"
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < debugLogText.size()) {
    std::size_t end = debugLogText.find("\r\n", start);
    // A final piece without CR LF is reported as malformed, so a missing line end shows up. A line
    // that ends with LF alone is never split off by itself, because only CR LF is searched for.
    if (end == std::string::npos) {
      messages.push_back("MALFORMED: " + debugLogText.substr(start));
      break;
    }
    const std::string line = debugLogText.substr(start, end - start);
    start = end + 2;
    if (line.size() >= kSuffixLength &&
        MatchesShape(std::string_view(line).substr(line.size() - kSuffixLength),
                     "->Socket Debug->dd:dd:dd")) {
      messages.push_back(line.substr(0, line.size() - kSuffixLength));
    } else {
      messages.push_back("MALFORMED: " + line);
    }
  }
  return messages;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    // After the deadline the condition is checked once more, so a state reached during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

DefaultPortGuard::DefaultPortGuard(std::chrono::milliseconds limit) {
  // Every test process on the machine opens the same lock file. flock blocks until the descriptor
  // of the previous guard is closed, which releases the lock. When open fails no lock is taken and
  // only the port wait runs.
  fd_.Reset(::open("/tmp/gravix-test-port-51007.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd_.get() >= 0) {
    // The loop retries flock only when a signal interrupted it.
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  available_ = WaitUntil([] { return PortIsFree(51007); }, limit);
}

}  // namespace gravix::test
