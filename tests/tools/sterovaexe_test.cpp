// The stand-in laboratory program that gravix-labdb create writes beside its
// database, read back with the file version reader.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/versioninfo.h"
#include "tests/support/labdb.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> ReadAll(const std::string& path) {
  // Binary mode, so every byte is read unchanged.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
  // Little-endian: the bytes 01 02 03 04 give 0x04030201. The top byte is widened before the shift
  // by 24 so the shift is done on an unsigned value.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(SterovaExeTest, CreateWritesTheProgramWithItsVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool exists;
    std::optional<std::string> version;  // nullopt: no readable version
  };
  // The version text is written as given, commas, blanks, non-ASCII bytes and the empty text
  // included. With "none" the file has no readable version, and --no-lab-exe writes no file.
  const std::vector<Case> cases = {
      {"default", {}, true, "1.0.0.3"},
      {"early release", {"--lab-version", "1.0.0.2"}, true, "1.0.0.2"},
      {"commas and blanks", {"--lab-version", "1, 0, 0, 2"}, true, "1, 0, 0, 2"},
      {"free text", {"--lab-version", "2.0 beta \xc3\xa9"}, true, "2.0 beta \xc3\xa9"},
      {"empty text", {"--lab-version="}, true, ""},
      {"no version", {"--lab-version", "none"}, true, std::nullopt},
      {"no program", {"--no-lab-exe"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gravix::test::TempDir dir;
    gravix::test::MakeLabDatabase(dir.path(), c.args);
    const std::string program = dir.path() + "/Sterova.exe";
    ASSERT_EQ(fs::exists(program), c.exists);
    if (!c.exists) continue;

    // A Windows program file: DOS header, PE signature, i386, executable.
    const auto bytes = ReadAll(program);
    // The file must have at least 0x200 bytes, so the offset read at 0x3C lies inside it.
    ASSERT_GE(bytes.size(), 0x200u);
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[1], 'Z');
    // The offset stored at 0x3C points to the PE header. The check on the next line keeps the
    // reads up to pe + 23 inside the file.
    const std::uint32_t pe = Le32(bytes, 0x3C);
    ASSERT_LT(pe + 24u, bytes.size());
    EXPECT_EQ(Le32(bytes, pe), 0x4550u);
    EXPECT_EQ(bytes[pe + 4] | bytes[pe + 5] << 8, 0x14C);
    EXPECT_TRUE((bytes[pe + 22] | bytes[pe + 23] << 8) & 0x0002);
    // The file's size must be a whole multiple of 0x200.
    EXPECT_EQ(bytes.size() % 0x200, 0u);

    if (c.version) {
      EXPECT_EQ(gravix::ReadFileVersion(program), *c.version);
    } else {
      EXPECT_THROW(gravix::ReadFileVersion(program), gravix::EVersionInfoError);
    }
  }
}

TEST(SterovaExeTest, ForceReplacesTheProgramAlongWithTheDatabase) {
  gravix::test::TempDir dir;
  gravix::test::MakeLabDatabase(dir.path(), {"--lab-version", "1.0.0.1"});
  gravix::test::MakeLabDatabase(dir.path(), {"--force", "--lab-version", "3.0.0.0"});
  // The forced run replaced the program with one carrying the new version.
  EXPECT_EQ(gravix::ReadFileVersion(dir.path() + "/Sterova.exe"), "3.0.0.0");

  // Without --force nothing is replaced, the program included.
  const gravix::test::LabDbResult refused =
      gravix::test::RunLabDb({"create", dir.path(), "--lab-version", "9.9.9.9"});
  EXPECT_NE(refused.exitCode, 0);
  // The refused run left the program with the version of the last forced create.
  EXPECT_EQ(gravix::ReadFileVersion(dir.path() + "/Sterova.exe"), "3.0.0.0");
}

}  // namespace
