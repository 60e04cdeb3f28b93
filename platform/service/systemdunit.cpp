// Unit file texts and unit states of the systemd service backend.
#include "platform/service/systemdunit.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/service/servicemanager.h"

namespace gravix {

namespace {

constexpr std::string_view kBlanks = " \t";

// Leading blanks are spaces and tabs only, but trailing trimming also drops a carriage return, so
// lines of a unit with CRLF line ends still match their keys and section headers. Text that is all
// blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// One line of a unit file and where it sits.
struct UnitLine {
  std::string_view text;  // without its line feed
  std::size_t begin;      // offset of the line in the file
  std::string section;    // "[Service]", ... ; empty before the first
};

// Each line carries the section opened by the latest line whose trimmed text begins with '['. A
// final line feed adds no empty line, because the loop stops at the text's end. For example,
// "[Service]\nExecStart=/a\n" gives two lines at offsets 0 and 10, both in "[Service]".
std::vector<UnitLine> SplitUnit(std::string_view unitText) {
  std::vector<UnitLine> lines;
  std::string section;
  std::size_t pos = 0;
  while (pos < unitText.size()) {
    std::size_t end = unitText.find('\n', pos);
    if (end == std::string_view::npos) end = unitText.size();
    const std::string_view text = unitText.substr(pos, end - pos);
    const std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[') section = std::string(trimmed);
    lines.push_back({text, pos, section});
    pos = end + 1;
  }
  return lines;
}

// Where the value of a "Key=value" line begins, when its key is `key`.
std::optional<std::size_t> ValueOf(std::string_view line, std::string_view key) {
  // The key is compared after trimming, so " ExecStart =x" matches, while "#ExecStart=" does not.
  // The result is the offset in the line of the first non-blank byte after '=', or line.size() for
  // an empty value. For example, "ExecStart= /bin/a" gives 11.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != key) return std::nullopt;
  const std::size_t value = line.find_first_not_of(kBlanks, eq + 1);
  return value == std::string_view::npos ? line.size() : value;
}

constexpr std::string_view kExecPrefixes = "-@:+!";

// The program word of an ExecStart= value: [begin, end) in `value`, after
// the prefixes; nullopt for an empty value.
struct Word {
  std::size_t begin;
  std::size_t end;
};

// A quoted word runs to its matching quote, with a backslash skipping the byte after it, and
// includes the closing quote. An unclosed quote runs to the end. An unquoted word ends at a space
// or tab. For example, "-/usr/bin/a --x" gives [1, 11).
std::optional<Word> ProgramWord(std::string_view value) {
  std::size_t begin = 0;
  while (begin < value.size() && kExecPrefixes.find(value[begin]) != std::string_view::npos)
    ++begin;
  if (begin == value.size() || Trim(value).empty()) return std::nullopt;
  std::size_t end = begin;
  if (value[begin] == '"' || value[begin] == '\'') {
    const char quote = value[begin];
    for (end = begin + 1; end < value.size() && value[end] != quote; ++end) {
      if (value[end] == '\\') ++end;
    }
    // Moves past the closing quote, so that the word keeps both quotes for Unquote.
    end = end < value.size() ? end + 1 : value.size();
  } else {
    while (end < value.size() && kBlanks.find(value[end]) == std::string_view::npos) ++end;
  }
  return Word{begin, end};
}

// -1 marks a byte that is not a hex digit; Unquote then reads "\x" as a plain 'x'.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a word as systemd does: quotes removed, C escapes and "%%" resolved.
std::string Unquote(std::string_view word) {
  // Outer quotes are removed only when both ends carry the same quote. "\xHH" needs two hex
  // digits, "\n" and "\t" become a line feed and a tab, and any other escaped byte stands for
  // itself. This inverts QuoteUnitWord: "\"a%%b\"" reads back as "a%b".
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
      word.back() == word.front()) {
    word = word.substr(1, word.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '%' && i + 1 < word.size() && word[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (c == '\\' && i + 1 < word.size()) {
      const char next = word[++i];
      if (next == 'x' && i + 2 < word.size() && HexDigit(word[i + 1]) >= 0 &&
          HexDigit(word[i + 2]) >= 0) {
        out += static_cast<char>(HexDigit(word[i + 1]) * 16 + HexDigit(word[i + 2]));
        i += 2;
      } else {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// The path must be absolute and hold no byte below 0x20 and no DEL; bytes of 0x80 and above are
// accepted.
bool IsUsablePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's size, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Escapes a Description= value: specifiers doubled, a line feed would end it.
std::string UnitValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes UnitValue's doubled "%".
std::string Unspecify(std::string_view value) {
  std::string out;
  // Each "%%" becomes one "%"; a lone "%" is kept as it is.
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

bool WrittenByInstaller(std::string_view text) {
  // The marker must be the whole first line: it must be followed directly by a line feed or by the
  // end of the text, so a longer line that merely begins with the marker does not count.
  return StartsWith(text, kInstallerMarker) &&
         (text.size() == kInstallerMarker.size() || text[kInstallerMarker.size()] == '\n');
}

// The result is always wrapped in double quotes. A control byte becomes "\x" plus two lowercase
// hex digits; the 5-byte buffer holds those four characters and the terminator. For example,
// "/opt/a b" becomes "\"/opt/a b\"", with the space kept inside the quotes.
std::string QuoteUnitWord(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Each ExecStart= of [Service] overwrites the result, so the last one decides. For example,
// "ExecStart=-/usr/bin/a x" yields "/usr/bin/a".
std::optional<std::string> ExecStartProgram(std::string_view unitText) {
  std::optional<std::string> program;
  for (const UnitLine& line : SplitUnit(unitText)) {
    if (line.section != "[Service]") continue;
    const std::optional<std::size_t> value = ValueOf(line.text, "ExecStart");
    if (!value) continue;
    const std::string_view text = Trim(line.text.substr(*value));
    const std::optional<Word> word = ProgramWord(text);
    // An empty ExecStart= resets the list: what came before does not run.
    program =
        word
            ? std::optional<std::string>(Unquote(text.substr(word->begin, word->end - word->begin)))
            : std::nullopt;
  }
  return program;
}

std::optional<std::string> RewriteExecStart(std::string_view unitText, std::string_view program) {
  if (!IsUsablePath(program)) return std::nullopt;
  const std::string quoted = QuoteUnitWord(program);
  const std::string relaxation = UnitRelaxationFor(program);
  // `out` is built by copying the input up to each program word; `copied` is how much of
  // `unitText` is already in `out`.
  std::string out;
  std::size_t copied = 0;
  bool rewritten = false;
  // The relaxation goes after the last setting of [Service], so that it
  // overrides the unit's own ProtectHome= (the last assignment wins).
  std::size_t serviceEnd = std::string::npos;  // offset in `unitText`
  for (const UnitLine& line : SplitUnit(unitText)) {
    if (line.section != "[Service]") continue;
    if (!Trim(line.text).empty() && Trim(line.text).front() != '#' &&
        Trim(line.text).front() != ';') {
      // This is the offset just past the line feed of the last non-blank, non-comment line of
      // [Service] (the header counts), clamped to the text's end when that line has no line feed.
      serviceEnd = std::min(line.begin + line.text.size() + 1, unitText.size());
    }
    const std::optional<std::size_t> value = ValueOf(line.text, "ExecStart");
    if (!value) continue;
    const std::optional<Word> word = ProgramWord(line.text.substr(*value));
    if (!word) continue;
    // For example, with "ExecStart=-/old a" at offset b, the value starts at b+10 and the word is
    // [1, 5), so "-" is kept, the quoted program replaces "/old", and " a" follows.
    const std::size_t begin = line.begin + *value + word->begin;
    out.append(unitText.substr(copied, begin - copied));
    out += quoted;
    copied = line.begin + *value + word->end;
    const std::size_t lineEnd = line.begin + line.text.size();
    out.append(unitText.substr(copied, lineEnd - copied));
    // The line feed itself is left to the next chunk that is copied.
    copied = lineEnd;
    rewritten = true;
  }
  if (!rewritten) return std::nullopt;
  if (relaxation.empty()) return out.append(unitText.substr(copied));
  // Because every ExecStart= line is a setting, serviceEnd is at least `copied` here.
  out.append(unitText.substr(copied, serviceEnd - copied));
  // When the last setting ends the file without a line feed, one is added so that the relaxation
  // starts its own line.
  if (out.back() != '\n') out += '\n';
  out += relaxation;
  out.append(unitText.substr(serviceEnd));
  return out;
}

std::string UnitRelaxationFor(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  // The folder is everything before the last slash, or "/" for a program directly under the root.
  // For example, "/home/u/bin/svc" gives "/home/u/bin", ProtectHome=tmpfs and
  // BindReadOnlyPaths="/home/u/bin", while "/tmp/x/svc" gives only the bind.
  const std::string_view folder = program.substr(0, slash == 0 ? 1 : slash);
  const bool home = StartsWith(program, "/home/") || StartsWith(program, "/root/") ||
                    StartsWith(program, "/run/user/");
  const bool temp = StartsWith(program, "/tmp/") || StartsWith(program, "/var/tmp/");
  if (!home && !temp) return {};
  std::string lines =
      "# The program lies outside the folders this unit leaves visible: only its\n"
      "# own folder is made visible, read-only.\n";
  if (home) lines += "ProtectHome=tmpfs\n";
  lines += "BindReadOnlyPaths=" + QuoteUnitWord(folder) + "\n";
  return lines;
}

std::string DescriptionDropIn(std::string_view displayName, std::string_view description) {
  std::string text(kInstallerMarker);
  // The display name is escaped in both keys. For example, display name "A 100%" with description
  // "x" gives X-DisplayName=A 100%% and Description=A 100%% - x.
  text += "\n[Unit]\nX-DisplayName=" + UnitValue(displayName) +
          "\nDescription=" + UnitValue(displayName);
  if (!description.empty()) text += " - " + UnitValue(description);
  text += '\n';
  return text;
}

std::string DropInDisplayName(std::string_view dropInText) {
  // The first X-DisplayName= of [Unit] is used, trimmed and with "%%" undone. This reverses
  // DescriptionDropIn, except that line feeds have already become spaces.
  for (const UnitLine& line : SplitUnit(dropInText)) {
    if (line.section != "[Unit]") continue;
    if (const std::optional<std::size_t> value = ValueOf(line.text, "X-DisplayName")) {
      return Unspecify(Trim(line.text.substr(*value)));
    }
  }
  return {};
}

std::uint32_t ServiceStateOfUnit(std::string_view activeState, std::string_view subState,
                                 std::string_view jobType) {
  // The checks run in order. For example, "failed" with job "restart" reads start pending,
  // "activating" in "auto-restart" without a job reads stopped but reads start pending with a
  // "start" job, and "reloading" with a "stop" job reads stop pending.
  const bool startJob = jobType == "start" || jobType == "restart" || jobType == "try-restart" ||
                        jobType == "reload-or-start";
  if (activeState == "active" || activeState == "reloading") {
    return jobType == "stop" ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
  }
  if (activeState == "activating") {
    return subState == "auto-restart" && !startJob ? SERVICE_STOPPED : SERVICE_START_PENDING;
  }
  if (activeState == "deactivating") return SERVICE_STOP_PENDING;
  return startJob ? SERVICE_START_PENDING : SERVICE_STOPPED;
}

}  // namespace gravix
