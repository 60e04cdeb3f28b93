/*
 * Tests the registry reader, which opens keys read-only from a text file in the registry export
 * format, with the file path taken from an environment variable or a fixed default. The fixture
 * points GRAVIX_REGISTRY at a temporary file and writes it in several encodings and line ends. The
 * tests check that lookups ignore letter case and only quoted values read as strings. A missing
 * file gives no key, while unreadable or malformed files throw, and ParseRegistryFile merges
 * sections and keeps non-string values as written.
 */
#include "platform/host/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/servicelocations.h"
#include "tests/support/tempdir.h"

namespace {

using gravix::ERegistryException;
using gravix::ParseRegistryFile;
using gravix::RegistryHive;
using gravix::RegistryKey;
using gravix::RegistryValue;

// Opens a key of the service's registry file, as the programs do.
std::optional<RegistryKey> OpenServiceKey(RegistryHive hive, std::string_view path) {
  // ServiceRegistryFile is called on each open, so changing GRAVIX_REGISTRY between calls changes
  // the file that is read.
  return RegistryKey::OpenReadOnly(gravix::ServiceRegistryFile(), hive, path);
}

constexpr const char* kAppPaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe";

// UTF-16LE with a byte-order mark, from UTF-8 text (BMP and astral).
std::string ToUtf16Le(const std::string& utf8) {
  // Decodes each UTF-8 sequence by the length its lead byte shows and writes code points above
  // 0xFFFF as surrogate pairs. For example, U+10437 minus 0x10000 is 0x437, giving 0xD801 and
  // 0xDC37.
  std::string out = "\xFF\xFE";
  // Each 16-bit unit goes out low byte first.
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      extra = 1;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      cp = c & 0x07;
      extra = 3;
    }
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb".
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The sample covers the default value written as @, escaped backslashes and quotes, an empty
// string, dword, hex and hex(2) values, a value continued over two lines by a trailing backslash,
// a comment line, and a second key in another hive.
const std::string kSample =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe]\n"
    "@=\"/srv/quenda/Sterova.exe\"\n"
    "\"Path\"=\"/srv/qu\xC3\xA9nda \xF0\x9F\x94\xAC/\"\n"
    "\"Quoted\"=\"C:\\\\Program Files\\\\Quenda\\\\ say \\\"hi\\\"\"\n"
    "\"Empty\"=\"\"\n"
    "\"Number\"=dword:0000c35f\n"
    "\"Binary\"=hex:01,02,ff\n"
    "\"Expand\"=hex(2):25,00,50,00,\\\n"
    "  41,00,00,00\n"
    "; a comment\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\n"
    "\"Path\"=\"/home/\"\n";

// Points GRAVIX_REGISTRY at a file in a temporary folder for one test and
// restores the previous setting afterwards.
class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept only if the variable was set, so TearDown can tell whether to restore
    // it or unset it.
    const char* old = std::getenv("GRAVIX_REGISTRY");
    if (old != nullptr) saved_ = old;
    path_ = dir_.path() + "/registry.reg";
    setenv("GRAVIX_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("GRAVIX_REGISTRY", saved_->c_str(), 1);
    } else {
      unsetenv("GRAVIX_REGISTRY");
    }
  }
  void Write(const std::string& bytes) {
    // Binary mode with truncation makes the file hold exactly these bytes, so line ends and
    // byte-order marks are not changed.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  gravix::test::TempDir dir_;
  std::string path_;
  std::optional<std::string> saved_;
};

TEST_F(RegistryFileTest, ReadsEveryEncodingAndLineEnd) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8, LF", kSample},
      {"UTF-8, CR LF", WithCrLf(kSample)},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + WithCrLf(kSample)},
      {"UTF-16LE, CR LF", ToUtf16Le(WithCrLf(kSample))},
      {"UTF-16LE, LF", ToUtf16Le(kSample)},
  };
  // Each case rewrites the same file and opens it again; strings come out as UTF-8 whatever the
  // file's encoding, and ReadString("") reads the @ default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    auto key = OpenServiceKey(RegistryHive::LocalMachine, kAppPaths);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ("/srv/qu\xC3\xA9nda \xF0\x9F\x94\xAC/", key->ReadString("Path"));
    EXPECT_EQ("C:\\Program Files\\Quenda\\ say \"hi\"", key->ReadString("Quoted"));
    EXPECT_EQ("", key->ReadString("Empty"));
    EXPECT_EQ("/srv/quenda/Sterova.exe", key->ReadString(""));
    auto other = OpenServiceKey(RegistryHive::CurrentUser, "Software\\Other");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ("/home/", other->ReadString("Path"));
  }
}

TEST_F(RegistryFileTest, MatchesKeysAndNamesWithoutLetterCase) {
  Write(ToUtf16Le(WithCrLf(kSample)));
  // Leading and trailing backslashes are ignored, and a parent of a listed key opens, but a mere
  // prefix of a key name does not, and the hive must match.
  const struct {
    RegistryHive hive;
    const char* path;
    bool opens;
  } keys[] = {
      {RegistryHive::LocalMachine, kAppPaths, true},
      {RegistryHive::LocalMachine,
       "software\\MICROSOFT\\windows\\currentversion\\app paths\\STEROVA.EXE", true},
      {RegistryHive::LocalMachine,
       "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe\\", true},
      // A key above a listed key exists too.
      {RegistryHive::LocalMachine, "SOFTWARE\\Microsoft", true},
      {RegistryHive::LocalMachine, "SOFTWARE\\Micro", false},
      {RegistryHive::LocalMachine,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Other.exe", false},
      {RegistryHive::CurrentUser, kAppPaths, false},
      {RegistryHive::Users, "Software\\Other", false},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(k.opens, OpenServiceKey(k.hive, k.path).has_value());
  }
  auto key = OpenServiceKey(RegistryHive::LocalMachine, kAppPaths);
  ASSERT_TRUE(key.has_value());
  for (const char* name : {"Path", "path", "PATH", "pAtH"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(key->ValueExists(name));
    EXPECT_EQ("/srv/qu\xC3\xA9nda \xF0\x9F\x94\xAC/", key->ReadString(name));
  }
  EXPECT_FALSE(key->ValueExists("Pat"));
  // A missing value reads as nullopt rather than throwing.
  EXPECT_EQ(std::nullopt, key->ReadString("Pat"));
}

TEST_F(RegistryFileTest, OnlyTheQuotedFormIsAString) {
  Write(kSample);
  auto key = OpenServiceKey(RegistryHive::LocalMachine, kAppPaths);
  ASSERT_TRUE(key.has_value());
  for (const char* name : {"Number", "Binary", "Expand"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(key->ValueExists(name));
    // These values exist but are not quoted strings, so ReadString throws instead of returning
    // nullopt.
    EXPECT_THROW(key->ReadString(name), ERegistryException);
  }
}

TEST_F(RegistryFileTest, MissingFileMeansNoKeyButUnreadableFileIsAnError) {
  // SetUp set the variable but wrote no file, so the missing file yields no key; a missing folder
  // counts the same.
  EXPECT_EQ(std::nullopt, OpenServiceKey(RegistryHive::LocalMachine, kAppPaths));
  setenv("GRAVIX_REGISTRY", (dir_.path() + "/no-folder/registry.reg").c_str(), 1);
  EXPECT_EQ(std::nullopt, OpenServiceKey(RegistryHive::LocalMachine, kAppPaths));

  setenv("GRAVIX_REGISTRY", dir_.path().c_str(), 1);  // a folder cannot be read as a file
  EXPECT_THROW(OpenServiceKey(RegistryHive::LocalMachine, kAppPaths), ERegistryException);

  setenv("GRAVIX_REGISTRY", path_.c_str(), 1);
  Write("not a registry file\n");
  // A file that exists but lacks the header is malformed and throws rather than reading as empty.
  EXPECT_THROW(OpenServiceKey(RegistryHive::LocalMachine, kAppPaths), ERegistryException);
}

TEST_F(RegistryFileTest, PathComesFromTheEnvironmentWithAFixedDefault) {
  EXPECT_EQ(path_, gravix::ServiceRegistryFile());
  unsetenv("GRAVIX_REGISTRY");
  // With the variable unset, the path falls back to the fixed default.
  EXPECT_EQ("/etc/gravix/registry.reg", gravix::ServiceRegistryFile());
}

TEST_F(RegistryFileTest, PathComesFromTheVariableAndDefaultPassedIn) {
  setenv("GRAVIX_TEST_OTHER_REGISTRY", "/srv/other.reg", 1);
  setenv("GRAVIX_TEST_EMPTY_REGISTRY", "", 1);
  const struct {
    const char* variable;
    const char* defaultPath;
    std::string expected;
  } cases[] = {
      {"GRAVIX_REGISTRY", "/opt/default.reg", path_},
      {"GRAVIX_TEST_OTHER_REGISTRY", "/opt/default.reg", "/srv/other.reg"},
      // Set but empty names no file; it does not fall back to the default.
      {"GRAVIX_TEST_EMPTY_REGISTRY", "/opt/default.reg", ""},
      {"GRAVIX_TEST_UNSET_REGISTRY", "/opt/default.reg", "/opt/default.reg"},
      {"GRAVIX_TEST_UNSET_REGISTRY", "/etc/other/registry.reg", "/etc/other/registry.reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.defaultPath);
    // The named variable wins whenever it is set, even when empty; the default is used only when
    // the variable is unset.
    EXPECT_EQ(c.expected, gravix::RegistryFilePath(c.variable, c.defaultPath));
  }
  unsetenv("GRAVIX_TEST_OTHER_REGISTRY");
  unsetenv("GRAVIX_TEST_EMPTY_REGISTRY");
}

TEST_F(RegistryFileTest, KeysAreReadFromTheFilePassedIn) {
  // The environment's file holds no App Paths key; the one passed in does.
  Write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  const std::string passed = dir_.path() + "/passed.reg";
  { std::ofstream(passed, std::ios::binary) << kSample; }
  EXPECT_EQ(std::nullopt, OpenServiceKey(RegistryHive::LocalMachine, kAppPaths));
  // OpenReadOnly ignores the variable and follows the same rules for the path it is given: an
  // absent file gives nullopt and a folder throws.
  auto key = RegistryKey::OpenReadOnly(passed, RegistryHive::LocalMachine, kAppPaths);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ("/srv/quenda/Sterova.exe", key->ReadString(""));
  EXPECT_EQ(std::nullopt, RegistryKey::OpenReadOnly(dir_.path() + "/absent.reg",
                                                    RegistryHive::LocalMachine, kAppPaths));
  EXPECT_THROW(RegistryKey::OpenReadOnly(dir_.path(), RegistryHive::LocalMachine, kAppPaths),
               ERegistryException);
}

TEST(ParseRegistryFileTest, MergesSectionsAndLaterValuesWin) {
  gravix::RegistryFile file = ParseRegistryFile(
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\Software\\A]\n"
      "\"x\"=\"1\"\n"
      "\"y\"=\"2\"\n"
      "[hkey_local_machine\\SOFTWARE\\a\\]\n"
      "\"X\" = \"3\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Empty]\n");
  // The two sections for key A, differing in letter case and a trailing backslash, merge into one
  // entry, and a key with no values is still stored; keys are kept in lowercase without a trailing
  // backslash.
  ASSERT_EQ(2u, file.keys.size());
  const gravix::RegistryValues& a = file.keys.at("hkey_local_machine\\software\\a");
  ASSERT_EQ(2u, a.size());
  // Value names are lowercased and the later "X" = "3" replaces "x"; spaces around = are allowed.
  EXPECT_EQ("3", a.at("x").data);
  EXPECT_EQ("2", a.at("y").data);
  EXPECT_TRUE(file.keys.at("hkey_local_machine\\software\\empty").empty());
}

TEST(ParseRegistryFileTest, KeepsTheWrittenFormOfOtherValues) {
  gravix::RegistryFile file = ParseRegistryFile(
      "Windows Registry Editor Version 5.00\r\n"
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"d\"=dword:0000C35F\r\n"
      "\"m\"=hex(7):41,00,\\\r\n"
      "  00,00\r\n");
  const gravix::RegistryValues& k = file.keys.at("hkey_local_machine\\k");
  // Non-string values keep their letters and digits as written, and the continued hex line is
  // joined without the backslash, line break or leading spaces.
  EXPECT_EQ(RegistryValue::Type::Other, k.at("d").type);
  EXPECT_EQ("dword:0000C35F", k.at("d").data);
  EXPECT_EQ(RegistryValue::Type::Other, k.at("m").type);
  EXPECT_EQ("hex(7):41,00,00,00", k.at("m").data);
}

TEST(ParseRegistryFileTest, RejectsMalformedFiles) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string key = header + "[HKEY_LOCAL_MACHINE\\K]\n";
  // Every case must throw, covering bad headers, key lines, value forms, escapes, stray bytes and
  // encodings; the NUL case passes an explicit length of 11 so the string really holds the NUL
  // byte.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no header", "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"b\"\n"},
      {"wrong header", "Windows Registry Editor Version 4.00\n"},
      {"unterminated key", header + "[HKEY_LOCAL_MACHINE\\K\n"},
      {"unknown hive", header + "[HKEY_NOWHERE\\K]\n"},
      {"key deletion", header + "[-HKEY_LOCAL_MACHINE\\K]\n"},
      {"value before key", header + "\"a\"=\"b\"\n"},
      {"stray line", key + "Path=/srv/\n"},
      {"no equals", key + "\"a\" \"b\"\n"},
      {"unterminated value", key + "\"a\"=\"b\n"},
      {"unterminated name", key + "\"a=\"b\"\n"},
      {"trailing backslash in value", key + "\"a\"=\"b\\\"\n"},
      {"unknown escape", key + "\"a\"=\"C:\\Quenda\"\n"},
      {"text after value", key + "\"a\"=\"b\" x\n"},
      {"value deletion", key + "\"a\"=-\n"},
      {"short dword", key + "\"a\"=dword:123\n"},
      {"bad dword digit", key + "\"a\"=dword:1234567g\n"},
      {"bad hex byte", key + "\"a\"=hex:1,02\n"},
      {"dangling comma", key + "\"a\"=hex:01,\n"},
      {"bad hex type", key + "\"a\"=hex(z):01\n"},
      {"unknown form", key + "\"a\"=qword:01\n"},
      {"continuation at end", key + "\"a\"=hex:01,\\\n"},
      {"NUL in text", key + std::string("\"a\"=\"b\0c\"\n", 11)},
      {"odd UTF-16 length", ToUtf16Le(header) + "x"},
      {"unpaired surrogate", ToUtf16Le(header) + std::string("\x00\xD8\x41\x00", 4)},
      {"UTF-16 big-endian", std::string("\xFE\xFF\x00W", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(ParseRegistryFile(c.bytes), ERegistryException);
  }
}

}  // namespace
