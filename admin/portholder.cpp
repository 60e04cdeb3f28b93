/*
 * Finds which process listens on a TCP port by joining two /proc views. First it collects the
 * listening socket inodes for the port from the IPv4 and IPv6 tables. Then it walks each numeric
 * /proc entry's descriptor links, looking for one that names one of those inodes. The first match
 * in directory order wins and its comm line names it; anything that vanishes mid-walk is skipped.
 */
#include "admin/portholder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace gravix {
namespace {

// Compared as text with the fourth column of each table row, so it must match the table's exact
// spelling.
constexpr const char* kListenState = "0A";

// The socket inodes listening on `port` in one of /proc/net/tcp{,6}.
void AddListeningInodes(const char* table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    // The local address ends in the port as hex after the last colon, so port 8080 appears as
    // 1F90. rfind keeps IPv6 addresses, which hold many colons, working.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != kListenState) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
  }
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Whether one of the descriptors of process `pid` is a socket of `inodes`.
bool HoldsSocket(const std::string& pid, const std::set<std::string>& inodes) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(fds);
    if (entry == nullptr) break;
    char target[128];
    const std::string link = folder + "/" + entry->d_name;
    // readlink does not terminate the text, so only `length` bytes are used. "." and ".." and
    // unreadable links give no length and are skipped.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;  // gone meanwhile, or not a link
    // A socket link reads like "socket:[12345]": the 8-character prefix and the closing bracket
    // are cut, leaving "12345" to look up.
    const std::string text(target, static_cast<std::size_t>(length));
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']')
      found = inodes.count(text.substr(8, text.size() - 9)) != 0;
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(int port) {
  std::set<std::string> inodes;
  AddListeningInodes("/proc/net/tcp", port, inodes);
  AddListeningInodes("/proc/net/tcp6", port, inodes);
  // An inode of "0" is removed, so it alone never starts the walk of /proc.
  inodes.erase("0");
  if (inodes.empty()) return std::nullopt;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<PortHolder> holder;
  while (!holder) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    // Only all-digit names are processes. A process whose descriptors cannot be opened, such as
    // another user's without root, gives no match.
    if (!IsNumber(entry->d_name) || !HoldsSocket(entry->d_name, inodes)) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string command;
    if (!std::getline(comm, command)) continue;  // ended meanwhile
    holder = PortHolder{static_cast<pid_t>(std::atoi(entry->d_name)), command};
  }
  ::closedir(processes);
  return holder;
}

}  // namespace gravix
