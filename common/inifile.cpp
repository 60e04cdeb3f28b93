// The INI-style settings reader.
#include "common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/uniquefd.h"

namespace gravix {
namespace {

// Trims only spaces and tabs; an all-blank line gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The largest size_t, which is never a valid section index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The index of the section called `name`, or kNone.
std::size_t FindSection(const IniFile& file, std::string_view name) {
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    if (file.sections[i].name == name) return i;
  }
  return kNone;
}

bool HasKey(const IniSection& section, std::string_view key) {
  for (const IniValue& v : section.values) {
    if (v.key == key) return true;
  }
  return false;
}

IniFile WholeFileFault(std::string reason) {
  IniFile file;
  file.faults.push_back({0, "", std::move(reason)});
  return file;
}

}  // namespace

IniFile ParseIni(std::string_view text) {
  IniFile file;
  // The index of the section values go to; kNone before the first header
  // and after a header that could not be read.
  std::size_t current = kNone;
  std::string currentName;
  bool afterBadHeader = false;
  int number = 0;
  // A byte order mark some editors put first is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    ++number;
    // A last line without '\n' is taken whole and empties the text, and a trailing newline adds no
    // extra line, because the loop stops on empty text.
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only one '\r' is dropped, and this happens before trimming.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view line = Trim(raw);
    auto fault = [&](std::string reason) {
      file.faults.push_back({number, currentName, std::move(reason)});
    };
    // Checked before the comment test, so even a comment holding NUL is a fault.
    if (line.find('\0') != std::string_view::npos) {
      fault("the line holds a NUL byte");
      continue;
    }
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The name between the brackets is trimmed: "[ tls ]" gives "tls". "[]" needs a name, while
      // "[a] x" and "[" lack the closing ']'.
      const std::string_view name =
          line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : std::string_view();
      if (name.empty()) {
        // Cleared so that faults until the next good header carry an empty section name.
        currentName.clear();
        current = kNone;
        afterBadHeader = true;
        fault(line.back() != ']' ? "a section header must end with ']'"
                                 : "a section header needs a name");
        continue;
      }
      currentName = std::string(name);
      afterBadHeader = false;
      // A repeated header reuses the earlier section and its line, so a key given under both
      // headers is faulted as repeated.
      current = FindSection(file, name);
      if (current == kNone) {
        current = file.sections.size();
        file.sections.push_back({currentName, number, {}});
      }
      continue;
    }
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      fault("expected \"[section]\" or \"key = value\"");
      continue;
    }
    const std::string key(Trim(line.substr(0, equals)));
    if (key.empty()) {
      fault("a value needs a key before '='");
      continue;
    }
    if (current == kNone) {
      // After a faulty header the line belongs to a section that could not
      // be read: that header's fault already covers it.
      if (!afterBadHeader) fault("key \"" + key + "\" stands before the first section header");
      continue;
    }
    IniSection& section = file.sections[current];
    // The first value of a key is kept; later ones become faults.
    if (HasKey(section, key)) {
      fault("key \"" + key + "\" is repeated in [" + currentName + "]");
      continue;
    }
    section.values.push_back({key, std::string(Trim(line.substr(equals + 1))), number});
  }
  return file;
}

IniFile ReadIniFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // Only ENOENT counts as missing; any other open error, such as EACCES, is a whole-file fault.
    if (errno == ENOENT) {
      IniFile file;
      file.missing = true;
      return file;
    }
    return WholeFileFault(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return WholeFileFault(std::string("cannot be read: ") + std::strerror(errno));
  }
  // Directories, devices and FIFOs are refused here, before any read.
  if (!S_ISREG(st.st_mode)) return WholeFileFault("is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kIniFileMaxBytes) {
    return WholeFileFault("is larger than " + std::to_string(kIniFileMaxBytes) + " bytes");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WholeFileFault(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    // Reading runs until end of file rather than trusting st_size.
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since it was measured.
    if (text.size() > kIniFileMaxBytes) {
      return WholeFileFault("is larger than " + std::to_string(kIniFileMaxBytes) + " bytes");
    }
  }
  return ParseIni(text);
}

}  // namespace gravix
