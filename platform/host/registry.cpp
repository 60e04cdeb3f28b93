/*
 * Parses a registry export file into a map from case-folded key path to that key's values, and
 * serves one key of it read-only. OpenReadOnly reads the whole file. ParseRegistryFile turns it
 * into UTF-8 text with DecodeText, splits it into lines and checks the header. It then walks
 * section lines through KeyPath and value lines through ReadQuoted and CheckOtherForm. The
 * requested key's values are moved into a RegistryKey, so every open reads and parses the file
 * again. Errors raised through Fail carry the 1-based file line.
 */
#include "platform/host/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/posix/asciicase.h"
#include "platform/posix/uniquefd.h"
#include "platform/posix/utf8.h"

namespace gravix {

namespace {

// A registry image is small; anything larger is not one.
constexpr size_t kMaxRegistryFileBytes = 64u << 20;

struct HiveName {
  RegistryHive hive;
  std::string_view name;
};
// Maps each hive to the top-level name that sections must start with; OpenReadOnly also builds its
// lookup path from this table.
constexpr HiveName kHives[] = {
    {RegistryHive::ClassesRoot, "HKEY_CLASSES_ROOT"},
    {RegistryHive::CurrentUser, "HKEY_CURRENT_USER"},
    {RegistryHive::LocalMachine, "HKEY_LOCAL_MACHINE"},
    {RegistryHive::Users, "HKEY_USERS"},
    {RegistryHive::CurrentConfig, "HKEY_CURRENT_CONFIG"},
};

[[noreturn]] void Fail(size_t line, const std::string& what) {
  throw ERegistryException("registry file line " + std::to_string(line) + ": " + what);
}

// Turns the file's bytes into UTF-8 text without a byte-order mark.
std::string DecodeText(std::string_view bytes) {
  // Only the UTF-16 little-endian mark leads on to the decoding below; the UTF-8 mark is dropped
  // and text without a mark is taken as it is.
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (starts("\xFE\xFF")) throw ERegistryException("registry file is UTF-16 big-endian");
  if (!starts("\xFF\xFE")) return std::string(bytes);

  bytes.remove_prefix(2);
  if (bytes.size() % 2 != 0) throw ERegistryException("registry file has odd UTF-16 length");
  std::string out;
  out.reserve(bytes.size() / 2);
  // Little-endian: the first byte of each pair is the low one, so the bytes 41 00 give 'A'.
  auto unit = [&](size_t i) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000
      // + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      throw ERegistryException("registry file has an unpaired UTF-16 surrogate");
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         RegistryFoldCase(text.substr(0, prefix.size())) == RegistryFoldCase(prefix);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a quoted text starting at s[0] == '"', resolving \\ and \" escapes;
// advances s past the closing quote.
std::string ReadQuoted(std::string_view& s, size_t line) {
  std::string out;
  // Starts past the opening quote; on return s begins after the closing quote, so "a\"b"=x yields
  // a"b and leaves =x.
  size_t i = 1;
  for (;;) {
    if (i >= s.size()) Fail(line, "unterminated quoted text");
    char c = s[i++];
    if (c == '"') break;
    if (c == '\\') {
      if (i >= s.size()) Fail(line, "unterminated quoted text");
      char e = s[i++];
      if (e != '\\' && e != '"') Fail(line, std::string("unknown escape \\") + e);
      c = e;
    }
    out += c;
  }
  s.remove_prefix(i);
  return out;
}

// Checks the non-string forms: dword:XXXXXXXX, hex:bytes, hex(N):bytes.
void CheckOtherForm(std::string_view data, size_t line) {
  std::string_view rest;
  if (StartsWithFolded(data, "dword:")) {
    rest = data.substr(6);
    // Exactly eight digits must follow the prefix, so dword:1 fails; the prefix itself matches in
    // any letter case.
    if (rest.size() != 8) Fail(line, "dword value needs eight hex digits");
    for (char c : rest) {
      if (!IsHexDigit(c)) Fail(line, "dword value needs eight hex digits");
    }
    return;
  }
  if (StartsWithFolded(data, "hex:")) {
    rest = data.substr(4);
  } else if (StartsWithFolded(data, "hex(")) {
    size_t close = data.find("):");
    // close == 4 is an empty N, as in hex():. N itself must be hex digits, as in hex(7):41,00.
    if (close == std::string_view::npos || close == 4) Fail(line, "malformed hex(N): value");
    for (char c : data.substr(4, close - 4)) {
      if (!IsHexDigit(c)) Fail(line, "malformed hex(N): value");
    }
    rest = data.substr(close + 2);
  } else {
    Fail(line, "unknown value form");
  }
  // Bytes are two hex digits each, separated by commas.
  std::string_view bytes = Trim(rest);
  // Accepts 41,00 and 41 , 00 and an empty list; rejects a trailing comma as in 41, and
  // unseparated bytes as in 4100.
  while (!bytes.empty()) {
    if (bytes.size() < 2 || !IsHexDigit(bytes[0]) || !IsHexDigit(bytes[1])) {
      Fail(line, "malformed hex bytes");
    }
    bytes = Trim(bytes.substr(2));
    if (bytes.empty()) break;
    if (bytes[0] != ',') Fail(line, "malformed hex bytes");
    bytes = Trim(bytes.substr(1));
    if (bytes.empty()) Fail(line, "malformed hex bytes");
  }
}

std::string KeyPath(std::string_view text, size_t line) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  std::string_view hive = text.substr(0, text.find('\\'));
  for (const HiveName& h : kHives) {
    if (RegistryFoldCase(hive) == RegistryFoldCase(h.name)) return RegistryFoldCase(text);
  }
  Fail(line, "key outside the known hives");
}

}  // namespace

std::string RegistryFoldCase(std::string_view text) { return AsciiLowerCase(std::string(text)); }

RegistryFile ParseRegistryFile(std::string_view bytes) {
  const std::string text = DecodeText(bytes);
  if (text.find('\0') != std::string::npos) {
    throw ERegistryException("registry file holds a NUL character");
  }

  // Split into lines, dropping the CR of CR LF ends.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  // A last line without a newline is kept, and a final newline adds no empty line; the views point
  // into text, which outlives them.
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }

  if (lines.empty()) throw ERegistryException("registry file is empty");
  std::string_view header = Trim(lines[0]);
  if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4") {
    Fail(1, "not a registry file");
  }

  RegistryFile file;
  // Points into file.keys; std::map insertions leave existing elements in place, so the pointer
  // stays valid while later sections are added.
  RegistryValues* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t lineNo = i + 1;
    std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      if (line.back() != ']') Fail(lineNo, "unterminated key");
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-') Fail(lineNo, "key deletion in a registry image");
      // operator[] merges repeated sections of one key into a single entry.
      current = &file.keys[KeyPath(path, lineNo)];
      continue;
    }

    if (line.front() != '"' && line.front() != '@') Fail(lineNo, "unexpected line");
    if (current == nullptr) Fail(lineNo, "value outside a key");
    std::string name;
    // The default value @ keeps the empty name.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      name = ReadQuoted(line, lineNo);
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') Fail(lineNo, "value without '='");
    line = Trim(line.substr(1));

    RegistryValue value;
    if (!line.empty() && line.front() == '"') {
      value.data = ReadQuoted(line, lineNo);
      if (!Trim(line).empty()) Fail(lineNo, "text after a quoted value");
    } else {
      // Long binary data continues on the next line after a trailing '\'.
      value.type = RegistryValue::Type::Other;
      std::string data(line);
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++i >= lines.size()) Fail(lineNo, "continuation at end of file");
        data += Trim(lines[i]);
      }
      CheckOtherForm(data, lineNo);
      value.data = std::move(data);
    }
    (*current)[RegistryFoldCase(name)] = std::move(value);
  }
  return file;
}

std::string RegistryFilePath(const std::string& variable, std::string_view defaultPath) {
  const char* path = std::getenv(variable.c_str());
  // A variable that is set but empty returns the empty path, not the default.
  return path != nullptr ? std::string(path) : std::string(defaultPath);
}

std::optional<RegistryKey> RegistryKey::OpenReadOnly(const std::string& filePath, RegistryHive hive,
                                                     std::string_view path) {
  UniqueFd fd(open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file, or a path through a non-directory, means no key; other open errors throw.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw ERegistryException("cannot open registry file " + filePath + ": " + std::strerror(errno));
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw ERegistryException("cannot read registry file " + filePath + ": " +
                               std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so up to 64 KiB past the 64 MiB limit is read before the throw.
    if (bytes.size() > kMaxRegistryFileBytes) {
      throw ERegistryException("registry file " + filePath + " is too large");
    }
  }

  RegistryFile file = ParseRegistryFile(bytes);

  std::string_view sub = path;
  while (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
  while (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
  std::string full;
  for (const HiveName& h : kHives) {
    if (h.hive == hive) full = RegistryFoldCase(h.name);
  }
  if (!sub.empty()) full += "\\" + RegistryFoldCase(sub);

  auto it = file.keys.find(full);
  if (it != file.keys.end()) return RegistryKey(std::move(it->second));
  // A key exists when a key below it does, even if it has no section itself.
  auto below = file.keys.lower_bound(full + "\\");
  if (below != file.keys.end() && below->first.compare(0, full.size() + 1, full + "\\") == 0) {
    return RegistryKey(RegistryValues());
  }
  return std::nullopt;
}

bool RegistryKey::ValueExists(std::string_view name) const {
  return values_.count(RegistryFoldCase(name)) != 0;
}

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
  auto it = values_.find(RegistryFoldCase(name));
  if (it == values_.end()) return std::nullopt;
  // A value in another form throws instead of returning nullopt.
  if (it->second.type != RegistryValue::Type::String) {
    throw ERegistryException("registry value \"" + std::string(name) + "\" is not a string");
  }
  return it->second.data;
}

}  // namespace gravix
