/*
 * Checks the INI reader with two case tables: ParseIni on text held in memory, and ReadIniFile on
 * real files in a temporary folder. Describe flattens each result into one string of sections,
 * values with their line numbers, and faults, so a single comparison shows everything that was
 * read. The file table also covers paths the reader must refuse: a folder, a FIFO and a file over
 * kIniFileMaxBytes. A path that does not exist only sets missing and yields nothing else.
 */
#include "common/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// A section as "name@line{key=value@line,...}", a fault as
// "line[section]: reason", so that one comparison shows everything read.
std::string Describe(const IniFile& file) {
  std::string out;
  for (const IniSection& s : file.sections) {
    out += s.name + "@" + std::to_string(s.line) + "{";
    for (const IniValue& v : s.values) {
      out += v.key + "=" + v.value + "@" + std::to_string(v.line) + ",";
    }
    out += "}";
  }
  for (const IniFault& f : file.faults) {
    // A fault outside any section prints as "[]". This happens for a key before the first header
    // and for a failure of the file itself, e.g. " 0[]: is not a regular file".
    out += " " + std::to_string(f.line) + "[" + f.section + "]: " + f.reason;
  }
  return out;
}

TEST(ParseIniTest, ReadsSectionsValuesAndFaults) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"comments and blanks only", "# a\n; b\n\n   \n\t# c\n", ""},
      {"two sections", "[tls]\nport = 51008\n\n[metrics]\nlisten=127.0.0.1:9427\n",
       "tls@1{port=51008@2,}metrics@4{listen=127.0.0.1:9427@5,}"},
      {"blanks around names and values", "  [ tls ]  \n\t key \t=  a b  \n", "tls@1{key=a b@2,}"},
      {"CR LF line ends", "[a]\r\nk = v\r\n", "a@1{k=v@2,}"},
      {"byte order mark", "\xEF\xBB\xBF[a]\nk = v\n", "a@1{k=v@2,}"},
      {"last line without line end", "[a]\nk = v", "a@1{k=v@2,}"},
      {"empty value", "[a]\nk =\n", "a@1{k=@2,}"},
      {"'=' inside the value", "[a]\nk = x=y\n", "a@1{k=x=y@2,}"},
      {"'#' inside a value is kept", "[a]\nk = /x#y\n", "a@1{k=/x#y@2,}"},
      {"a repeated header joins the first", "[a]\nk=1\n[b]\n[a]\nm=2\n", "a@1{k=1@2,m=2@5,}b@3{}"},
      {"repeated key", "[a]\nk=1\nk=2\n", "a@1{k=1@2,} 3[a]: key \"k\" is repeated in [a]"},
      {"key before any header", "k=1\n[a]\n",
       "a@2{} 1[]: key \"k\" stands before the first section header"},
      {"line without '='", "[a]\nport 51008\nk=v\n",
       "a@1{k=v@3,} 2[a]: expected \"[section]\" or \"key = value\""},
      {"empty key", "[a]\n = v\n", "a@1{} 2[a]: a value needs a key before '='"},
      {"unclosed header skips its values", "[a]\nk=1\n[tls\nport=1\n[b]\nm=2\n",
       "a@1{k=1@2,}b@5{m=2@6,} 3[]: a section header must end with ']'"},
      {"header without a name", "[ ]\nk=1\n", " 1[]: a section header needs a name"},
      {"NUL byte", std::string("[a]\nk=v\0w\nm=1\n", 14),
       "a@1{m=1@3,} 2[a]: the line holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const IniFile file = ParseIni(c.text);
    // ParseIni has no file to look for, so every text case expects missing to stay false.
    EXPECT_FALSE(file.missing);
    EXPECT_EQ(Describe(file), c.expected);
  }
}

TEST(ReadIniFileTest, MissingUnreadableAndOversizedFiles) {
  test::TempDir dir;
  const std::string good = dir.path() + "/good.conf";
  std::ofstream(good) << "[a]\nk = v\n";
  const std::string big = dir.path() + "/big.conf";
  // The header takes 4 bytes and the closing newline 1, so this file holds kIniFileMaxBytes + 5
  // bytes, beyond the limit.
  std::ofstream(big) << "[a]\n" << std::string(kIniFileMaxBytes, '#') << "\n";
  const std::string exact = dir.path() + "/exact.conf";
  // 4 header bytes, kIniFileMaxBytes - 5 filler bytes and 1 newline add up to exactly
  // kIniFileMaxBytes. The filler line starts with '#', so it is a comment and the file reads as an
  // empty section a.
  std::ofstream(exact) << "[a]\n" << std::string(kIniFileMaxBytes - 5, '#') << "\n";
  const std::string fifo = dir.path() + "/fifo.conf";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The reader
  // therefore has to report the FIFO as not a regular file instead of waiting on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    const char* what;
    std::string path;
    bool missing;
    std::string expected;
  } cases[] = {
      {"regular file", good, false, "a@1{k=v@2,}"},
      {"missing", dir.path() + "/none.conf", true, ""},
      {"folder", dir.path(), false, " 0[]: is not a regular file"},
      {"FIFO is not waited on", fifo, false, " 0[]: is not a regular file"},
      {"one byte too large", big, false,
       " 0[]: is larger than " + std::to_string(kIniFileMaxBytes) + " bytes"},
      {"exactly the limit", exact, false, "a@1{}"},
      {"below a file", good + "/x.conf", false, " 0[]: cannot be opened: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const IniFile file = ReadIniFile(c.path);
    EXPECT_EQ(file.missing, c.missing);
    EXPECT_EQ(Describe(file), c.expected);
  }
}

}  // namespace
}  // namespace gravix
