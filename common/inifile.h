// A reader of INI-style settings files: "[section]" headers, "key = value"
// lines, blank lines and whole-line comments starting with '#' or ';'. It
// knows no particular file or key; callers decide what the names mean.
// Plain functions and values, no shared state: safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gravix {

// A file larger than this is refused whole: settings files are small, and a
// path pointed at something huge must not make the reader hold it all.
inline constexpr std::size_t kIniFileMaxBytes = 64 * 1024;

// One "key = value" line; key and value without the blanks around them.
struct IniValue {
  std::string key;
  std::string value;
  int line = 0;
};

// One section with its values in file order. A header seen twice gives one
// section (at its first line) holding the values of both.
struct IniSection {
  std::string name;
  int line = 0;
  std::vector<IniValue> values;
};

// A line that could not be read, with the section it stands in ("" when it
// stands before every header or after a header that could not be read).
// Line 0 concerns the whole file.
struct IniFault {
  int line = 0;
  std::string section;
  std::string reason;
};

struct IniFile {
  // True when the file does not exist; sections and faults are then empty.
  bool missing = false;
  std::vector<IniSection> sections;
  std::vector<IniFault> faults;
};

// Parses `text`. Line ends are LF or CR LF; a UTF-8 byte order mark at the
// start is skipped. Faults: a header without its
// closing ']' or with an empty name, a line that is neither header, comment
// nor "key = value", an empty key, a key before the first header, a key
// repeated within its section, a NUL byte. A faulty line is skipped; the
// values after a header that could not be read are skipped too (their
// section is unknown) until the next good header.
IniFile ParseIni(std::string_view text);

// Reads and parses the file at `path`. A file that does not exist gives
// `missing`; one that cannot be read, is not a regular file or is larger
// than kIniFileMaxBytes gives one fault at line 0 and no sections. Opening
// never blocks (a FIFO is refused, not waited on).
IniFile ReadIniFile(const std::string& path);

}  // namespace gravix
