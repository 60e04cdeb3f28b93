// The registry file that gravix-server installs as /etc/gravix/registry.reg,
// read by the real parser and by LocateDatabase, and checked against the
// files that make and open the lab folder it names: the tmpfiles entry that
// creates it, the unit that lets the service write it, the sysusers entry of
// the user the unit runs as, and the package's conffiles list.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/daemonconfig.h"
#include "common/serversettings.h"
#include "common/servicelocations.h"
#include "platform/host/registry.h"

#include "tests/support/scopedenv.h"

namespace {

constexpr char kAppPathsKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe";
constexpr char kLabFolder[] = "/var/lib/gravix/lab/";

std::string Packaging(const std::string& name) {
  return std::string(GRAVIX_SOURCE_DIR) + "/packaging/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Lines of a systemd-style file without comments and blank lines.
std::vector<std::string> ContentLines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    lines.push_back(line.substr(first));
  }
  return lines;
}

// Every value of `key=` in the unit, in order (a key may be given more than once).
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : ContentLines(unit)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

using gravix::test::ScopedEnv;

TEST(PackagedRegistry, AppPathsEntryNamesTheLabFolderWithItsTrailingSlash) {
  const gravix::RegistryFile file = gravix::ParseRegistryFile(ReadFile(Packaging("registry.reg")));
  const auto key = file.keys.find(gravix::RegistryFoldCase(kAppPathsKey));
  ASSERT_NE(key, file.keys.end()) << "no App Paths key for Sterova.exe";
  const auto path = key->second.find("path");
  ASSERT_NE(path, key->second.end()) << "the key has no Path value";
  EXPECT_EQ(path->second.type, gravix::RegistryValue::Type::String);
  // LocateDatabase appends the file name without a separator.
  EXPECT_EQ(path->second.data, kLabFolder);
}

TEST(PackagedRegistry, ProgramsFindTheDatabaseInTheLabFolder) {
  ScopedEnv registry("GRAVIX_REGISTRY", Packaging("registry.reg"));
  EXPECT_EQ(LocateDatabase("/usr/sbin/"), std::string(kLabFolder) + gravix::kDatabaseFileName);
}

TEST(PackagedRegistry, ConffilesAreAtThePathsTheProgramsRead) {
  ScopedEnv registry("GRAVIX_REGISTRY", std::nullopt);
  ScopedEnv config("GRAVIX_CONFIG", std::nullopt);
  const std::vector<std::string> conffiles =
      ContentLines(ReadFile(Packaging("gravix-server/conffiles")));
  EXPECT_EQ(conffiles,
            (std::vector<std::string>{gravix::ServiceRegistryFile(), gravix::DaemonConfigPath()}));
}

TEST(PackagedRegistry, LabFolderIsMadeForAndWritableByTheServiceUser) {
  const std::string unit = ReadFile(Packaging("systemd/gravix.service"));
  const std::vector<std::string> users = UnitValues(unit, "User");
  ASSERT_EQ(users.size(), 1u);
  const std::string& user = users.front();

  // sysusers makes that user.
  bool userMade = false;
  for (const std::string& line : ContentLines(ReadFile(Packaging("systemd/gravix.sysusers")))) {
    const auto w = Words(line);
    if (w.size() >= 2 && w[0] == "u" && w[1] == user) userMade = true;
  }
  EXPECT_TRUE(userMade) << "no sysusers entry makes " << user;

  // tmpfiles makes the folder, shared with the administrators' group and
  // keeping that group on new files.
  const std::string folder(kLabFolder, sizeof(kLabFolder) - 2);
  std::vector<std::string> entry;
  for (const std::string& line : ContentLines(ReadFile(Packaging("systemd/gravix.tmpfiles")))) {
    const auto w = Words(line);
    if (w.size() >= 2 && w[1] == folder) entry = w;
  }
  ASSERT_GE(entry.size(), 5u) << "no tmpfiles entry makes " << folder;
  EXPECT_EQ(entry[0], "d");
  EXPECT_EQ(entry[2], "2770");
  EXPECT_EQ(entry[3], user);
  EXPECT_EQ(entry[4], user);

  // The unit lets the service write it despite ProtectSystem=strict: by
  // ReadWritePaths= or as a state directory (relative to /var/lib).
  bool writable = false;
  for (const auto& [key, prefix] :
       {std::pair<std::string, std::string>{"ReadWritePaths", ""},
        std::pair<std::string, std::string>{"StateDirectory", "/var/lib/"}}) {
    for (const std::string& value : UnitValues(unit, key)) {
      for (std::string path : Words(value)) {
        if (!path.empty() && path.front() == '-') path.erase(0, 1);
        path = prefix + path.substr(0, path.find(':'));
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path == folder) writable = true;
      }
    }
  }
  EXPECT_TRUE(writable) << "neither ReadWritePaths= nor StateDirectory= of the unit gives "
                        << folder;
}

}  // namespace
