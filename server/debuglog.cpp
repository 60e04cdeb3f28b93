// The debug log's line writer and TGravix::WriteDebugLog.
#include "server/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/debugoutput.h"
#include "platform/posix/uniquefd.h"
#include "server/gravix.h"

namespace gravix {

std::string LogFolder(const std::string& programFolder) {
  const char* logs = std::getenv(kLogsFolderVariable);
  if (logs == nullptr || *logs == '\0') return programFolder;
  // Several LogsDirectory= folders arrive separated by colons.
  std::string folder(logs, std::strcspn(logs, ":"));
  if (folder.empty()) return programFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string RotatedLogFileName(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = fileName.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= base) return fileName + ".1";
  return fileName.substr(0, dot) + ".1" + fileName.substr(dot);
}

std::string CutDebugMessage(std::string_view message) {
  if (message.size() < kDebugMessageLimit) return std::string(message);
  std::string cut(message.substr(0, kDebugMessageLimit - 4));
  cut += "...";
  return cut;
}

}  // namespace gravix

namespace {

// Opens the debug file for appending and makes it 0600; an invalid owner
// when it cannot be opened, is not a regular file or keeps another mode.
// O_NONBLOCK: a FIFO put in its place must not hang the writer.
gravix::UniqueFd OpenDebugFile(const std::string& fileName, struct stat& st) {
  gravix::UniqueFd fd(
      ::open(fileName.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The file can hold decrypted values: only its owner may read it, also
  // when it was made by someone else or before this rule.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return {};
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int WriteLogLine(const std::string& fileName, std::string_view message, std::string_view title,
                 std::uint64_t rotateSize) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (fileName.empty()) return 0;
  struct stat st {};
  gravix::UniqueFd fd = OpenDebugFile(fileName, st);
  if (fd.get() < 0) return 0;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  // The whole line goes out in one piece, so a reader of the file never sees
  // half of it.
  std::string line;
  line.reserve(message.size() + title.size() + 20);
  line += message.empty() ? std::string_view("???") : message;
  line += "->";
  line += title.empty() ? std::string_view("???") : title;
  line += "->";
  line += clock;
  line += "\r\n";
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > 0 && size + line.size() > rotateSize) {
    if (::rename(fileName.c_str(), gravix::RotatedLogFileName(fileName).c_str()) == 0) {
      fd = OpenDebugFile(fileName, st);
      if (fd.get() < 0) return 0;
    } else if (::ftruncate(fd.get(), 0) != 0) {
      // Neither renamed nor emptied: the bound matters more than the line.
      return 0;
    }
  }
  return WriteAll(fd.get(), line) ? 1 : 0;
}

void TGravix::WriteDebugLog(std::string_view text) {
  try {
    gravix::MutexLock lock(LogSection);
    const std::string whole(text);
    gravix::WriteDebugOutput(whole.c_str());
    WriteLogLine(fields_.DebugFileName, gravix::CutDebugMessage(text), gravix::kDebugTitle,
                 options_.limits.debugFileRotateSize);
  } catch (...) {
    // A trace line is never worth a failure of the operation it traces.
  }
}
