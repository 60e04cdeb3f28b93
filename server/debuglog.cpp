// The debug log's line writer and TGravix::WriteDebugLog.
#include "server/debuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/debugoutput.h"
#include "server/gravix.h"

namespace gravix {

std::string LogFolder(const std::string& programFolder) {
  const char* logs = std::getenv("LOGS_DIRECTORY");
  if (logs == nullptr || *logs == '\0') return programFolder;
  // Several LogsDirectory= folders arrive separated by colons.
  std::string folder(logs, std::strcspn(logs, ":"));
  if (folder.empty()) return programFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string CutDebugMessage(std::string_view message) {
  if (message.size() < kDebugMessageLimit) return std::string(message);
  std::string cut(message.substr(0, kDebugMessageLimit - 4));
  cut += "...";
  return cut;
}

}  // namespace gravix

int WriteLogLine(const std::string& fileName, std::string_view message, std::string_view title) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (fileName.empty()) return 0;
  // The file can hold decrypted values: when it is created, only its owner
  // may read it, whatever the process's umask.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) {
    ::close(fd);
    return 0;
  }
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
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 1;
}

void TGravix::WriteDebugLog(std::string_view text) {
  try {
    gravix::MutexLock lock(LogSection);
    const std::string whole(text);
    OutputDebugStringA(whole.c_str());
    WriteLogLine(fields_.DebugFileName, gravix::CutDebugMessage(text), gravix::kDebugTitle);
  } catch (...) {
    // A trace line is never worth a failure of the operation it traces.
  }
}
